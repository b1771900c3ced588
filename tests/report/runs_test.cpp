// The reports' counts from the runs the import keeps, against the samples
// themselves read and classified one by one, on random data in
// Europe/Warsaw: random states and spacings around the 5 s limit, gaps,
// worklogs spanning days and the autumn change night, workstations shared
// by overlapping worklogs, station clocks set back, imports out of order and in batches of any size
// or one sample at a time, records refused by the library and by the
// server, a worklog deleted and imported again late, and runs built anew
// by the upgrade. Also: runs that cannot be written lose the worklog.
#include "database.h"
#include "database_lib.h"
#include "files.h"
#include "records.h"
#include "tqraport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace tq;
using tqtest::admin_sql;

namespace {

using counts = std::array<std::uint32_t, 4>;

// Refused by the server's trigger.
constexpr std::uint32_t refused_input = 13;

struct rng {
    std::uint64_t state;
    std::uint32_t operator()(std::uint32_t n)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return std::uint32_t(state % n);
    }
};

struct local {
    int days;  // since 1970
    int tod;
};

local local_of(std::int64_t at)
{
    std::time_t t = std::time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    const std::int64_t wall = at + tm.tm_gmtoff;
    return {int((wall - ((wall % 86400) + 86400) % 86400) / 86400),
            int(((wall % 86400) + 86400) % 86400)};
}

struct log_data {
    std::string name;
    std::vector<TQs_data> records;
    std::vector<bool> refused;  // by the library or by the server
};

// A worklog from start for about span seconds: each workstation of codes
// in states of random length, input and spacing, with gaps between them.
log_data make_log(rng &r, std::int64_t start, std::int64_t span,
                  const std::vector<std::uint32_t> &codes)
{
    struct timed {
        std::int64_t at;
        std::uint32_t code, input;
        bool bad_time;
    };
    std::vector<timed> all;
    for (std::uint32_t code : codes) {
        std::int64_t t = start + r(30);
        while (t < start + span) {
            static const std::uint32_t inputs[] = {3, 3, 3, 1, 1, 0, 2};
            static const std::uint32_t spacings[] = {1, 1, 1, 1, 2, 4, 5, 6, 0};
            const std::uint32_t input = inputs[r(7)];
            const std::uint32_t spacing = spacings[r(9)];
            const std::uint32_t length = 1 + r(r(4) == 0 ? 2000 : 40);
            for (std::uint32_t k = 0; k < length && t < start + span; ++k) {
                const bool bad_time = r(997) == 0;
                all.push_back({t, code, r(499) == 0 ? refused_input : input, bad_time});
                t += spacing;
            }
            static const int gaps[] = {1, 1, 3, 4, 5, 6, 7, 60, 900, 7200};
            t += gaps[r(10)];
        }
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const timed &a, const timed &b) { return a.at < b.at; });
    log_data log;
    log.name = tqtest::worklog_name(std::time_t(start));
    const int first_day = local_of(start).days;
    // Half of the worklogs have their station's clock set back once, by up
    // to half an hour, somewhere in the middle.
    const std::int64_t set_back_at = start + std::int64_t(r(std::uint32_t(span)));
    const std::int64_t set_back = r(2) == 0 ? 1 + r(1800) : 0;
    for (const timed &s : all) {
        const local l = local_of(s.at >= set_back_at ? s.at - set_back : s.at);
        TQs_data d{};
        d.time = tms{std::uint8_t(l.tod / 3600), std::uint8_t(l.tod / 60 % 60),
                     std::uint8_t(l.tod % 60)};
        if (s.bad_time)
            d.time.hour = 24;
        d.code = s.code;
        d.input = s.input;
        d.day = std::uint8_t((l.days - first_day) % 256);
        log.records.push_back(d);
        log.refused.push_back(s.bad_time || s.input == refused_input);
    }
    return log;
}

