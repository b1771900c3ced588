// libtqmanage: storing a worklog's samples in its transaction, each sample
// dated from the worklog's name and the samples before it.
#include "session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tq {

namespace tqmanage {

int prepare_sample_insert()
{
    static const char sql[] =
        "INSERT INTO samples (production_group, worklog, sample_date, time_of_day, workstation, input)"
        " VALUES (?, ?, ?, ?, ?, ?)";
    stmt_ptr stmt(mysql_stmt_init(db.conn));
    if (!stmt || mysql_stmt_prepare(stmt.get(), sql, sizeof sql - 1) != 0)
        return 1;
    db.insert_sample = std::move(stmt);
    return 0;
}

}  // namespace tqmanage

namespace {

using namespace tqmanage;

std::chrono::sys_days local_date_of(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    using namespace std::chrono;
    return sys_days(year(tm.tm_year + 1900) / month(unsigned(tm.tm_mon + 1)) / day(unsigned(tm.tm_mday)));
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

// Loads the date bookkeeping of worklog name: from its last stored sample
// when it has one, else the local date of the name's time.
int load_worklog_dates(const char *name)
{
    worklog_dates d;
    d.name = name;
    d.date = local_date_of(static_cast<std::time_t>(std::atoll(name)));
    // name holds ten digits only: safe in the statement text.
    std::string sql = std::string("SELECT sample_date, TIME_TO_SEC(time_of_day) FROM samples WHERE worklog='") +
                      name + "' ORDER BY id DESC LIMIT 1";
    if (run_text(sql) != 0)
        return 1;
    result_ptr res(mysql_store_result(db.conn));
    if (!res)
        return 1;
    if (MYSQL_ROW row = mysql_fetch_row(res.get()); row != nullptr && row[0] && row[1]) {
        int y = 0;
        unsigned m = 0, dd = 0;
        if (std::sscanf(row[0], "%d-%u-%u", &y, &m, &dd) != 3)
            return 1;
        using namespace std::chrono;
        d.date = sys_days(year(y) / month(m) / day(dd));
        d.have_previous = true;
        d.previous_second = std::atoi(row[1]);
    }
    db.dates = d;
    return 0;
}

// The date of sample s of the worklog whose bookkeeping dates holds: the
// previous stored sample's date, one day later when the time of day went
// back; or, when later, the worklog's start date plus the sample's day count
// (the runner's days since that date, mod 256), which keeps a gap of whole
// days inside one worklog. A day count of 0, as older runners write, never
// moves a date.
std::chrono::sys_days sample_date(const worklog_dates &dates, const TQs_data &s)
{
    std::chrono::sys_days date = dates.date;
    if (dates.have_previous && tms_to_sec(&s.time) < dates.previous_second)
        date += std::chrono::days(1);
    if (s.day != 0) {
        // The start date of the worklog last asked about: one local-time
        // conversion per worklog, not per sample.
        thread_local std::string start_of;
        thread_local std::chrono::sys_days start;
        if (start_of != dates.name) {
            start = local_date_of(static_cast<std::time_t>(std::atoll(dates.name.c_str())));
            start_of = dates.name;
        }
        // The count wraps every 256 days: it is taken in the period of 256
        // days that holds the previous date.
        const long before = (dates.date - start).count();
        const long period = before > 0 ? before / 256 * 256 : 0;
        const std::chrono::sys_days counted = start + std::chrono::days(period + s.day);
        if (counted > date)
            date = counted;
    }
    return date;
}

// Sample s was stored with date: the next sample is dated from it.
void note_stored(worklog_dates &dates, std::chrono::sys_days date, const TQs_data &s)
{
    dates.date = date;
    dates.have_previous = true;
    dates.previous_second = tms_to_sec(&s.time);
}

}  // namespace

int TQdb_insert_TQs_data(int group, const char *name, const TQs_data *s)
{
    drop_pending();
    if (db.conn == nullptr || !db.insert_sample || !valid_worklog_name(name) || s == nullptr)
        return 1;
    if (s->time.hour > 23 || s->time.minute > 59 || s->time.second > 59)
        return 1;
    if (db.dates.name != name && load_worklog_dates(name) != 0)
        return 1;

    std::chrono::sys_days date = sample_date(db.dates, *s);
    MYSQL_TIME d = to_mysql_date(date);
    MYSQL_TIME t{};
    t.hour = s->time.hour;
    t.minute = s->time.minute;
    t.second = s->time.second;
    t.time_type = MYSQL_TIMESTAMP_TIME;
    unsigned long ln = 10;
    unsigned code = s->code, input = s->input;
    MYSQL_BIND b[6]{};
    b[0].buffer_type = MYSQL_TYPE_LONG;
    b[0].buffer = &group;
    b[1].buffer_type = MYSQL_TYPE_STRING;
    b[1].buffer = const_cast<char *>(name);
    b[1].buffer_length = ln;
    b[1].length = &ln;
    b[2].buffer_type = MYSQL_TYPE_DATE;
    b[2].buffer = &d;
    b[3].buffer_type = MYSQL_TYPE_TIME;
    b[3].buffer = &t;
    b[4] = bind_unsigned(&code);
    b[5] = bind_unsigned(&input);
    if (mysql_stmt_bind_param(db.insert_sample.get(), b) != 0 ||
        mysql_stmt_execute(db.insert_sample.get()) != 0)
        return 1;
    note_stored(db.dates, date, *s);
    return 0;
}

}  // namespace tq
