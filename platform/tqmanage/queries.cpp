// libtqmanage: the queries, each leaving its whole result for
// TQdb_store_result.
#include "session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tq {

namespace tqmanage {

namespace {

// A date written YYYY-MM-DD that exists; nothing else is read.
bool iso_day(const char *text, std::chrono::sys_days &out)
{
    if (text == nullptr || std::strlen(text) != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    using namespace std::chrono;
    const year_month_day ymd{year(std::atoi(text)), month(unsigned(std::atoi(text + 5))),
                             day(unsigned(std::atoi(text + 8)))};
    if (!ymd.ok() || int(ymd.year()) < 1)
        return false;
    out = sys_days(ymd);
    return true;
}

}  // namespace

int read_date(const char *text, bool &exists, std::string &iso)
{
    // The server would drop the bytes it cannot convert and read the rest:
    // "2007-5-3" and a cp1250 letter would still be 3 May.
    if (!TQdb_valid_text(text)) {
        exists = false;
        iso.clear();
        return 0;
    }
    // A date already written YYYY-MM-DD (year 1000 on) is read as written;
    // the server is asked about every other text.
    std::chrono::sys_days day;
    if (iso_day(text, day) && std::atoi(text) >= 1000) {
        exists = true;
        iso = text;
        return 0;
    }
    date_cache &last = db.last_date;
    if (last.valid && last.text == text) {
        exists = last.exists;
        iso = last.iso;
        return 0;
    }
    if (prepare_once(db.read_date, "SELECT DATE_FORMAT(CAST(? AS DATE), '%Y-%m-%d')") != 0)
        return 1;
    MYSQL_STMT *stmt = db.read_date.get();
    unsigned long text_length = 0;
    MYSQL_BIND param = bind_text(text, &text_length);
    char out[16] = {};
    unsigned long out_length = 0;
    my_bool out_null = 0;
    MYSQL_BIND result{};
    result.buffer_type = MYSQL_TYPE_STRING;
    result.buffer = out;
    result.buffer_length = sizeof out;
    result.length = &out_length;
    result.is_null = &out_null;
    if (mysql_stmt_bind_param(stmt, &param) != 0 || mysql_stmt_execute(stmt) != 0 ||
        mysql_stmt_bind_result(stmt, &result) != 0 || mysql_stmt_store_result(stmt) != 0)
        return 1;
    // The conversion's warnings come with the end of the result.
    const unsigned warnings = mysql_warning_count(db.conn);
    const int fetched = mysql_stmt_fetch(stmt);
    mysql_stmt_free_result(stmt);
    if (fetched != 0 && fetched != MYSQL_NO_DATA)
        return 1;
    exists = fetched == 0 && !out_null && out_length == 10 && warnings == 0;
    iso = exists ? std::string(out, out_length) : "";
    last = date_cache{true, text, exists, iso};
    return 0;
}

}  // namespace tqmanage

namespace {

using namespace tqmanage;

// The names a query compares with reach the server as parameters, in the
// session's variables @tq_first and @tq_second; a report asks about the same
// worker for every day, so they are set only when they change.
int set_names(const char *first, const char *second)
{
    if (db.names_set && db.first == first && db.second == second)
        return 0;
    if (prepare_once(db.set_names, "SET @tq_first = ?, @tq_second = ?") != 0)
        return 1;
    unsigned long lengths[2];
    MYSQL_BIND params[2] = {bind_text(first, &lengths[0]), bind_text(second, &lengths[1])};
    db.names_set = false;
    if (mysql_stmt_bind_param(db.set_names.get(), params) != 0 ||
        mysql_stmt_execute(db.set_names.get()) != 0)
        return 1;
    db.first = first;
    db.second = second;
    db.names_set = true;
    return 0;
}

// First and one-past-last day of month b of year a; false for a year
// outside 1000..9999 or a month outside 1..12.
bool month_range(int a, int b, std::chrono::sys_days &first, std::chrono::sys_days &next)
{
    if (a < 1000 || a > 9999 || b < 1 || b > 12)
        return false;
    using namespace std::chrono;
    year_month ym = year(a) / month(unsigned(b));
    first = sys_days(ym / 1);
    next = sys_days((ym + months(1)) / 1);
    return true;
}

std::string date_text(std::chrono::sys_days d)
{
    std::chrono::year_month_day ymd(d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return buf;
}

// Local time of midnight starting day d, as seconds since 1970.
long long local_midnight(std::chrono::sys_days d)
{
    std::chrono::year_month_day ymd(d);
    std::tm tm{};
    tm.tm_year = int(ymd.year()) - 1900;
    tm.tm_mon = int(unsigned(ymd.month())) - 1;
    tm.tm_mday = int(unsigned(ymd.day()));
    tm.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&tm));
}

// The bounds of an interval query in seconds of the day, and the server's
// reading of its date; 0 when all can be used.
int read_interval(const char *date, const char *from, const char *to, int &s_from, int &s_to,
                  bool &exists, std::string &iso)
{
    s_from = TQdb_time_bound(from, false);
    s_to = TQdb_time_bound(to, true);
    if (date == nullptr || s_from < 0 || s_to < 0 || begin_call() != 0)
        return 1;
    return read_date(date, exists, iso);
}

}  // namespace