class runs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TZ", "Europe/Warsaw", 1);
        ::tzset();
        ASSERT_EQ(tqtest::tqdb_local("reset").status, 0);
        db = make_TQdb_cfg(tqtest::ini_path().c_str());
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(TQdb_init(db), 0);
        cfg.db_cfg = db;
        cfg.values = {"a", "b", "c", "d"};
    }
    void TearDown() override
    {
        TQdb_free();
        ::unsetenv("TZ");
        ::tzset();
    }

    // Stores log in parts of random sizes, or one record at a time, and
    // commits it; every record's outcome is the one expected.
    void import(rng &r, const log_data &log)
    {
        ASSERT_EQ(TQdb_insert_wl(log.name.c_str()), 0);
        const bool singly = r(4) == 0 && log.records.size() < 30000;
        for (std::size_t done = 0; done < log.records.size();) {
            const std::size_t n =
                singly ? 1 : std::min<std::size_t>(1 + r(2500), log.records.size() - done);
            std::vector<unsigned char> failed(n, 2);
            if (singly)
                failed[0] = TQdb_insert_TQs_data(7, log.name.c_str(), &log.records[done]) != 0;
            else
                TQdb_insert_TQs_batch(7, log.name.c_str(), &log.records[done], n, failed.data());
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(failed[i] != 0, bool(log.refused[done + i]))
                    << log.name << " record " << done + i;
            done += n;
        }
        ASSERT_EQ(TQdb_reset_connection(db), 0);
    }

    // The samples of the interval read and classified one by one.
    counts by_samples(const char *date, const char *from, const char *to, int code)
    {
        counts c{};
        EXPECT_EQ(TQdb_get_input(date, from, to, code), 0);
        MYSQL_RES *res = TQdb_store_result();
        TQs_analis_reset();
        TQs_data s{};
        s.code = std::uint32_t(code);
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
            s.input = std::uint32_t(std::atoi(row[0]));
            atotms2(row[1], &s.time);
            s.instant = std::atoll(row[2]);
            ++c[std::size_t(TQs_data_analis(&s))];
        }
        mysql_free_result(res);
        return c;
    }

    counts by_runs(const char *date, const char *from, const char *to, int code)
    {
        counts c{};
        EXPECT_EQ(gen_workstation_score(date, from, to, code, c.data()), 0);
        return c;
    }

    // Both ways agree on every workstation of codes over days [first, last]
    // for the shifts, whole days, nights and random intervals; the runs
    // hold as many samples as the samples table.
    void compare(rng &r, int first, int last, const std::vector<std::uint32_t> &codes)
    {
        EXPECT_EQ(admin_sql("SELECT SUM(sample_count) FROM sample_runs"),
                  admin_sql("SELECT COUNT(*) FROM samples"));
        EXPECT_EQ(admin_sql("SELECT SUM(1 + rest_0 + rest_1 + rest_2 + rest_3) FROM sample_hours"),
                  admin_sql("SELECT COUNT(*) FROM samples"));
        auto text = [](int s) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
            return std::string(buf);
        };
        long total = 0;
        for (int day = first; day <= last; ++day) {
            std::time_t t = std::time_t(day) * 86400 + 43200;
            std::tm tm{};
            gmtime_r(&t, &tm);
            char date[16];
            std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
            std::vector<std::pair<int, int>> intervals = {{0, 86400},
                                                          {6 * 3600, 14 * 3600},
                                                          {14 * 3600, 22 * 3600},
                                                          {22 * 3600, 6 * 3600},
                                                          {7200, 7200}};
            for (int k = 0; k < 6; ++k)
                intervals.push_back({int(r(86400)), int(r(86401))});
            for (std::uint32_t code : codes)
                for (const auto &[from, to] : intervals) {
                    const std::string f = text(from), e = text(to);
                    const counts want = by_samples(date, f.c_str(), e.c_str(), int(code));
                    EXPECT_EQ(by_runs(date, f.c_str(), e.c_str(), int(code)), want)
                        << date << " " << f << "-" << e << " workstation " << code;
                    for (std::uint32_t n : want)
                        total += n;
                }
        }
        EXPECT_GT(total, 0);
    }

    TQdb_cfg *db = nullptr;
};

