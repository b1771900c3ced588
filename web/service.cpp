// The service without its transport: the route table, the session, CSRF
// and Origin checks, the sign-in with its throttling, and the handlers.
#include "board.h"
#include "pages.h"
#include "tqweb.h"

#include "database_lib.h"
#include "handles.h"
#include "tqmanager.h"
#include "tqraport.h"

#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <semaphore>
#include <set>

namespace tq {

// Turns one parsed web request into a reply: handle_request resets the reply and calls dispatch,
// which picks a route by method and path, checks the Origin of any POST, resolves the session
// cookie through batched database checks, then checks the CSRF field and the planner role before
// running the handler. Handlers get a context holding the request, the session (null on open
// routes), the path tail and the reply, and they fill the reply's outcome, body and headers;
// outcome_status turns the outcome into an HTTP status. Shared state sits in file-scope objects,
// each behind its own mutex: the sign-in failure counts, the kept report views keyed by path and
// data version, and the open session batch. The global service supplies the configuration, the
// clock and each turn with the database.
web_service service;

// Each enumerator has its case; the final return is reached only by a value outside them, such as
// one made by a cast.
int outcome_status(web_outcome outcome)
{
    switch (outcome) {
    case shown: return 200;
    case moved: return 303;
    case bad_request: return 400;
    case not_signed_in: return 401;
    case forbidden: return 403;
    case not_found: return 404;
    case wrong_method: return 405;
    case refused_input: return 422;
    case too_many_attempts: return 429;
    case database_down: return 503;
    }
    return 400;
}

// Splits on ';' and strips only leading spaces, so a value keeps any trailing spaces. An item with
// no '=' or with an empty name is skipped, and "x=" gives x with an empty value.
std::map<std::string, std::string> parse_cookies(std::string_view header)
{
    std::map<std::string, std::string> out;
    while (!header.empty()) {
        std::size_t semi = header.find(';');
        std::string_view item = header.substr(0, semi);
        // Once no ';' is left, the header becomes empty and the loop ends after this item.
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        std::size_t eq = item.find('=');
        if (eq == std::string_view::npos || eq == 0)
            continue;
        // emplace never overwrites, so the first of two cookies with the same name wins: "a=1;
        // a=2" gives a=1.
        out.emplace(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
    }
    return out;
}

namespace {

// ---- small parsers ---------------------------------------------------------------

bool digits(std::string_view s, std::size_t n)
{
    // True only for exactly n ASCII digits; with n of 0 an empty string passes, so callers that
    // need a digit test for emptiness first.
    if (s.size() != n)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// No range or character check: callers pass only strings already checked by digits, at most 9 of
// them, which always fit in an int.
int number(std::string_view s)
{
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}

// The years the database library reads months of.
constexpr int year_min = 1000, year_max = 9999;

// "YYYY-MM" of a month that exists.
bool parse_month(std::string_view s, int &year, int &month)
{
    // The shape is checked before any number is read. A month of 00 or 13, or a year below 1000,
    // is refused by the range test that follows.
    if (s.size() != 7 || s[4] != '-' || !digits(s.substr(0, 4), 4) || !digits(s.substr(5, 2), 2))
        return false;
    year = number(s.substr(0, 4));
    month = number(s.substr(5, 2));
    return year >= year_min && year <= year_max && month >= 1 && month <= 12;
}

// "YYYY-MM-DD" of a day that exists.
bool parse_date(std::string_view s, std::chrono::year_month_day &out)
{
    // The year and month go through parse_month, so the same year range applies; day 00, or day 31
    // of a 30-day month, passes the digit test but fails out.ok().
    int year = 0, month = 0;
    if (s.size() != 10 || s[7] != '-' || !parse_month(s.substr(0, 7), year, month) ||
        !digits(s.substr(8, 2), 2))
        return false;
    out = std::chrono::year(year) / std::chrono::month(unsigned(month)) /
          std::chrono::day(unsigned(number(s.substr(8, 2))));
    return out.ok();
}

// "HH:MM:SS", a bound the input query takes (an end may be 24:00:00).
bool parse_time(std::string_view s, bool end)
{
    if (s.size() != 8 || s[2] != ':' || s[5] != ':' || !digits(s.substr(0, 2), 2) ||
        !digits(s.substr(3, 2), 2) || !digits(s.substr(6, 2), 2))
        return false;
    // Only the shape is checked here; whether the value is a bound the query takes is left to
    // TQdb_time_bound, a negative result refusing it.
    return TQdb_time_bound(std::string(s).c_str(), end) >= 0;
}

std::string month_text(int year, int month)
{
    char buf[16];
    // %04d and %02d keep the zero padding that parse_month requires, so the text parses back; 16
    // bytes hold any year up to 9999.
    std::snprintf(buf, sizeof buf, "%04d-%02d", year, month);
    return buf;
}

std::string date_text(std::chrono::year_month_day d)
{
    char buf[16];
    // Gives the same "YYYY-MM-DD" shape that parse_date reads, so links built from it parse back.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()),
                  unsigned(d.day()));
    return buf;
}

// The report kind by the path's extension, which is cut off.
report_kind cut_kind(std::string_view &tail)
{
    // The tail must be longer than the extension, so a tail that is only ".csv" stays HTML. For
    // example "YYYY-MM-DD.json" gives report_json and leaves "YYYY-MM-DD" for the caller to parse.
    static const std::pair<std::string_view, report_kind> kinds[] = {
        {".csv", report_csv}, {".svg", report_svg}, {".json", report_json}};
    for (const auto &[ext, kind] : kinds)
        if (tail.size() > ext.size() && tail.substr(tail.size() - ext.size()) == ext) {
            tail.remove_suffix(ext.size());
            return kind;
        }
    return report_html;
}

// Works on a copy, so the path is not cut. dispatch uses this to answer a signed-out request for
// CSV, SVG or JSON with a 401 page rather than a redirect.
bool data_path(std::string_view path)
{
    std::string_view tail = path;
    return cut_kind(tail) != report_html;
}

std::string hex(const unsigned char *bytes, std::size_t n)
{
    // sodium_bin2hex writes 2n lowercase digits and a terminating NUL, so the string is sized for
    // the NUL, which is then popped.
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, n);
    out.pop_back();
    return out;
}

// 256 random bits as 64 hex digits.
std::string random_token()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return hex(bytes, sizeof bytes);
}

bool is_token(const std::string &text)
{
    // Exactly the shape random_token produces. Uppercase digits or another length count as no
    // token at all, and nothing is looked up for them.
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// What the database keeps of a session token.
std::string token_hash(const std::string &token)
{
    // The SHA-256 of the token's hex text, itself in hex; only this hash goes to the database for
    // insert, delete and lookup, never the cookie's value.
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(token.data()), token.size());
    return hex(digest, sizeof digest);
}

bool same_token(const std::string &a, const std::string &b)
{
    // Compares in constant time with sodium_memcmp once the lengths agree. Two empty strings never
    // match, so a missing form field cannot pass against an empty stored token.
    return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string param(const web_request &req, const char *name)
{
    // A missing parameter reads as an empty string, which every caller treats as absent or
    // refused.
    auto it = req.params.find(name);
    return it == req.params.end() ? std::string() : it->second;
}

std::string cookie(const std::string &name, const std::string &value, long max_age, bool tls)
{
    // Called with an empty value and a Max-Age of 0 to clear a cookie. Secure is added only when
    // this request came over TLS.
    std::string c = name + "=" + value + "; Path=/; Max-Age=" + std::to_string(max_age) +
                    "; HttpOnly; SameSite=Strict";
    if (tls)
        c += "; Secure";
    return c;
}

void redirect(web_reply &reply, std::string location)
{
    // moved maps to 303, so after a POST the browser follows with a GET; any body a handler had
    // already written is dropped.
    reply.outcome = moved;
    reply.location = std::move(location);
    reply.content_type = "text/plain; charset=utf-8";
    reply.body.clear();
}

void database_page(web_reply &reply, const web_session *session)
{
    message_page(reply, database_down, "Baza danych nie odpowiada",
                 "Baza danych nie odpowiada. Spróbuj ponownie za chwilę.", session);
}

// ---- sign-in throttling ----------------------------------------------------------
//
// Per account name and per peer address: the first free_failures failed
// sign-ins cost nothing; after them every attempt must wait slow_seconds
// after the last failure; at lock_failures (per address three times as
// many) the name or address is refused for the configured lockout. A
// success clears the account's count; an address's count lapses a lockout
// after its last failure. Kept in the memory of one service.

constexpr int free_failures = 3;
// How long, after the last failure, an attempt must wait once the free failures are used up.
constexpr long long slow_seconds = 2;
constexpr int lock_failures = 10;
constexpr int address_factor = 3;
// The most entries each throttle map holds; past it, forget_old sweeps and new keys are no longer
// counted.
constexpr std::size_t tracked_max = 10000;

// One name's or one address's record: failures since the last lockout, the time of the last
// failure and the end of any lockout, all in service.now() units.
struct attempts {
    int failures = 0;
    long long last = 0;
    long long locked_until = 0;
};

// One mutex guards both maps, so each check or update sees the account and the address together.
struct throttle {
    std::mutex lock;
    std::map<std::string, attempts> accounts, addresses;
};
throttle throttled;

// Seconds to wait before an attempt is heard; 0 when it is now.
long long wait_of(const attempts &a, int factor, long long now)
{
    // A lockout comes first. Past the free failures (3 for an account, 9 for an address), the wait
    // is what remains of slow_seconds: 3 failures with the last at 100 and now at 101 give 1.
    if (a.locked_until > now)
        return a.locked_until - now;
    if (a.failures >= free_failures * factor && now - a.last < slow_seconds)
        return slow_seconds - (now - a.last);
    return 0;
}

void forget_old(std::map<std::string, attempts> &map, long long now)
{
    // Sweeps only once the map has reached tracked_max, dropping entries whose last failure is
    // older than the lockout and that are not locked.
    if (map.size() < tracked_max)
        return;
    for (auto it = map.begin(); it != map.end();)
        it = now - it->second.last > service.config.lockout && it->second.locked_until <= now
                 ? map.erase(it)
                 : std::next(it);
}

long long attempt_wait(const std::string &account, const std::string &address, long long now)
{
    std::lock_guard<std::mutex> guard(throttled.lock);
    long long wait = 0;
    if (auto it = throttled.accounts.find(account); it != throttled.accounts.end())
        wait = std::max(wait, wait_of(it->second, 1, now));
    if (auto it = throttled.addresses.find(address); it != throttled.addresses.end()) {
        // A stale address entry is dropped on reading; account entries go only on a success or in
        // a sweep.
        if (now - it->second.last > service.config.lockout && it->second.locked_until <= now)
            throttled.addresses.erase(it);
        else
            wait = std::max(wait, wait_of(it->second, address_factor, now));
    }
    // With the tables full of fresh failures, every attempt waits.
    if (throttled.accounts.size() >= tracked_max || throttled.addresses.size() >= tracked_max)
        wait = std::max(wait, slow_seconds);
    return wait;
}

void note_failure(const std::string &account, const std::string &address, long long now)
{
    std::lock_guard<std::mutex> guard(throttled.lock);
    forget_old(throttled.accounts, now);
    forget_old(throttled.addresses, now);
    // A failure for a new key is not recorded while its map is full; the full-table rule in
    // attempt_wait then slows every attempt instead.
    auto count = [now](std::map<std::string, attempts> &map, const std::string &key, int factor) {
        if (map.size() >= tracked_max && !map.count(key))
            return;
        attempts &a = map[key];
        ++a.failures;
        a.last = now;
        // The tenth failure for an account, or the thirtieth for an address, locks it for the
        // lockout and restarts the count from zero.
        if (a.failures >= lock_failures * factor) {
            a.locked_until = now + service.config.lockout;
            a.failures = 0;
        }
    };
    count(throttled.accounts, account, 1);
    count(throttled.addresses, address, address_factor);
}

void note_success(const std::string &account)
{
    std::lock_guard<std::mutex> guard(throttled.lock);
    // Only the account's record is cleared; the address keeps its failures.
    throttled.accounts.erase(account);
}

// Argon2id takes 64 MiB a verification: two at a time at most.
std::counting_semaphore<2> hashing(2);

// The decoy is made once, on first use. If hashing it fails it stays empty, and an unknown account
// then gets false without a verification.
bool password_matches(const std::string &hash, const std::string &password)
{
    // An unknown account costs a verification too, against a hash of a
    // password no one knows, so that the time tells nothing.
    static const std::string decoy = [] {
        char h[crypto_pwhash_STRBYTES] = {};
        std::string p = random_token();
        if (crypto_pwhash_str(h, p.data(), p.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
            return std::string();
        return std::string(h);
    }();
    const std::string &against = hash.empty() ? decoy : hash;
    // crypto_pwhash_str_verify reads a NUL-terminated string in a buffer of
    // crypto_pwhash_STRBYTES, so a stored hash must fit in it with room for the NUL; an empty or
    // longer one is refused.
    if (against.empty() || against.size() >= crypto_pwhash_STRBYTES)
        return false;
    char h[crypto_pwhash_STRBYTES] = {};
    std::memcpy(h, against.data(), against.size());
    // At most two verifications run at once; any further caller blocks here until one releases.
    hashing.acquire();
    bool ok = crypto_pwhash_str_verify(h, password.data(), password.size()) == 0;
    hashing.release();
    // A match against the decoy still gives false, so an unknown account never signs in.
    return ok && !hash.empty();
}

// ---- handlers --------------------------------------------------------------------

struct context {
    const web_request &req;
    const web_session *session;  // null on the open routes
    std::string_view tail;       // the path after the route's prefix
    web_reply &reply;
};

void health(context &c)
{
    // The empty task only tests the database turn: 200 with "ok" when it was reached, 503
    // otherwise.
    bool up = service.with_database([] {});
    c.reply.outcome = up ? shown : database_down;
    c.reply.content_type = "text/plain; charset=utf-8";
    c.reply.body = up ? "ok\n" : "baza danych nie odpowiada\n";
}

void style(context &c)
{
    c.reply.outcome = shown;
    c.reply.content_type = "text/css; charset=utf-8";
    c.reply.body = style_css;
    c.reply.headers.emplace_back("Cache-Control", "max-age=3600");
}

// The sign-in form with its CSRF token: the one of the browser's login
// cookie when it has one, so that a second form (another tab, or the
// favicon's request sent here) does not void the first.
void login_form(const web_request &req, web_reply &reply, web_outcome outcome,
                const std::string &message, const std::string &user)
{
    // The form never carries a session, and the cookie is set again with each form, so a reused
    // token gets a fresh hour.
    const bool tls = req.tls;
    auto it = req.cookies.find(login_cookie);
    std::string token =
        it != req.cookies.end() && is_token(it->second) ? it->second : random_token();
    std::string body;
    if (!message.empty())
        body += "<p class=\"error\">" + html_escape(message) + "</p>\n";
    body +=
        "<form class=\"stack\" method=\"post\" action=\"/login\">"
        "<input type=\"hidden\" name=\"csrf\" value=\"" +
        token +
        "\">"
        "<label>Użytkownik <input name=\"user\" autocomplete=\"username\" required value=\"" +
        html_escape(user) +
        "\"></label><label>Hasło <input type=\"password\" name=\"password\" "
        "autocomplete=\"current-password\" "
        "required></label><button type=\"submit\">Zaloguj</button></form>";
    reply.outcome = outcome;
    reply.body = page("Logowanie", body, nullptr);
    // This cookie is the other half of the double submit that login checks: the same token sits in
    // the form's csrf field.
    reply.headers.emplace_back("Set-Cookie", cookie(login_cookie, token, 3600, tls));
}

void login_page(context &c)
{
    login_form(c.req, c.reply, shown, "", "");
}

void login(context &c)
{
    const web_request &req = c.req;
    // The cookie token must be well formed and equal, in constant time, to the form's field. A
    // stale or foreign form gets a 403 and a new form.
    auto it = req.cookies.find(login_cookie);
    if (it == req.cookies.end() || !is_token(it->second) ||
        !same_token(it->second, param(req, "csrf"))) {
        login_form(req, c.reply, forbidden, "Formularz wygasł. Zaloguj się ponownie.", "");
        return;
    }
    std::string user = param(req, "user"), password = param(req, "password");
    // Counted by at most one byte more than any account name has, so that
    // long names cannot fill the memory of the counts.
    const std::string counted = user.substr(0, TQdb_name_max + 1);
    // One reading of the clock serves the throttle check, the failure record and the session's
    // expiry alike.
    long long now = service.now();
    // A throttled attempt is refused before any database query or hashing, and Retry-After carries
    // the same number of seconds as the message.
    if (long long wait = attempt_wait(counted, req.address, now)) {
        login_form(req, c.reply, too_many_attempts,
                   "Zbyt wiele nieudanych prób logowania. Spróbuj ponownie za " +
                       std::to_string(wait) + " s.",
                   user);
        c.reply.headers.emplace_back("Retry-After", std::to_string(wait));
        return;
    }
    std::string role, hash;
    bool queried = false;
    // queried is set only once the query and its result both succeeded. No row leaves hash empty,
    // which password_matches treats as an unknown account, with a decoy verification.
    if (!service.with_database([&] {
            if (TQdb_get_account(user.c_str()) != 0)
                return;
            result_ptr res(TQdb_store_result());
            if (!res)
                return;
            queried = true;
            if (MYSQL_ROW row = mysql_fetch_row(res.get())) {
                role = row[0] ? row[0] : "";
                hash = row[1] ? row[1] : "";
            }
        }) ||
        !queried) {
        database_page(c.reply, nullptr);
        return;
    }
    // A password longer than password_max counts as a failure without any hashing and gets the
    // same message as a wrong one.
    if (password.size() > password_max || !password_matches(hash, password)) {
        note_failure(counted, req.address, now);
        login_form(req, c.reply, not_signed_in, "Nieprawidłowy użytkownik lub hasło.", user);
        return;
    }
    note_success(counted);
    // The session token goes only to the cookie; the database gets its hash, along with the CSRF
    // token that the forms of this session will carry.
    std::string token = random_token(), csrf = random_token();
    bool stored = false;
    long long expires = now + service.config.session_lifetime;
    if (!service.with_database([&] {
            // Expired sessions are cleared in the same turn, just before the new one is stored.
            TQdb_delete_expired_sessions(now);
            stored = TQdb_insert_session(token_hash(token).c_str(), user.c_str(), csrf.c_str(),
                                         expires) == 0;
        }) ||
        !stored) {
        database_page(c.reply, nullptr);
        return;
    }
    // The session cookie is set and the login cookie cleared in the same 303 reply, so the next
    // form gets a fresh login token.
    redirect(c.reply, "/");
    c.reply.headers.emplace_back(
        "Set-Cookie", cookie(session_cookie, token, service.config.session_lifetime, req.tls));
    c.reply.headers.emplace_back("Set-Cookie", cookie(login_cookie, "", 0, req.tls));
}

void logout(context &c)
{
    // A malformed cookie deletes nothing, and the reply, a redirect to /login that clears the
    // cookie, is the same whatever the database did.
    auto it = c.req.cookies.find(session_cookie);
    if (it != c.req.cookies.end() && is_token(it->second)) {
        std::string h = token_hash(it->second);
        service.with_database([&] { TQdb_delete_session(h.c_str()); });
    }
    redirect(c.reply, "/login");
    c.reply.headers.emplace_back("Set-Cookie", cookie(session_cookie, "", 0, c.req.tls));
}

// The month calendar: each day's report and plan, the month report, the
// short report's and the range report's forms.
void calendar_of(context &c, int year, int month)
{
    using namespace std::chrono;
    // year and month come from parse_month or the local clock, so they are in range here.
    year_month ym = std::chrono::year(year) / std::chrono::month(unsigned(month));
    sys_days first = sys_days(ym / 1);
    unsigned last = unsigned((ym / std::chrono::last).day());
    // Monday first.
    unsigned lead = (weekday(first).c_encoding() + 6) % 7;
    // year_month arithmetic carries across years: January's previous month is December of the year
    // before. A link past year 9999 prints five digits, which calendar refuses as a page not
    // found.
    year_month prev = ym - months(1), next = ym + months(1);
    std::string body = "<p><a href=\"/calendar/" +
                       month_text(int(prev.year()), int(unsigned(prev.month()))) +
                       "\">&larr; poprzedni</a> | <a href=\"/month/" + month_text(year, month) +
                       "\">Raport miesięczny</a> | <a href=\"/calendar/" +
                       month_text(int(next.year()), int(unsigned(next.month()))) +
                       "\">następny &rarr;</a></p>\n"
                       "<div class=\"scroll\"><table "
                       "class=\"calendar\"><thead><tr><th>pn</th><th>wt</th><th>śr</th>"
                       "<th>cz</th><th>pt</th><th>so</th><th>nd</th></tr></thead><tbody><tr>";
    // cell counts grid positions over the whole table, so a new row begins after every seven, the
    // empty lead cells included.
    unsigned cell = 0;
    for (; cell < lead; ++cell)
        body += "<td class=\"empty\"></td>";
    for (unsigned d = 1; d <= last; ++d, ++cell) {
        if (cell > 0 && cell % 7 == 0)
            body += "</tr><tr>";
        std::string date = date_text(ym / std::chrono::day(d));
        body += "<td><a href=\"/day/" + date + "\">" + std::to_string(d) +
                "</a><br><a class=\"muted\" href=\"/plans/" + date + "\">plan</a></td>";
    }
    // Pads the last week with empty cells up to a full row of seven.
    for (; cell % 7 != 0; ++cell)
        body += "<td class=\"empty\"></td>";
    // The short report's form starts on the first of the month, and the range form spans from the
    // first to the last day of the month.
    body +=
        "</tr></tbody></table></div>\n<h2>Raport krótki</h2>\n"
        "<form class=\"stack\" method=\"get\" action=\"/short\">"
        "<label>Data <input type=\"date\" name=\"date\" required value=\"" +
        month_text(year, month) +
        "-01\"></label>"
        "<label>Stanowisko <input type=\"number\" name=\"ws\" min=\"0\" required></label>"
        "<label>Od <input type=\"time\" step=\"1\" name=\"from\" required "
        "value=\"06:00:00\"></label>"
        "<label>Do <input type=\"time\" step=\"1\" name=\"to\" required value=\"14:00:00\"></label>"
        "<button type=\"submit\">Pokaż</button></form>\n<h2>Raport za okres</h2>\n"
        "<form class=\"stack\" method=\"get\" action=\"/range\">"
        "<label>Od dnia <input type=\"date\" name=\"from\" required value=\"" +
        month_text(year, month) +
        "-01\"></label>"
        "<label>Do dnia <input type=\"date\" name=\"to\" required value=\"" +
        date_text(ym / std::chrono::last) +
        "\"></label>"
        "<button type=\"submit\">Pokaż</button></form>";
    c.reply.outcome = shown;
    c.reply.body = page("Kalendarz " + month_text(year, month), body, c.session);
}

void calendar_now(context &c)
{
    // Uses the local time of service.now(); if localtime_r fails, a fixed month is shown rather
    // than an error.
    std::time_t t = static_cast<std::time_t>(service.now());
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) {
        calendar_of(c, 2000, 1);
        return;
    }
    // tm_year counts years from 1900 and tm_mon counts from 0.
    calendar_of(c, tm.tm_year + 1900, tm.tm_mon + 1);
}

void calendar(context &c)
{
    int year = 0, month = 0;
    // The tail is everything after "/calendar/"; anything beyond "YYYY-MM", an extension included,
    // is a page not found.
    if (!parse_month(c.tail, year, month)) {
        message_page(c.reply, not_found, "Nie ma takiej strony", "Nie ma takiego miesiąca.",
                     c.session);
        return;
    }
    calendar_of(c, year, month);
}

// ---- reports -------------------------------------------------------------------
//
// A report is made by the report code of tqraport and kept, by its path,
// with the data version it was made at (TQdb_get_data_version, read with
// the request's session): while the version holds it is the report
// tqraport would print, and it is shown again without a query. The version
// is read before the report is made, so a change that comes in between only
// makes the next request make it anew.

constexpr std::size_t kept_max = 256;

// A report view together with the data version it was made at.
struct kept_report {
    std::string version;
    std::shared_ptr<const report_view> view;
};

// Kept report views by path, behind their own mutex.
struct report_store {
    std::mutex lock;
    std::map<std::string, kept_report> kept;
};
report_store reports;

// A miss when there is no entry or when the data version has moved on; the stale entry stays until
// keep_view replaces it.
std::shared_ptr<const report_view> kept_view(const std::string &key, const std::string &version)
{
    std::lock_guard<std::mutex> guard(reports.lock);
    auto it = reports.kept.find(key);
    if (it == reports.kept.end() || it->second.version != version)
        return nullptr;
    return it->second.view;
}

void keep_view(const std::string &key, const std::string &version,
               std::shared_ptr<const report_view> view)
{
    std::lock_guard<std::mutex> guard(reports.lock);
    // A new key in a full store empties the whole store rather than evicting one entry.
    if (reports.kept.size() >= kept_max && !reports.kept.count(key))
        reports.kept.clear();
    reports.kept[key] = kept_report{version, std::move(view)};
}

// Runs a report through the report code, or takes the one kept, and sends
// it in the kind asked.
void run_report(context &c, report_kind kind, std::string base,
                const std::function<int(raport_table &)> &collect)
{
    // An empty version is treated like an unreachable database, so nothing is read from or put in
    // the store under it.
    raport_table table;
    const std::string &version = c.session->version;
    std::shared_ptr<const report_view> view = version.empty() ? nullptr : kept_view(base, version);
    // -1 keeps a collect that never ran from passing as done.
    int status = view ? raport_done : -1;
    // collect runs inside the database turn; an unreachable database and raport_database_failed
    // give the same 503 page.
    if (!view && (version.empty() || !service.with_database([&] { status = collect(table); }) ||
                  status == raport_database_failed)) {
        database_page(c.reply, c.session);
        return;
    }
    if (status == raport_unknown_shift) {
        message_page(c.reply, refused_input, "Błąd planu zmian",
                     "Plan zmian tego okresu zawiera nieznaną zmianę; raport nie powstał.",
                     c.session);
        return;
    }
    // Any other status, such as a day with no data the report code takes, is answered as not
    // found.
    if (status != raport_done) {
        message_page(c.reply, not_found, "Nie ma takiego raportu",
                     "Nie można utworzyć tego raportu.", c.session);
        return;
    }
    if (!view) {
        // The view is kept under base, the path without its extension, so the HTML, CSV, SVG and
        // JSON of one report share one entry.
        view = std::make_shared<const report_view>(make_report_view(std::move(table), base));
        keep_view(base, version, view);
    }
    report_reply(*view, kind, *c.session, c.reply);
}

void no_report(context &c, const char *message)
{
    message_page(c.reply, not_found, "Nie ma takiego raportu", message, c.session);
}

void day_report(context &c)
{
    std::string_view tail = c.tail;
    report_kind kind = cut_kind(tail);
    std::chrono::year_month_day d;
    if (!parse_date(tail, d))
        return no_report(c, "Nie ma takiego dnia (RRRR-MM-DD).");
    std::string date(tail);
    // collect runs inside run_report before it returns, so the references it captures are still
    // alive.
    run_report(c, kind, "/day/" + date,
               [&](raport_table &t) { return collect_day_raport(date.c_str(), t); });
}

void month_report(context &c)
{
    std::string_view tail = c.tail;
    report_kind kind = cut_kind(tail);
    int year = 0, month = 0;
    if (!parse_month(tail, year, month))
        return no_report(c, "Nie ma takiego miesiąca (RRRR-MM).");
    // base is rebuilt from the cut tail, so the month's HTML and data forms share one kept view.
    run_report(c, kind, "/month/" + std::string(tail),
               [&](raport_table &t) { return collect_month_raport(year, month, t); });
}

// /short/YYYY-MM-DD/WS/HH:MM:SS-HH:MM:SS
void short_report(context &c)
{
    // For example "YYYY-MM-DD/7/06:00:00-14:00:00": s1 and s2 are the two slashes.
    std::string_view tail = c.tail;
    report_kind kind = cut_kind(tail);
    std::size_t s1 = tail.find('/');
    std::size_t s2 = s1 == std::string_view::npos ? s1 : tail.find('/', s1 + 1);
    std::chrono::year_month_day d;
    // Without a second slash, s2 is npos, and s1 is too when there is no slash at all.
    if (s2 == std::string_view::npos || !parse_date(tail.substr(0, s1), d))
        return no_report(c, "Nie ma takiego raportu (RRRR-MM-DD/STANOWISKO/GG:MM:SS-GG:MM:SS).");
    std::string_view ws = tail.substr(s1 + 1, s2 - s1 - 1), span = tail.substr(s2 + 1);
    // A workstation of 1 to 9 digits always fits in an int. The span must be exactly
    // "HH:MM:SS-HH:MM:SS", 17 characters with the dash at index 8.
    if (ws.empty() || ws.size() > 9 || !digits(ws, ws.size()) || span.size() != 17 ||
        span[8] != '-' || !parse_time(span.substr(0, 8), false) ||
        !parse_time(span.substr(9, 8), true))
        return no_report(c, "Nie ma takiego raportu (RRRR-MM-DD/STANOWISKO/GG:MM:SS-GG:MM:SS).");
    std::string date(tail.substr(0, s1)), from(span.substr(0, 8)), to(span.substr(9, 8));
    int workstation = number(ws);
    // The key uses the tail as written, so "007" and "7" are kept apart; short_form sends the form
    // to the form without leading zeros.
    run_report(c, kind, "/short/" + std::string(tail), [&](raport_table &t) {
        return collect_short_raport(date.c_str(), from.c_str(), to.c_str(), workstation, t);
    });
}

// The short report's form sends its fields; the report has one address.
void short_form(context &c)
{
    std::string date = param(c.req, "date"), ws = param(c.req, "ws"), from = param(c.req, "from"),
                to = param(c.req, "to");
    // A time input may leave the seconds out.
    for (std::string *t : {&from, &to})
        if (t->size() == 5)
            *t += ":00";
    std::chrono::year_month_day d;
    if (!parse_date(date, d) || ws.empty() || ws.size() > 9 || !digits(ws, ws.size()) ||
        !parse_time(from, false) || !parse_time(to, true))
        return no_report(c, "Nieprawidłowe pola formularza raportu krótkiego.");
    // std::to_string(number(ws)) drops leading zeros, so "007" sends the browser to ".../7/...".
    redirect(c.reply, "/short/" + date + "/" + std::to_string(number(ws)) + "/" + from + "-" + to);
}

// /range/YYYY-MM-DD/YYYY-MM-DD: every worker's counts over the dates from
// the first to the second. A span holds the report's one turn of the
// database, so it is bounded.
constexpr int range_days_max = 3660;

// The tail is two dates and a slash, exactly 10 + 1 + 10 characters.
void range_report(context &c)
{
    std::string_view tail = c.tail;
    report_kind kind = cut_kind(tail);
    std::chrono::year_month_day from, to;
    if (tail.size() != 21 || tail[10] != '/' || !parse_date(tail.substr(0, 10), from) ||
        !parse_date(tail.substr(11), to))
        return no_report(c, "Nie ma takiego okresu (RRRR-MM-DD/RRRR-MM-DD).");
    // The difference in days: the same date twice gives 0, a one-day span.
    int days = int((std::chrono::sys_days(to) - std::chrono::sys_days(from)).count());
    if (days < 0)
        return no_report(c, "Początek okresu jest po jego końcu.");
    // Up to 3659 days of difference is allowed, which is 3660 dates counting both ends.
    if (days >= range_days_max)
        return no_report(c, "Okres może mieć najwyżej 3660 dni.");
    std::string first(tail.substr(0, 10)), last(tail.substr(11));
    run_report(c, kind, "/range/" + std::string(tail), [&](raport_table &t) {
        return collect_range_raport(first.c_str(), last.c_str(), t);
    });
}

// The range form sends its two dates; the report has one address.
void range_form(context &c)
{
    // The order of the two dates is not checked here; range_report refuses a reversed pair after
    // the redirect.
    std::string from = param(c.req, "from"), to = param(c.req, "to");
    std::chrono::year_month_day d;
    if (!parse_date(from, d) || !parse_date(to, d))
        return no_report(c, "Nieprawidłowe pola formularza raportu za okres.");
    redirect(c.reply, "/range/" + from + "/" + to);
}

// Rows of the query that just succeeded, columns first..first+n.
std::vector<std::vector<std::string>> rows_of(unsigned columns)
{
    // Must run in the same database turn, right after the query it reads. A NULL field becomes an
    // empty string.
    std::vector<std::vector<std::string>> rows;
    result_ptr res(TQdb_store_result());
    if (!res)
        return rows;
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
        std::vector<std::string> r;
        for (unsigned i = 0; i < columns; ++i)
            r.emplace_back(row[i] ? row[i] : "");
        rows.push_back(std::move(r));
    }
    return rows;
}

// A query's rows, or false (and the database page) when it failed.
bool query_rows(context &c, const std::function<int()> &query, unsigned columns,
                std::vector<std::vector<std::string>> &rows)
{
    // false both when the turn failed and when the query returned nonzero, with the 503 page
    // already written. An empty result is true with no rows.
    bool ok = false;
    if (!service.with_database([&] {
            if (query() != 0)
                return;
            rows = rows_of(columns);
            ok = true;
        }) ||
        !ok) {
        database_page(c.reply, c.session);
        return false;
    }
    return true;
}

// With a message, the page shows a refused replacement: a 422 whose textarea holds the submitted
// text rather than the stored rows.
void plan_page(context &c, const std::string &date, const std::string &message,
               const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    if (!query_rows(
            c, [&] { return TQdb_get_shift(date.c_str()); }, 4, rows))
        return;
    std::string body = "<p><a href=\"/day/" + date + "\">Raport dnia " + date + "</a></p>\n";
    if (!message.empty())
        body += "<p class=\"error\">" + html_escape(message) + "</p>\n";
    if (rows.empty()) {
        body += "<p>Brak planu zmian na ten dzień.</p>\n";
    } else {
        body +=
            "<div "
            "class=\"scroll\"><table><thead><tr><th>Imię</th><th>Nazwisko</th><th>Stanowisko</th>"
            "<th>Zmiana</th></tr></thead><tbody>\n";
        for (const auto &r : rows)
            body += "<tr><td>" + html_escape(r[0]) + "</td><td>" + html_escape(r[1]) + "</td><td>" +
                    html_escape(r[2]) + "</td><td>" + html_escape(r[3]) + "</td></tr>\n";
        body += "</tbody></table></div>\n";
    }
    // Only planners get the form, and it carries the session's CSRF token for dispatch to check.
    if (c.session->planner()) {
        // Without a message, text is empty from plans, and the rows are written back one per line
        // as "first second workstation shift", so they can be edited and sent again.
        std::string current = text;
        if (message.empty())
            for (const auto &r : rows)
                current += r[0] + " " + r[1] + " " + r[2] + " " + r[3] + "\n";
        body +=
            "<h2>Zastąp plan</h2>\n<form class=\"stack\" method=\"post\" action=\"/plans/" + date +
            "\">" + csrf_field(*c.session) +
            "<label>Wiersze: imię nazwisko stanowisko zmiana<textarea name=\"plan\" rows=\"10\">" +
            html_escape(current) +
            "</textarea></label><button type=\"submit\">Zapisz plan</button></form>";
    }
    c.reply.outcome = message.empty() ? shown : refused_input;
    c.reply.body = page("Plan zmian " + date, body, c.session);
}

// The tail must be exactly a date; the page not found is written here, so the caller only returns.
bool plan_date(context &c, std::string &date)
{
    std::chrono::year_month_day d;
    if (!parse_date(c.tail, d)) {
        message_page(c.reply, not_found, "Nie ma takiej strony",
                     "Nie ma takiego dnia (RRRR-MM-DD).", c.session);
        return false;
    }
    date = std::string(c.tail);
    return true;
}

void plans(context &c)
{
    std::string date;
    if (plan_date(c, date))
        plan_page(c, date, "", "");
}

// Records the account and the text; true only when the insert returned 0.
bool audit(const web_session &session, const std::string &what)
{
    return TQdb_insert_audit(session.account.c_str(), what.c_str()) == 0;
}

void replace_plan(context &c)
{
    std::string date;
    if (!plan_date(c, date))
        return;
    std::string text = param(c.req, "plan");
    std::string message;
    int status = -1;
    bool logged = false;
    // The replacement and its audit entry share one database turn, and the entry is written only
    // when the replacement is done.
    if (!service.with_database([&] {
            status = replace_shift_plan(date.c_str(), text, message);
            if (status == manager_done)
                logged = audit(*c.session, "plan zmian " + date + " zastąpiony:\n" + text);
        })) {
        database_page(c.reply, c.session);
        return;
    }
    // Refused input shows the plan page again with the reason, or a default one when the manager
    // gave none, and with the submitted text.
    if (status == manager_wrong_arguments) {
        plan_page(c, date, message.empty() ? "Plan odrzucony." : message, text);
        return;
    }
    // Any other status, or an audit entry that was not written, gets the 503 page.
    if (status != manager_done || !logged) {
        database_page(c.reply, c.session);
        return;
    }
    redirect(c.reply, "/plans/" + date);
}

void workers(context &c)
{
    std::vector<std::vector<std::string>> rows;
    if (!query_rows(
            c, [] { return TQdb_get_workers(); }, 2, rows))
        return;
    std::string body = "<div class=\"scroll\"><table><thead><tr><th>Imię</th><th>Nazwisko</th>";
    // The extra column holds the remove buttons, which, like the add form, only planners get.
    if (c.session->planner())
        body += "<th></th>";
    body += "</tr></thead><tbody>\n";
    for (const auto &r : rows) {
        body += "<tr><td>" + html_escape(r[0]) + "</td><td>" + html_escape(r[1]) + "</td>";
        if (c.session->planner())
            body += "<td><form method=\"post\" action=\"/workers/remove\">" +
                    csrf_field(*c.session) + "<input type=\"hidden\" name=\"first\" value=\"" +
                    html_escape(r[0]) + "\"><input type=\"hidden\" name=\"second\" value=\"" +
                    html_escape(r[1]) + "\"><button type=\"submit\">Usuń</button></form></td>";
        body += "</tr>\n";
    }
    body += "</tbody></table></div>\n";
    // maxlength only guides the browser; the server's check is worker_word_refused.
    if (c.session->planner())
        body +=
            "<h2>Dodaj pracownika</h2>\n<form class=\"stack\" method=\"post\" "
            "action=\"/workers/add\">" +
            csrf_field(*c.session) +
            "<label>Imię <input name=\"first\" required maxlength=\"39\"></label>"
            "<label>Nazwisko <input name=\"second\" required maxlength=\"39\"></label>"
            "<button type=\"submit\">Dodaj</button></form>";
    c.reply.outcome = shown;
    c.reply.body = page("Pracownicy", body, c.session);
}

// A worker's word as tqmanager's insert_worker takes it: one word.
const char *worker_word_refused(const std::string &word)
{
    // null means accepted. Any byte up to the space is refused, so a control character or a space
    // inside a name is refused, while bytes above 127 pass to refused_word.
    if (word.empty())
        return "Brak imienia lub nazwiska";
    for (unsigned char ch : word)
        if (ch <= ' ')
            return "Imię i nazwisko to po jednym słowie";
    return refused_word(word);
}

void change_worker(context &c, bool add)
{
    // Both words are checked before any database work.
    std::string first = param(c.req, "first"), second = param(c.req, "second");
    for (const std::string *w : {&first, &second})
        if (const char *message = worker_word_refused(*w)) {
            message_page(c.reply, refused_input, "Pracownik odrzucony", message, c.session);
            return;
        }
    bool exists = false, queried = false, changed = false;
    // The whole worker list is read to learn whether the pair exists; a change is tried only when
    // it is absent for an add or present for a remove.
    if (!service.with_database([&] {
            if (TQdb_get_workers() != 0)
                return;
            for (const auto &r : rows_of(2))
                exists = exists || (r[0] == first && r[1] == second);
            queried = true;
            if (exists != add) {
                int rc = add ? TQdb_insert_worker(first.c_str(), second.c_str())
                             : TQdb_delete_worker(first.c_str(), second.c_str());
                // changed requires both the change and its audit entry to succeed.
                changed = rc == 0 && audit(*c.session, std::string(add ? "dodany" : "usunięty") +
                                                           " pracownik " + first + " " + second);
            }
        }) ||
        !queried) {
        database_page(c.reply, c.session);
        return;
    }
    // Adding a pair that exists, or removing one that does not, is refused input, a 422.
    if (exists == add) {
        message_page(c.reply, refused_input, "Pracownik odrzucony",
                     add ? "Taki pracownik już istnieje." : "Nie ma takiego pracownika.",
                     c.session);
        return;
    }
    if (!changed) {
        database_page(c.reply, c.session);
        return;
    }
    redirect(c.reply, "/workers");
}

void add_worker(context &c)
{
    change_worker(c, true);
}

void remove_worker(context &c)
{
    change_worker(c, false);
}

// The limit handed to TQdb_get_audit, and the number the page states.
constexpr unsigned audit_shown = 200;

void audit_page(context &c)
{
    std::vector<std::vector<std::string>> rows;
    if (!query_rows(
            c, [] { return TQdb_get_audit(audit_shown); }, 3, rows))
        return;
    std::string body =
        "<p>Ostatnie zmiany (najwyżej " + std::to_string(audit_shown) +
        ").</p>\n<div class=\"scroll\"><table class=\"audit\"><thead><tr><th>Kiedy</th><th>Kto</th>"
        "<th>Co</th></tr></thead><tbody>\n";
    for (const auto &r : rows) {
        // Escaping comes first, so the inserted <br> tags are left intact; each search resumes
        // past the four characters just inserted.
        std::string what = html_escape(r[2]);
        for (std::size_t at = what.find('\n'); at != std::string::npos;
             at = what.find('\n', at + 4))
            what.replace(at, 1, "<br>");
        body += "<tr><td>" + html_escape(r[0]) + "</td><td>" + html_escape(r[1]) + "</td><td>" +
                what + "</td></tr>\n";
    }
    body += "</tbody></table></div>\n";
    c.reply.outcome = shown;
    c.reply.body = page("Dziennik zmian", body, c.session);
}

// ---- the board -----------------------------------------------------------------

void board(context &c)
{
    bool signed_in = false;
    // board_allowed writes the refusal, a redirect or a 401 page, when it returns false.
    if (!board_allowed(c.req, c.reply, &signed_in))
        return;
    c.reply.outcome = shown;
    c.reply.content_type = "text/html; charset=utf-8";
    c.reply.body = board_page(service.config, service.now(), signed_in);
    // The board page gets its own Content-Security-Policy header.
    c.reply.headers.emplace_back("Content-Security-Policy", board_policy);
}

// The events as one answer: the server streams them (server.cpp); this is
// what a client gets through handle_request alone, the current state.
void board_events(context &c)
{
    if (!board_allowed(c.req, c.reply))
        return;
    // Fresh marks and 0 are passed, so this reply is the single event that board_next_event makes
    // from them.
    board_marks marks;
    c.reply.outcome = shown;
    c.reply.content_type = "text/event-stream";
    c.reply.body = board_next_event(marks, 0);
}

void board_script(context &c)
{
    c.reply.outcome = shown;
    c.reply.content_type = "text/javascript; charset=utf-8";
    c.reply.body = board_js;
    c.reply.headers.emplace_back("Cache-Control", "max-age=3600");
}

void board_style(context &c)
{
    c.reply.outcome = shown;
    c.reply.content_type = "text/css; charset=utf-8";
    c.reply.body = board_css();
    c.reply.headers.emplace_back("Cache-Control", "max-age=3600");
}

// ---- the route table -------------------------------------------------------------

enum access {
    // open runs with no session lookup, signed_in takes any session, and planner_only also needs
    // session.planner().
    open,
    signed_in,
    planner_only
};

struct route {
    const char *method;
    const char *path;  // a prefix when it ends with '/', else the whole path
    access need;
    void (*run)(context &);
};

// dispatch takes the first entry matching both path and method. "/short/" and "/short" never match
// the same path, since a prefix entry needs at least one character after it.
constexpr route routes[] = {
    {"GET", "/health", open, health},
    {"GET", "/style.css", open, style},
    // The board checks its token or the session itself.
    {"GET", "/board", open, board},
    {"GET", "/board/events", open, board_events},
    {"GET", "/board.js", open, board_script},
    {"GET", "/board.css", open, board_style},
    {"GET", "/login", open, login_page},
    {"POST", "/login", open, login},
    {"POST", "/logout", signed_in, logout},
    {"GET", "/", signed_in, calendar_now},
    {"GET", "/calendar/", signed_in, calendar},
    {"GET", "/day/", signed_in, day_report},
    {"GET", "/month/", signed_in, month_report},
    {"GET", "/short/", signed_in, short_report},
    {"GET", "/short", signed_in, short_form},
    {"GET", "/range/", signed_in, range_report},
    {"GET", "/range", signed_in, range_form},
    {"GET", "/plans/", signed_in, plans},
    {"POST", "/plans/", planner_only, replace_plan},
    {"GET", "/workers", signed_in, workers},
    {"POST", "/workers/add", planner_only, add_worker},
    {"POST", "/workers/remove", planner_only, remove_worker},
    {"GET", "/audit", planner_only, audit_page},
};

// A prefix entry needs at least one character after the prefix: "/day/" alone matches nothing. "/"
// has a single character, so it matches only the root path exactly.
bool path_matches(const route &r, std::string_view path, std::string_view &tail)
{
    std::string_view p(r.path);
    if (p.size() > 1 && p.back() == '/') {
        if (path.size() <= p.size() || path.substr(0, p.size()) != p)
            return false;
        tail = path.substr(p.size());
        return true;
    }
    tail = {};
    return path == p;
}

// The Origin of a POST must be this service as the browser reached it.
bool origin_ok(const web_request &req)
{
    std::string_view o(req.origin);
    std::size_t scheme = o.find("://");
    if (scheme == std::string_view::npos || req.host.empty())
        return false;
    std::string_view s = o.substr(0, scheme);
    return (s == "http" || s == "https") && o.substr(scheme + 3) == req.host;
}

// Sessions are checked in batches: a request joins the batch that has not
// begun, and the first of its requests to find none running runs it as one
// query, which also reads the data version. So every check begins after its
// request came, and sees every change made before it (a sign-out on another
// node, a removed account, an import), while requests that come together
// cost one query.
struct session_check {
    // The token hashes of the requests in this batch.
    std::set<std::string> hashes;
    // Set by the runner when its query ends, however it ended.
    bool done = false;
    // true only when the database was reached and a data version was read.
    bool reached = false;
    std::string version;
    std::map<std::string, web_session> found;  // by token hash
};

// next is the batch still open to joiners, running is set while any batch's query runs, and one
// condition variable wakes every waiter.
struct session_batches {
    std::mutex lock;
    std::condition_variable finished;
    std::shared_ptr<session_check> next;  // the batch requests join
    bool running = false;
};
session_batches checks;

// The hashes point into check.hashes, which no one changes now, since the batch was detached from
// checks.next before this call.
void run_check(session_check &check, long long now)
{
    std::vector<const char *> hashes;
    for (const std::string &h : check.hashes)
        hashes.push_back(h.c_str());
    check.reached = service.with_database([&] {
        if (TQdb_get_sessions(hashes.data(), static_cast<unsigned>(hashes.size()), now) != 0)
            return;
        result_ptr res(TQdb_store_result());
        if (!res)
            return;
        // Each row carries the data version first, and a row with a null hash carries only the
        // version, so it is read even when no session matched. A null version stops the reading.
        while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
            if (row[0] == nullptr)
                return;
            check.version = row[0];
            if (row[1] == nullptr)
                continue;
            web_session &session = check.found[row[1]];
            session.account = row[2] ? row[2] : "";
            session.role = row[3] ? row[3] : "";
            session.csrf = row[4] ? row[4] : "";
            session.version = check.version;
        }
    }) && !check.version.empty();
}

// The session of the request's cookie, if it is signed in; false when the
// database could not be asked.
bool find_session(const web_request &req, web_session &session, bool &found)
{
    // No cookie, or a malformed one, is a signed-out request that needs no database.
    found = false;
    auto it = req.cookies.find(session_cookie);
    if (it == req.cookies.end() || !is_token(it->second))
        return true;
    std::string h = token_hash(it->second);
    std::unique_lock<std::mutex> guard(checks.lock);
    // Opens a batch when none is waiting to be joined.
    if (!checks.next)
        checks.next = std::make_shared<session_check>();
    std::shared_ptr<session_check> mine = checks.next;
    mine->hashes.insert(h);
    // A waiter woken after another batch's query can find its own batch still not done, and then
    // tries again to run it.
    while (!mine->done) {
        if (checks.running) {
            checks.finished.wait(guard);
            continue;
        }
        checks.running = true;
        // Detaching the batch sends later arrivals to a new one, which runs only after this query,
        // so its check begins after they came.
        if (checks.next == mine)
            checks.next = nullptr;
        // The batch ends, and wakes its requests, however the check ends.
        struct ending {
            std::unique_lock<std::mutex> &guard;
            session_check &check;
            ~ending()
            {
                guard.lock();
                check.done = true;
                checks.running = false;
                checks.finished.notify_all();
            }
        };
        // The query runs without the mutex, so new requests can join the next batch meanwhile; the
        // ending relocks it before the loop's test.
        guard.unlock();
        ending end{guard, *mine};
        run_check(*mine, service.now());
    }
    // The batch failed for all its requests, and every caller shows the 503 page.
    if (!mine->reached)
        return false;
    auto s = mine->found.find(h);
    if (s != mine->found.end()) {
        session = s->second;
        found = true;
    }
    return true;
}

void dispatch(const web_request &req, web_reply &reply)
{
    // HEAD is matched as GET.
    std::string method = req.method == "HEAD" ? "GET" : req.method;
    const route *match = nullptr;
    bool other_method = false;
    std::string_view tail;
    // The first entry matching both path and method wins; other_method records that the path
    // matched only under another method.
    for (const route &r : routes) {
        std::string_view t;
        if (!path_matches(r, req.path, t))
            continue;
        if (method == r.method) {
            match = &r;
            tail = t;
            break;
        }
        other_method = true;
    }
    // Every POST's Origin is checked first, on /login and on unknown paths too.
    if (method == "POST" && !origin_ok(req)) {
        message_page(reply, forbidden, "Odmowa", "Żądanie z obcej strony zostało odrzucone.",
                     nullptr);
        return;
    }
    // Open routes run with no session lookup.
    if (match && match->need == open) {
        context c{req, nullptr, tail, reply};
        match->run(c);
        return;
    }
    web_session session;
    bool found = false;
    // Every other request, unknown paths included, is checked for a session first, so a signed-out
    // visitor is sent to sign in rather than told the page is missing.
    if (!find_session(req, session, found)) {
        database_page(reply, nullptr);
        return;
    }
    if (!found) {
        // Data paths get a 401 HTML page, and other paths a redirect to /login.
        if (data_path(req.path)) {
            message_page(reply, not_signed_in, "Wymagane logowanie", "Zaloguj się.", nullptr);
            reply.content_type = "text/html; charset=utf-8";
        } else {
            redirect(reply, "/login");
        }
        return;
    }
    if (!match) {
        if (other_method)
            message_page(reply, wrong_method, "Niedozwolona metoda",
                         "Ta strona nie przyjmuje takiego żądania.", &session);
        else
            message_page(reply, not_found, "Nie ma takiej strony", "Nie ma takiej strony.",
                         &session);
        // A POST to a path that only takes GET lists GET and HEAD; any other method is told that
        // the path takes POST.
        if (other_method)
            reply.headers.emplace_back("Allow", method == "POST" ? "GET, HEAD" : "POST");
        return;
    }
    // The form's csrf field must equal the session's token, compared in constant time; the Origin
    // check alone is not taken as enough.
    if (method == "POST" && !same_token(param(req, "csrf"), session.csrf)) {
        message_page(reply, forbidden, "Odmowa",
                     "Formularz wygasł albo pochodzi z obcej strony. Odśwież stronę.", &session);
        return;
    }
    if (match->need == planner_only && !session.planner()) {
        message_page(reply, forbidden, "Odmowa", "To konto może tylko przeglądać.", &session);
        return;
    }
    context c{req, &session, tail, reply};
    match->run(c);
}

}  // namespace