int TQdb_get_workers()
{
    return run_query("SELECT first_name, second_name FROM workers ORDER BY id");
}

int TQdb_get_work(const char *first, const char *second, const char *date)
{
    bool exists = false;
    std::string day;
    if (first == nullptr || second == nullptr || date == nullptr || begin_call() != 0 ||
        read_date(date, exists, day) != 0)
        return 1;
    if (!exists || !TQdb_valid_text(first) || !TQdb_valid_text(second))
        return run_query("SELECT workstation, shift FROM shift_lines WHERE FALSE");
    if (set_names(first, second) != 0)
        return 1;
    return run_query("SELECT workstation, shift FROM shift_lines WHERE plan_date = '" + day +
                     "' AND first_name = @tq_first COLLATE utf8mb4_bin"
                     " AND second_name = @tq_second COLLATE utf8mb4_bin ORDER BY id");
}

int TQdb_get_input(const char *date, const char *from, const char *to, int code)
{
    int s_from = 0, s_to = 0;
    bool exists = false;
    std::string iso;
    if (read_interval(date, from, to, s_from, s_to, exists, iso) != 0)
        return 1;
    if (!exists)
        return run_query("SELECT input, time_of_day, 0 FROM samples WHERE FALSE");
    auto hms = [](int s) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "'%02d:%02d:%02d'", s / 3600, s / 60 % 60, s % 60);
        return std::string(buf);
    };
    // In record order: by date, then worklog (a worklog's name is its start,
    // ten digits), then import order within it. The time of day alone would
    // interleave the two passes of the hour the clock goes back. Column 2 is
    // the instant, seconds since 1970 (719528 is TO_DAYS of 1970-01-01).
    std::string day = "'" + iso + "'";
    std::string sql =
        "SELECT input, time_of_day,"
        " (TO_DAYS(sample_date) - 719528) * 86400 + TIME_TO_SEC(time_of_day) - utc_offset"
        " FROM samples WHERE workstation = " +
        std::to_string(code);
    if (s_to < s_from) {
        sql += " AND ((sample_date = " + day + " AND time_of_day >= " + hms(s_from) +
               ") OR (sample_date = " + day + " + INTERVAL 1 DAY AND time_of_day < " + hms(s_to) +
               ")) ORDER BY sample_date, worklog, id";
    } else {
        sql += " AND sample_date = " + day + " AND time_of_day >= " + hms(s_from) +
               " AND time_of_day < " + hms(s_to) + " ORDER BY worklog, id";
    }
    return run_query(sql);
}