TEST_F(runs, CountsFromRunsAreThoseOfTheSamples)
{
    ASSERT_EQ(
        admin_sql("CREATE TRIGGER refuse_some BEFORE INSERT ON samples FOR EACH ROW"
                  " IF NEW.input = " +
                      std::to_string(refused_input) + " THEN SIGNAL SQLSTATE '45000'; END IF//",
                  tqtest::db_dir(), "//"),
        "");
    rng r{0x9E3779B97F4A7C15ULL};
    const std::vector<std::uint32_t> codes = {1, 2, 3, 4, 5};
    // Worklogs around the autumn change night and a few days after it.
    const std::int64_t base = tqtest::local_time(2026, 10, 23, 20, 0, 0);
    std::vector<log_data> logs;
    for (int k = 0; k < 8; ++k) {
        std::vector<std::uint32_t> mine;
        for (std::uint32_t c : codes)
            if (r(2) == 0)
                mine.push_back(c);
        if (mine.empty())
            mine.push_back(codes[k % codes.size()]);
        const std::int64_t start = base + std::int64_t(r(5 * 86400));
        logs.push_back(make_log(r, start, 3600 + r(86400 + 43200), mine));
    }
    logs.push_back(make_log(r, tqtest::local_time(2026, 10, 25, 0, 30, 0), 4 * 3600, {2, 3}));
    std::vector<std::size_t> order(logs.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (std::size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[r(std::uint32_t(i))]);
    // Two names the same second would be one worklog.
    std::sort(logs.begin(), logs.end(),
              [](const log_data &a, const log_data &b) { return a.name < b.name; });
    logs.erase(std::unique(logs.begin(), logs.end(),
                           [](const log_data &a, const log_data &b) { return a.name == b.name; }),
               logs.end());
    for (std::size_t i : order)
        if (i < logs.size())
            import(r, logs[i]);
    const int first = local_of(base).days, last = first + 8;
    compare(r, first, last, codes);

    // One deleted takes its runs along; imported again late, it adds them.
    ASSERT_EQ(TQdb_delete_alldata(logs[1].name.c_str()), 0);
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM sample_runs WHERE worklog = '" + logs[1].name + "'"),
              "0\n");
    compare(r, first, last, codes);
    import(r, logs[1]);
    compare(r, first, last, codes);

    // Runs built anew by the upgrade from the samples, restartably.
    ASSERT_EQ(admin_sql("DROP TRIGGER refuse_some"), "");
    ASSERT_EQ(
        admin_sql("DROP TABLE sample_runs, sample_hours; UPDATE schema_version SET version = 2"),
        "");
    TQdb_free();
    ASSERT_EQ(TQdb_init(db), TQdb_init_schema);
    ASSERT_EQ(TQdb_upgrade(), 0);
    EXPECT_EQ(TQdb_schema_version(), TQdb_schema_current);
    const std::string built = admin_sql(
        "SELECT worklog, workstation, sample_date, seq, start_time, utc_offset,"
        " spacing, sample_count, input FROM sample_runs ORDER BY id");
    compare(r, first, last, codes);
    TQdb_free();
    ASSERT_EQ(admin_sql("UPDATE schema_version SET version = 2"), "");
    ASSERT_EQ(TQdb_init(db), TQdb_init_schema);
    ASSERT_EQ(TQdb_upgrade(), 0);
    EXPECT_EQ(admin_sql("SELECT worklog, workstation, sample_date, seq, start_time, utc_offset,"
                        " spacing, sample_count, input FROM sample_runs ORDER BY id"),
              built);
}

