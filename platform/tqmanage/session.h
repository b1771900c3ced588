// The library's one session, shared by its files and never seen by the
// programs: the connection, the result not yet taken, the open transaction,
// the prepared sample insert with its worklog's date bookkeeping, the last
// date the server read for us and the names a query compares with.
#pragma once

#include "database_lib.h"
#include "handles.h"
#include "transfer_dir.h"
#include "worklog_dating.h"

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

namespace tq {

// One server named in "tqdb.ini". The keys host, port and socket keep the
// client library's own rules (host localhost means the unix socket); an
// entry of servers says which it is, socket or TCP, and is never guessed.
struct server_address {
    std::string host;    // empty: this machine
    unsigned port = 0;   // 0: the client library's default, 3306
    std::string socket;  // empty: the client library's default
    mysql_protocol_type protocol = MYSQL_PROTOCOL_DEFAULT;
};

struct TQdb_cfg {
    std::vector<server_address> servers;  // tried in this order
    std::string user;
    std::string password;
    std::string name;
    // Seconds the client waits for the server before the call fails: to
    // connect and be greeted, for each reply, for each send. No healthy run
    // waits this long for one statement; a stalled server is noticed within
    // two minutes. The connect wait is short, as it is paid once for every
    // server of the list that is down.
    unsigned connect_timeout = 5;
    unsigned read_timeout = 100;
    unsigned write_timeout = 100;
};

}  // namespace tq

namespace tq::tqmanage {

enum class txn_kind {
    none,
    worklog,
    explicit_
};

// A run of samples as sample_runs stores it (schema.sql); the array insert
// steps through these rows by sizeof(run_row).
struct run_row {
    char worklog[10];  // the name without its terminating NUL
    unsigned long worklog_length;
    unsigned workstation;
    MYSQL_TIME date;
    unsigned seq;
    int start;  // time of day of the first sample, seconds
    int utc_offset;
    unsigned spacing;
    unsigned count;
    unsigned input;
};

// The run a workstation's samples are adding to.
struct open_run {
    run_row row;
    std::int64_t last;  // instant of its last sample
};

// Categories of the rule the hours count by (TQ_score_numb).
constexpr int hour_categories = 4;

// A stretch of samples as sample_hours stores it (schema.sql); the array
// insert steps through these rows by sizeof(hour_row).
struct hour_row {
    unsigned workstation;
    MYSQL_TIME date;
    char worklog[10];  // the name without its terminating NUL
    unsigned long worklog_length;
    unsigned seq;
    unsigned part;
    unsigned hour;
    int first_time, first_offset;
    unsigned first_input;
    int last_time, last_offset;
    unsigned last_input;
    unsigned rest[hour_categories];
};

// The runs of the samples stored since they were last written: open ones
// per workstation of worklog, closed ones of any worklog; and the hours
// made of the closed runs, as open and closed.
struct run_book {
    std::string worklog;
    unsigned records = 0;  // index of worklog's next record
    std::unordered_map<std::uint32_t, open_run> open;
    std::vector<run_row> closed;
    std::unordered_map<std::uint32_t, hour_row> open_hours;
    std::vector<hour_row> closed_hours;
};

// The server's reading of the last date text asked about: a report asks
// about the same date many times.
struct date_cache {
    bool valid = false;
    std::string text;
    bool exists = false;
    std::string iso;  // YYYY-MM-DD
};

struct db_state {
    MYSQL *conn = nullptr;
    bool library_started = false;
    int schema_version = 0;  // of the connected database; 0 before

