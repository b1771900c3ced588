// tqweb over HTTP: the real service against the private database.
#include "web_fixture.h"

#include "database.h"
#include "records.h"
#include "reports.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tqtest::web;
using namespace std::chrono;

namespace {

// Both passwords have at least the 8 characters that account creation requires.
constexpr const char *planner_password = "planista-haslo-1";
constexpr const char *viewer_password = "widz-haslo-123";

// A report as tqraport's text gives it.
using text_report = tqtest::read_report;

// A report whose text is not complete fails the test, yet what was read is still returned.
text_report parse_text(const std::string &text)
{
    text_report r = tqtest::read_report_text(text);
    EXPECT_TRUE(r.complete) << text;
    return r;
}

// The CSV of a report, as a Polish spreadsheet opens it.
std::string csv_of(const text_report &r)
{
    auto cell = [](const std::string &t) {
        if (t.find_first_of(";\"\r\n") == std::string::npos)
            return t;
        std::string q = "\"";
        for (char c : t)
            q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    std::string out = "\xEF\xBB\xBFWiersz";
    for (const auto &c : r.categories)
        out += ";" + cell(c);
    out += "\r\n";
    for (const auto &[label, counts] : r.rows) {
        out += cell(label);
        for (const auto &n : counts)
            out += ";" + n;
        out += "\r\n";
    }
    return out;
}

// The counts of every row of the page's report table, in order.
std::vector<std::vector<std::string>> html_counts(const std::string &html)
{
    std::vector<std::vector<std::string>> rows;
    auto body = html.find("<tbody>");
    auto end = html.find("</tbody>");
    if (body == std::string::npos || end == std::string::npos)
        return rows;
    std::string table = html.substr(body, end - body);
    std::regex row("<tr>(.*?)</tr>"), number("<td>([0-9]+)</td>");
    for (std::sregex_iterator it(table.begin(), table.end(), row), e; it != e; ++it) {
        std::string cells = (*it)[1];
        std::vector<std::string> counts;
        for (std::sregex_iterator n(cells.begin(), cells.end(), number), ne; n != ne; ++n)
            counts.push_back((*n)[1]);
        rows.push_back(counts);
    }
    return rows;
}

class tqweb_http : public web_fixture {
protected:
    // Adds planner first, then viewer: the audit rows expected later list the console entries in
    // that order.
    void with_accounts()
    {
        add_account("planista", "planner", planner_password);
        add_account("widz", "viewer", viewer_password);
    }

    text_report raport_text(const std::vector<std::string> &args)
    {
        auto r = raport(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return parse_text(r.out);
    }

    std::string audit_rows()
    {
        // The client prints one tab-separated line per row, in id order.
        return db_client("SELECT account, what FROM web_audit ORDER BY id");
    }
};

// Without a session, pages redirect to /login while data files (.csv, .svg, .json) answer 401;
// this holds for paths that do not exist and impossible dates too, so the sign-in is checked
// before the path.
TEST_F(tqweb_http, HealthIsOpenAndEverythingElseNeedsASignIn)
{
    start();
    auto h = get("/health");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 200);
    EXPECT_EQ(h->body, "ok\n");
    for (const char *path :
         {"/", "/day/2026-03-02", "/month/2026-03", "/workers", "/plans/2026-03-02", "/audit",
          "/nowhere", "/short/2026-03-02/1/06:00:00-14:00:00", "/day/2026-02-30",
          "/range/2026-03-01/2026-03-31"}) {
        auto r = get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 303) << path;
        EXPECT_EQ(r->get_header_value("Location"), "/login") << path;
    }
    for (const char *path : {"/day/2026-03-02.csv", "/month/2026-03.svg", "/day/2026-03-02.json",
                             "/short/2026-03-02/1/06:00:00-14:00:00.csv",
                             "/range/2026-03-01/2026-03-31.json", "/x.json"}) {
        auto r = get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 401) << path;
    }
    // A forged or unknown session is no session.
    browser forged{std::string(64, 'a'), ""};
    auto r = get("/day/2026-03-02.csv", &forged);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
}

