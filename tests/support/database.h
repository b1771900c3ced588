// The private MariaDB server of tools/tqdb-local for the tests that need a
// database. The suite starts one shared server (the tqdb fixture of
// tests/CMakeLists.txt); a test may start servers of its own in directories
// of its own and must stop them itself.
#pragma once

#include <filesystem>
#include <string>

#include "process.h"

namespace tqtest {

// The shared server's directory: $TQ_TEST_DB_DIR, else the build's.
std::string db_dir();
std::string tqdb_local_path();
// The client configuration (tqdb.ini) of the server in dir.
std::string ini_path(const std::string &dir = db_dir());

// tools/tqdb-local CMD DIR: start, stop, reset (an empty schema).
run_result tqdb_local(const std::string &command, const std::string &dir = db_dir());

// Runs SQL as the server's administrator: the rows, tab-separated, one per
// line, without the column names ("" for a statement without rows), or
// "ERROR " and the client's message when the client fails. SQL that holds
// ';' inside one statement (a trigger body) names another delimiter.
std::string admin_sql(const std::string &sql, const std::string &dir = db_dir(),
                      const std::string &delimiter = ";");

// A working directory for the management programs on the shared server:
// its tqdb.ini, and a tqwl2db.ini naming trans_dir.
void make_management_dir(const std::filesystem::path &dir, const std::filesystem::path &trans_dir);
// A station working directory whose two hooks do nothing and succeed.
void make_station_dir(const std::filesystem::path &dir);

}  // namespace tqtest
