// tqweb: the reports, the shift plans and the workers in a browser, for
// signed-in accounts; and the account commands.
//
//   tqweb serve                          in a directory holding "tqdb.ini",
//                                        "tqraport.ini" and "tqweb.ini"
//   tqweb user add NAME viewer|planner   the password on standard input
//   tqweb user remove NAME
//   tqweb user list
//
// Messages go to standard error, the outcome is the exit status
// (tqweb_status). The service's logic is transport-free: handle_request
// takes a web_request and fills a web_reply whose outcome one place
// (server.cpp) turns into an HTTP response, so the tests and the fuzz target
// call the same routing the server runs.
//
// The database library holds one session and is not thread-safe: every use
// of it, and of the report code over it, goes through with_database, which
// serialises them and connects again after a lost connection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "management_status.h"

namespace tq {

enum tqweb_status {
    web_done = mgmt_done,
    web_config_unusable = mgmt_config_unusable,  // an ini file missing, unreadable or wrong
    web_database_failed = mgmt_database_failed,
    web_wrong_arguments = mgmt_argument_count,  // the command line; usage on stderr
    web_unknown_command = mgmt_unknown_option,
    web_account_exists = 5,
    web_output_failed = mgmt_output_failed,
    web_no_such_account = 7,
    web_bad_name = 8,  // an account name that cannot be stored
    web_bad_role = 9,
    web_bad_password = 10,    // none, too short, too long, or unreadable
    web_hash_failed = 11,     // Argon2id found no memory
    web_listen_failed = 12,   // address taken, or the TLS files unusable
    web_schema_unknown = 13,  // the database's tables are of another version
    web_broker_failed = 14,   // the MQTT client of the board could not be set up
};

// ---- configuration ("tqweb.ini", section web) ---------------------------------

struct web_config {
    std::string host = "127.0.0.1";  // listen = HOST:PORT ([ADDRESS]:PORT)
    int port = 8080;                 // 0: any free port, printed at start
    std::string certificate;         // both or neither: TLS of its own
    std::string key;
    long session_lifetime = 28800;  // seconds a sign-in lasts
    int threads = 64;               // connections served at once
    int queue = 64;                 // connections waiting beyond those
    long lockout = 900;             // seconds an account or address is refused
    // [broker]: the MQTT broker the stations' tqlive publish to; no host,
    // no board.
    std::string broker_host;
    int broker_port = 1883;
    std::string broker_cafile;    // empty: no TLS
    std::string broker_user;      // empty: no account
    std::string broker_password;  // the first line of password_file
    // [board]
    std::string board_prefix = "tq";  // the stations' topics: PREFIX/STATION/...
    std::string board_token;          // empty: the board only for signed-in accounts
    long board_stale = 30;            // seconds without a sample: the tile is stale
    int board_streams = 16;           // event streams at once (a thread each)
};

// web_done, or web_config_unusable with a message naming the key.
int read_web_config(const char *path, web_config &out);

// ---- accounts -------------------------------------------------------------------

inline constexpr std::size_t password_min = 8;
inline constexpr std::size_t password_max = 1024;

// The account commands; args are the words after "user".
int user_command(const std::vector<std::string> &args);

// ---- the service ---------------------------------------------------------------

// What a handler decided; outcome_status gives the HTTP status.
enum web_outcome {
    shown,              // 200, a page or a file
    moved,              // 303 to location
    bad_request,        // 400
    not_signed_in,      // 401 (and the sign-in form for POST /login)
    forbidden,          // 403: a viewer's change, a CSRF or Origin check
    not_found,          // 404
    wrong_method,       // 405
    refused_input,      // 422: a plan or a worker the change refused
    too_many_attempts,  // 429, with Retry-After
    database_down,      // 503
};
int outcome_status(web_outcome outcome);

struct web_request {
    std::string method;                         // GET, HEAD, POST, ...
    std::string path;                           // decoded, without the query
    std::map<std::string, std::string> params;  // query or form fields
    std::map<std::string, std::string> cookies;
    std::string origin;   // header, empty when absent
    std::string host;     // header
    std::string address;  // the peer's address
    bool tls = false;
};

struct web_reply {
    web_outcome outcome = not_found;
    std::string content_type = "text/html; charset=utf-8";
    // The answer's bytes: body, then *shared when set (bytes kept for many
    // answers, never copied), then after.
    std::string body;
    std::shared_ptr<const std::string> shared;
    std::string after;
    std::string location;                                      // for moved
    std::vector<std::pair<std::string, std::string>> headers;  // Set-Cookie, Retry-After, ...
};

// Names of the two cookies: the session, and the sign-in form's CSRF token.
inline constexpr const char *session_cookie = "tqweb_session";
inline constexpr const char *login_cookie = "tqweb_login";

// The service's state shared by every request: set once by serve (or a
// test) before the first request.
struct web_service {
    web_config config;
    // Runs work with the database library to itself; false when the
    // database cannot be reached (then work did not run).
    std::function<bool(const std::function<void()> &work)> with_database;
    // Seconds since 1970; a test may move it.
    std::function<long long()> now;
};
extern web_service service;

// The serialised database of a running service: with_database for
// service, connecting again when the connection was lost.
bool with_database(const std::function<void()> &work);

// Routes req, checks its session, CSRF token and Origin, runs its handler.
// Never throws; anything unexpected becomes a 4xx or 503 outcome.
void handle_request(const web_request &req, web_reply &reply);

// Whether req may see the board: its token= is the board's token, or it
// has a session. When not, reply holds the refusal (303 to /login for the
// page, 401 for the events or a wrong token); false too when the database
// could not be asked.
bool board_allowed(const web_request &req, web_reply &reply, bool *signed_in = nullptr);

// Cookie header to name -> value (the first of each name).
std::map<std::string, std::string> parse_cookies(std::string_view header);

// Escaping for HTML text and attribute values, CSV cells and JSON strings.
std::string html_escape(std::string_view text);
std::string json_string(std::string_view text);

// Start-up, listening and serving until SIGTERM or SIGINT.
int serve();

// The program: the command words above; the exit status.
int tqweb_main(int argc, char **argv);

}  // namespace tq