TEST_F(tqweb_http, SignInSetsAStrictCookieAndSignOutEndsTheSessionOnTheServer)
{
    with_accounts();
    start();
    browser b;
    // A wrong password and an unknown user both give 401 and no session cookie.
    auto wrong = sign_in("planista", "nie-to-haslo", b);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_NE(wrong->body.find("Nieprawidłowy użytkownik lub hasło"), std::string::npos);
    EXPECT_EQ(set_cookie(wrong, "tqweb_session"), "");
    auto unknown = sign_in("nikt", "nie-to-haslo", b);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 401);

    auto ok = sign_in("planista", planner_password, b);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 303);
    EXPECT_EQ(ok->get_header_value("Location"), "/");
    std::string attributes;
    // A 64-character session token, HttpOnly and SameSite=Strict; Secure is left off on plain
    // HTTP.
    EXPECT_EQ(set_cookie(ok, "tqweb_session", &attributes).size(), 64u);
    EXPECT_NE(attributes.find("HttpOnly"), std::string::npos);
    EXPECT_NE(attributes.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(attributes.find("Secure"), std::string::npos) << "no TLS here";
    // The database keeps a hash of the token, never the token.
    EXPECT_EQ(db_client("SELECT COUNT(*) FROM web_sessions WHERE token_hash = '" + b.session + "'"),
              "0\n");
    EXPECT_EQ(db_client("SELECT COUNT(*) FROM web_sessions"), "1\n");
    // And the password only as an Argon2id hash.
    EXPECT_EQ(db_client("SELECT LEFT(password, 10) FROM web_accounts WHERE name = 'planista'"),
              "$argon2id$\n");

    auto home = get("/", &b);
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200);
    // Today's date in UTC, written as /day/YYYY-MM-DD with zero padding, must be a link on the
    // home page.
    year_month_day today(floor<days>(system_clock::now()));
    char link[32];
    std::snprintf(link, sizeof link, "/day/%04d-%02u-%02u", int(today.year()),
                  unsigned(today.month()), unsigned(today.day()));
    EXPECT_NE(home->body.find(link), std::string::npos)
        << "today's month (UTC here), linked by day";

    // Sign-out needs the session's csrf; afterwards the server has no session row, so the same
    // cookie is sent to /login.
    auto out = post("/logout", {{"csrf", b.csrf}}, &b);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 303);
    EXPECT_EQ(out->get_header_value("Location"), "/login");
    EXPECT_EQ(db_client("SELECT COUNT(*) FROM web_sessions"), "0\n");
    auto after = get("/", &b);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 303);
}

TEST_F(tqweb_http, SessionsExpireOnTheServer)
{
    with_accounts();
    // session_lifetime = 2 s; the page asked 3.1 s later is redirected.
    web_ini_extra = "session_lifetime = 2\n";
    start();
    browser b = signed_in("widz", viewer_password);
    auto now = get("/workers", &b);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->status, 200);
    std::this_thread::sleep_for(milliseconds(3100));
    auto later = get("/workers", &b);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->status, 303);
}

TEST_F(tqweb_http, EveryPostChecksOriginAndCsrf)
{
    with_accounts();
    start();
    browser b = signed_in("planista", planner_password);
    const std::string foreign = "http://evil.example";
    struct post_case {
        const char *what;
        httplib::Params fields;
        httplib::Headers headers;
    };
    // Every POST needs an Origin equal to the service's own (a different port counts as foreign)
    // and the session's own csrf token; the viewer's token is refused in the planner's session.
    const std::vector<post_case> cases = {
        {"no Origin", {{"csrf", b.csrf}, {"first", "A"}, {"second", "B"}}, {{"Origin", ""}}},
        {"foreign Origin",
         {{"csrf", b.csrf}, {"first", "A"}, {"second", "B"}},
         {{"Origin", foreign}}},
        {"other port",
         {{"csrf", b.csrf}, {"first", "A"}, {"second", "B"}},
         {{"Origin", "http://127.0.0.1:1"}}},
        {"no csrf", {{"first", "A"}, {"second", "B"}}, {}},
        {"wrong csrf", {{"csrf", std::string(64, '0')}, {"first", "A"}, {"second", "B"}}, {}},
        {"another session's csrf",
         {{"csrf", signed_in("widz", viewer_password).csrf}, {"first", "A"}, {"second", "B"}},
         {}},
    };
    for (const auto &c : cases) {
        auto r = post("/workers/add", c.fields, &b, c.headers);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, 403) << c.what;
    }
    // None of the refused POSTs added a worker.
    EXPECT_EQ(db_client("SELECT COUNT(*) FROM workers"), "0\n");

    // The sign-in form's token is the one its cookie holds.
    auto form = get("/login");
    ASSERT_TRUE(form);
    // The sign-in form's csrf field must equal its tqweb_login cookie: the field alone, the cookie
    // alone or two values that differ are all refused.
    std::string token = set_cookie(form, "tqweb_login");
    for (const auto &[field, cookie] : std::vector<std::pair<std::string, std::string>>{
             {token, ""},
             {"", "tqweb_login=" + token},
             {std::string(64, 'b'), "tqweb_login=" + token}}) {
        auto r =
            post("/login", {{"user", "planista"}, {"password", planner_password}, {"csrf", field}},
                 nullptr, {{"Cookie", cookie}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403);
    }
    // A second form in the same browser (another tab, the favicon's request
    // sent to /login) keeps the token, so the first form still signs in.
    auto second = client().Get("/login", {{"Cookie", "tqweb_login=" + token}});
    ASSERT_TRUE(second);
    EXPECT_EQ(csrf_of(second->body), token);
    // Even a matching token and cookie are refused from a foreign Origin.
    auto cross =
        post("/login", {{"user", "planista"}, {"password", planner_password}, {"csrf", token}},
             nullptr, {{"Cookie", "tqweb_login=" + token}, {"Origin", foreign}});
    ASSERT_TRUE(cross);
    EXPECT_EQ(cross->status, 403);
}

