// libtqmanage on MariaDB Connector/C, the session: configuration handles,
// the connection and its transactions, and the helpers every query and
// change runs through (interfaces/database_lib.h for the contract,
// schema.sql for the tables).
#include "session.h"

#include <iniparser/iniparser.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

void tq::result_freer::operator()(st_mysql_res *r) const
{
    mysql_free_result(r);
}

void tq::stmt_closer::operator()(st_mysql_stmt *s) const
{
    mysql_stmt_close(s);
}

namespace tq {

struct TQdb_cfg {
    std::string host;
    unsigned port = 0;
    std::string socket;
    std::string user;
    std::string password;
    std::string name;
    // Seconds the client waits for the server before the call fails: to
    // connect and be greeted, for each reply, for each send. No healthy run
    // waits this long for one statement; a stalled server is noticed within
    // two minutes.
    unsigned connect_timeout = 10;
    unsigned read_timeout = 100;
    unsigned write_timeout = 100;
};

namespace tqmanage {

db_state db;

void drop_pending()
{
    if (db.pending != nullptr) {
        mysql_free_result(db.pending);
        db.pending = nullptr;
    }
}

int run_text(const std::string &sql)
{
    if (db.conn == nullptr)
        return 1;
    return mysql_real_query(db.conn, sql.data(), sql.size()) == 0 ? 0 : 1;
}

int end_worklog_txn()
{
    if (db.txn != txn_kind::worklog)
        return 0;
    db.txn = txn_kind::none;
    if (db.conn == nullptr)
        return 1;
    return mysql_commit(db.conn) == 0 ? 0 : 1;
}

int begin_call()
{
    drop_pending();
    if (db.conn == nullptr)
        return 1;
    return end_worklog_txn();
}

std::string quoted(const char *text)
{
    std::size_t len = std::strlen(text);
    std::string out(2 * len + 3, '\0');
    out[0] = '\'';
    unsigned long n = mysql_real_escape_string(db.conn, out.data() + 1, text, len);
    out.resize(n + 1);
    out += '\'';
    return out;
}

int run_query(const std::string &sql)
{
    if (begin_call() != 0 || run_text(sql) != 0)
        return 1;
    MYSQL_RES *res = mysql_store_result(db.conn);
    if (res == nullptr)
        return 1;
    db.pending = res;
    return 0;
}

int run_change(const char *sql, MYSQL_BIND *binds, unsigned long long *affected)
{
    stmt_ptr stmt(mysql_stmt_init(db.conn));
    if (!stmt || mysql_stmt_prepare(stmt.get(), sql, std::strlen(sql)) != 0)
        return 1;
    if (binds != nullptr && mysql_stmt_bind_param(stmt.get(), binds) != 0)
        return 1;
    if (mysql_stmt_execute(stmt.get()) != 0)
        return 1;
    if (affected != nullptr)
        *affected = mysql_stmt_affected_rows(stmt.get());
    return 0;
}

MYSQL_BIND bind_text(const char *text, unsigned long *length)
{
    MYSQL_BIND b{};
    *length = std::strlen(text);
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = const_cast<char *>(text);
    b.buffer_length = *length;
    b.length = length;
    return b;
}

MYSQL_BIND bind_unsigned(unsigned *value)
{
    MYSQL_BIND b{};
    b.buffer_type = MYSQL_TYPE_LONG;
    b.buffer = value;
    b.is_unsigned = 1;
    return b;
}

}  // namespace tqmanage

namespace {

using namespace tqmanage;

// Handles are never released by the programs; the library keeps them so
// that they go with the process.
std::vector<std::unique_ptr<TQdb_cfg>> all_cfgs;

int quiet_iniparser(const char *, ...)
{
    return 0;
}

// A timeout key of "tqdb.ini": absent keeps the default; present, it must
// be whole seconds from 1 to a day (the client library reads 0 as no limit).
bool read_seconds(dictionary *dict, const char *key, unsigned &out)
{
    const char *text = iniparser_getstring(dict, key, nullptr);
    if (text == nullptr)
        return true;
    std::size_t len = std::strlen(text);
    if (len == 0 || len > 5 || std::strspn(text, "0123456789") != len)
        return false;
    unsigned long v = std::strtoul(text, nullptr, 10);
    if (v < 1 || v > 86400)
        return false;
    out = unsigned(v);
    return true;
}

// Everything a fresh handle needs before it connects: the bounded waits and
// the session's character set. 0 when the client library took them all.
int set_connection_options(MYSQL *conn, const TQdb_cfg &cfg)
{
    int failed = mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &cfg.connect_timeout);
    failed |= mysql_options(conn, MYSQL_OPT_READ_TIMEOUT, &cfg.read_timeout);
    failed |= mysql_options(conn, MYSQL_OPT_WRITE_TIMEOUT, &cfg.write_timeout);
    failed |= mysql_options(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    return failed != 0 ? 1 : 0;
}

void close_connection()
{
    drop_pending();
    db.insert_sample.reset();
    db.dates = worklog_dates{};
    if (db.conn != nullptr) {
        if (db.txn == txn_kind::worklog)
            mysql_commit(db.conn);
        mysql_close(db.conn);
        db.conn = nullptr;
    }
    db.txn = txn_kind::none;
}

}  // namespace

TQdb_cfg *make_TQdb_cfg(const char *path)
{
    if (path == nullptr)
        return nullptr;
    // iniparser reports an unreadable or malformed file on stderr; the
    // programs have their own fixed message for it, so it stays quiet here.
    iniparser_set_error_callback(quiet_iniparser);
    dictionary *dict = iniparser_load(path);
    iniparser_set_error_callback(nullptr);
    if (dict == nullptr)
        return nullptr;
    auto get = [dict](const char *key) {
        const char *v = iniparser_getstring(dict, key, nullptr);
        return v ? std::string(v) : std::string();
    };
    auto cfg = std::make_unique<TQdb_cfg>();
    cfg->host = get("database:host");
    cfg->port = unsigned(iniparser_getint(dict, "database:port", 0));
    cfg->socket = get("database:socket");
    cfg->user = get("database:user");
    cfg->password = get("database:password");
    cfg->name = get("database:name");
    bool waits = read_seconds(dict, "database:connect_timeout", cfg->connect_timeout) &&
                 read_seconds(dict, "database:read_timeout", cfg->read_timeout) &&
                 read_seconds(dict, "database:write_timeout", cfg->write_timeout);
    iniparser_freedict(dict);
    if (cfg->name.empty() || cfg->user.empty() || !waits)
        return nullptr;
    all_cfgs.push_back(std::move(cfg));
    return all_cfgs.back().get();
}

int TQdb_init(TQdb_cfg *cfg)
{
    close_connection();
    if (cfg == nullptr)
        return 1;
    db.library_started = true;
    db.conn = mysql_init(nullptr);
    if (db.conn == nullptr)
        return 1;
    if (set_connection_options(db.conn, *cfg) != 0) {
        close_connection();
        return 1;
    }
    const char *host = cfg->host.empty() ? nullptr : cfg->host.c_str();
    const char *sock = cfg->socket.empty() ? nullptr : cfg->socket.c_str();
    if (mysql_real_connect(db.conn, host, cfg->user.c_str(), cfg->password.c_str(), cfg->name.c_str(),
                           cfg->port, sock, 0) == nullptr) {
        close_connection();
        return 1;
    }
    // A known session regardless of the server's defaults: strict checks so
    // that a bad value is an error, never a silent truncation.
    if (run_text("SET SESSION sql_mode='STRICT_ALL_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,"
                 "ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION', autocommit=1") != 0 ||
        prepare_sample_insert() != 0) {
        close_connection();
        return 1;
    }
    return 0;
}

int TQdb_reset_connection(TQdb_cfg *)
{
    drop_pending();
    if (db.conn == nullptr)
        return 1;
    int rc = end_worklog_txn();
    if (mysql_ping(db.conn) != 0)
        return 1;
    return rc;
}

int TQdb_free()
{
    close_connection();
    if (db.library_started) {
        mysql_library_end();
        db.library_started = false;
    }
    return 0;
}

int TQdb_begin()
{
    if (begin_call() != 0 || db.txn != txn_kind::none)
        return 1;
    if (run_text("START TRANSACTION") != 0)
        return 1;
    db.txn = txn_kind::explicit_;
    return 0;
}

int TQdb_commit()
{
    if (begin_call() != 0 || db.txn != txn_kind::explicit_)
        return 1;
    db.txn = txn_kind::none;
    return mysql_commit(db.conn) == 0 ? 0 : 1;
}

int TQdb_rollback()
{
    drop_pending();
    if (db.conn == nullptr || db.txn == txn_kind::none)
        return 1;
    db.txn = txn_kind::none;
    return mysql_rollback(db.conn) == 0 ? 0 : 1;
}

MYSQL_RES *TQdb_store_result()
{
    MYSQL_RES *res = db.pending;
    db.pending = nullptr;
    if (res == nullptr && db.conn != nullptr &&
        run_text("SELECT 1 FROM DUAL WHERE FALSE") == 0)
        res = mysql_store_result(db.conn);
    return res;
}

}  // namespace tq
