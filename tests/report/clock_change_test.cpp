// Samples dated and counted right when the station's clock changes its
// offset or is set: worklogs written as a runner writes them in
// Europe/Warsaw, imported, checked sample by sample against the instant each
// was written at, and counted by the reports against counts made from the
// records alone. Then the same data in a database of version 1, upgraded.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database.h"
#include "records.h"
#include "report_fixture.h"
#include "transfer_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using tqtest::report::counts;
using tqtest::report::operator+=;

namespace {

const std::pair<std::string, std::string> warsaw{"TZ", "Europe/Warsaw"};

// One sample as the station's clock read when it was taken: that reading as
// an instant, which is what the import must give it back.
struct reading {
    std::int64_t at;
    std::uint32_t code, input;
};

struct log_spec {
    std::int64_t name;  // the worklog's start
    std::vector<reading> readings;
    bool counts;  // the runner writes the day count
};

struct local_time {
    sys_days date;
    int tod;
};

local_time local_of(std::int64_t at)
{
    std::time_t t = static_cast<std::time_t>(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {sys_days(year(tm.tm_year + 1900) / month(unsigned(tm.tm_mon + 1)) /
                     day(unsigned(tm.tm_mday))),
            tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec};
}

// An instant of Warsaw's clock; dst 1 or 0 picks the pass of an hour the
// clock goes back.
std::int64_t at(int y, int mo, int d, int h, int mi, int s, int dst = -1)
{
    return tqtest::local_time(y, mo, d, h, mi, s, dst);
}

std::string date_text(sys_days d)
{
    year_month_day ymd(d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return buf;
}

// Workstations 1 and 2 every step seconds of the real time from from to to,
// the clock off by shift(t) seconds; mostly working, with short pauses.
std::vector<reading> readings(std::int64_t from, std::int64_t to, int step,
                              std::int64_t (*shift)(std::int64_t) = nullptr)
{
    std::vector<reading> out;
    unsigned k = 0;
    for (std::int64_t t = from; t < to; t += step, ++k) {
        const std::int64_t clock = t + (shift ? shift(t) : 0);
        out.push_back({clock, 1, k % 97 < 90 ? 3u : 1u});
        out.push_back({clock, 2, k % 41 < 3 ? 0u : 3u});
    }
    return out;
}

std::vector<tq::TQs_data> records_of(const log_spec &log)
{
    const sys_days start = local_of(log.name).date;
    std::vector<tq::TQs_data> out;
    for (const reading &r : log.readings) {
        const local_time l = local_of(r.at);
        tq::TQs_data s = tqtest::sample(l.tod / 3600, l.tod / 60 % 60, l.tod % 60, r.code, r.input);
        const long days_on = (l.date - start).count();
        s.day = log.counts && days_on > 0 ? std::uint8_t(days_on % 256) : 0;
        out.push_back(s);
    }
    return out;
}

// The counts of workstation code's samples whose local date and time fall in
// [from, to) of date (to < from: on to the next day), in the order they were
// written, by the classification rule with the real time between samples.
counts counts_of(const std::vector<log_spec> &logs, sys_days date, int from, int to,
                 std::uint32_t code)
{
    std::vector<const log_spec *> ordered;
    for (const auto &l : logs)
        ordered.push_back(&l);
    std::sort(ordered.begin(), ordered.end(), [](auto *a, auto *b) { return a->name < b->name; });
    auto inside = [&](const local_time &l) {
        if (from <= to)
            return l.date == date && l.tod >= from && l.tod < to;
        return (l.date == date && l.tod >= from) || (l.date == date + days(1) && l.tod < to);
    };
    // Only readings near the date are looked at in the zone.
    const std::int64_t near =
        at(int(year_month_day(date).year()), int(unsigned(year_month_day(date).month())),
           int(unsigned(year_month_day(date).day())), 12, 0, 0);
    counts c{};
    bool have_previous = false, previous_working = false;
    std::int64_t previous = 0;
    for (int night_part = 0; night_part < 2; ++night_part) {
        for (const log_spec *log : ordered) {
            for (const reading &r : log->readings) {
                if (r.code != code || r.at < near - 2 * 86400 || r.at > near + 2 * 86400)
                    continue;
                const local_time l = local_of(r.at);
                if (!inside(l) || (from > to && (l.date != date) != (night_part == 1)) ||
                    (from <= to && night_part == 1))
                    continue;
                const bool working = (r.input & 2u) != 0;
                int k = (r.input & 1u) == 0                                         ? 1
                        : !working                                                  ? 2
                        : have_previous && previous_working && r.at - previous <= 5 ? 0
                                                                                    : 3;
                ++c[std::size_t(k)];
                have_previous = true;
                previous_working = working;
                previous = r.at;
            }
        }
    }
    return c;
}

// The numbers of the text report's row labelled label.
counts row_of(const std::string &report, const std::string &label)
{
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(label + "\t", 0) != 0)
            continue;
        counts c{};
        std::istringstream f(line.substr(label.size()));
        for (auto &v : c)
            f >> v;
        return c;
    }
    ADD_FAILURE() << "no row " << label << " in:\n" << report;
    return {};
}

// "" when the two texts are equal, else how many lines differ and the first
// such pair: a whole diff of a hundred thousand lines would take minutes.
std::string difference(const std::string &got, const std::string &want)
{
    std::istringstream g(got), w(want);
    std::string gl, wl, first;
    std::size_t line = 0, differing = 0;
    for (;;) {
        const bool more_g = bool(std::getline(g, gl)), more_w = bool(std::getline(w, wl));
        if (!more_g && !more_w)
            break;
        ++line;
        if (more_g && more_w && gl == wl)
            continue;
        if (differing++ == 0)
            first = "line " + std::to_string(line) + ": stored \"" + (more_g ? gl : "(none)") +
                    "\", written \"" + (more_w ? wl : "(none)") + "\"";
    }
    return differing == 0 ? "" : std::to_string(differing) + " lines differ; " + first;
}

class clock_change : public tqtest::report::report_fixture {
protected:
    void SetUp() override
    {
        report_fixture::SetUp();
        ::setenv("TZ", "Europe/Warsaw", 1);
        ::tzset();
    }
    void TearDown() override
    {
        ::unsetenv("TZ");
        ::tzset();
    }