TEST_F(tqweb_http, ViewerIsRefusedEveryChange)
{
    with_accounts();
    load_day();
    start();
    browser v = signed_in("widz", viewer_password);
    // Taken before the refused POSTs and compared after them: the plan must be unchanged.
    std::string plan_before =
        db_client("SELECT first_name, workstation FROM shift_lines ORDER BY id");
    struct change {
        const char *path;
        httplib::Params fields;
    };
    for (const auto &c : std::vector<change>{
             {"/plans/2026-03-02", {{"csrf", v.csrf}, {"plan", "Jan Kowalski 2 2\n"}}},
             {"/workers/add", {{"csrf", v.csrf}, {"first", "Nowy"}, {"second", "Pracownik"}}},
             {"/workers/remove", {{"csrf", v.csrf}, {"first", "Jan"}, {"second", "Kowalski"}}}}) {
        auto r = post(c.path, c.fields, &v);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, 403) << c.path;
    }
    auto audit = get("/audit", &v);
    ASSERT_TRUE(audit);
    EXPECT_EQ(audit->status, 403);
    // A viewer sees the pages without their forms.
    auto plans = get("/plans/2026-03-02", &v);
    ASSERT_TRUE(plans);
    EXPECT_EQ(plans->status, 200);
    EXPECT_EQ(plans->body.find("<textarea"), std::string::npos);
    EXPECT_EQ(db_client("SELECT first_name, workstation FROM shift_lines ORDER BY id"),
              plan_before);
    EXPECT_EQ(db_client("SELECT COUNT(*) FROM workers"), "3\n");
    // The console's rows from creating the accounts are the only audit entries.
    EXPECT_EQ(db_client("SELECT COUNT(*) FROM web_audit WHERE account <> '(konsola)'"), "0\n");
}

TEST_F(tqweb_http, PlannerChangesAreAllOrNothingAndAudited)
{
    with_accounts();
    load_day();
    start();
    browser p = signed_in("planista", planner_password);
    auto day_before = get("/day/2026-03-02.json", &p);
    ASSERT_TRUE(day_before);

    // A refused line keeps the old plan whole.
    std::string plan_before =
        db_client("SELECT first_name, workstation, shift FROM shift_lines ORDER BY id");
    // "dwa" is no number: the whole plan is refused with 422 and a message quoting the bad line,
    // and the stored plan stays as it was.
    auto bad = post("/plans/2026-03-02",
                    {{"csrf", p.csrf}, {"plan", "Jan Kowalski 2 1\nEwa Nowak dwa 1\n"}}, &p);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 422);
    EXPECT_NE(bad->body.find("Błędny wiersz planu zmian: Ewa Nowak dwa 1"), std::string::npos);
    EXPECT_EQ(db_client("SELECT first_name, workstation, shift FROM shift_lines ORDER BY id"),
              plan_before);

    // Jan moves to workstation 2: his row becomes what the other worker's was.
    auto ok =
        post("/plans/2026-03-02",
             {{"csrf", p.csrf},
              {"plan", std::string("Jan Kowalski 2 1\n") + odd_first + " " + odd_second + " 2 1"}},
             &p);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 303);
    EXPECT_EQ(ok->get_header_value("Location"), "/plans/2026-03-02");
    EXPECT_EQ(db_client("SELECT first_name, workstation, shift FROM shift_lines ORDER BY id"),
              "Jan\t2\t1\n" + std::string(odd_first) + "\t2\t1\n");
    auto day = raport_text({"gen_day_raport", "2026-03-02", "txt"});
    ASSERT_EQ(day.rows.size(), 3u);
    // Two workers on the same workstation and shift get the same counts; three rows, one for each
    // worker of the data set.
    EXPECT_EQ(day.rows[0].second, day.rows[1].second);

    auto added =
        post("/workers/add", {{"csrf", p.csrf}, {"first", "Nowy"}, {"second", "Pracownik"}}, &p);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 303);
    // A worker who already exists, removing one who no longer does, and a first name with a space
    // all give 422.
    auto again =
        post("/workers/add", {{"csrf", p.csrf}, {"first", "Nowy"}, {"second", "Pracownik"}}, &p);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 422);
    auto removed =
        post("/workers/remove", {{"csrf", p.csrf}, {"first", "Ewa"}, {"second", "Nowak"}}, &p);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 303);
    auto missing =
        post("/workers/remove", {{"csrf", p.csrf}, {"first", "Ewa"}, {"second", "Nowak"}}, &p);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 422);
    auto spaced =
        post("/workers/add", {{"csrf", p.csrf}, {"first", "Anna Maria"}, {"second", "X"}}, &p);
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->status, 422);
    EXPECT_EQ(
        db_client("SELECT first_name, second_name FROM workers ORDER BY id"),
        "Jan\tKowalski\n" + std::string(odd_first) + "\t" + odd_second + "\nNowy\tPracownik\n");

    // The client prints the plan's line breaks as backslash-n.
    EXPECT_EQ(audit_rows(),
              "(konsola)\tdodane konto planista (planner)\n"
              "(konsola)\tdodane konto widz (viewer)\n"
              "planista\tplan zmian 2026-03-02 zastąpiony:\\nJan Kowalski 2 1\\n" +
                  std::string(odd_first) + " " + odd_second +
                  " 2 1\n"
                  "planista\tdodany pracownik Nowy Pracownik\n"
                  "planista\tusunięty pracownik Ewa Nowak\n");
    auto audit = get("/audit", &p);
    ASSERT_TRUE(audit);
    EXPECT_EQ(audit->status, 200);
    EXPECT_NE(audit->body.find("<td>planista</td><td>usunięty pracownik Ewa Nowak</td>"),
              std::string::npos);
    // The odd worker name is escaped on the audit page too.
    EXPECT_NE(audit->body.find("&lt;script&gt; &amp;&quot;&#39;x 2 1"), std::string::npos);
}

