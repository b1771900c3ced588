#!/usr/bin/python3
"""tqweb in a real browser: headless Chromium driven by Selenium.

Run by tqweb_browser_test with a running service over the data set of
tests/web (web_fixture::load_day): signs in as a planner, reads the day,
month and short report pages and compares their tables with tqraport's
text reports of the same arguments, counts the chart's bars, downloads the
CSV, replaces a plan and sees the day report change, signs out; then a
viewer is refused a change. Every page is saved as a PNG under --shots.
Exit status 0 when everything held; the failures on standard error.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import TimeoutException, WebDriverException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

DATE = "2026-03-02"
PAGES = {
    "day": ("/day/" + DATE, ["gen_day_raport", DATE, "txt"]),
    "month": ("/month/2026-03", ["gen_month_raport", "2026", "3", "txt"]),
    "short": ("/short/" + DATE + "/1/06:00:00-14:00:00",
              ["gen_short_raport", DATE, "06:00:00", "14:00:00", "1", "txt"]),
    "range": ("/range/2026-03-01/2026-03-31",
              ["gen_range_raport", "2026-03-01", "2026-03-31", "txt"]),
}
# The chart's bars are BAR_HEIGHT pixels high, its legend squares less.
BAR_HEIGHT = 18

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)
    return condition


def tqraport(args, opts):
    out = subprocess.run([opts.tqraport] + args, cwd=opts.workdir, env=dict(os.environ, TZ="UTC"),
                         capture_output=True, check=True)
    lines = out.stdout.decode("utf-8").split("\n")
    heading = lines[2].split("\t")[2:]
    rows = []
    for line in lines[3:]:
        if line.startswith("Plik wygenerowany"):
            break
        cells = line.split("\t")
        rows.append((cells[0], cells[1:]))
    return heading, rows


def csv_of(heading, rows):
    def cell(text):
        if any(c in text for c in ';"\r\n'):
            return '"' + text.replace('"', '""') + '"'
        return text
    out = "\ufeffWiersz" + "".join(";" + cell(c) for c in heading) + "\r\n"
    for label, counts in rows:
        out += cell(label) + "".join(";" + n for n in counts) + "\r\n"
    return out.encode("utf-8")


def table_rows(driver):
    rows = []
    for tr in driver.find_elements(By.CSS_SELECTOR, "table.report tbody tr"):
        cells = [td.text for td in tr.find_elements(By.TAG_NAME, "td")]
        rows.append((cells[0], cells[1:]))
    return rows


def bars(driver):
    """Rows of the chart that have a bar: distinct tops of bar-high paths."""
    tops = set()
    for path in driver.find_elements(By.CSS_SELECTOR, ".chart svg path[fill]"):
        if not path.get_attribute("fill").startswith("rgb"):
            continue
        ys = [float(v) for v in re.findall(r"-?[0-9.]+", path.get_attribute("d") or "")][1::2]
        if ys and round(max(ys) - min(ys)) == BAR_HEIGHT:
            tops.add(round(min(ys)))
    return len(tops)


def shot(driver, opts, name):
    path = os.path.join(opts.shots, name + ".png")
    driver.save_screenshot(path)


def left_page(old):
    """A wait's condition: the page whose root element is old has gone. While
    the browser swaps documents, asking after the old root can fail with
    other errors than a stale element's; each of them means it has gone."""
    def gone(_driver):
        try:
            old.is_enabled()
            return False
        except WebDriverException:
            return True
    return gone


def navigate(driver, start):
    """Starts a navigation (start()) and waits for the page it leads to: a
    click only starts it, and a busy machine may not have finished when the
    next line looks."""
    old = driver.find_element(By.TAG_NAME, "html")
    start()
    try:
        WebDriverWait(driver, 10).until(left_page(old))
    except TimeoutException:
        pass


def submit(driver, button):
    """Clicks a form's button and waits for the page it leads to."""
    navigate(driver, button.click)


def sign_in(driver, opts, user, password):
    driver.get(opts.url + "/login")
    driver.find_element(By.NAME, "user").send_keys(user)
    driver.find_element(By.NAME, "password").send_keys(password)
    submit(driver, driver.find_element(By.CSS_SELECTOR, "form button[type=submit]"))


def sign_out(driver):
    submit(driver, driver.find_element(By.CSS_SELECTOR, "header form button"))


def report_pages(driver, opts, suffix):
    for name, (path, args) in PAGES.items():
        heading, want = tqraport(args, opts)
        driver.get(opts.url + path)
        got = table_rows(driver)
        check(got == want, "%s: table %r, tqraport %r" % (path, got, want))
        heads = [th.text for th in driver.find_elements(By.CSS_SELECTOR, "table.report thead th")][1:]
        check(heads == heading, "%s: headings %r, tqraport %r" % (path, heads, heading))
        with_counts = sum(1 for _, counts in want if any(n != "0" for n in counts))
        check(bars(driver) == with_counts, "%s: %d bars for %d rows with counts" % (path, bars(driver), with_counts))
        shot(driver, opts, name + suffix)


