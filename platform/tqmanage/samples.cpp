// libtqmanage: storing a worklog's samples in its transaction, each sample
// dated (dating.cpp) from the worklog's name and the samples before it, one
// at a time or many in one array execute.
#include "session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace tq {

namespace tqmanage {

int prepare_sample_insert()
{
    static const char sql[] =
        "INSERT INTO samples (production_group, worklog, sample_date, time_of_day, utc_offset, "
        "workstation, input)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)";
    stmt_ptr stmt(mysql_stmt_init(db.conn));
    if (!stmt || mysql_stmt_prepare(stmt.get(), sql, sizeof sql - 1) != 0)
        return 1;
    db.insert_sample = std::move(stmt);
    return 0;
}

MYSQL_TIME to_mysql_date(std::chrono::sys_days d)
{
    std::chrono::year_month_day ymd(d);
    MYSQL_TIME t{};
    t.year = unsigned(int(ymd.year()));
    t.month = unsigned(ymd.month());
    t.day = unsigned(ymd.day());
    t.time_type = MYSQL_TIMESTAMP_DATE;
    return t;
}

}  // namespace tqmanage

namespace {

using namespace tqmanage;

// Loads the date bookkeeping of worklog name: from its last stored sample
// when it has one, else from its name alone.
int load_worklog_dates(const char *name)
{
    worklog_dates d = first_dates(name);
    // Only a registered worklog's samples are stored; its registration is
    // held until the commit (samples, being partitioned, have no foreign key).
    if (set_key(name) != 0 ||
        run_text(
            "SELECT 1 FROM worklogs WHERE name = @tq_key COLLATE utf8mb4_bin LOCK IN SHARE MODE") !=
            0)
        return 1;
    {
        result_ptr reg(mysql_store_result(db.conn));
        if (!reg || mysql_num_rows(reg.get()) != 1)
            return 1;
    }
    if (run_text("SELECT sample_date, TIME_TO_SEC(time_of_day), utc_offset FROM samples"
                 " WHERE worklog = @tq_key COLLATE utf8mb4_bin ORDER BY id DESC LIMIT 1") != 0)
        return 1;
    result_ptr res(mysql_store_result(db.conn));
    if (!res)
        return 1;
    if (MYSQL_ROW row = mysql_fetch_row(res.get()); row != nullptr && row[0] && row[1] && row[2]) {
        int y = 0;
        unsigned m = 0, dd = 0;
        if (std::sscanf(row[0], "%d-%u-%u", &y, &m, &dd) != 3)
            return 1;
        using namespace std::chrono;
        d.date = sys_days(year(y) / month(m) / day(dd));
        d.have_previous = true;
        d.previous = std::int64_t(d.date.time_since_epoch().count()) * 86400 + std::atoll(row[1]) -
                     std::atoll(row[2]);
    }
    res.reset();
    unsigned next_record = 0;
    if (runs_next_record(name, next_record) != 0)
        return 1;
    runs_switch(db.runs, name, next_record);
    db.dates = d;
    return 0;
}

int select_worklog(const char *name)
{
    return db.dates.name == name ? 0 : load_worklog_dates(name);
}

// One sample as the insert sends it; the array binding steps through these
// rows by sizeof(sample_row).
struct sample_row {
    int group;
    char worklog[10];  // the name without its terminating NUL
    unsigned long worklog_length;
    MYSQL_TIME date;
    MYSQL_TIME time;
    int utc_offset;  // seconds east of UTC
    unsigned code;
    unsigned input;
};

bool valid_time_of_day(const TQs_data &s)
{
    return s.time.hour <= 23 && s.time.minute <= 59 && s.time.second <= 59;
}

sample_row make_row(int group, const char *name, const dated_sample &date, const TQs_data &s)
{
    sample_row r{};
    r.group = group;
    std::memcpy(r.worklog, name, sizeof r.worklog);
    r.worklog_length = sizeof r.worklog;
    r.date = to_mysql_date(date.date);
    r.utc_offset = utc_offset_of(date, s);
    r.time.hour = s.time.hour;
    r.time.minute = s.time.minute;
    r.time.second = s.time.second;
    r.time.time_type = MYSQL_TIMESTAMP_TIME;
    r.code = s.code;
    r.input = s.input;
    return r;
}

// Executes the sample insert for rows[0, count): one row as a plain execute,
// more in one array execute. 0 when the server stored all of them.
int insert_rows(sample_row *rows, unsigned count)
{
    MYSQL_STMT *stmt = db.insert_sample.get();
    // Row-wise binding must be set up again before every execute.
    unsigned array_size = count > 1 ? count : 0;
    std::size_t row_size = count > 1 ? sizeof(sample_row) : 0;
    if (mysql_stmt_attr_set(stmt, STMT_ATTR_ARRAY_SIZE, &array_size) != 0 ||
        mysql_stmt_attr_set(stmt, STMT_ATTR_ROW_SIZE, &row_size) != 0)
        return 1;
    sample_row &r = rows[0];
    MYSQL_BIND b[7]{};
    b[0].buffer_type = MYSQL_TYPE_LONG;
    b[0].buffer = &r.group;
    b[1].buffer_type = MYSQL_TYPE_STRING;
    b[1].buffer = r.worklog;
    b[1].buffer_length = sizeof r.worklog;
    b[1].length = &r.worklog_length;
    b[2].buffer_type = MYSQL_TYPE_DATE;
    b[2].buffer = &r.date;
    b[3].buffer_type = MYSQL_TYPE_TIME;
    b[3].buffer = &r.time;
    b[4].buffer_type = MYSQL_TYPE_LONG;
    b[4].buffer = &r.utc_offset;
    b[5] = bind_unsigned(&r.code);
    b[6] = bind_unsigned(&r.input);
    if (mysql_stmt_bind_param(stmt, b) != 0 || mysql_stmt_execute(stmt) != 0)
        return 1;
    return mysql_stmt_affected_rows(stmt) == count ? 0 : 1;
}

bool ready_for(const char *name)
{
    return db.conn != nullptr && db.insert_sample && !db.runs_lost && valid_worklog_name(name);
}

// TQdb_insert_TQs_data once its arguments are known to be usable; seq is
// the record's index in the worklog.
int store_one(int group, const char *name, const TQs_data &s, unsigned seq)
{
    if (!valid_time_of_day(s))
        return 1;
    if (select_worklog(name) != 0)
        return 1;
    const dated_sample date = date_sample(db.dates, s);
    sample_row row = make_row(group, name, date, s);
    if (insert_rows(&row, 1) != 0)
        return 1;
    note_stored(db.dates, date);
    runs_add(db.runs, s, date, seq);
    return 0;
}

// Up to TQdb_batch_size samples in one array execute, dated as if every
// valid one is stored. When the server refuses any of them, the savepoint
// undoes the array and the samples are stored again one at a time, each
// dated from the samples actually stored before it.
// seq is the index of s[0] in the worklog. The runs count a sample only
// once the server has kept it.
int store_part(int group, const char *name, const TQs_data *s, std::size_t n, unsigned char *failed,
               unsigned seq)
{
    // A savepoint lives only inside a transaction; outside one each sample
    // is its own statement, as TQdb_insert_TQs_data stores it.
    if (db.txn != txn_kind::none && select_worklog(name) == 0) {
        const worklog_dates before = db.dates;
        std::vector<sample_row> rows;
        std::vector<dated_sample> dated;
        rows.reserve(n);
        dated.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            failed[i] = !valid_time_of_day(s[i]);
            if (failed[i])
                continue;
            const dated_sample date = date_sample(db.dates, s[i]);
            rows.push_back(make_row(group, name, date, s[i]));
            dated.push_back(date);
            note_stored(db.dates, date);
        }
        if (rows.empty())
            return 1;
        if (run_text("SAVEPOINT sample_batch") == 0 &&
            insert_rows(rows.data(), unsigned(rows.size())) == 0) {
            for (std::size_t i = 0, j = 0; i < n; ++i)
                if (!failed[i])
                    runs_add(db.runs, s[i], dated[j++], seq + unsigned(i));
            return rows.size() == n ? 0 : 1;
        }
        // Fails only with the transaction gone; then so does every sample.
        run_text("ROLLBACK TO SAVEPOINT sample_batch");
        db.dates = before;
    }
    int rc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        failed[i] = store_one(group, name, s[i], seq + unsigned(i)) != 0;
        rc |= failed[i];
    }
    return rc;
}

