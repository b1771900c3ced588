// "tqdb.ini" through the database library's make_TQdb_cfg, and what
// TQdb_init then asks the client library to connect with. The client
// library's connection functions are replaced here (they record and fail,
// as with no server), so no server is ever reached.
//
// What must hold:
// - no handle when the file does not read as an ini file, lacks a non-empty
//   database:user or database:name, gives a wait (connect_timeout,
//   read_timeout, write_timeout) that is not 1 to 86400 whole seconds, or
//   names servers beside host, port or socket; a handle when none of these
//   holds and servers is not given (a list given alone may still be refused
//   for an entry that is no server);
// - with a handle, TQdb_init tries at least one connection, every one with
//   that user, that password (empty when none is given) and that database
//   name, and gives 1 when none succeeds; TQdb_free then ends cleanly.
// The handles are never released (the library keeps them for the run), so
// a long campaign grows: run it in pieces (docs/reliability.md).
#include "database_lib.h"
#include "support.h"

#include <iniparser/iniparser.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tqtest::fuzz;

namespace {

struct attempt {
    std::string user, password, name;
};
std::vector<attempt> attempts;
MYSQL fake_connection;

int quiet(const char *, ...)
{
    return 0;
}

std::string value(dictionary *d, const char *key)
{
    const char *v = iniparser_getstring(d, key, nullptr);
    return v != nullptr ? v : "";
}

}  // namespace

extern "C" {

MYSQL *STDCALL mysql_init(MYSQL *)
{
    return &fake_connection;
}

int STDCALL mysql_options(MYSQL *, enum mysql_option, const void *)
{
    return 0;
}

MYSQL *STDCALL mysql_real_connect(MYSQL *, const char *, const char *user, const char *password,
                                  const char *db, unsigned int, const char *, unsigned long)
{
    attempts.push_back({user ? user : "", password ? password : "", db ? db : ""});
    return nullptr;
}

void STDCALL mysql_close(MYSQL *) {}

void STDCALL mysql_server_end(void) {}

}  // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = work_dir() + "/tqdb.ini";
    check(try_write_file(path, std::string_view(reinterpret_cast<const char *>(data), size)),
          "cannot write " + path);
    attempts.clear();
    tq::TQdb_cfg *cfg;
    {
        captured_output quiet_output;
        cfg = tq::make_TQdb_cfg(path.c_str());
    }

    iniparser_set_error_callback(quiet);
    dictionary *d = iniparser_load(path.c_str());
    iniparser_set_error_callback(nullptr);
    const std::string user = d ? value(d, "database:user") : "";
    const std::string name = d ? value(d, "database:name") : "";
    const std::string password = d ? value(d, "database:password") : "";
    bool waits = true;
    for (const char *key :
         {"database:connect_timeout", "database:read_timeout", "database:write_timeout"}) {
        const char *v = d ? iniparser_getstring(d, key, nullptr) : nullptr;
        if (v == nullptr)
            continue;
        const std::string text = v;
        waits = waits && !text.empty() && text.size() <= 5 &&
                text.find_first_not_of("0123456789") == std::string::npos &&
                std::stoul(text) >= 1 && std::stoul(text) <= 86400;
    }
    const bool servers = d && iniparser_find_entry(d, "database:servers");
    const bool single = d && (iniparser_find_entry(d, "database:host") ||
                              iniparser_find_entry(d, "database:port") ||
                              iniparser_find_entry(d, "database:socket"));
    if (d)
        iniparser_freedict(d);
    const bool refused = user.empty() || name.empty() || !waits || (servers && single);
    const std::string what = std::string(cfg ? "a handle" : "no handle") + " for user \"" + user +
                             "\", name \"" + name + "\"";
    check(!(cfg != nullptr && refused), what);
    check(cfg != nullptr || refused || servers, what);
    trace(cfg ? "a handle" : "no handle");
    if (cfg == nullptr)
        return 0;
    check(tq::TQdb_init(cfg) == 1, "connected without a server");
    check(!attempts.empty(), "no connection tried");
    for (const attempt &a : attempts)
        check(a.user == user && a.password == password && a.name == name,
              "connection tried as \"" + a.user + "\" to \"" + a.name + "\"");
    tq::TQdb_free();
    return 0;
}