// The day, month and range reports, each counting many dates from one
// reading of the plans, the hours and the runs, against the samples read
// and classified one interval at a time as the work query plans them:
// random plans with night shifts across midnight, the change night and a
// month's end, two lines of one worker on a date, workers without lines, a
// line of a worker who does not exist and one workstation shared by two
// workers; shifts on whole hours and shifts that cut hours, and the hours
// made again by the upgrade.
TEST_F(runs, ReportsOverManyDatesAreTheSumOfTheirIntervals)
{
    ASSERT_EQ(
        admin_sql("CREATE TRIGGER refuse_some BEFORE INSERT ON samples FOR EACH ROW"
                  " IF NEW.input = " +
                      std::to_string(refused_input) + " THEN SIGNAL SQLSTATE '45000'; END IF//",
                  tqtest::db_dir(), "//"),
        "");
    rng r{0x2545F4914F6CDD1DULL};
    const std::vector<std::uint32_t> codes = {1, 2, 3};
    const std::int64_t base = tqtest::local_time(2026, 10, 24, 18, 0, 0);
    std::vector<log_data> logs;
    for (int k = 0; k < 5; ++k)
        logs.push_back(
            make_log(r, base + std::int64_t(k) * 2 * 86400 + r(3600), 2 * 86400 + 7200, codes));
    for (std::size_t i = logs.size(); i-- > 0;)  // out of order
        import(r, logs[i]);

    const std::vector<std::pair<std::string, std::string>> workers = {
        {"Jan", "Kowalski"}, {"Anna", "Nowak"}, {"Ewa", "Bezplanu"}, {"Piotr", "Nocny"}};
    for (const auto &[f, s2] : workers)
        ASSERT_EQ(TQdb_insert_worker(f.c_str(), s2.c_str()), 0);
    const int first_day = local_of(base).days, last_day = first_day + 11;
    auto date_of_day = [](int day) {
        std::time_t t = std::time_t(day) * 86400 + 43200;
        std::tm tm{};
        gmtime_r(&t, &tm);
        char date[16];
        std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
        return std::string(date);
    };
    for (int day = first_day; day <= last_day; ++day) {
        const std::string date = date_of_day(day);
        for (std::size_t w = 0; w < workers.size(); ++w) {
            if (w == 2)
                continue;
            const unsigned lines = w == 3 ? 1 : r(3);
            for (unsigned n = 0; n < lines; ++n)
                ASSERT_EQ(TQdb_insert_shift(date.c_str(), workers[w].first.c_str(),
                                            workers[w].second.c_str(), codes[r(3)],
                                            w == 3 ? 3 : 1 + r(3)),
                          0);
        }
        ASSERT_EQ(TQdb_insert_shift(date.c_str(), "Nikt", "Taki", 1, 1), 0);
    }
    // A line without samples 22 days before the others: the reports read
    // the runs in parts of at most 31 days from the first date with a line,
    // so a part ends between the 8th and the 9th day of the data, with a
    // night shift across it.
    ASSERT_EQ(TQdb_insert_shift(date_of_day(first_day - 22).c_str(), "Jan", "Kowalski", 2, 3), 0);

    // Shifts on whole hours are counted from the hours alone; other bounds
    // take the runs of the hours they cut.
    static const char *const tables[][3][2] = {
        {{"6:00:00", "14:00:00"}, {"14:00:00", "22:00:00"}, {"22:00:00", "6:00:00"}},
        {{"5:45:30", "14:00:00"}, {"14:00:00", "21:59:59"}, {"21:59:59", "5:45:30"}},
        {{"6:10:00", "6:50:00"}, {"13:00:01", "24:00:00"}, {"23:30:00", "0:15:00"}},
    };
    auto check = [&](const char *const(&shifts)[3][2]) {
        cfg.first_start = shifts[0][0];
        cfg.first_end = shifts[0][1];
        cfg.second_start = shifts[1][0];
        cfg.second_end = shifts[1][1];
        cfg.third_start = shifts[2][0];
        cfg.third_end = shifts[2][1];
        SCOPED_TRACE(std::string("shifts from ") + shifts[0][0]);
        // One worker's counts of a date, interval by interval from the samples.
        auto by_day = [&](const std::string &f, const std::string &s2, const std::string &date) {
            counts c{};
            EXPECT_EQ(TQdb_get_work(f.c_str(), s2.c_str(), date.c_str()), 0);
            MYSQL_RES *res = TQdb_store_result();
            std::vector<std::pair<int, int>> lines;
            while (MYSQL_ROW row = mysql_fetch_row(res))
                lines.push_back({std::atoi(row[0]), std::atoi(row[1])});
            mysql_free_result(res);
            for (const auto &[code, shift] : lines) {
                const counts one =
                    by_samples(date.c_str(), shifts[shift - 1][0], shifts[shift - 1][1], code);
                for (std::size_t k = 0; k < c.size(); ++k)
                    c[k] += one[k];
            }
            return c;
        };
        std::vector<std::vector<counts>> want(workers.size());  // [worker][day - first_day]
        long total = 0;
        for (std::size_t w = 0; w < workers.size(); ++w)
            for (int day = first_day; day <= last_day; ++day) {
                want[w].push_back(by_day(workers[w].first, workers[w].second, date_of_day(day)));
                for (std::uint32_t n : want[w].back())
                    total += n;
            }
        ASSERT_GT(total, 0);
        auto sum = [&](std::size_t w, int from, int to) {
            counts c{};
            for (int day = std::max(from, first_day); day <= std::min(to, last_day); ++day)
                for (std::size_t k = 0; k < c.size(); ++k)
                    c[k] += want[w][std::size_t(day - first_day)][k];
            return c;
        };
        auto expect_rows = [&](const raport_table &t, int from, int to, const std::string &what) {
            ASSERT_TRUE(t.complete) << what;
            ASSERT_EQ(t.rows.size(), workers.size()) << what;
            for (std::size_t w = 0; w < workers.size(); ++w) {
                EXPECT_EQ(t.rows[w].label, workers[w].first + " " + workers[w].second) << what;
                const counts c = sum(w, from, to);
                EXPECT_EQ(t.rows[w].counts, std::vector<std::uint32_t>(c.begin(), c.end()))
                    << what << " worker " << w;
            }
        };

        raport_table t;
        for (int day = first_day; day <= last_day; ++day) {
            EXPECT_EQ(collect_day_raport(date_of_day(day).c_str(), t), 0);
            expect_rows(t, day, day, "day " + date_of_day(day));
        }
        // October's days of the data end on the 31st, November's begin on the 1st.
        const int nov_first = first_day + (31 - 24 + 1);
        ASSERT_EQ(date_of_day(nov_first), "2026-11-01");
        EXPECT_EQ(collect_month_raport(2026, 10, t), 0);
        expect_rows(t, first_day - 30, nov_first - 1, "October");
        EXPECT_EQ(collect_month_raport(2026, 11, t), 0);
        expect_rows(t, nov_first, last_day + 30, "November");

        struct span_case {
            int from, to;  // days
        } const spans[] = {
            {first_day + 3, first_day + 3},      // one day
            {nov_first - 2, nov_first + 1},      // across the month's end
            {first_day + 1, first_day + 1 + 1},  // the change night (25 October) and the day after
            {first_day - 40, last_day + 40},     // more than the data, beyond one part of 31 days
        };
        for (const span_case &c : spans) {
            const std::string from = date_of_day(c.from), to = date_of_day(c.to);
            EXPECT_EQ(collect_range_raport(from.c_str(), to.c_str(), t), 0) << from << " " << to;
            expect_rows(t, c.from, c.to, "range " + from + " " + to);
            EXPECT_EQ(t.date, from + " - " + to);
        }
        // No span: refused, nothing collected.
        const std::pair<const char *, const char *> refused[] = {
            {"2026-11-02", "2026-10-30"}, {"2026-02-30", "2026-03-01"}, {"2026-10-30", "jutro"}};
        for (const auto &[from, to] : refused) {
            EXPECT_EQ(collect_range_raport(from, to, t), raport_refused) << from << " " << to;
            EXPECT_TRUE(t.rows.empty());
            EXPECT_FALSE(t.complete);
        }
    };
    for (const auto &table : tables)
        check(table);
    EXPECT_EQ(admin_sql("SELECT SUM(1 + rest_0 + rest_1 + rest_2 + rest_3) FROM sample_hours"),
              admin_sql("SELECT COUNT(*) FROM samples"));

    // The hours made again by the upgrade from the runs, restartably.
    ASSERT_EQ(admin_sql("DELETE FROM sample_hours; UPDATE schema_version SET version = 4"), "");
    TQdb_free();
    ASSERT_EQ(TQdb_init(db), TQdb_init_schema);
    ASSERT_EQ(TQdb_upgrade(), 0);
    const std::string built = admin_sql("SELECT * FROM sample_hours");
    TQdb_free();
    ASSERT_EQ(admin_sql("UPDATE schema_version SET version = 4"), "");
    ASSERT_EQ(TQdb_init(db), TQdb_init_schema);
    ASSERT_EQ(TQdb_upgrade(), 0);
    EXPECT_EQ(admin_sql("SELECT * FROM sample_hours"), built);
    for (const auto &table : tables)
        check(table);
}