TEST_F(tqweb_http, NamesAreEscapedEverywhere)
{
    with_accounts();
    // An account name of HTML's special characters, escaped on every page it shows on.
    add_account("<i>&\"'", "viewer", viewer_password);
    load_day();
    start();
    browser b = signed_in("<i>&\"'", viewer_password);
    const std::string escaped = "&lt;script&gt; &amp;&quot;&#39;x";
    for (const char *path :
         {"/day/2026-03-02", "/month/2026-03", "/workers", "/plans/2026-03-02"}) {
        auto r = get(path, &b);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_EQ(r->body.find("<script"), std::string::npos) << path;
        EXPECT_EQ(r->body.find("<i>"), std::string::npos) << path;
        EXPECT_NE(r->body.find("&lt;i&gt;&amp;&quot;&#39;"), std::string::npos)
            << path << ": the account's name";
        // The day and month reports show the odd worker's whole name; the workers and plan pages
        // are checked for its first part only.
        std::string html_name =
            std::string(path) == "/day/2026-03-02" || std::string(path) == "/month/2026-03"
                ? escaped
                : "&lt;script&gt;";
        EXPECT_NE(r->body.find(html_name), std::string::npos) << path;
    }
    auto json = get("/day/2026-03-02.json", &b);
    ASSERT_TRUE(json);
    EXPECT_NE(json->body.find(R"("label":"\u003cscript\u003e \u0026\"'x")"), std::string::npos)
        << json->body;
    auto csv = get("/day/2026-03-02.csv", &b);
    ASSERT_TRUE(csv);
    // In the CSV the name is quoted, with its quote doubled.
    EXPECT_NE(csv->body.find("\r\n\"<script> &\"\"'x\";"), std::string::npos);
}

TEST_F(tqweb_http, ReportsHoldTqraportsNumbers)
{
    with_accounts();
    load_day();
    start();
    browser b = signed_in("widz", viewer_password);
    struct report_case {
        std::string path;
        std::vector<std::string> args;
    };
    // The service's reports against tqraport's text for the same query: a shift ending at
    // 24:00:00, one running from 15:00 to 06:00, a one-day range and a range over a month's end.
    const std::vector<report_case> cases = {
        {"/day/2026-03-02", {"gen_day_raport", "2026-03-02", "txt"}},
        {"/day/2026-03-03", {"gen_day_raport", "2026-03-03", "txt"}},
        {"/month/2026-03", {"gen_month_raport", "2026", "3", "txt"}},
        {"/short/2026-03-02/1/06:00:00-14:00:00",
         {"gen_short_raport", "2026-03-02", "06:00:00", "14:00:00", "1", "txt"}},
        {"/short/2026-03-02/2/07:30:00-24:00:00",
         {"gen_short_raport", "2026-03-02", "07:30:00", "24:00:00", "2", "txt"}},
        {"/short/2026-03-02/1/15:00:00-06:00:00",
         {"gen_short_raport", "2026-03-02", "15:00:00", "06:00:00", "1", "txt"}},
        {"/range/2026-03-02/2026-03-02", {"gen_range_raport", "2026-03-02", "2026-03-02", "txt"}},
        {"/range/2026-02-27/2026-03-04", {"gen_range_raport", "2026-02-27", "2026-03-04", "txt"}},
    };
    // Stays false if every count is 0, in which case the equal reports would prove little, hence
    // the check after the loop.
    bool some_counts = false;
    for (const auto &c : cases) {
        text_report want = raport_text(c.args);
        for (const auto &row : want.rows)
            for (const auto &n : row.second)
                some_counts = some_counts || n != "0";

        auto csv = get(c.path + ".csv", &b);
        ASSERT_TRUE(csv) << c.path;
        EXPECT_EQ(csv->status, 200) << c.path;
        EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
        EXPECT_EQ(csv->body, csv_of(want)) << c.path;

        auto json = get(c.path + ".json", &b);
        ASSERT_TRUE(json) << c.path;
        EXPECT_EQ(json->get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(json->body.rfind("{\"title\":\"" + want.title + "\",\"date\":\"" + want.date +
                                       "\",\"categories\":[",
                                   0),
                  0u)
            << json->body;
        std::size_t at = 0;
        for (const auto &[label, counts] : want.rows) {
            std::string list;
            for (const auto &n : counts)
                list += (list.empty() ? "" : ",") + n;
            // Searching from the last match on makes the rows' counts appear in tqraport's order.
            at = json->body.find(",\"counts\":[" + list + "]}", at);
            EXPECT_NE(at, std::string::npos) << c.path << " " << label;
        }

        auto html = get(c.path, &b);
        ASSERT_TRUE(html) << c.path;
        EXPECT_EQ(html->status, 200);
        auto rows = html_counts(html->body);
        ASSERT_EQ(rows.size(), want.rows.size()) << c.path;
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i], want.rows[i].second) << c.path << " row " << i;
        EXPECT_NE(html->body.find("<svg"), std::string::npos) << "the chart inline";
        // An inline style attribute would be refused by the policy, which allows no unsafe-inline.
        EXPECT_EQ(html->body.find("style=\""), std::string::npos)
            << "no inline style for the CSP to refuse";

        auto svg = get(c.path + ".svg", &b);
        ASSERT_TRUE(svg);
        EXPECT_EQ(svg->status, 200);
        EXPECT_EQ(svg->get_header_value("Content-Type"), "image/svg+xml");
        EXPECT_NE(svg->body.find("<svg"), std::string::npos);
    }
    EXPECT_TRUE(some_counts) << "the data set gives the reports something to count";
}