    MYSQL_RES *pending = nullptr;  // result of the last query, not yet taken
    txn_kind txn = txn_kind::none;
    stmt_ptr insert_sample;  // prepared once per connection
    worklog_dates dates;
    run_book runs;
    stmt_ptr insert_runs;   // prepared on first use
    stmt_ptr insert_hours;  // prepared on first use
    // A write of the runs failed: the worklog's transaction is undone, and
    // its samples and commit fail until it ends.
    bool runs_lost = false;
    date_cache last_date;
    // Prepared on first use, once per connection: the server's reading of
    // a date text, and the setting of the names a query compares with.
    stmt_ptr read_date;
    stmt_ptr set_names;
    stmt_ptr set_key;        // @tq_key, the text a query compares with
    bool names_set = false;  // @tq_first and @tq_second hold these:
    std::string first, second;
};

extern db_state db;

// ---- connection.cpp ----

// Drops the result of the last query if it was never taken.
void drop_pending();
// Runs one text statement; 0 when the server accepted it.
int run_text(const std::string &sql);
// The first number of the first row of sql into out: 0 when the result is
// empty or NULL.
int first_number(const std::string &sql, long long &out);
// Ends a worklog's transaction (commit); explicit transactions stay open.
int end_worklog_txn();
// Common start of every query and change other than the sample insert.
int begin_call();
// Prepares sql into stmt unless it already is; 0 when stmt is ready.
int prepare_once(stmt_ptr &stmt, const char *sql);
// Runs a read query and keeps its whole result in client memory.
int run_query(const std::string &sql);
// A server-side prepared change; binds are the parameters in order.
// affected receives the number of rows changed when not null.
int run_change(const char *sql, MYSQL_BIND *binds, unsigned long long *affected = nullptr);
// Executes the prepared insert stmt for n rows, binds b describing the first
// and each next row row_size bytes further: one row as a plain execute,
// more as one array execute. 0 when the server stored all n.
int execute_rows(MYSQL_STMT *stmt, MYSQL_BIND *b, unsigned n, std::size_t row_size);
// Sets @tq_key to text, as a parameter: a text query compares with it as
// "@tq_key COLLATE utf8mb4_bin" (an account's name, a worklog's name).
int set_key(const char *text);
// Binds of a text (its length kept in *length) and of an unsigned number.
MYSQL_BIND bind_text(const char *text, unsigned long *length);
MYSQL_BIND bind_unsigned(unsigned *value);

// ---- samples.cpp ----

// A date as the prepared statements bind it.
MYSQL_TIME to_mysql_date(std::chrono::sys_days d);

// ---- runs.cpp ----

// book moves on to worklog name, whose next record has index records: its
// open runs are closed.
void runs_switch(run_book &book, const std::string &name, unsigned records);
// Counts stored sample s of the book's worklog, record index seq, dated d.
void runs_add(run_book &book, const TQs_data &s, const dated_sample &d, unsigned seq);
// Closes every open run, and every open hour with them.
void runs_close_all(run_book &book);
// Writes and forgets the book's closed runs and hours in array inserts
// (parts of TQdb_batch_size); 0 when the server stored all of them.
int runs_write(run_book &book);
// The book's worklog's next record index from its stored runs: 0 for none.
int runs_next_record(const std::string &name, unsigned &out);

// ---- hours.cpp ----

// CREATE TABLE of sample_hours, as schema.sql makes it.
extern const char hours_table_sql[];
// Adds the samples of run r, just closed, to the hours of its workstation
// in the book; the run's last sample is at instant last.
void hours_add(run_book &book, const run_row &r, std::int64_t last);
// Closes every open hour.
void hours_close_all(run_book &book);
// Writes and forgets the book's closed hours; 0 when all were stored.
int hours_write(run_book &book);

// ---- partitions.cpp ----

// Partitions samples by month (the upgrade to version 4): its foreign key
// goes, its key becomes (id, sample_date); nothing when it is partitioned.
int partition_samples();

// ---- queries.cpp ----

// Reads a date text the way the server does ("2007-5-3", "2007-05-03",
// "20070503"), strictly: a date that does not exist or a text with anything
// after the date gives exists = false. iso receives YYYY-MM-DD.
int read_date(const char *text, bool &exists, std::string &iso);

// ---- changes.cpp, samples.cpp ----

// A worklog's name (transfer_dir.h) given as a C string, which may be null.
inline bool valid_worklog_name(const char *name)
{
    return name != nullptr && is_worklog_name(name);
}
// Prepares the sample insert of a new connection.
int prepare_sample_insert();

}  // namespace tq::tqmanage