// A database of version 3 (samples with a foreign key, unpartitioned) is
// partitioned by month by the upgrade, restartably; old months dropped
// whole leave the runs, so the month reports of those months stay what
// they were, a worklog of them still counts as imported, and a late one of
// a dropped month is stored, not lost.
TEST_F(runs, OldMonthsDroppedReportsStayFromTheRuns)
{
    static const char *const shifts[3][2] = {
        {"6:00:00", "14:00:00"}, {"14:00:00", "22:00:00"}, {"22:00:00", "6:00:00"}};
    cfg.first_start = shifts[0][0];
    cfg.first_end = shifts[0][1];
    cfg.second_start = shifts[1][0];
    cfg.second_end = shifts[1][1];
    cfg.third_start = shifts[2][0];
    cfg.third_end = shifts[2][1];
    // A server of its own: the shared one keeps its tables whatever happens.
    tqtest::temp_dir root("tqparts");
    const std::string own = (root.path() / "db").string();
    ASSERT_EQ(tqtest::tqdb_local("start", own).status, 0);
    struct stop_server {
        std::string dir;
        ~stop_server() { tqtest::tqdb_local("stop", dir); }
    } stopper{own};
    auto admin_sql = [&](const std::string &text, const std::string & = "",
                         const std::string &delimiter = ";") {
        return tqtest::admin_sql(text, own, delimiter);
    };
    TQdb_free();
    db = make_TQdb_cfg(tqtest::ini_path(own).c_str());
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(TQdb_init(db), 0);
    cfg.db_cfg = db;
    // Samples stored as version 3 kept them: unpartitioned, with the
    // foreign key.
    ASSERT_EQ(
        admin_sql(
            "ALTER TABLE samples REMOVE PARTITIONING;"
            " ALTER TABLE samples DROP PRIMARY KEY, ADD PRIMARY KEY (id),"
            " ADD CONSTRAINT sample_worklog FOREIGN KEY (worklog) REFERENCES worklogs (name)"),
        "");
    ASSERT_EQ(
        admin_sql("CREATE TRIGGER refuse_some BEFORE INSERT ON samples FOR EACH ROW"
                  " IF NEW.input = " +
                      std::to_string(refused_input) + " THEN SIGNAL SQLSTATE '45000'; END IF//",
                  "", "//"),
        "");
    // Worklogs across the end of May, and in September.
    rng r{0x51ED270B27D5B1A3ULL};
    const std::vector<std::uint32_t> codes = {1, 2};
    const std::vector<log_data> logs = {
        make_log(r, tqtest::local_time(2026, 5, 30, 20, 0, 0), 2 * 86400, codes),
        make_log(r, tqtest::local_time(2026, 9, 10, 5, 0, 0), 86400, codes)};
    for (const log_data &log : logs)
        import(r, log);
    ASSERT_EQ(TQdb_insert_worker("Jan", "Kowalski"), 0);
    for (const char *date : {"2026-05-30", "2026-05-31", "2026-06-01", "2026-09-10"})
        for (unsigned shift = 1; shift <= 3; ++shift)
            ASSERT_EQ(TQdb_insert_shift(date, "Jan", "Kowalski", 1 + shift % 2, shift), 0);
    TQdb_free();
    ASSERT_EQ(admin_sql("UPDATE schema_version SET version = 3"), "");
    ASSERT_EQ(TQdb_init(db), TQdb_init_schema);

    ASSERT_EQ(TQdb_upgrade(), 0);
    EXPECT_EQ(TQdb_schema_version(), TQdb_schema_current);
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM information_schema.referential_constraints"
                        " WHERE constraint_schema = DATABASE() AND table_name = 'samples'"),
              "0\n");
    EXPECT_EQ(admin_sql("SELECT partition_name FROM information_schema.partitions WHERE "
                        "table_schema = DATABASE()"
                        " AND table_name = 'samples' AND partition_ordinal_position <= 3"
                        " ORDER BY partition_ordinal_position"),
              "p_before\np202605\np202606\n");
    TQdb_free();
    ASSERT_EQ(TQdb_init(db), 0);
    ASSERT_EQ(TQdb_upgrade(), 0);

    auto months = [&] {
        std::vector<raport_table> out;
        for (int m : {5, 6, 9}) {
            raport_table t;
            EXPECT_EQ(collect_month_raport(2026, m, t), 0);
            out.push_back(t);
        }
        return out;
    };
    const std::vector<raport_table> before = months();
    std::uint32_t total = 0;
    for (const raport_table &t : before)
        for (std::uint32_t n : t.rows.at(0).counts)
            total += n;
    ASSERT_GT(total, 0u);
    const std::string runs_before = admin_sql("SELECT * FROM sample_runs ORDER BY id");
    const std::string september =
        admin_sql("SELECT COUNT(*) FROM samples WHERE sample_date >= '2026-09-01'");

    // Keep September and every month after it.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const int keep = (tm.tm_year + 1900) * 12 + tm.tm_mon - (2026 * 12 + 8);
    ASSERT_GE(keep, 1);
    int dropped = -1;
    ASSERT_EQ(TQdb_drop_sample_months(keep, &dropped), 0);
    EXPECT_EQ(dropped, 5);  // p_before and May to August
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM samples WHERE sample_date < '2026-09-01'"), "0\n");
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM samples WHERE sample_date >= '2026-09-01'"),
              september);
    EXPECT_EQ(admin_sql("SELECT * FROM sample_runs ORDER BY id"), runs_before);
    const std::vector<raport_table> after = months();
    for (std::size_t i = 0; i < before.size(); ++i) {
        ASSERT_EQ(after[i].rows.size(), 1u);
        EXPECT_EQ(after[i].rows[0].counts, before[i].rows[0].counts) << "month " << i;
    }
    TQdb_wl_state state = TQdb_wl_absent;
    ASSERT_EQ(TQdb_get_wl_state(logs[0].name.c_str(), &state), 0);
    EXPECT_EQ(state, TQdb_wl_stored);
    EXPECT_NE(TQdb_reopen_wl(logs[0].name.c_str()), 0);

    // Again: nothing more to drop. A late worklog of June is kept in the
    // oldest month left; one beyond the months made lands in p_later.
    ASSERT_EQ(TQdb_drop_sample_months(keep, &dropped), 0);
    EXPECT_EQ(dropped, 0);
    const log_data late = make_log(r, tqtest::local_time(2026, 6, 20, 8, 0, 0), 3600, {1});
    const log_data future =
        make_log(r, tqtest::local_time(tm.tm_year + 1900 + 1, 6, 1, 8, 0, 0), 600, {2});
    import(r, late);
    import(r, future);
    EXPECT_EQ(admin_sql("SELECT SUM(sample_count) FROM sample_runs WHERE worklog IN ('" +
                        late.name + "', '" + future.name + "')"),
              admin_sql("SELECT COUNT(*) FROM samples WHERE worklog IN ('" + late.name + "', '" +
                        future.name + "')"));
    EXPECT_NE(admin_sql("SELECT COUNT(*) FROM samples WHERE worklog = '" + future.name + "'"),
              "0\n");
    ASSERT_EQ(TQdb_drop_sample_months(keep, &dropped), 0);
    EXPECT_NE(admin_sql("SELECT COUNT(*) FROM samples WHERE worklog = '" + future.name + "'"),
              "0\n");

    // Samples of a worklog that is not registered are refused, as the
    // foreign key refused them.
    const TQs_data one = tqtest::sample(8, 0, 0, 1, 3);
    EXPECT_NE(TQdb_insert_TQs_data(7, "1790000000", &one), 0);
    ASSERT_EQ(TQdb_delete_alldata(late.name.c_str()), 0);
    EXPECT_NE(TQdb_insert_TQs_data(7, late.name.c_str(), &one), 0);
    EXPECT_EQ(TQdb_reset_connection(db), 0);
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM samples WHERE worklog IN ('1790000000', '" +
                        late.name + "')"),
              "0\n");
}

