// "tqdb.ini" through the database library's make_TQdb_cfg, and what
// TQdb_init then asks the client library to connect with. The client
// library's connection functions are replaced here (they record and fail,
// as with no server), so no server is ever reached.
//
// What must hold:
// - a handle is made exactly when the file reads as an ini file with a
//   non-empty database:user and database:name;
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

using namespace tqfuzz;

namespace {

struct attempt {
    std::string user, password, name;
};
std::vector<attempt> attempts;
MYSQL fake_connection;

int quiet(const char *, ...) { return 0; }

std::string value(dictionary *d, const char *key)
{
    const char *v = iniparser_getstring(d, key, nullptr);
    return v != nullptr ? v : "";
}

}  // namespace

extern "C" {

MYSQL *STDCALL mysql_init(MYSQL *) { return &fake_connection; }

int STDCALL mysql_options(MYSQL *, enum mysql_option, const void *) { return 0; }

MYSQL *STDCALL mysql_real_connect(MYSQL *, const char *, const char *user, const char *password, const char *db,
                                  unsigned int, const char *, unsigned long)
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
    check(write_file(path, std::string_view(reinterpret_cast<const char *>(data), size)), "cannot write " + path);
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
    if (d)
        iniparser_freedict(d);
    check((cfg != nullptr) == (!user.empty() && !name.empty()),
          std::string(cfg ? "a handle" : "no handle") + " for user \"" + user + "\", name \"" + name + "\"");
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
