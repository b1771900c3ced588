#!/usr/bin/python3
"""The board of tqweb in headless Chromium, fed by a real tqlive.

Run by tqweb_browser_test with tqweb (its board's stale time a few seconds)
and tqlive of station --station publishing to the same private broker. Opens
/board with the token, appends one sample of workstation 1 to the worklog
the station list names and waits for its tile (at most 2 s); then keeps
workstation 1 writing while workstation 2 stays silent, until the board marks
workstation 2 stale and workstation 1 not. Screenshots under --shots (a TV's
and a phone's width). Exit status 0 when everything held.
"""

import argparse
import datetime
import os
import struct
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)
    return condition


def append_sample(opts, code, inputs):
    """One 12-byte record at the present UTC time, as the runner appends it."""
    with open(os.path.join(opts.station_dir, "wl.set")) as f:
        name = f.read().split()[-1]
    start = datetime.datetime.fromtimestamp(int(name), datetime.timezone.utc).date()
    now = datetime.datetime.now(datetime.timezone.utc)
    day = (now.date() - start).days % 256
    record = struct.pack("<BBBBII", now.hour, now.minute, now.second, day, code, inputs)
    fd = os.open(os.path.join(opts.station_dir, "worklogs", name + ".wl"), os.O_WRONLY | os.O_APPEND | os.O_CREAT,
                 0o644)
    try:
        os.write(fd, record)
    finally:
        os.close(fd)


def tile(driver, opts, ws):
    for section in driver.find_elements(By.CSS_SELECTOR, "section.station"):
        if section.get_attribute("data-station") == opts.station:
            found = section.find_elements(By.CSS_SELECTOR, ".tile[data-ws='%d']" % ws)
            return found[0] if found else None
    return None


def total(t):
    return sum(int(b.text) for b in t.find_elements(By.CSS_SELECTOR, "ul.counts b"))


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while True:
        try:
            if predicate():
                return True
        except WebDriverException:
            pass
        if time.monotonic() >= end:
            return False
        time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser()
    for arg in ("--url", "--token", "--station", "--station-dir", "--stale", "--shots"):
        parser.add_argument(arg, required=True)
    opts = parser.parse_args()
    os.makedirs(opts.shots, exist_ok=True)
    stale = int(opts.stale)

    profile = tempfile.TemporaryDirectory(prefix="tqweb-board-chromium-")
    options = Options()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1920,1080", "--user-data-dir=" + profile.name):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.get(opts.url + "/board?token=" + opts.token)
        check(driver.title.startswith("Tablica"), "the board opens with its token: " + driver.title)
        check(tile(driver, opts, 1) is None, "no tile of workstation 1 before its first sample")

        # One sample: its tile within 2 s, without reloading the page.
        written = time.monotonic()
        append_sample(opts, 1, 3)
        shown = wait_for(lambda: tile(driver, opts, 1) is not None and total(tile(driver, opts, 1)) == 1, 2.0)
        took = time.monotonic() - written
        check(shown, "the sample of workstation 1 on the board within 2 s (%.2f s)" % took)
        print("write -> board in the browser: %.0f ms" % (took * 1000))
        append_sample(opts, 2, 3)
        check(wait_for(lambda: tile(driver, opts, 2) is not None, 2.0), "workstation 2 on the board")

        # Workstation 1 goes on writing, workstation 2 falls silent.
        end = time.monotonic() + stale + 3
        marked = False
        while time.monotonic() < end and not marked:
            append_sample(opts, 1, 3)
            time.sleep(1.0)
            t2 = tile(driver, opts, 2)
            marked = t2 is not None and "stale" in t2.get_attribute("class").split()
        check(marked, "the silent workstation 2 marked stale after %d s" % stale)
        t1 = tile(driver, opts, 1)
        check(t1 is not None and "stale" not in t1.get_attribute("class").split(),
              "workstation 1, still writing, not stale")
        check(t1 is not None and total(t1) >= 3, "workstation 1's counts grew")
        check(not driver.find_element(By.ID, "link").text, "the event stream is up")
        driver.save_screenshot(os.path.join(opts.shots, "board.png"))
        driver.set_window_size(390, 844)
        time.sleep(0.3)
        driver.save_screenshot(os.path.join(opts.shots, "board-phone.png"))
        for entry in driver.get_log("browser"):
            check(entry.get("level") != "SEVERE", "browser console: %s" % entry.get("message"))
    except WebDriverException as e:
        failures.append("browser: %s" % e)
        print("FAIL: browser: %s" % e, file=sys.stderr)
    finally:
        driver.quit()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
