// libtqmanage on MariaDB Connector/C, the session: the connection and its
// transactions, and the helpers every query and
// change runs through (interfaces/database_lib.h for the contract,
// schema.sql for the tables).
#include "session.h"

#include <iniparser/iniparser.h>
#include <mysqld_error.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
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

int first_number(const std::string &sql, long long &out)
{
    if (run_text(sql) != 0)
        return 1;
    result_ptr res(mysql_store_result(db.conn));
    if (!res)
        return 1;
    MYSQL_ROW row = mysql_fetch_row(res.get());
    out = row != nullptr && row[0] != nullptr ? std::atoll(row[0]) : 0;
    return 0;
}

int end_worklog_txn()
{
    if (db.txn != txn_kind::worklog)
        return 0;
    db.txn = txn_kind::none;
    // Undone already when its runs could not be written.
    if (db.runs_lost) {
        db.runs_lost = false;
        return 1;
    }
    if (db.conn == nullptr)
        return 1;
    // The open runs go with the samples they count.
    runs_close_all(db.runs);
    if (runs_write(db.runs) != 0) {
        mysql_rollback(db.conn);
        db.runs = run_book{};
        db.dates = worklog_dates{};
        return 1;
    }
    return mysql_commit(db.conn) == 0 ? 0 : 1;
}

int begin_call()
{
    drop_pending();
    if (db.conn == nullptr || db.schema_version != TQdb_schema_current)
        return 1;
    return end_worklog_txn();
}

int prepare_once(stmt_ptr &stmt, const char *sql)
{
    if (stmt)
        return 0;
    stmt_ptr fresh(mysql_stmt_init(db.conn));
    if (!fresh || mysql_stmt_prepare(fresh.get(), sql, std::strlen(sql)) != 0)
        return 1;
    stmt = std::move(fresh);
    return 0;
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

int execute_rows(MYSQL_STMT *stmt, MYSQL_BIND *b, unsigned n, std::size_t row_size)
{
    unsigned array_size = n > 1 ? n : 0;
    std::size_t step = n > 1 ? row_size : 0;
    if (mysql_stmt_attr_set(stmt, STMT_ATTR_ARRAY_SIZE, &array_size) != 0 ||
        mysql_stmt_attr_set(stmt, STMT_ATTR_ROW_SIZE, &step) != 0 ||
        mysql_stmt_bind_param(stmt, b) != 0 || mysql_stmt_execute(stmt) != 0)
        return 1;
    return mysql_stmt_affected_rows(stmt) == n ? 0 : 1;
}

int set_key(const char *text)
{
    if (prepare_once(db.set_key, "SET @tq_key = ?") != 0)
        return 1;
    unsigned long length = 0;
    MYSQL_BIND param = bind_text(text, &length);
    if (mysql_stmt_bind_param(db.set_key.get(), &param) != 0 ||
        mysql_stmt_execute(db.set_key.get()) != 0)
        return 1;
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

// Everything a fresh handle needs before it connects: the bounded waits
// (the servers of a list are tried in turn, so each has only a short while
// to answer) and the session's character set. 0 when the client library
// took them all.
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
    end_worklog_txn();
    db.insert_sample.reset();
    db.insert_runs.reset();
    db.insert_hours.reset();
    db.read_date.reset();
    db.set_names.reset();
    db.set_key.reset();
    db.names_set = false;
    db.dates = worklog_dates{};
    db.runs = run_book{};
    db.runs_lost = false;
    db.schema_version = 0;
    forget_zone();
    if (db.conn != nullptr) {
        mysql_close(db.conn);
        db.conn = nullptr;
    }
    db.txn = txn_kind::none;
}

// 0 when the server is ready for queries. A Galera node is ready when it is
// in the cluster's primary component (wsrep_ready) and synced
// (wsrep_local_state 4): a node that is joining, or copying its data to a
// joiner, may lack writes already committed on the others. Any other server
// is ready once it answers. galera tells which kind it is.
int server_ready(MYSQL *conn, bool &galera)
{
    static const char sql[] =
        "SHOW GLOBAL STATUS WHERE Variable_name IN "
        "('wsrep_provider_name', 'wsrep_ready', 'wsrep_local_state')";
    if (mysql_real_query(conn, sql, sizeof sql - 1) != 0)
        return 1;
    result_ptr res(mysql_store_result(conn));
    if (!res || mysql_num_fields(res.get()) < 2)
        return 1;
    std::string provider, ready, state;
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
        if (row[0] == nullptr || row[1] == nullptr)
            continue;
        if (strcasecmp(row[0], "wsrep_provider_name") == 0)
            provider = row[1];
        else if (strcasecmp(row[0], "wsrep_ready") == 0)
            ready = row[1];
        else if (strcasecmp(row[0], "wsrep_local_state") == 0)
            state = row[1];
    }
    galera = !provider.empty();
    if (!galera)
        return 0;
    return strcasecmp(ready.c_str(), "ON") == 0 && state == "4" ? 0 : 1;
}

