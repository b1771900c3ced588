// libtqmanage: the monthly partitions of samples. p_before holds the dates
// before the first month, pYYYYMM one month each, p_later (MAXVALUE) every
// date after the last month, so that no sample ever lacks a partition; the
// months are split off p_later ahead of time by TQdb_drop_sample_months.
#include "session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace tq {

namespace tqmanage {

namespace {

using namespace std::chrono;

// Months made ahead of the current one, so that p_later stays empty.
constexpr int months_ahead = 2;
// At most this many monthly partitions are made at once; older dates stay
// in p_before.
constexpr int months_most = 600;

std::string day_text(year_month ym)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-01", int(ym.year()), unsigned(ym.month()));
    return buf;
}

std::string month_partition(year_month ym)
{
    char name[16];
    std::snprintf(name, sizeof name, "p%04d%02u", int(ym.year()), unsigned(ym.month()));
    return std::string("PARTITION ") + name + " VALUES LESS THAN ('" + day_text(ym + months(1)) +
           "')";
}

// The current month in local time.
year_month this_month()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return year(tm.tm_year + 1900) / month(unsigned(tm.tm_mon + 1));
}

// Months from..to, each a partition, joined by commas.
std::string months_text(year_month from, year_month to)
{
    std::string out;
    for (year_month ym = from; ym <= to; ym += months(1))
        out += (out.empty() ? "" : ", ") + month_partition(ym);
    return out;
}

// The first month the partitions hold, for the months up to last: that of
// the earliest run (the runs hold the samples' dates, in a far smaller
// table) or this month, whichever is earlier, at most months_most before.
int first_month(year_month now, year_month last, year_month &first)
{
    long long first_day = 0;
    if (first_number("SELECT TO_DAYS(MIN(sample_date)) - 719528 FROM sample_runs", first_day) != 0)
        return 1;
    first = now;
    if (first_day != 0) {
        const year_month_day d{sys_days(days(first_day))};
        if (d.year() / d.month() < first)
            first = d.year() / d.month();
    }
    if ((last - first).count() >= months_most)
        first = last - months(months_most - 1);
    return 0;
}

// The partitions of samples in order: name and upper bound ('' for
// MAXVALUE), as information_schema shows them.
struct partition {
    std::string name;
    std::string below;  // YYYY-MM-DD, or empty for MAXVALUE
};

int read_partitions(std::vector<partition> &out)
{
    if (run_text("SELECT partition_name, partition_description FROM information_schema.partitions"
                 " WHERE table_schema = DATABASE() AND table_name = 'samples' AND partition_name "
                 "IS NOT NULL"
                 " ORDER BY partition_ordinal_position") != 0)
        return 1;
    result_ptr res(mysql_store_result(db.conn));
    if (!res)
        return 1;
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
        partition p{row[0] ? row[0] : "", ""};
        const std::string d = row[1] ? row[1] : "";
        // RANGE COLUMNS shows a bound as a quoted date.
        if (d.size() == 12 && d.front() == '\'' && d.back() == '\'')
            p.below = d.substr(1, 10);
        out.push_back(p);
    }
    return 0;
}

bool month_of(const std::string &date, year_month &out)
{
    if (date.size() != 10)
        return false;
    out = year(std::atoi(date.c_str())) / month(unsigned(std::atoi(date.c_str() + 5)));
    return out.ok();
}

}  // namespace

int partition_samples()
{
    // A partitioned table can have no foreign key: the library checks the
    // registration of a worklog before it stores its samples instead.
    if (run_text("ALTER TABLE samples DROP FOREIGN KEY IF EXISTS sample_worklog") != 0)
        return 1;
    long long partitioned = 0;
    if (first_number(
            "SELECT COUNT(*) FROM information_schema.partitions WHERE table_schema = DATABASE()"
            " AND table_name = 'samples' AND partition_name IS NOT NULL",
            partitioned) != 0)
        return 1;
    if (partitioned != 0)
        return 0;
    const year_month now = this_month(), last = now + months(months_ahead);
    year_month first;
    if (first_month(now, last, first) != 0)
        return 1;
    // One statement, so that a run killed half-way leaves the table as it
    // was: the key must hold the partitioning column.
    return run_text(
        "ALTER TABLE samples DROP PRIMARY KEY, ADD PRIMARY KEY (id, sample_date)"
        " PARTITION BY RANGE COLUMNS (sample_date) (PARTITION p_before VALUES LESS THAN ('" +
        day_text(first) + "'), " + months_text(first, last) +
        ", PARTITION p_later VALUES LESS THAN (MAXVALUE))");
}

}  // namespace tqmanage

int TQdb_drop_sample_months(int keep, int *dropped)
{
    using namespace tqmanage;
    using namespace std::chrono;
    if (dropped != nullptr)
        *dropped = 0;
    if (keep < 0 || begin_call() != 0 || db.txn != txn_kind::none)
        return 1;
    std::vector<partition> parts;
    if (read_partitions(parts) != 0 || parts.empty() || !parts.back().below.empty())
        return 1;
    // The months up to two ahead split off p_later, which begins where the
    // partition before it ends.
    const year_month now = this_month(), last = now + months(months_ahead);
    year_month later_from{};
    if (parts.size() >= 2 && month_of(parts[parts.size() - 2].below, later_from)) {
        if (later_from <= last &&
            run_text("ALTER TABLE samples REORGANIZE PARTITION p_later INTO (" +
                     months_text(later_from, last) +
                     ", PARTITION p_later VALUES LESS THAN (MAXVALUE))") != 0)
            return 1;
    } else if (parts.size() == 1) {
        // Only p_later (a new database): its dates before the first month
        // go to p_before.
        year_month first;
        if (first_month(now, last, first) != 0)
            return 1;
        if (run_text("ALTER TABLE samples REORGANIZE PARTITION p_later INTO (PARTITION p_before "
                     "VALUES LESS THAN ('" +
                     day_text(first) + "'), " + months_text(first, last) +
                     ", PARTITION p_later VALUES LESS THAN (MAXVALUE))") != 0)
            return 1;
    } else {
        return 1;
    }
    // Every partition wholly before the first kept month goes.
    const std::string cut = day_text(now - months(keep));
    parts.clear();
    if (read_partitions(parts) != 0)
        return 1;
    std::string names;
    int n = 0;
    for (const partition &p : parts)
        if (!p.below.empty() && p.below <= cut) {
            names += (names.empty() ? "" : ", ") + p.name;
            ++n;
        }
    if (n == 0)
        return 0;
    if (run_text("ALTER TABLE samples DROP PARTITION " + names) != 0)
        return 1;
    if (dropped != nullptr)
        *dropped = n;
    return 0;
}

}  // namespace tq