    tqtest::run_result program(const std::string &name, const std::vector<std::string> &args,
                               const std::string &input = "")
    {
        std::vector<std::string> argv{tqtest::program_path(name)};
        argv.insert(argv.end(), args.begin(), args.end());
        return tqtest::run(argv, {.cwd = workdir, .input = input, .env = {warsaw}});
    }

    void import_logs(const std::vector<log_spec> &logs)
    {
        const std::string trans = root + "/trans";
        fs::create_directories(trans + "/worklogs");
        std::string list;
        for (const auto &log : logs) {
            const std::string name = tqtest::worklog_name(std::time_t(log.name));
            tqtest::put_worklog_copy(trans, name, tqtest::worklog_bytes(records_of(log)));
            list += name + "\n";
        }
        tqtest::write_file(trans + "/wl.set", list);
        tqtest::write_file(workdir + "/tqwl2db.ini", "[main]\ntrans_dir = " + trans + "\n");
        auto r = program("tqwl2db", {"0", "1", trans});
        EXPECT_EQ(r.status, 0) << r.err;
        fs::remove_all(trans);
    }

    // worklog, date, seconds of the day and instant of every stored sample,
    // in record order, one line each.
    std::string stored()
    {
        return db_client(
            "SELECT worklog, DATE_FORMAT(sample_date, '%Y-%m-%d'), TIME_TO_SEC(time_of_day),"
            " (TO_DAYS(sample_date) - 719528) * 86400 + TIME_TO_SEC(time_of_day) - utc_offset"
            " FROM samples ORDER BY worklog, id");
    }

