/*
 * Runs a tqweb server process and talks HTTP to it for web tests. start writes a config that asks
 * for any free loopback port, launches "tqweb serve" in the work directory and reads the bound
 * address from its first output line. stop sends SIGTERM and expects exit status 0. The request
 * helpers connect to that port and send the browser's session cookie; post also adds an Origin
 * header. sign_in fetches the login form, checks that its login cookie equals the form's csrf
 * field, posts the credentials and, on a 303, keeps the session cookie and the csrf token from the
 * home page.
 */
#include "web_fixture.h"

#include "database.h"

#include <csignal>

namespace tqtest::web {

void web_fixture::SetUp()
{
    report_fixture::SetUp();
}

void web_fixture::TearDown()
{
    // stop does nothing while pid() is not positive.
    stop();
}

void web_fixture::load_day()
{
    using namespace std::chrono;
    add_worker("Jan", "Kowalski");
    add_worker(odd_first, odd_second);
    add_worker("Ewa", "Nowak");
    add_plan("2026-03-02",
             {{"Jan", "Kowalski", 1, 1}, {odd_first, odd_second, 2, 1}, {"Ewa", "Nowak", 1, 2}});
    worklog log{sys_seconds(sys_days(date_of(2026, 3, 2))),
                merge({window(1, tod(5, 50, 0), tod(16, 0, 0), 7),
                       window(2, tod(6, 0, 0), tod(9, 0, 0), 11)})};
    auto stored = import({log});
    // The import must store more than 1000 items for the seeded day, or setup fails.
    ASSERT_GT(stored.size(), 1000u);
}

void web_fixture::start()
{
    // Port 0 lets the system pick a free port; web_ini_extra appends further settings after the
    // listen line.
    tqtest::write_file(workdir + "/tqweb.ini", "[web]\nlisten = 127.0.0.1:0\n" + web_ini_extra);
    ASSERT_TRUE(
        service.start({tqtest::program_path("tqweb"), "serve"}, {.cwd = workdir, .env = {utc}}));
    std::string line;
    ASSERT_TRUE(service.read_line(line, 20000)) << "tqweb gave no address";
    auto colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << line;
    port = std::stoi(line.substr(colon + 1));
    ASSERT_GT(port, 0) << line;
}

void web_fixture::stop()
{
    if (service.pid() > 0) {
        service.signal(SIGTERM);
        EXPECT_EQ(service.wait(20000), 0) << "tqweb did not end cleanly on SIGTERM";
    }
}

tqtest::run_result web_fixture::tqweb(const std::vector<std::string> &args,
                                      const std::string &input)
{
    std::vector<std::string> argv{tqtest::program_path("tqweb")};
    argv.insert(argv.end(), args.begin(), args.end());
    return tqtest::run(argv, {.cwd = workdir, .input = input, .env = {utc}});
}

void web_fixture::add_account(const std::string &name, const std::string &role,
                              const std::string &password)
{
    auto r = tqweb({"user", "add", name, role}, password + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
}

httplib::Client web_fixture::client() const
{
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    return c;
}

std::string web_fixture::origin() const
{
    return "http://127.0.0.1:" + std::to_string(port);
}

httplib::Result web_fixture::get(const std::string &path, const browser *b) const
{
    httplib::Headers h;
    if (b)
        h.emplace("Cookie", std::string("tqweb_session=") + b->session);
    return client().Get(path, h);
}

httplib::Result web_fixture::post(const std::string &path, const httplib::Params &fields,
                                  const browser *b, const httplib::Headers &extra) const
{
    httplib::Headers h{{"Origin", origin()}};
    if (b)
        h.emplace("Cookie", std::string("tqweb_session=") + b->session);
    // Each extra header replaces any default of the same name, and an empty value removes it, so
    // {"Origin", ""} sends no Origin at all.
    for (const auto &[name, value] : extra) {
        h.erase(name);
        if (!value.empty())
            h.emplace(name, value);
    }
    return client().Post(path, h, fields);
}

std::string web_fixture::set_cookie(const httplib::Result &r, const std::string &name,
                                    std::string *attributes)
{
    std::size_t n = r->get_header_value_count("Set-Cookie");
    for (std::size_t i = 0; i < n; ++i) {
        std::string c = r->get_header_value("Set-Cookie", i);
        // Matches only when the name is followed by '=', so asking for "tqweb_login" skips a
        // cookie named "tqweb_login2".
        if (c.compare(0, name.size() + 1, name + "=") != 0)
            continue;
        auto semi = c.find(';');
        if (attributes)
            *attributes = semi == std::string::npos ? "" : c.substr(semi);
        // For "a=xyz; Path=/" this returns "xyz" and sets the attributes to "; Path=/". With no
        // ';', semi is npos and the substr takes the rest of the header.
        return c.substr(name.size() + 1, semi - name.size() - 1);
    }
    return {};
}

std::string web_fixture::csrf_of(const std::string &html)
{
    const std::string key = "name=\"csrf\" value=\"";
    auto at = html.find(key);
    if (at == std::string::npos)
        return {};
    at += key.size();
    // If there is no closing quote, find returns npos and the substr takes the rest of the page.
    return html.substr(at, html.find('"', at) - at);
}

httplib::Result web_fixture::sign_in(const std::string &user, const std::string &password,
                                     browser &b) const
{
    auto form = get("/login");
    EXPECT_TRUE(form);
    std::string token = form ? set_cookie(form, "tqweb_login") : "";
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(csrf_of(form ? form->body : ""), token);
    // No browser is passed, so the only cookie sent is the login token.
    auto r = post("/login", {{"user", user}, {"password", password}, {"csrf", token}}, nullptr,
                  {{"Cookie", "tqweb_login=" + token}});
    // b is cleared first, so a failed sign-in leaves its session and csrf empty.
    b = browser{};
    if (r && r->status == 303) {
        b.session = set_cookie(r, "tqweb_session");
        auto home = get("/", &b);
        if (home)
            b.csrf = csrf_of(home->body);
    }
    return r;
}

browser web_fixture::signed_in(const std::string &user, const std::string &password) const
{
    browser b;
    auto r = sign_in(user, password, b);
    EXPECT_TRUE(r);
    // On a failure this prints the response body, or "no answer" if there was no response.
    EXPECT_EQ(r ? r->status : 0, 303) << (r ? r->body : "no answer");
    EXPECT_EQ(b.session.size(), 64u);
    EXPECT_EQ(b.csrf.size(), 64u);
    return b;
}

}  // namespace tqtest::web