struct connection_closer {
    void operator()(MYSQL *m) const { mysql_close(m); }
};

// A connection to server s once it is ready for queries; null when it does
// not answer, refuses the account or is not ready.
MYSQL *connect_ready(const server_address &s, const TQdb_cfg &cfg, bool &galera)
{
    std::unique_ptr<MYSQL, connection_closer> conn(mysql_init(nullptr));
    if (!conn)
        return nullptr;
    if (set_connection_options(conn.get(), cfg) != 0)
        return nullptr;
    if (s.protocol != MYSQL_PROTOCOL_DEFAULT) {
        unsigned protocol = s.protocol;
        mysql_options(conn.get(), MYSQL_OPT_PROTOCOL, &protocol);
    }
    const char *host = s.host.empty() ? nullptr : s.host.c_str();
    const char *sock = s.socket.empty() ? nullptr : s.socket.c_str();
    if (mysql_real_connect(conn.get(), host, cfg.user.c_str(), cfg.password.c_str(),
                           cfg.name.c_str(), s.port, sock, 0) == nullptr ||
        server_ready(conn.get(), galera) != 0)
        return nullptr;
    return conn.release();
}

// One read at the start of a run on a cluster node, so that what the run
// writes comes after everything the cluster committed before it: a name
// registered elsewhere is refused at once, and workers and plan lines added
// by runs on different nodes keep the order of the runs.
// The schema's version into db.schema_version: 1 for a database from
// before the version table, or whose upgrade has not finished.
int read_schema_version()
{
    if (run_text("SELECT MAX(version) FROM schema_version") != 0) {
        if (mysql_errno(db.conn) != ER_NO_SUCH_TABLE)
            return 1;
        db.schema_version = 1;
        return 0;
    }
    result_ptr res(mysql_store_result(db.conn));
    MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
    if (row == nullptr)
        return 1;
    db.schema_version = row[0] ? std::atoi(row[0]) : 1;
    return 0;
}

int wait_for_cluster()
{
    if (run_text("SELECT 1") != 0)
        return 1;
    result_ptr res(mysql_store_result(db.conn));
    return res ? 0 : 1;
}

}  // namespace

int TQdb_init(TQdb_cfg *cfg)
{
    close_connection();
    if (cfg == nullptr)
        return 1;
    db.library_started = true;
    bool galera = false;
    for (const server_address &s : cfg->servers) {
        db.conn = connect_ready(s, *cfg, galera);
        if (db.conn != nullptr)
            break;
    }
    if (db.conn == nullptr)
        return 1;
    // A known session regardless of the server's defaults: strict checks so
    // that a bad value is an error, never a silent truncation. On a cluster
    // node each read first waits until the node has applied every write the
    // cluster committed before the read began.
    std::string session =
        "SET SESSION sql_mode='STRICT_ALL_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,"
        "ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION', autocommit=1";
    if (galera)
        session += ", wsrep_sync_wait=1";
    if (run_text(session) != 0 || (galera && wait_for_cluster() != 0) ||
        read_schema_version() != 0) {
        close_connection();
        return 1;
    }
    // Another version's tables: the connection stays for TQdb_upgrade
    // alone, every other call fails.
    if (db.schema_version != TQdb_schema_current)
        return TQdb_init_schema;
    if (prepare_sample_insert() != 0) {
        close_connection();
        return 1;
    }
    return 0;
}

int TQdb_schema_version()
{
    return db.schema_version;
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
    db.runs = run_book{};
    db.dates = worklog_dates{};
    db.runs_lost = false;
    return mysql_rollback(db.conn) == 0 ? 0 : 1;
}

MYSQL_RES *TQdb_store_result()
{
    MYSQL_RES *res = db.pending;
    db.pending = nullptr;
    if (res == nullptr && db.conn != nullptr && run_text("SELECT 1 FROM DUAL WHERE FALSE") == 0)
        res = mysql_store_result(db.conn);
    return res;
}

}  // namespace tq