// Runs the server will not take undo the worklog: the batch that wrote them
// and every later sample fail, and so does the commit; nothing of the
// worklog is left, and it can be imported again.
TEST_F(runs, RunsThatCannotBeWrittenLoseTheWorklog)
{
    ASSERT_EQ(admin_sql("CREATE TRIGGER refuse_runs BEFORE INSERT ON sample_runs FOR EACH ROW"
                        " SIGNAL SQLSTATE '45000'//",
                        tqtest::db_dir(), "//"),
              "");
    const std::string name = tqtest::worklog_name(tqtest::local_time(2026, 5, 4, 6, 0, 0));
    std::vector<TQs_data> samples;
    for (int k = 0; k < 20; ++k)
        samples.push_back(tqtest::sample(6, 0, k, 1, k < 10 ? 3u : 1u));
    struct step {
        const char *what;
        bool closes_runs;  // the batch ends runs, which it writes
    } const steps[] = {{"runs written with the batch", true},
                       {"runs written at the commit", false}};
    for (const step &st : steps) {
        ASSERT_EQ(TQdb_insert_wl(name.c_str()), 0) << st.what;
        std::vector<unsigned char> failed(samples.size(), 2);
        const std::size_t n = st.closes_runs ? samples.size() : 5;
        const int rc = TQdb_insert_TQs_batch(7, name.c_str(), samples.data(), n, failed.data());
        EXPECT_EQ(rc != 0, st.closes_runs) << st.what;
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(failed[i], st.closes_runs ? 1 : 0) << st.what;
        if (st.closes_runs) {
            EXPECT_NE(TQdb_insert_TQs_data(7, name.c_str(), &samples[0]), 0) << st.what;
        }
        EXPECT_NE(TQdb_reset_connection(db), 0) << st.what;
        EXPECT_EQ(
            admin_sql("SELECT (SELECT COUNT(*) FROM worklogs) + (SELECT COUNT(*) FROM samples)"),
            "0\n")
            << st.what;
    }
    ASSERT_EQ(admin_sql("DROP TRIGGER refuse_runs"), "");
    ASSERT_EQ(TQdb_insert_wl(name.c_str()), 0);
    std::vector<unsigned char> failed(samples.size(), 2);
    EXPECT_EQ(TQdb_insert_TQs_batch(7, name.c_str(), samples.data(), samples.size(), failed.data()),
              0);
    EXPECT_EQ(TQdb_reset_connection(db), 0);
    EXPECT_EQ(admin_sql("SELECT input, sample_count, spacing, seq FROM sample_runs ORDER BY seq"),
              "3\t10\t1\t0\n1\t10\t1\t10\n");
}

}  // namespace
