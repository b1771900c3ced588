// libtqmanage: the changes of workers, shift plans and worklog
// registrations.
#include "session.h"

#include <cstring>

namespace tq {

namespace {

using namespace tqmanage;

bool valid_name_field(const char *text)
{
    // A name field passes TQdb_valid_text and is 1 to TQdb_name_max bytes long.
    if (!TQdb_valid_text(text))
        return false;
    std::size_t len = std::strlen(text);
    return len > 0 && len <= TQdb_name_max;
}

// A name that is stored: one with a control character would act on the
// terminal of whoever lists it.
bool storable_name_field(const char *text)
{
    return valid_name_field(text) && !TQdb_has_control(text);
}

}  // namespace

int TQdb_insert_worker(const char *first, const char *second)
{
    // Both names must also be free of control characters.
    if (!storable_name_field(first) || !storable_name_field(second) || begin_call() != 0)
        return 1;
    unsigned long l1, l2;
    MYSQL_BIND b[2] = {bind_text(first, &l1), bind_text(second, &l2)};
    return run_change("INSERT INTO workers (first_name, second_name) VALUES (?, ?)", b);
}

int TQdb_delete_worker(const char *first, const char *second)
{
    // A name that could never be stored names no worker.
    if (!valid_name_field(first) || !valid_name_field(second) || begin_call() != 0)
        return 1;
    unsigned long l1, l2;
    MYSQL_BIND b[2] = {bind_text(first, &l1), bind_text(second, &l2)};
    unsigned long long n = 0;
    if (run_change("DELETE FROM workers WHERE first_name = ? AND second_name = ?", b, &n) != 0)
        return 1;
    // A pair that matched no worker is a failure.
    return n > 0 ? 0 : 1;
}

int TQdb_insert_shift(const char *key, const char *text1, const char *text2, unsigned number1,
                      unsigned number2)
{
    bool exists = false;
    std::string day;
    // The key must lead through read_date to an existing date; without one nothing is inserted and
    // 1 is returned.
    if (key == nullptr || !storable_name_field(text1) || !storable_name_field(text2) ||
        begin_call() != 0 || read_date(key, exists, day) != 0 || !exists)
        return 1;
    unsigned long lk, l1, l2;
    // number1 fills the workstation column and number2 the shift column.
    MYSQL_BIND b[5] = {bind_text(day.c_str(), &lk), bind_text(text1, &l1), bind_text(text2, &l2),
                       bind_unsigned(&number1), bind_unsigned(&number2)};
    return run_change(
        "INSERT INTO shift_lines (plan_date, first_name, second_name, workstation, shift)"
        " VALUES (?, ?, ?, ?, ?)",
        b);
}

int TQdb_delete_shift(const char *key)
{
    bool exists = false;
    std::string day;
    if (key == nullptr || begin_call() != 0 || read_date(key, exists, day) != 0)
        return 1;
    // A key with no date is success with nothing removed.
    if (!exists)
        return 0;
    unsigned long lk;
    MYSQL_BIND b[1] = {bind_text(day.c_str(), &lk)};
    return run_change("DELETE FROM shift_lines WHERE plan_date = ?", b);
}

int TQdb_delete_alldata(const char *key)
{
    if (!TQdb_valid_text(key) || begin_call() != 0)
        return 1;
    // A later sample of this name looks its registration up again.
    if (db.dates.name == key)
        db.dates = worklog_dates{};
    // Without an open transaction the four removals get their own, so a failure part way keeps
    // none of them; inside the caller's transaction, committing or rolling back is left to the
    // caller.
    bool own_txn = db.txn == txn_kind::none;
    if (own_txn && run_text("START TRANSACTION") != 0)
        return 1;
    unsigned long lk;
    MYSQL_BIND b[1] = {bind_text(key, &lk)};
    unsigned long long registered = 0;
    // Samples, runs and hours go first, then the registration itself, whose count of removed rows
    // decides success.
    int rc = run_change("DELETE FROM samples WHERE worklog = ?", b);
    if (rc == 0)
        rc = run_change("DELETE FROM sample_runs WHERE worklog = ?", b);
    if (rc == 0)
        rc = run_change("DELETE FROM sample_hours WHERE worklog = ?", b);
    if (rc == 0)
        rc = run_change("DELETE FROM worklogs WHERE name = ?", b, &registered);
    // No registration of that name makes the whole removal a failure, rolled back when the
    // transaction is its own.
    if (rc == 0 && registered == 0)
        rc = 1;
    if (own_txn) {
        if (rc == 0)
            rc = mysql_commit(db.conn) == 0 ? 0 : 1;
        else
            mysql_rollback(db.conn);
    }
    if (rc == 0 && db.dates.name == key) {
        db.dates = worklog_dates{};
        db.runs = run_book{};
    }
    return rc;
}

int TQdb_insert_wl(const char *name)
{
    // Refused while any transaction is open, since this starts one and leaves it open.
    if (!valid_worklog_name(name) || begin_call() != 0 || db.txn != txn_kind::none)
        return 1;
    if (run_text("START TRANSACTION") != 0)
        return 1;
    // atoll reads the name's leading digits: "123abc" gives 123, a name with no leading digits 0.
    long long name_time = std::atoll(name);
    unsigned long ln;
    MYSQL_BIND b[2] = {bind_text(name, &ln), MYSQL_BIND{}};
    b[1].buffer_type = MYSQL_TYPE_LONGLONG;
    b[1].buffer = &name_time;
    if (run_change("INSERT INTO worklogs (name, name_time) VALUES (?, ?)", b) != 0) {
        mysql_rollback(db.conn);
        return 1;
    }
    // On success the transaction stays open and is marked as a worklog's; ending it is left to
    // later calls.
    db.txn = txn_kind::worklog;
    return 0;
}

namespace {

// A prepared query of numbers: binds are its parameters; out receives the
// first row's columns (n of them, SQL NULL as 0). 0 with found set to
// whether there was a row.
int select_numbers(const char *sql, MYSQL_BIND *binds, long long *out, unsigned n, bool &found)
{
    // stmt_ptr releases the statement on every return path.
    stmt_ptr stmt(mysql_stmt_init(db.conn));
    if (!stmt || mysql_stmt_prepare(stmt.get(), sql, std::strlen(sql)) != 0 ||
        mysql_stmt_bind_param(stmt.get(), binds) != 0 || mysql_stmt_execute(stmt.get()) != 0)
        return 1;
    MYSQL_BIND result[2]{};
    my_bool null[2]{};
    if (n > 2)
        return 1;
    for (unsigned i = 0; i < n; ++i) {
        out[i] = 0;
        result[i].buffer_type = MYSQL_TYPE_LONGLONG;
        result[i].buffer = &out[i];
        result[i].is_null = &null[i];
    }
    // The whole result is stored before the fetch; a fetch that reports truncation counts as a
    // failure.
    if (mysql_stmt_bind_result(stmt.get(), result) != 0 || mysql_stmt_store_result(stmt.get()) != 0)
        return 1;
    const int fetched = mysql_stmt_fetch(stmt.get());
    if (fetched != 0 && fetched != MYSQL_NO_DATA)
        return 1;
    // No row is still success, with found false and every out value 0.
    found = fetched == 0;
    for (unsigned i = 0; i < n; ++i)
        if (null[i])
            out[i] = 0;
    return 0;
}

}  // namespace

int TQdb_get_wl_state(const char *name, TQdb_wl_state *state)
{
    if (state == nullptr || !valid_worklog_name(name) || begin_call() != 0)
        return 1;
    unsigned long l1, l2;
    // The name is bound twice, once for each placeholder.
    MYSQL_BIND b[2] = {bind_text(name, &l1), bind_text(name, &l2)};
    long long v[2];
    bool found = false;
    // Both columns are aggregates, so a row always comes back.
    if (select_numbers("SELECT (SELECT COUNT(*) FROM worklogs WHERE name = ?),"
                       " EXISTS (SELECT 1 FROM sample_runs WHERE worklog = ?)",
                       b, v, 2, found) != 0 ||
        !found)
        return 1;
    *state = v[0] == 0 ? TQdb_wl_absent : v[1] == 0 ? TQdb_wl_empty : TQdb_wl_stored;
    return 0;
}

int TQdb_reopen_wl(const char *name)
{
    if (!valid_worklog_name(name) || begin_call() != 0 || db.txn != txn_kind::none)
        return 1;
    if (run_text("START TRANSACTION") != 0)
        return 1;
    // The registration is locked until the commit: nothing else removes it
    // or stores samples for it meanwhile.
    unsigned long l1, l2;
    MYSQL_BIND b[2] = {bind_text(name, &l1), bind_text(name, &l2)};
    long long v[1];
    bool found = false;
    // Only a registration with no sample runs can be reopened; anything else rolls back and
    // returns 1.
    if (select_numbers("SELECT 1 FROM worklogs WHERE name = ?"
                       " AND NOT EXISTS (SELECT 1 FROM sample_runs WHERE worklog = ?) FOR UPDATE",
                       b, v, 1, found) != 0 ||
        !found) {
        mysql_rollback(db.conn);
        return 1;
    }
    // Dating state kept for this name is dropped, so its next sample starts dating afresh.
    if (db.dates.name == name)
        db.dates = worklog_dates{};
    // As in TQdb_insert_wl, the transaction stays open, marked as a worklog's.
    db.txn = txn_kind::worklog;
    return 0;
}

}  // namespace tq