TEST_F(tqweb_http, KeptReportsFollowEveryChangeMadeElsewhere)
{
    with_accounts();
    load_day();
    start();
    browser b = signed_in("widz", viewer_password);
    // Each page's CSV must equal a fresh tqraport run; calling it twice in a row checks that an
    // answer given once is given again the same.
    auto same_as_tqraport = [&](const std::string &why) {
        for (const auto &[path, args] :
             std::vector<std::pair<std::string, std::vector<std::string>>>{
                 {"/day/2026-03-02", {"gen_day_raport", "2026-03-02", "txt"}},
                 {"/month/2026-03", {"gen_month_raport", "2026", "3", "txt"}},
                 {"/short/2026-03-02/1/06:00:00-14:00:00",
                  {"gen_short_raport", "2026-03-02", "06:00:00", "14:00:00", "1", "txt"}},
                 {"/range/2026-03-01/2026-03-31",
                  {"gen_range_raport", "2026-03-01", "2026-03-31", "txt"}}}) {
            auto csv = get(path + ".csv", &b);
            ASSERT_TRUE(csv) << why;
            EXPECT_EQ(csv->body, csv_of(raport_text(args))) << why << ": " << path;
        }
    };
    // Changes made through tqmanager in the service's working directory, not through the service.
    auto manager = [&](const std::vector<std::string> &args, const std::string &input = "") {
        std::vector<std::string> argv{tqtest::program_path("tqmanager")};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = tqtest::run(argv, {.cwd = workdir, .input = input, .env = {utc}});
        EXPECT_EQ(r.status, 0) << r.err;
    };
    same_as_tqraport("at first");
    same_as_tqraport("kept");
    manager({"insert_shift", "2026-03-02"}, "Jan Kowalski 2 1\nEwa Nowak 1 1\n");
    same_as_tqraport("a plan replaced");
    manager({"delete_worker", "Ewa", "Nowak"});
    same_as_tqraport("a worker removed");
    manager({"insert_worker"}, "Ewa Nowak\n");
    same_as_tqraport("a worker added");
    // The worklog of 2026-03-02, named from midnight UTC of that day in seconds since the epoch.
    const std::string name =
        tqtest::worklog_name(sys_seconds(sys_days(date_of(2026, 3, 2))).time_since_epoch().count());
    manager({"delete_alldata", name});
    same_as_tqraport("the worklog removed");
    import(
        {{ sys_seconds(sys_days(date_of(2026, 3, 2))),
           merge({window(1, tod(6, 0, 0), tod(7, 0, 0), 3)}) }});
    same_as_tqraport("imported again");
}