bool board_allowed(const web_request &req, web_reply &reply, bool *signed_in)
{
    // A token parameter that equals the configured board token admits without a session. Since
    // same_token refuses empty strings, an empty configured token matches nothing.
    auto token = req.params.find("token");
    const bool has_token = token != req.params.end();
    if (has_token && same_token(token->second, service.config.board_token))
        return true;
    web_session session;
    bool found = false;
    if (!find_session(req, session, found)) {
        database_page(reply, nullptr);
        return false;
    }
    if (found) {
        if (signed_in)
            *signed_in = true;
        return true;
    }
    // A wrong token, or a request for anything but the board page itself, gets a 401 page; the
    // bare board page without a token redirects to sign-in.
    if (has_token || req.path != "/board")
        message_page(reply, not_signed_in, "Wymagane logowanie",
                     has_token ? "Nieprawidłowy klucz tablicy." : "Zaloguj się.", nullptr);
    else
        redirect(reply, "/login");
    return false;
}

void handle_request(const web_request &req, web_reply &reply)
{
    // Starts from an empty reply, so nothing a caller left in it reaches the client.
    reply = web_reply{};
    try {
        dispatch(req, reply);
    } catch (...) {
        // No memory, or a library's surprise: the service is unavailable
        // for this request, never a server error.
        reply = web_reply{};
        database_page(reply, nullptr);
    }
}

}  // namespace tq