    static std::string written(std::vector<log_spec> logs)
    {
        std::sort(logs.begin(), logs.end(), [](auto &a, auto &b) { return a.name < b.name; });
        std::string out;
        for (const auto &log : logs)
            for (const reading &r : log.readings) {
                const local_time l = local_of(r.at);
                out += tqtest::worklog_name(std::time_t(log.name)) + "\t" + date_text(l.date) +
                       "\t" + std::to_string(l.tod) + "\t" + std::to_string(r.at) + "\n";
            }
        return out;
    }
};

std::int64_t back_2s(std::int64_t t)
{
    return t >= at(2026, 11, 10, 10, 0, 0) ? -2 : 0;
}
std::int64_t back_10min(std::int64_t t)
{
    return t >= at(2026, 11, 10, 10, 0, 0) ? -600 : 0;
}
std::int64_t ahead_2s(std::int64_t t)
{
    return t >= at(2026, 11, 10, 10, 0, 0) ? 2 : 0;
}

// Each worklog dated sample by sample as the clock read it.
TEST_F(clock_change, EverySampleIsDatedAtTheInstantItWasWritten)
{
    struct dating_case {
        const char *what;
        std::vector<log_spec> logs;
    };
    const std::int64_t autumn_eve = at(2026, 10, 24, 20, 0, 0),
                       spring_eve = at(2026, 3, 28, 21, 0, 0);
    const std::int64_t friday = at(2026, 11, 13, 20, 0, 0), monday = at(2026, 11, 16, 6, 0, 0);
    const dating_case cases[] = {
        {"autumn night, with and without the day count",
         {{autumn_eve, readings(autumn_eve, at(2026, 10, 25, 8, 0, 0), 7), true},
          {autumn_eve + 1, readings(autumn_eve + 1, at(2026, 10, 25, 8, 0, 0), 11), false}}},
        {"named in the first pass of the repeated hour",
         {{at(2026, 10, 25, 2, 20, 0, 1), readings(at(2026, 10, 25, 2, 20, 0, 1), at(2026, 10, 25, 3, 40, 0), 3),
           false}}},
        {"named in the second pass of the repeated hour",
         {{at(2026, 10, 25, 2, 20, 0, 0), readings(at(2026, 10, 25, 2, 20, 0, 0), at(2026, 10, 25, 3, 40, 0), 3),
           false}}},
        {"spring night", {{spring_eve, readings(spring_eve, at(2026, 3, 29, 6, 0, 0), 5), true},
                          {spring_eve + 1, readings(spring_eve + 1, at(2026, 3, 29, 6, 0, 0), 13), false}}},
        {"clock set back 2 s", {{at(2026, 11, 10, 6, 0, 0), readings(at(2026, 11, 10, 6, 0, 0),
                                                                        at(2026, 11, 10, 14, 0, 0), 1, back_2s),
                                  false}}},
        {"clock set back 10 min", {{at(2026, 11, 10, 6, 0, 0), readings(at(2026, 11, 10, 6, 0, 0),
                                                                           at(2026, 11, 10, 14, 0, 0), 3, back_10min),
                                     true}}},
        {"clock set ahead 2 s", {{at(2026, 11, 10, 6, 0, 0), readings(at(2026, 11, 10, 6, 0, 0),
                                                                         at(2026, 11, 10, 14, 0, 0), 3, ahead_2s),
                                   false}}},
        {"over midnight", {{at(2026, 11, 12, 22, 0, 0), readings(at(2026, 11, 12, 22, 0, 0),
                                                                    at(2026, 11, 13, 2, 0, 0), 3), false},
                           {at(2026, 11, 12, 22, 0, 1), readings(at(2026, 11, 12, 22, 0, 1),
                                                                    at(2026, 11, 13, 2, 0, 0), 3), true}}},
        {"weekend gap, the count 0 on Friday and 3 on Monday",
         [&] {
             log_spec l{friday, readings(friday, friday + 7200, 3), true};
             auto mon = readings(monday, monday + 7200, 3);
             l.readings.insert(l.readings.end(), mon.begin(), mon.end());
             return std::vector<log_spec>{l};
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(tqtest::tqdb_local("reset", db_dir).status, 0);
        import_logs(c.logs);
        EXPECT_EQ(difference(stored(), written(c.logs)), "");
    }
}

// What a worklog written with a count of 0 cannot tell: a day of silence
// ending earlier in the day than it began is taken for the next day, and a
// step back of at most an hour after a silence for the same day.
TEST_F(clock_change, CountOfZeroAfterASilenceIsReadByTheTimeOfDay)
{
    const std::int64_t friday = at(2026, 11, 13, 20, 0, 0);
    log_spec l{friday, readings(friday, friday + 60, 3), false};
    for (std::int64_t t : {at(2026, 11, 16, 6, 0, 0), at(2026, 11, 17, 5, 30, 0)})
        l.readings.push_back({t, 1, 3});
    import_logs({l});
    EXPECT_EQ(
        db_client(
            "SELECT DATE_FORMAT(sample_date, '%Y-%m-%d'), time_of_day FROM samples WHERE id >="
            " (SELECT MAX(id) - 1 FROM samples) ORDER BY id"),
        "2026-11-14\t06:00:00\n2026-11-14\t05:30:00\n");
}

// A night shift planned over either change night and the days around it,
// in every report.
TEST_F(clock_change, ReportsCountEverySampleOnceInItsShift)
{
    const std::int64_t autumn_eve = at(2026, 10, 24, 12, 0, 0),
                       spring_eve = at(2026, 3, 28, 12, 0, 0);
    const std::vector<log_spec> logs = {
        {autumn_eve, readings(autumn_eve, at(2026, 10, 25, 16, 0, 0), 2), false},
        {at(2026, 10, 25, 16, 0, 0),
         readings(at(2026, 10, 25, 16, 0, 0), at(2026, 10, 26, 8, 0, 0), 2), true},
        {spring_eve, readings(spring_eve, at(2026, 3, 29, 16, 0, 0), 2), true},
    };
    import_logs(logs);
    add_worker("Jan", "Nocny");
    add_worker("Ewa", "Dzienna");
    for (const char *d : {"2026-10-24", "2026-10-25", "2026-10-26", "2026-03-28", "2026-03-29"})
        add_plan(d, {{"Jan", "Nocny", 1, 3}, {"Ewa", "Dzienna", 2, 1}});

    const int night_from = 22 * 3600, night_to = 6 * 3600, day_from = 6 * 3600, day_to = 14 * 3600;
    for (auto [y, m, d] : {std::tuple{2026, 10u, 24u},
                           {2026, 10u, 25u},
                           {2026, 10u, 26u},
                           {2026, 3u, 28u},
                           {2026, 3u, 29u}}) {
        const sys_days date = sys_days(year(y) / month(m) / day(d));
        SCOPED_TRACE(date_text(date));
        auto r = program("tqraport", {"gen_day_raport", date_text(date), "txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(row_of(r.out, "Jan Nocny"), counts_of(logs, date, night_from, night_to, 1));
        EXPECT_EQ(row_of(r.out, "Ewa Dzienna"), counts_of(logs, date, day_from, day_to, 2));
    }
    // The autumn night shift holds 9 hours of samples, the spring one 7.
    auto total = [](const counts &c) { return c[0] + c[1] + c[2] + c[3]; };
    EXPECT_EQ(total(counts_of(logs, sys_days(2026y / 10 / 24), night_from, night_to, 1)),
              9u * 1800);
    EXPECT_EQ(total(counts_of(logs, sys_days(2026y / 3 / 28), night_from, night_to, 1)), 7u * 1800);

    for (auto [mm, planned] : {std::pair{10u, std::vector<unsigned>{24, 25, 26}}, {3u, {28, 29}}}) {
        auto r = program("tqraport", {"gen_month_raport", "2026", std::to_string(mm), "txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        counts nights{}, days_worked{};
        for (unsigned d : planned) {
            const sys_days date = sys_days(year(2026) / month(mm) / day(d));
            nights += counts_of(logs, date, night_from, night_to, 1);
            days_worked += counts_of(logs, date, day_from, day_to, 2);
        }
        EXPECT_EQ(row_of(r.out, "Jan Nocny"), nights);
        EXPECT_EQ(row_of(r.out, "Ewa Dzienna"), days_worked);
    }

    // 02:00:00 to 03:00:00 of the autumn date covers both passes.
    auto r =
        program("tqraport", {"gen_short_raport", "2026-10-25", "02:00:00", "03:00:00", "1", "txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const counts both = counts_of(logs, sys_days(2026y / 10 / 25), 2 * 3600, 3 * 3600, 1);
    EXPECT_EQ(row_of(r.out, "Stanowisko nr 1"), both);
    EXPECT_EQ(total(both), 2u * 1800);
}

// A database of version 1 (no offsets, the dates the time of day gave) is
// refused, then upgraded, restartably, to what an import of today gives.
TEST_F(clock_change, DatabaseOfVersionOneIsUpgraded)
{
    // A server of its own: the shared one keeps its tables whatever happens.
    const std::string own = root + "/db";
    ASSERT_EQ(tqtest::tqdb_local("start", own).status, 0);
    struct stop_server {
        std::string dir;
        ~stop_server() { tqtest::tqdb_local("stop", dir); }
    } stopper{own};
    db_dir = own;
    fs::copy_file(tqtest::ini_path(own), workdir + "/tqdb.ini",
                  fs::copy_options::overwrite_existing);

    const std::int64_t eve = at(2026, 10, 24, 20, 0, 0);
    const std::vector<log_spec> logs = {
        {eve, readings(eve, at(2026, 10, 25, 8, 0, 0), 5), false},
        {at(2026, 10, 20, 6, 0, 0),
         readings(at(2026, 10, 20, 6, 0, 0), at(2026, 10, 21, 6, 0, 0), 5), true},
        {at(2026, 10, 22, 22, 0, 0),
         readings(at(2026, 10, 22, 22, 0, 0), at(2026, 10, 23, 4, 0, 0), 5), false},
    };
    import_logs(logs);
    add_worker("Jan", "Nocny");
    for (const char *d : {"2026-10-20", "2026-10-22", "2026-10-24", "2026-10-25"})
        add_plan(d, {{"Jan", "Nocny", 1, 3}, {"Jan", "Nocny", 2, 1}});
    auto reports = [&] {
        std::string out;
        for (const char *d :
             {"2026-10-20", "2026-10-21", "2026-10-22", "2026-10-23", "2026-10-24", "2026-10-25"})
            out += program("tqraport", {"gen_day_raport", d, "html"}).out;
        out += program("tqraport", {"gen_month_raport", "2026", "10", "txt"}).out;
        out += program("tqraport",
                       {"gen_short_raport", "2026-10-25", "02:00:00", "03:00:00", "1", "txt"})
                   .out;
        return out;
    };
    const std::string now_stored = stored(), now_reports = reports();

    // Version 1: each worklog's dates moved on whenever the time of day went
    // back, no offsets, the old index, no version table.
    std::string sql;
    for (const auto &log : logs) {
        const std::string name = tqtest::worklog_name(std::time_t(log.name));
        sys_days date = local_of(log.name).date;
        int previous = -1;
        std::vector<std::string> dates;
        for (const reading &r : log.readings) {
            const int t = local_of(r.at).tod;
            if (previous >= 0 && t < previous)
                date += days(1);
            previous = t;
            dates.push_back(date_text(date));
        }
        const std::string ids =
            db_client("SELECT id FROM samples WHERE worklog = '" + name + "' ORDER BY id");
        std::istringstream in(ids);
        std::string id;
        for (std::size_t k = 0; std::getline(in, id); ++k)
            if (k == 0 || dates[k] != dates[k - 1])
                sql += "UPDATE samples SET sample_date = '" + dates[k] + "' WHERE worklog = '" +
                       name + "' AND id >= " + id + ";";
    }
    ASSERT_EQ(db_client(sql), "");
    ASSERT_EQ(db_client("ALTER TABLE samples DROP KEY input_query, DROP COLUMN utc_offset,"
                        " ADD KEY input_query (workstation, sample_date, time_of_day, id, input);"
                        " DROP TABLE schema_version, web_sessions, web_audit, web_accounts, "
                        "sample_runs, sample_hours"),
              "");
    for (const auto &[prog, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"tqraport", {"gen_day_raport", "2026-10-24", "txt"}},
             {"tqmanager", {"get_workers"}},
             {"tqwl2db", {"0", "1", root + "/none"}}}) {
        auto r = program(prog, args);
        EXPECT_EQ(r.status, 7) << prog;
        EXPECT_EQ(r.out, "") << prog;
        EXPECT_EQ(r.err,
                  "Baza danych jest w wersji 1, a program wymaga wersji 5: uruchom \"tqmanager "
                  "upgrade_db\"\n")
            << prog;
    }

    // The upgrade fails at the third worklog's samples, and is run again.
    const std::string third = tqtest::worklog_name(std::time_t(logs[2].name));
    ASSERT_EQ(tqtest::admin_sql("CREATE TRIGGER upgrade_stops BEFORE UPDATE ON samples FOR EACH ROW"
                                " IF NEW.worklog = '" +
                                    third + "' THEN SIGNAL SQLSTATE '45000'; END IF//",
                                db_dir, "//"),
              "");
    auto r = program("tqmanager", {"upgrade_db"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Nie udało się uaktualnić bazy danych do wersji 5; uruchom ponownie\n");
    EXPECT_EQ(program("tqraport", {"gen_day_raport", "2026-10-24", "txt"}).status, 7);
    ASSERT_EQ(db_client("DROP TRIGGER upgrade_stops"), "");
    r = program("tqmanager", {"upgrade_db"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Baza danych uaktualniona z wersji 1 do wersji 5\n");
    r = program("tqmanager", {"upgrade_db"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Baza danych jest w wersji 5\n");

    EXPECT_EQ(difference(stored(), now_stored), "");
    EXPECT_EQ(reports(), now_reports);
    EXPECT_EQ(db_client("SHOW CREATE TABLE samples").find("`utc_offset` mediumint(9) NOT NULL") !=
                  std::string::npos,
              true);
    EXPECT_EQ(
        db_client("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE()"
                  " AND table_name IN ('web_accounts', 'web_sessions', 'web_audit')"),
        "3\n");
}

// A database newer than the programs is refused, the upgrade too.
TEST_F(clock_change, DatabaseOfANewerVersionIsRefused)
{
    ASSERT_EQ(db_client("UPDATE schema_version SET version = 6"), "");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"get_workers"}, {"upgrade_db"}}) {
        auto r = program("tqmanager", args);
        EXPECT_EQ(r.status, 7);
        EXPECT_EQ(r.err, "Baza danych jest w wersji 6, nowszej niż wersja 5 znana programowi\n");
    }
    ASSERT_EQ(db_client("UPDATE schema_version SET version = 5"), "");
}

}  // namespace

namespace {

// get_wls lists a month's worklogs by their local start.
TEST_F(clock_change, WorklogsOfAMonthByTheirLocalStart)
{
    const std::int64_t starts[] = {at(2026, 10, 31, 23, 30, 0), at(2026, 11, 1, 0, 30, 0),
                                   at(2026, 10, 25, 2, 30, 0, 0), at(2026, 11, 30, 23, 59, 59)};
    std::vector<log_spec> logs;
    for (std::int64_t s : starts)
        logs.push_back({s, readings(s, s + 10, 5), false});
    import_logs(logs);
    auto names = [&](std::initializer_list<std::int64_t> l) {
        std::string out;
        for (std::int64_t s : l)
            out += tqtest::worklog_name(std::time_t(s)) + "\n";
        return out + "---\n";
    };
    EXPECT_EQ(program("tqmanager", {"get_wls", "2026", "10"}).out, names({starts[2], starts[0]}));
    EXPECT_EQ(program("tqmanager", {"get_wls", "2026", "11"}).out, names({starts[1], starts[3]}));
}

}  // namespace

namespace {

// The runner stand-in started before the autumn change writes the repeated
// hour twice, as a runner does; imported, every workstation's samples follow
// each other a second apart.
TEST_F(clock_change, RunnerStandInWritesTheAutumnNight)
{
    const std::string station = root + "/station";
    auto r = tqtest::run({tqtest::program_path("tqrunner_sim"), "--station-dir", station, "--start",
                          "2026-10-25 01:30:00", "--fast", "--duration", "7200", "--error-every",
                          "0", "--output", "/dev/null"},
                         {.env = {warsaw}});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string name = tqtest::read_file(station + "/wl.set").value_or("").substr(0, 10);
    const std::string trans = root + "/trans";
    fs::create_directories(trans + "/worklogs");
    tqtest::put_worklog_copy(
        trans, name,
        tqtest::read_file(tq::station_entry(station, tq::worklog_entry(name.c_str())))
            .value_or(""));
    tqtest::write_file(trans + "/wl.set", name + "\n");
    tqtest::write_file(workdir + "/tqwl2db.ini", "[main]\ntrans_dir = " + trans + "\n");
    r = program("tqwl2db", {"0", "1", trans});
    ASSERT_EQ(r.status, 0) << r.err;
    // 01:30 CEST to 02:30 CET: the hour from 02:00 to 03:00 twice.
    EXPECT_EQ(
        db_client(
            "SELECT DATE_FORMAT(sample_date, '%Y-%m-%d'), HOUR(time_of_day), utc_offset, COUNT(*)"
            " FROM samples WHERE workstation = 1 GROUP BY 1, 2, 3 ORDER BY MIN(id)"),
        "2026-10-25\t1\t7200\t1800\n2026-10-25\t2\t7200\t3600\n2026-10-25\t2\t3600\t1800\n");
    EXPECT_EQ(
        db_client(
            "SELECT COUNT(*) FROM (SELECT (TO_DAYS(sample_date) - 719528) * 86400 +"
            " TIME_TO_SEC(time_of_day) - utc_offset - LAG((TO_DAYS(sample_date) - 719528) * 86400 +"
            " TIME_TO_SEC(time_of_day) - utc_offset) OVER (PARTITION BY workstation ORDER BY id) "
            "AS gap"
            " FROM samples) g WHERE gap <> 1"),
        "0\n");
}

}  // namespace
