// tqweb's request handling (handle_request: routing, parameter parsing, the
// session, CSRF and Origin checks) against the recording database, which
// keeps no sessions: no request is ever signed in.
//
// Input, in sections (support.h): the text before the first section is the
// method, a line feed and the path; "--- cookie", "--- origin", "--- host"
// give those headers; "--- params" holds fields, one NAME=VALUE a line.
//
// What must hold, for every input:
// - nothing crashes or throws;
// - the outcome is one the service defines, never a 5xx but 503 (the
//   recording database answers no query);
// - no signed-in page: a route other than /health, /style.css and /login
//   never shows (200), and a report file never comes without a sign-in;
// - a redirect goes to a path of this service ("/..."), and no header
//   name or value holds a CR, LF or NUL (no header injection).
#include "fake_tqdb.h"
#include "support.h"
#include "tqweb.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace tqtest::fuzz;

namespace {

bool clean(const std::string &text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

void fail(const char *what, const tq::web_request &req)
{
    std::fprintf(stderr, "%s: %s %s\n", what, req.method.c_str(), req.path.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool ready = [] {
        tq::service.config = tq::web_config{};
        tq::service.with_database = [](const std::function<void()> &work) {
            work();
            return true;
        };
        tq::service.now = [] { return 1700000000LL; };
        return true;
    }();
    (void)ready;
    tqtest::fake::reset();

    tq::web_request req;
    for (const section &s :
         sections(std::string_view(reinterpret_cast<const char *>(data), size))) {
        std::string body(s.body);
        if (s.name.empty()) {
            std::size_t nl = body.find('\n');
            req.method = body.substr(0, nl);
            req.path = nl == std::string::npos ? "" : body.substr(nl + 1);
        } else if (s.name == "cookie") {
            req.cookies = tq::parse_cookies(body);
        } else if (s.name == "origin") {
            req.origin = body;
        } else if (s.name == "host") {
            req.host = body;
        } else if (s.name == "params") {
            std::size_t at = 0;
            while (at <= body.size()) {
                std::size_t nl = body.find('\n', at);
                std::string line =
                    body.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
                std::size_t eq = line.find('=');
                if (eq != std::string::npos)
                    req.params.emplace(line.substr(0, eq), line.substr(eq + 1));
                if (nl == std::string::npos)
                    break;
                at = nl + 1;
            }
        }
    }
    req.address = "127.0.0.1";

    tq::web_reply reply;
    tq::handle_request(req, reply);

    int status = tq::outcome_status(reply.outcome);
    if (status >= 500 && status != 503)
        fail("a server error", req);
    // The board's script and style are the same for everyone; the board
    // itself asks for its token or a session.
    bool open = req.path == "/health" || req.path == "/style.css" || req.path == "/login" ||
                req.path == "/board.js" || req.path == "/board.css";
    if (reply.outcome == tq::shown && !open)
        fail("a page without a session", req);
    if (reply.outcome == tq::moved && (reply.location.empty() || reply.location[0] != '/' ||
                                       (reply.location.size() > 1 && reply.location[1] == '/')))
        fail("a redirect off the service", req);
    if (!clean(reply.location) || !clean(reply.content_type))
        fail("a header with a line end", req);
    for (const auto &[name, value] : reply.headers)
        if (!clean(name) || !clean(value))
            fail("a header with a line end", req);
    return 0;
}
