/*
 * Builds the data and expected results for tqraport tests. Helpers turn worklog records into
 * samples dated as the import stores them, classify those samples into the four counts a report
 * must show, and make pseudo-random records for workstations. The fixture's methods give each test
 * a working directory holding both ini files and a reset database, then run tqraport, tqmanager
 * and tqwl2db there with TZ=UTC. import returns the stored samples that expected then counts, so
 * one set of data serves both the programs and the expected counts.
 */
#include "report_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "database.h"
#include "records.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace tqtest::report {

// The third shift starts after it ends (22:00 to 6:00), which expected treats as running past
// midnight into the next date.
const shift_bounds default_shifts[3] = {
    {6 * 3600, 14 * 3600}, {14 * 3600, 22 * 3600}, {22 * 3600, 6 * 3600}};

sys_days date_of(int y, unsigned m, unsigned d)
{
    return sys_days(year(y) / month(m) / d);
}

int tod(int h, int m, int s)
{
    return h * 3600 + m * 60 + s;
}

counts &operator+=(counts &a, const counts &b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}

counts expected(const std::vector<stored> &samples, sys_days date, int from, int to,
                std::uint32_t code)
{
    // Whole seconds since the epoch, so that a gap over midnight is the real one.
    std::vector<std::pair<long, std::uint32_t>> picked;
    // Collects one date's samples of code in [lo, hi), sorted by time; the stable sort keeps
    // record order for samples of the same second.
    auto take = [&](sys_days d, int lo, int hi) {
        std::vector<std::pair<long, std::uint32_t>> part;
        for (const auto &s : samples)
            if (s.code == code && s.date == d && s.second >= lo && s.second < hi)
                part.push_back({d.time_since_epoch().count() * 86400L + s.second, s.input});
        std::stable_sort(part.begin(), part.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        picked.insert(picked.end(), part.begin(), part.end());
    };
    if (from <= to) {
        take(date, from, to);
    } else {
        // For 22:00 to 6:00: seconds 79200 to 86400 of date, then 0 to 21600 of the next date.
        take(date, from, 86400);
        take(date + days(1), 0, to);
    }

    // The classification rule: 1 machine off (bit 0 clear), 2 idle (bit 1
    // clear), 0 work continuing (the previous sample had bit 1 set and came at
    // most 5 s earlier), 3 start of work otherwise.
    counts c{};
    bool have_previous = false, previous_working = false;
    long previous_time = 0;
    for (const auto &[when, input] : picked) {
        bool working = (input & 2u) != 0;
        int k;
        if ((input & 1u) == 0)
            k = 1;
        else if (!working)
            k = 2;
        else if (have_previous && previous_working && when - previous_time <= 5)
            k = 0;
        else
            k = 3;
        ++c[k];
        // Off and idle samples also become the previous one, so any of them ends a continuing run.
        have_previous = true;
        previous_working = working;
        previous_time = when;
    }
    return c;
}

std::vector<record> window(std::uint32_t code, int from, int to, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<record> out;
    // Steps of 1 to 7 s put some spacings over the 5 s limit.
    for (int t = from; t < to; t += 1 + static_cast<int>(gen() % 7)) {
        unsigned r = gen() % 8;
        // r is 0 to 7: values 0, 1 and 2 stay as they are, and 3 to 7 give 3, so input 3 comes up
        // 5 times in 8.
        std::uint32_t input = r < 3 ? r : 3;
        out.push_back({t / 3600, t / 60 % 60, t % 60, code, input});
    }
    return out;
}

std::vector<record> merge(std::vector<std::vector<record>> parts)
{
    std::vector<record> all;
    for (auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    // Orders by time of day only, so parts must lie within one day; equal times keep the order of
    // parts.
    std::stable_sort(all.begin(), all.end(), [](const record &a, const record &b) {
        return tod(a.hour, a.minute, a.second) < tod(b.hour, b.minute, b.second);
    });
    return all;
}

void report_fixture::SetUp()
{
    db_dir = tqtest::db_dir();
    fs::create_directory(workdir);
    // The programs run with workdir as their directory, so both ini files are copied there.
    fs::copy_file(tqtest::source_path("report/tqraport.ini"), workdir + "/tqraport.ini");
    fs::copy_file(tqtest::ini_path(db_dir), workdir + "/tqdb.ini");
    // An ASSERT failure here ends SetUp early and the test does not run.
    auto r = tqtest::tqdb_local("reset", db_dir);
    ASSERT_EQ(r.status, 0) << r.err;
}

tqtest::run_result report_fixture::raport(const std::vector<std::string> &args)
{
    return raport_in(workdir, args);
}

tqtest::run_result report_fixture::raport_in(const std::string &cwd,
                                             const std::vector<std::string> &args)
{
    std::vector<std::string> argv{tqtest::program_path("tqraport")};
    argv.insert(argv.end(), args.begin(), args.end());
    return tqtest::run(argv, {.cwd = cwd, .env = {utc}});
}

std::string report_fixture::db_client(const std::string &sql)
{
    return tqtest::admin_sql(sql, db_dir);
}

void report_fixture::add_worker(const std::string &first, const std::string &second)
{
    auto r = tqtest::run({tqtest::program_path("tqmanager"), "insert_worker"},
                         {.cwd = workdir, .input = first + " " + second + "\n", .env = {utc}});
    ASSERT_EQ(r.status, 0) << r.err;
}

void report_fixture::add_plan(const std::string &date, const std::vector<plan_line> &lines)
{
    std::string input;
    // Each plan line goes to tqmanager's stdin as "first second workstation shift".
    for (const auto &l : lines)
        input += l.first + " " + l.second + " " + std::to_string(l.workstation) + " " +
                 std::to_string(l.shift) + "\n";
    auto r = tqtest::run({tqtest::program_path("tqmanager"), "insert_shift", date},
                         {.cwd = workdir, .input = input, .env = {utc}});
    ASSERT_EQ(r.status, 0) << r.err;
}

namespace {

std::string worklog_bytes(const worklog &log)
{
    std::vector<tq::TQs_data> samples;
    for (const auto &r : log.records)
        samples.push_back(tqtest::sample(r.hour, r.minute, r.second, r.code, r.input));
    return tqtest::worklog_bytes(samples);
}

}  // namespace

std::vector<stored> stored_samples(const worklog &log)
{
    std::vector<stored> out;
    // floor of a sys_seconds gives the UTC date of the name's time.
    sys_days date = floor<days>(log.name_time);
    int previous = -1;
    for (const auto &r : log.records) {
        int t = tod(r.hour, r.minute, r.second);
        // Any step back in time of day, even by one second, moves to the next date: 23:59:59 then
        // 0:00:02 gives the later date.
        if (previous >= 0 && t < previous)
            date += days(1);
        previous = t;
        out.push_back({date, t, r.code, r.input});
    }
    return out;
}

std::vector<stored> report_fixture::import(const std::vector<worklog> &logs)
{
    std::vector<stored> out;
    for (const auto &log : logs) {
        std::vector<stored> one = stored_samples(log);
        out.insert(out.end(), one.begin(), one.end());
    }

    std::string trans = root + "/trans";
    fs::create_directories(trans + "/worklogs");
    std::string list;
    for (const auto &log : logs) {
        std::string name = tqtest::worklog_name(log.name_time.time_since_epoch().count());
        tqtest::put_worklog_copy(trans, name, worklog_bytes(log));
        list += name + "\n";
    }
    tqtest::write_file(trans + "/wl.set", list);
    tqtest::write_file(workdir + "/tqwl2db.ini", "[main]\ntrans_dir = " + trans + "\n");
    // EXPECT rather than ASSERT below, so the transfer directory is still removed and the samples
    // returned after a failed run.
    auto r = tqtest::run({tqtest::program_path("tqwl2db"), "0", "1", trans},
                         {.cwd = workdir, .env = {utc}});
    EXPECT_EQ(r.status, 0) << r.err;
    fs::remove_all(trans);
    return out;
}

}  // namespace tqtest::report
