/*
 * Starts a database server of its own through tqdb-local in a temporary directory, keeps the pid
 * from its mysqld.pid so pause and resume can send it SIGSTOP and SIGCONT, and holds one
 * administrator connection through its socket for sql. The destructor resumes a paused server
 * before it closes the connection and runs tqdb-local stop, so the stop does not meet a stopped
 * process.
 */
#include "own_server.h"

#include "database.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace tqtest::management {

own_server::own_server() : db_dir_((root_.path() / "db").string())
{
    tqtest::run_result r = tqtest::tqdb_local("start", db_dir_);
    if (r.status != 0) {
        ADD_FAILURE() << "tqdb-local start: " << r.err;
        return;
    }
    // If mysqld.pid cannot be read the pid stays -1, and pause and resume then fail their
    // ASSERT_GT instead of signalling anything.
    pid_ = std::stoi(tqtest::read_file(db_dir_ + "/mysqld.pid").value_or("-1"));
    // tqdb-local's administrator: this account, through the socket.
    const passwd *pw = ::getpwuid(::geteuid());
    MYSQL *m = mysql_init(nullptr);
    // The 30 s read timeout bounds how long sql can block on a server that does not answer.
    unsigned wait = 30;
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &wait);
    // Connects with no password under the effective user's name; CLIENT_MULTI_STATEMENTS is what
    // lets sql take several statements separated by ';'.
    if (pw == nullptr || mysql_real_connect(m, "localhost", pw->pw_name, nullptr, "tq", 0,
                                            (db_dir_ + "/mysqld.sock").c_str(),
                                            CLIENT_MULTI_STATEMENTS) == nullptr) {
        ADD_FAILURE() << "administrator connection: " << mysql_error(m);
        mysql_close(m);
        return;
    }
    // Set only when the connection succeeded, so ok() is false after either failure above.
    admin_ = m;
}

own_server::~own_server()
{
    if (paused_)
        resume();
    if (admin_ != nullptr)
        mysql_close(admin_);
    tqtest::tqdb_local("stop", db_dir_);
}

std::string own_server::ini(const std::string &extra) const
{
    return tqtest::read_file(tqtest::ini_path(db_dir_)).value_or("") + extra;
}

void own_server::pause()
{
    ASSERT_GT(pid_, 0);
    ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
    paused_ = true;
}

void own_server::resume()
{
    ASSERT_GT(pid_, 0);
    ASSERT_EQ(::kill(pid_, SIGCONT), 0);
    paused_ = false;
}

std::string own_server::sql(const std::string &statements)
{
    // Refuses while paused, since a query to a stopped server would block until the read timeout.
    if (admin_ == nullptr || paused_)
        return "ERROR no server";
    if (mysql_real_query(admin_, statements.data(), statements.size()) != 0)
        return std::string("ERROR ") + mysql_error(admin_);
    std::string out;
    // mysql_next_result gives 0 while results remain, -1 when none are left and above 0 on error;
    // for "INSERT ...; SELECT COUNT(*) ..." the INSERT has no result set and the output is just
    // "2\n".
    for (;;) {
        if (MYSQL_RES *res = mysql_store_result(admin_)) {
            unsigned n = mysql_num_fields(res);
            while (MYSQL_ROW row = mysql_fetch_row(res)) {
                for (unsigned i = 0; i < n; ++i)
                    out += std::string(row[i] != nullptr ? row[i] : "NULL") +
                           (i + 1 < n ? "\t" : "\n");
            }
            mysql_free_result(res);
        }
        int next = mysql_next_result(admin_);
        if (next > 0)
            return std::string("ERROR ") + mysql_error(admin_);
        if (next < 0)
            return out;
    }
}

}  // namespace tqtest::management