TEST_F(tqweb_http, MalformedPathsAndDatesThatDoNotExistAre404)
{
    with_accounts();
    start();
    browser b = signed_in("widz", viewer_password);
    // Each of these must give 404 with an error message: an impossible or badly written date, a
    // month out of range or before the year 1000, a time past 24:00:00 or without seconds, a
    // workstation that is not a number or too long, and a range that runs backwards, starts too
    // early or is malformed.
    for (const char *path : {"/day/2026-02-29",
                             "/day/2026-2-3",
                             "/day/20260203",
                             "/day/",
                             "/day/2026-03-02.pdf",
                             "/day/2026-03-02/x",
                             "/month/2026-13",
                             "/month/0999-01",
                             "/month/2026-3",
                             "/short/2026-03-02/x/06:00:00-14:00:00",
                             "/short/2026-03-02/1/25:00:00-14:00:00",
                             "/short/2026-03-02/1/06:00:00-24:00:01",
                             "/short/2026-03-02/1/06:00-14:00",
                             "/short/2026-03-02/1234567890/06:00:00-14:00:00",
                             "/short/2026-03-02/1",
                             "/plans/2026-13-01",
                             "/calendar/2026-00",
                             "/nowhere",
                             "/day/%00",
                             "/short?date=2026-03-02&ws=&from=06:00&to=14:00",
                             "/range/2026-03-05/2026-03-01",
                             "/range/2026-02-30/2026-03-01",
                             "/range/2026-03-01",
                             "/range/2026-03-01/",
                             "/range/2026-03-01-2026-03-02",
                             "/range/2000-01-01/2026-03-01",
                             "/range?from=2026-03-01&to=x"}) {
        auto r = get(path, &b);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 404) << path;
        EXPECT_NE(r->body.find("class=\"error\""), std::string::npos) << path << ": a message";
    }
    // The forms' GET is turned into the canonical path; a time given as HH:MM gets :00 seconds.
    auto form = get("/short?date=2026-03-02&ws=7&from=06:00&to=14:00", &b);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 303);
    EXPECT_EQ(form->get_header_value("Location"), "/short/2026-03-02/7/06:00:00-14:00:00");
    auto range_form = get("/range?from=2026-03-01&to=2026-03-31", &b);
    ASSERT_TRUE(range_form);
    EXPECT_EQ(range_form->status, 303);
    EXPECT_EQ(range_form->get_header_value("Location"), "/range/2026-03-01/2026-03-31");
    // A POST-only route asked with GET, and PUT anywhere, give 405.
    auto post_only = get("/workers/add", &b);
    ASSERT_TRUE(post_only);
    EXPECT_EQ(post_only->status, 405);
    auto put =
        client().Put("/workers", {{"Cookie", "tqweb_session=" + b.session}}, "x", "text/plain");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 405);
}

TEST_F(tqweb_http, EveryResponseCarriesTheSecurityHeaders)
{
    with_accounts();
    start();
    browser b = signed_in("widz", viewer_password);
    // The list mixes answers of all kinds: with and without a session, a static file, a 404, a 401
    // for a data file, a redirect and a POST refused for its missing csrf.
    std::vector<httplib::Result> answers;
    for (const char *path :
         {"/health", "/login", "/style.css", "/", "/nowhere", "/day/2026-03-02.csv"})
        answers.push_back(
            get(path, std::string(path) == "/" || std::string(path) == "/nowhere" ? &b : nullptr));
    answers.push_back(get("/day/2026-03-02"));
    answers.push_back(post("/workers/add", {}, &b));
    for (auto &r : answers) {
        ASSERT_TRUE(r);
        std::string csp = r->get_header_value("Content-Security-Policy");
        EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << r->status;
        EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
        // These pages run no script; only the board's policy allows script-src.
        EXPECT_EQ(csp.find("script-src"), std::string::npos) << "no script at all";
        EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos);
        EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(r->get_header_value("Referrer-Policy"), "same-origin");
        EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY");
    }
    // No page holds a script.
    for (const char *path : {"/", "/workers"}) {
        auto r = get(path, &b);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body.find("<script"), std::string::npos);
    }
}

TEST_F(tqweb_http, LimitsOnRequestSizes)
{
    with_accounts();
    start();
    browser b = signed_in("planista", planner_password);
    // A body past the limit is refused before a handler reads it.
    auto big = client().Post("/plans/2026-03-02",
                             {{"Origin", origin()}, {"Cookie", "tqweb_session=" + b.session}},
                             std::string(70 * 1024, 'a'), "application/x-www-form-urlencoded");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    // A 9000-byte path gives 414 and a 9000-byte header some 4xx.
    auto long_uri = get("/day/" + std::string(9000, 'a'), &b);
    ASSERT_TRUE(long_uri);
    EXPECT_EQ(long_uri->status, 414);
    auto long_header = client().Get("/health", {{"X-Filler", std::string(9000, 'h')}});
    ASSERT_TRUE(long_header);
    EXPECT_GE(long_header->status, 400);
    EXPECT_LT(long_header->status, 500);
    // The service still answers.
    auto h = get("/health");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 200);
}