// A transaction of the call's own when there is none: its samples and runs
// are committed together.
int begin_own(bool &own)
{
    own = db.txn == txn_kind::none;
    return own ? run_text("START TRANSACTION") : 0;
}

// Writes the runs at the end of a call that stored samples: in a worklog's
// transaction the closed ones (all of them, or only once they fill a batch
// when few), else every run, and commits a transaction of the call's own.
// Non-zero when the runs could not be written: then the transaction is
// undone, and a worklog's fails its later samples and its commit.
int end_call(bool own, bool few)
{
    if (db.txn == txn_kind::worklog) {
        if (few && db.runs.closed.size() < TQdb_batch_size)
            return 0;
        if (runs_write(db.runs) == 0)
            return 0;
        mysql_rollback(db.conn);
        db.runs_lost = true;
        db.runs = run_book{};
        db.dates = worklog_dates{};
        return 1;
    }
    runs_close_all(db.runs);
    if (runs_write(db.runs) == 0 && (!own || run_text("COMMIT") == 0))
        return 0;
    // An explicit transaction goes too: TQdb_commit then fails.
    mysql_rollback(db.conn);
    if (db.txn == txn_kind::explicit_)
        db.txn = txn_kind::none;
    db.runs = run_book{};
    db.dates = worklog_dates{};
    return 1;
}

}  // namespace

int TQdb_insert_TQs_data(int group, const char *name, const TQs_data *s)
{
    drop_pending();
    if (!ready_for(name) || s == nullptr)
        return 1;
    bool own = false;
    if (begin_own(own) != 0)
        return 1;
    int rc = 1;
    if (select_worklog(name) == 0)
        rc = store_one(group, name, *s, db.runs.records++);
    return end_call(own, true) != 0 ? 1 : rc;
}

int TQdb_insert_TQs_batch(int group, const char *name, const TQs_data *s, std::size_t n,
                          unsigned char *failed)
{
    drop_pending();
    if (n == 0)
        return 0;
    if (failed == nullptr)
        return 1;
    if (!ready_for(name) || s == nullptr) {
        std::memset(failed, 1, n);
        return 1;
    }
    bool own = false;
    if (begin_own(own) != 0 || select_worklog(name) != 0) {
        if (own)
            mysql_rollback(db.conn);
        std::memset(failed, 1, n);
        return 1;
    }
    const unsigned seq = db.runs.records;
    db.runs.records += unsigned(n);
    int rc = 0;
    for (std::size_t done = 0; done < n; done += TQdb_batch_size)
        rc |= store_part(group, name, s + done, std::min(TQdb_batch_size, n - done), failed + done,
                         seq + unsigned(done));
    if (end_call(own, false) != 0) {
        std::memset(failed, 1, n);
        return 1;
    }
    return rc;
}

}  // namespace tq