int TQdb_get_runs(const char *date, const char *from, const char *to, int code)
{
    int s_from = 0, s_to = 0;
    bool exists = false;
    std::string iso;
    if (read_interval(date, from, to, s_from, s_to, exists, iso) != 0)
        return 1;
    if (!exists)
        return run_query(
            "SELECT 0, input, start_time, 0, spacing, sample_count FROM sample_runs WHERE FALSE");
    // The runs that reach into [lo, hi) on day: their first sample before
    // hi, their last at or after lo.
    auto part = [](const std::string &day, int lo, int hi) {
        return "(sample_date = " + day + " AND start_time < " + std::to_string(hi) +
               " AND start_time + (sample_count - 1) * spacing >= " + std::to_string(lo) + ")";
    };
    const std::string day = "'" + iso + "'";
    std::string sql =
        "SELECT sample_date <> '" + iso +
        "', input, start_time,"
        " (TO_DAYS(sample_date) - 719528) * 86400 + CAST(start_time AS SIGNED) - utc_offset,"
        " spacing, sample_count FROM sample_runs WHERE workstation = " +
        std::to_string(code) + " AND ";
    if (s_to < s_from)
        sql += "(" + part(day, s_from, 86400) + " OR " + part(day + " + INTERVAL 1 DAY", 0, s_to) +
               ")";
    else
        sql += part(day, s_from, s_to);
    // Record order: by date, worklog, and the runs' first records.
    return run_query(sql + " ORDER BY sample_date, worklog, seq");
}

int TQdb_read_date(const char *text, bool *exists, char iso[11])
{
    std::string day;
    bool found = false;
    if (text == nullptr || exists == nullptr || iso == nullptr || begin_call() != 0 ||
        read_date(text, found, day) != 0)
        return 1;
    *exists = found;
    std::snprintf(iso, 11, "%s", found ? day.c_str() : "");
    return 0;
}

int TQdb_get_work_span(const char *first, const char *last)
{
    std::chrono::sys_days d_first, d_last;
    if (begin_call() != 0)
        return 1;
    if (!iso_day(first, d_first) || !iso_day(last, d_last))
        return run_query("SELECT first_name, second_name, 0, 0, 0 FROM workers WHERE FALSE");
    const std::string a = "'" + date_text(d_first) + "'", b = "'" + date_text(d_last) + "'";
    // The names compare as the work query compares them (utf8mb4_bin both).
    return run_query("SELECT w.first_name, w.second_name, DATEDIFF(s.plan_date, " + a +
                     "), s.workstation, s.shift FROM workers w JOIN shift_lines s"
                     " ON s.first_name = w.first_name AND s.second_name = w.second_name"
                     " WHERE s.plan_date BETWEEN " +
                     a + " AND " + b + " ORDER BY w.id, s.plan_date, s.id");
}

namespace {

// "T.workstation IN (...) AND T.sample_date BETWEEN 'a' AND 'b'" for table
// T with a, the first date, into a; false for a span that holds nothing.
bool span_where(const char *table, const char *first, const char *last, const unsigned *codes,
                std::size_t n, std::string &a, std::string &where)
{
    std::chrono::sys_days d_first, d_last;
    a = "'1970-01-01'";
    if (n == 0 || !iso_day(first, d_first) || !iso_day(last, d_last))
        return false;
    a = "'" + date_text(d_first) + "'";
    const std::string t = table;
    where = t + ".workstation IN (";
    for (std::size_t i = 0; i < n; ++i)
        where += (i ? "," : "") + std::to_string(codes[i]);
    where += ") AND " + t + ".sample_date BETWEEN " + a + " AND '" + date_text(d_last) + "'";
    return true;
}

// "column IN (h, ...)" of the hours of the day set in hours.
std::string hour_list(const char *column, std::uint32_t hours)
{
    std::string sql = std::string(column) + " IN (";
    const char *comma = "";
    for (int h = 0; h < 24; ++h)
        if (hours & (1u << h)) {
            sql += comma + std::to_string(h);
            comma = ",";
        }
    return sql + ")";
}

}  // namespace