TEST_F(tqweb_http, ASlowClientIsCutOffAfterTheReadTimeout)
{
    // One worker thread and a queue of one: a connection that holds the thread would stop every
    // other request.
    web_ini_extra = "threads = 1\nqueue = 1\n";
    start();
    // Half a request, then nothing: the one thread may not wait for ever.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // Headers without the blank line that ends them, so the request never completes.
    const char half[] = "GET /health HTTP/1.1\r\nHost: x\r\n";
    ASSERT_EQ(::send(fd, half, sizeof half - 1, 0), static_cast<ssize_t>(sizeof half - 1));
    auto started = steady_clock::now();
    char buf[512];
    pollfd p{fd, POLLIN, 0};
    // Waits up to 20 s for the connection to become readable, that is closed or answered.
    ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the connection was left open";
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    auto waited = duration_cast<milliseconds>(steady_clock::now() - started).count();
    // Closed, or a 4xx for the request cut short and then closed.
    if (n > 0) {
        // If anything came back its first ten bytes must be a 4xx status line; the rest is read
        // until the close.
        EXPECT_EQ(std::string(buf, 10), "HTTP/1.1 4") << std::string(buf, n);
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
        }
    }
    ::close(fd);
    EXPECT_LE(n, 0);
    // Cut off between 5 and 15 s after the half request.
    EXPECT_GE(waited, 5000);
    EXPECT_LE(waited, 15000);
    // And the thread serves again.
    auto h = get("/health");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 200);
}

TEST_F(tqweb_http, FailedSignInsAreSlowedThenRefused)
{
    with_accounts();
    // lockout = 4 s.
    web_ini_extra = "lockout = 4\n";
    start();
    browser b;
    auto status_of = [&](const std::string &user, const std::string &password) {
        auto r = sign_in(user, password, b);
        EXPECT_TRUE(r);
        return r ? r->status : 0;
    };
    // Three failures are answered 401; a fourth at once is refused with 429 and Retry-After, even
    // with the right password.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(status_of("planista", "zle-haslo"), 401) << i;
    // The next attempt comes too soon: refused whatever the password.
    auto soon = sign_in("planista", planner_password, b);
    ASSERT_TRUE(soon);
    EXPECT_EQ(soon->status, 429);
    EXPECT_FALSE(soon->get_header_value("Retry-After").empty());
    EXPECT_NE(soon->body.find("Zbyt wiele nieudanych prób logowania"), std::string::npos);
    // Another account from the same address is still heard.
    EXPECT_EQ(status_of("widz", viewer_password), 303);
    // Slowed attempts up to the lock.
    for (int i = 3; i < 10; ++i) {
        std::this_thread::sleep_for(milliseconds(2100));
        EXPECT_EQ(status_of("planista", "zle-haslo"), 401) << i;
    }
    std::this_thread::sleep_for(milliseconds(2100));
    EXPECT_EQ(status_of("planista", planner_password), 429) << "locked for the lockout";
    std::this_thread::sleep_for(milliseconds(2500));
    EXPECT_EQ(status_of("planista", planner_password), 303) << "heard again after the lockout";
}

TEST_F(tqweb_http, FailuresFromOneAddressAreCountedAcrossAccounts)
{
    with_accounts();
    start();
    browser b;
    // Nine failures under nine different names from the one address are enough for the tenth,
    // correct sign-in to get 429.
    for (int i = 0; i < 9; ++i) {
        auto r = sign_in("konto" + std::to_string(i), "zle-haslo", b);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401) << i;
    }
    auto r = sign_in("widz", viewer_password, b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 429);
}

TEST_F(tqweb_http, OwnTlsMarksTheCookiesSecure)
{
    with_accounts();
    // A self-signed certificate valid one day, made with openssl; the client below skips
    // verification because of it.
    auto cert = tqtest::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                             "1", "-subj", "/CN=127.0.0.1", "-keyout", workdir + "/tqweb.key",
                             "-out", workdir + "/tqweb.crt"});
    ASSERT_EQ(cert.status, 0) << cert.err;
    web_ini_extra = "certificate = " + workdir + "/tqweb.crt\nkey = " + workdir + "/tqweb.key\n";
    start();
    httplib::Client tls("https://127.0.0.1:" + std::to_string(port));
    tls.enable_server_certificate_verification(false);
    auto form = tls.Get("/login");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 200);
    std::string attributes, token = set_cookie(form, "tqweb_login", &attributes);
    // With TLS both the login and session cookies carry Secure.
    EXPECT_NE(attributes.find("; Secure"), std::string::npos) << attributes;
    auto in =
        tls.Post("/login",
                 {{"Origin", "https://127.0.0.1:" + std::to_string(port)},
                  {"Cookie", "tqweb_login=" + token}},
                 httplib::Params{{"user", "widz"}, {"password", viewer_password}, {"csrf", token}});
    ASSERT_TRUE(in);
    EXPECT_EQ(in->status, 303);
    EXPECT_EQ(set_cookie(in, "tqweb_session", &attributes).size(), 64u);
    EXPECT_NE(attributes.find("; Secure"), std::string::npos) << attributes;
    // Plain HTTP on the TLS port gets nothing.
    auto plain = get("/health");
    // Plain HTTP on the TLS port gets no 200 answer.
    EXPECT_FALSE(plain && plain->status == 200);
}