def main():
    parser = argparse.ArgumentParser()
    for arg in ("--url", "--workdir", "--tqraport", "--shots", "--planner", "--viewer", "--new-plan"):
        parser.add_argument(arg, required=True)
    opts = parser.parse_args()
    os.makedirs(opts.shots, exist_ok=True)
    planner, planner_password = opts.planner.split(":", 1)
    viewer, viewer_password = opts.viewer.split(":", 1)

    profile = tempfile.TemporaryDirectory(prefix="tqweb-chromium-")
    downloads = tempfile.TemporaryDirectory(prefix="tqweb-downloads-")
    options = Options()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1280,1100", "--user-data-dir=" + profile.name):
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"download.default_directory": downloads.name,
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": downloads.name})
        driver.get(opts.url + "/")
        check(driver.current_url.endswith("/login"), "no session: sent to /login, not " + driver.current_url)
        shot(driver, opts, "login")

        sign_in(driver, opts, planner, planner_password)
        check(driver.current_url == opts.url + "/", "signed in: at / , not " + driver.current_url)
        driver.get(opts.url + "/calendar/2026-03")
        check(len(driver.find_elements(By.CSS_SELECTOR, "a[href='/day/%s']" % DATE)) == 1, "the calendar links the day")
        shot(driver, opts, "calendar")

        report_pages(driver, opts, "")

        # The CSV as the link downloads it.
        heading, want = tqraport(PAGES["day"][1], opts)
        driver.get(opts.url + PAGES["day"][0])
        driver.find_element(By.LINK_TEXT, "CSV").click()
        target = os.path.join(downloads.name, "raport.csv")
        for _ in range(100):
            if os.path.exists(target):
                break
            time.sleep(0.1)
        if check(os.path.exists(target), "the CSV was downloaded"):
            with open(target, "rb") as f:
                check(f.read() == csv_of(heading, want), "the CSV holds tqraport's numbers")

        # A narrow screen, as a phone shows the page.
        driver.set_window_size(390, 844)
        driver.get(opts.url + PAGES["day"][0])
        shot(driver, opts, "day-phone")
        driver.set_window_size(1280, 1100)

        # The plan replaced through its form changes the day report.
        before = table_rows(driver)
        driver.get(opts.url + "/plans/" + DATE)
        shot(driver, opts, "plan")
        area = driver.find_element(By.NAME, "plan")
        area.clear()
        area.send_keys(opts.new_plan.replace("\\n", "\n"))
        submit(driver, driver.find_element(By.CSS_SELECTOR, "main form button[type=submit]"))
        check(driver.current_url == opts.url + "/plans/" + DATE, "after the plan: its page, not " + driver.current_url)
        driver.get(opts.url + PAGES["day"][0])
        after = table_rows(driver)
        check(after != before, "the day report changed with the plan")
        report_pages(driver, opts, "-after-plan")
        driver.get(opts.url + "/audit")
        check("zastąpiony" in driver.page_source, "the plan change is in the audit")
        shot(driver, opts, "audit")

        sign_out(driver)
        check(driver.current_url == opts.url + "/login", "signed out: at /login, not " + driver.current_url)
        driver.get(opts.url + PAGES["day"][0])
        check(driver.current_url == opts.url + "/login", "signed out: the report sends to /login")

        # A viewer: no forms, and a change made anyway is refused.
        sign_in(driver, opts, viewer, viewer_password)
        driver.get(opts.url + "/plans/" + DATE)
        check(not driver.find_elements(By.NAME, "plan"), "a viewer gets no plan form")
        csrf = driver.find_element(By.CSS_SELECTOR, "header input[name=csrf]").get_attribute("value")
        navigate(driver, lambda: driver.execute_script(
            "var f = document.createElement('form'); f.method = 'post'; f.action = '/plans/" + DATE + "';"
            "for (const [n, v] of [['csrf', arguments[0]], ['plan', 'Jan Kowalski 1 1']]) {"
            " var i = document.createElement('input'); i.type = 'hidden'; i.name = n; i.value = v; f.appendChild(i); }"
            "document.body.appendChild(f); f.submit();", csrf))
        check("To konto może tylko przeglądać." in driver.page_source, "a viewer's change is refused")
        shot(driver, opts, "viewer-refused")
        driver.get(opts.url + PAGES["day"][0])
        check(table_rows(driver) == after, "the refused change changed nothing")
        sign_out(driver)
        check(driver.current_url == opts.url + "/login", "the viewer signed out: at /login")
    except WebDriverException as e:
        failures.append("browser: %s" % e)
        print("FAIL: browser: %s" % e, file=sys.stderr)
    finally:
        driver.quit()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