int TQdb_get_runs_span(const char *first, const char *last, const unsigned *codes, std::size_t n,
                       std::uint32_t hours)
{
    if (begin_call() != 0 || (n > 0 && codes == nullptr))
        return 1;
    hours &= TQdb_all_hours;
    std::string a, where;
    const bool usable = span_where("sample_runs", first, last, codes, n, a, where) && hours != 0;
    std::string sql =
        "SELECT workstation, DATEDIFF(sample_date, " + a +
        "), worklog, seq, input, start_time,"
        " (TO_DAYS(sample_date) - 719528) * 86400 + CAST(start_time AS SIGNED) - utc_offset,"
        " spacing, sample_count FROM sample_runs WHERE ";
    if (!usable)
        return run_query(sql + "FALSE");
    sql += where;
    // A run holds a sample in hour h when it starts before its end and ends
    // at or after its start (from the index alone).
    if (hours != TQdb_all_hours) {
        const char *op = " AND (";
        for (int h = 0; h < 24; ++h)
            if (hours & (1u << h)) {
                sql +=
                    op + std::string("start_time < ") + std::to_string((h + 1) * 3600) +
                    " AND start_time + spacing * (sample_count - 1) >= " + std::to_string(h * 3600);
                op = " OR ";
            }
        sql += ")";
    }
    // Record order within each workstation and date, as TQdb_get_runs gives.
    return run_query(sql + " ORDER BY workstation, sample_date, worklog, seq");
}

int TQdb_get_hours_span(const char *first, const char *last, const unsigned *codes, std::size_t n,
                        std::uint32_t hours)
{
    if (begin_call() != 0 || (n > 0 && codes == nullptr))
        return 1;
    std::string a, where;
    const bool usable = span_where("sample_hours", first, last, codes, n, a, where) &&
                        (hours & TQdb_all_hours) != 0;
    std::string sql = "SELECT workstation, DATEDIFF(sample_date, " + a +
                      "), worklog, seq, part, hour, first_time, first_offset, first_input,"
                      " last_time, last_offset, last_input, rest_0, rest_1, rest_2, rest_3"
                      " FROM sample_hours WHERE ";
    if (!usable)
        return run_query(sql + "FALSE");
    sql += where;
    if ((hours & TQdb_all_hours) != TQdb_all_hours)
        sql += " AND " + hour_list("hour", hours);
    return run_query(sql + " ORDER BY workstation, sample_date, worklog, seq, part");
}

int TQdb_get_wls(int a, int b)
{
    std::chrono::sys_days first, next;
    if (!month_range(a, b, first, next))
        return run_query("SELECT name FROM worklogs WHERE FALSE");
    return run_query(
        "SELECT name FROM worklogs WHERE name_time >= " + std::to_string(local_midnight(first)) +
        " AND name_time < " + std::to_string(local_midnight(next)) + " ORDER BY name");
}

int TQdb_get_planed_shift(int a, int b)
{
    std::chrono::sys_days first, next;
    if (!month_range(a, b, first, next))
        return run_query("SELECT plan_date FROM shift_lines WHERE FALSE");
    return run_query("SELECT DISTINCT plan_date FROM shift_lines WHERE plan_date >= '" +
                     date_text(first) + "' AND plan_date < '" + date_text(next) +
                     "' ORDER BY plan_date");
}

int TQdb_get_shift(const char *key)
{
    bool exists = false;
    std::string day;
    if (key == nullptr || begin_call() != 0 || read_date(key, exists, day) != 0)
        return 1;
    if (!exists)
        return run_query(
            "SELECT first_name, second_name, workstation, shift FROM shift_lines WHERE FALSE");
    return run_query(
        "SELECT first_name, second_name, workstation, shift FROM shift_lines"
        " WHERE plan_date = '" +
        day + "' ORDER BY id");
}

}  // namespace tq