TEST_F(tqweb_http, LostDatabaseConnectionIsMadeAgain)
{
    with_accounts();
    start();
    browser b = signed_in("widz", viewer_password);
    // Every connection of the service's database user is killed; the health check and a page that
    // reads the database must still answer 200.
    auto ids = db_client("SELECT id FROM information_schema.processlist WHERE user = 'tq'");
    ASSERT_FALSE(ids.empty());
    for (const auto &id : tqtest::lines_of(ids))
        db_client("KILL " + id);
    auto h = get("/health");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 200);
    auto page = get("/workers", &b);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
}

TEST_F(tqweb_http, AccountCommandsHaveDistinctStatuses)
{
    struct command_case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string message;
    };
    // Exit statuses of the account commands: 0 done, 3 usage, 4 unknown command, 5 account exists,
    // 7 no such account, 8 bad name (a space, or 40 bytes where 39 is the most), 9 unknown role,
    // 10 bad password (empty input counts as too short, 1025 bytes as too long).
    const std::vector<command_case> cases = {
        {{"user", "add", "ala", "planner"}, "dlugie-haslo\n", 0, ""},
        {{"user", "add", "ala", "viewer"}, "dlugie-haslo\n", 5, "Konto ala już istnieje\n"},
        {{"user", "add", "ola", "admin"},
         "dlugie-haslo\n",
         9,
         "Nieznana rola konta (viewer albo planner)\n"},
        {{"user", "add", "ola", "viewer"},
         "krotkie\n",
         10,
         "Za krótkie hasło (co najmniej 8 znaków)\n"},
        {{"user", "add", "ola", "viewer"}, "", 10, "Za krótkie hasło (co najmniej 8 znaków)\n"},
        {{"user", "add", "ola", "viewer"},
         std::string(1025, 'p'),
         10,
         "Za długie hasło (najwyżej 1024 znaków)\n"},
        {{"user", "add", "o la", "viewer"},
         "dlugie-haslo\n",
         8,
         "Nieprawidłowa nazwa konta (1 do 39 bajtów UTF-8, bez spacji)\n"},
        {{"user", "add", std::string(40, 'o'), "viewer"},
         "dlugie-haslo\n",
         8,
         "Nieprawidłowa nazwa konta (1 do 39 bajtów UTF-8, bez spacji)\n"},
        {{"user", "remove", "ola"}, "", 7, "Nie ma konta ola\n"},
        {{"user", "add", "ola"}, "", 3, ""},
        {{"user", "list", "x"}, "", 3, ""},
        {{}, "", 3, ""},
        {{"serve", "x"}, "", 3, ""},
        {{"usr", "list"}, "", 4, "Zly opcja\n"},
        {{"user", "add", "ola", "viewer"}, "haslo-oli-1\r\n", 0, ""},
        {{"user", "remove", "ala"}, "", 0, ""},
    };
    for (const auto &c : cases) {
        auto r = tqweb(c.args, c.input);
        // Names the case by its first two arguments.
        std::string what =
            c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        if (!c.message.empty()) {
            // A prefix match: text may follow the message.
            EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << what;
        }
        if (c.status == 3) {
            EXPECT_NE(r.err.find("Użycie: tqweb"), std::string::npos) << what;
        }
    }
    // Only ola is left: ala was removed, and no refused command added an account.
    auto list = tqweb({"user", "list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "ola viewer\n");
    // The CR of a Windows line end is not part of the password.
    start();
    // Signs in with the password typed with a CRLF, so the CR was not stored with it.
    browser b = signed_in("ola", "haslo-oli-1");
    // Only the successful commands left audit rows.
    EXPECT_EQ(db_client("SELECT account, what FROM web_audit ORDER BY id"),
              "(konsola)\tdodane konto ala (planner)\n(konsola)\tdodane konto ola (viewer)\n"
              "(konsola)\tusunięte konto ala\n");
    // A removed account's sessions go with it.
    auto r = tqweb({"user", "remove", "ola"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto after = get("/", &b);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 303);
}

}  // namespace
