// A MariaDB server of the test's own (tools/tqdb-local in a temporary
// directory) for the tests that stop, stall or hammer it: the suite's shared
// server is never touched, so these tests need no lock on it.
#pragma once

#include <sys/types.h>

#include <string>

#include <mysql.h>

#include "files.h"

namespace tqtest::management {

class own_server {
public:
    // Starts the server; ADD_FAILURE and ok() false when it cannot.
    own_server();
    // Resumes the server should a test have left it stopped, then shuts it
    // down: every way out of a test leaves nothing running.
    ~own_server();
    own_server(const own_server &) = delete;
    own_server &operator=(const own_server &) = delete;

    bool ok() const { return admin_ != nullptr; }
    const tqtest::fs::path &dir() const { return root_.path(); }
    // The programs' tqdb.ini, with extra lines added to its section.
    std::string ini(const std::string &extra = "") const;

    // SIGSTOP and SIGCONT to mysqld: a server that stops answering.
    void pause();
    void resume();

    // Runs statements (several, separated by ';') as the administrator on
    // the database: the rows, tab-separated, one per line, or "ERROR " and
    // the server's message. Fast enough to run between every two runs of a
    // program. Never while the server is paused.
    std::string sql(const std::string &statements);

private:
    tqtest::temp_dir root_{"tqown"};
    std::string db_dir_;
    pid_t pid_ = -1;
    bool paused_ = false;
    MYSQL *admin_ = nullptr;
};

}  // namespace tqtest::management
