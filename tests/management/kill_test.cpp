// tqwl2db and tqmanager insert_shift killed with SIGKILL after each of their
// system calls in turn (the kit's tracer, faults.h), on a server of the
// test's own. After every kill the database holds each worklog whole or not
// at all and the plan old or new, never part of one; the recovery the
// manual pages give (for the import: the same directory again with
// --resume, also when it holds broken and missing worklogs among good ones)
// then leaves exactly what one uninterrupted run leaves: nothing lost,
// nothing half-written, nothing stored twice.
//
// Every system call is a step in the plain build. Under the sanitizers each
// run takes several times as long, and half again as many calls (the
// sanitizer's own start-up): there every 7th step is taken. TQ_KILL_STRIDE=N
// takes every N-th step in either build (docs/reliability.md).
#include "own_server.h"

#include "faults.h"
#include "files.h"
#include "process.h"
#include "records.h"
#include "transfer_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

using namespace tqtest;
using tqtest::management::own_server;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr long default_stride = 7;
#else
constexpr long default_stride = 1;
#endif

long stride()
{
    const char *env = std::getenv("TQ_KILL_STRIDE");
    long n = env != nullptr ? std::atol(env) : default_stride;
    return n > 0 ? n : default_stride;
}

const std::pair<std::string, std::string> utc{"TZ", "UTC"};

// A traced run that goes on longer than this is killed: a hang is a failure
// of its own, not a reason to stop the suite.
constexpr std::chrono::seconds time_limit{60};

// The program's traced run without a kill: its status, and how many of its
// system calls returned (the execve included).
struct whole_run {
    int status = -1;
    long syscalls = 0;
};

whole_run run_whole(const std::vector<std::string> &argv, const run_options &options)
{
    run_result r;
    const std::vector<system_call> calls = list_calls(argv, options, &r);
    EXPECT_NE(calls.size(), 0u) << r.err;
    const auto returned =
        std::count_if(calls.begin(), calls.end(), [](const system_call &c) { return c.returned; });
    return {r.status, long(returned)};
}

class Killed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok());
        // Only the programs are killed, never the server: its commits need
        // not reach the disk before they return.
        ASSERT_EQ(server.sql("SET GLOBAL innodb_flush_log_at_trx_commit = 2"), "");
        fs::create_directories(work);
        write_file(work / "tqdb.ini", server.ini());
    }

    own_server server;
    temp_dir root{"tqkill"};
    fs::path work = root / "work";
};

// ---- tqwl2db ------------------------------------------------------------------

const std::string W1 = "1772409600", W2 = "1772413200", W3 = "1772416800";
// A worklog whose copy does not match its digest, and one listed without
// any copy.
const std::string B = "1772411400", M = "1772415000";

std::vector<tq::TQs_data> samples_of(std::size_t n, std::uint32_t code)
{
    std::vector<tq::TQs_data> out;
    for (std::size_t i = 0; i < n; ++i) {
        int t = int(8 * 3600 + 3 * i);
        out.push_back(sample(t / 3600 % 24, t / 60 % 60, t % 60, code, std::uint32_t(i % 4)));
    }
    return out;
}

// Worklogs whole or absent: "name count" of every registered one.
const char registered[] =
    "SELECT w.name, COUNT(s.id) FROM worklogs w LEFT JOIN samples s ON s.worklog = w.name "
    "GROUP BY w.name ORDER BY w.name";
// The worklogs whose runs or hours count other than the samples they have:
// none. One statement, so that one snapshot is read: the killed import's
// commit may still land while the checks run.
std::string unlike_samples(const std::string &table, const std::string &n)
{
    const std::string counted =
        "(SELECT worklog, SUM(" + n + ") AS n FROM " + table + " GROUP BY worklog)";
    const std::string samples = "(SELECT worklog, COUNT(*) AS n FROM samples GROUP BY worklog)";
    return "SELECT r.worklog FROM " + counted + " r LEFT JOIN " + samples +
           " s USING (worklog) WHERE s.n IS NULL OR s.n <> r.n UNION SELECT s.worklog FROM " +
           samples + " s LEFT JOIN " + counted + " r USING (worklog) WHERE r.n IS NULL";
}
const std::string runs_unlike_samples =
    unlike_samples("sample_runs", "sample_count") + " UNION " +
    unlike_samples("sample_hours", "1 + rest_0 + rest_1 + rest_2 + rest_3");
// Everything stored, ids aside.
const char stored[] =
    "SELECT worklog, production_group, sample_date, time_of_day, workstation, input "
    "FROM samples ORDER BY worklog, id";

enum class copy {
    good,
    broken,
    missing
};

struct listed {
    std::string name;
    std::size_t samples;
    copy kind;
};

struct transfer {
    const char *name;
    std::vector<listed> logs;  // in the order of the transfer list
};

void PrintTo(const transfer &t, std::ostream *os)
{
    *os << t.name;
}

// W2 goes in three batches.
const std::vector<transfer> transfers = {
    {"all_good", {{W1, 3, copy::good}, {W2, 2500, copy::good}, {W3, 2, copy::good}}},
    {"broken_and_missing_between_good_ones",
     {{W1, 3, copy::good},
      {B, 4, copy::broken},
      {W2, 2500, copy::good},
      {M, 0, copy::missing},
      {W3, 2, copy::good}}},
    {"broken_first_missing_last",
     {{B, 5, copy::broken}, {W3, 2, copy::good}, {W1, 3, copy::good}, {M, 0, copy::missing}}},
};

class KilledImport : public Killed, public ::testing::WithParamInterface<transfer> {};

// After every kill the documented recovery, "tqwl2db --resume" on the same
// directory, leaves what one uninterrupted run leaves: every good worklog
// stored once and whole, every broken or missing one registered without
// samples, whatever the transfer holds and wherever the run was killed.
TEST_P(KilledImport, ImportAfterEverySystemCall)
{
    const transfer &t = GetParam();
    const fs::path tr = root / "trans";
    std::string list;
    bool all_good = true;
    for (const listed &l : t.logs) {
        const std::string bytes =
            worklog_bytes(samples_of(l.samples, std::uint32_t(l.samples % 16 + 1)));
        if (l.kind != copy::missing)
            put_worklog_copy(tr, l.name, bytes);
        if (l.kind == copy::broken)
            write_file(tr / tq::digest_path(tq::worklog_entry(l.name)), md5_digest(bytes + "x"));
        all_good = all_good && l.kind == copy::good;
        list += l.name + "\n";
    }
    const int done = all_good ? 0 : 5;
    write_file(tr / "error.log", error_log_bytes({{1772409700, 1, 5}, {1772409800, 3, 9}}));
    write_file(tr / "wl.set", list);
    write_file(work / "tqwl2db.ini", "[main]\ntrans_dir = " + tr.string() + "\n");
    const std::vector<std::string> import = {program_path("tqwl2db"), "0", "4", tr.string()};
    std::vector<std::string> resume = import;
    resume.insert(resume.begin() + 1, "--resume");
    const fs::path out = root / "out";
    const run_options options{
        .cwd = work, .env = {utc}, .output_file = out, .time_limit = time_limit};

    const whole_run whole = run_whole(import, options);
    ASSERT_EQ(whole.status, done);
    const std::string reference = server.sql(stored);
    std::vector<listed> by_name = t.logs;
    std::sort(by_name.begin(), by_name.end(),
              [](const listed &a, const listed &b) { return a.name < b.name; });
    std::string all_registered;
    for (const listed &l : by_name)
        all_registered +=
            l.name + "\t" + std::to_string(l.kind == copy::good ? l.samples : 0) + "\n";
    ASSERT_EQ(server.sql(registered), all_registered);
    const std::string full_output = read_file(out).value_or("");
    const std::string error_section = full_output.substr(full_output.find("---\n"));
    std::printf("tqwl2db: %ld system calls\n", whole.syscalls);

    const long step = stride();
    for (long k = 1; k <= whole.syscalls; k += step) {
        SCOPED_TRACE("killed after system call " + std::to_string(k));
        ASSERT_EQ(
            server.sql("DELETE FROM samples; DELETE FROM sample_runs; DELETE FROM sample_hours;"
                       " DELETE FROM worklogs"),
            "");
        const int status = run_with_fault(import, killed_after(k), options).status;
        ASSERT_TRUE(status == 137 || status == done) << status;

        // Each worklog whole or absent, and each one stored printed.
        const std::string printed_text = read_file(out).value_or("");
        std::vector<std::string> printed;
        for (const std::string &line : lines_of(printed_text)) {
            if (line == "---")
                break;
            printed.push_back(line);
        }
        for (const std::string &row : lines_of(server.sql(registered))) {
            const std::string name = row.substr(0, row.find('\t'));
            const std::size_t count = std::stoul(row.substr(row.find('\t') + 1));
            auto l = std::find_if(t.logs.begin(), t.logs.end(),
                                  [&](const listed &x) { return x.name == name; });
            ASSERT_NE(l, t.logs.end()) << name;
            EXPECT_EQ(count, l->kind == copy::good ? l->samples : 0) << name;
            if (l->kind == copy::good) {
                EXPECT_NE(std::find(printed.begin(), printed.end(), name), printed.end())
                    << name << " stored, not printed";
            }
        }
        ASSERT_TRUE(full_output.compare(0, printed_text.size(), printed_text) == 0) << printed_text;
        EXPECT_EQ(server.sql(runs_unlike_samples), "");

        // The recovery: the same directory again, resumed. It passes over
        // the worklogs the killed run committed (each of them printed by
        // it), reports the broken and missing ones again and imports the
        // other good ones, in list order.
        run_result again = run(resume, {.cwd = work, .env = {utc}});
        EXPECT_EQ(again.status, done) << again.err;
        const std::string skip = " jest już w bazie danych";
        std::string expected_out, expected_err;
        for (const listed &l : t.logs) {
            const std::string path = tr.string() + "/" + tq::worklog_entry(l.name);
            if (l.kind == copy::broken) {
                expected_err += "Plik " + path + " jest zepsuty\n";
            } else if (l.kind == copy::missing) {
                expected_err += "Brak pliku " + path + "\n";
            } else if (again.err.find("Plik " + path + skip) != std::string::npos) {
                expected_err += "Plik " + path + skip + "\n";
                EXPECT_NE(std::find(printed.begin(), printed.end(), l.name), printed.end())
                    << l.name << " stored, not printed";
            } else {
                expected_out += l.name + "\n";
            }
        }
        EXPECT_EQ(again.out, expected_out + error_section);
        EXPECT_EQ(again.err, expected_err);
        ASSERT_EQ(server.sql(registered), all_registered);
        EXPECT_EQ(server.sql(runs_unlike_samples), "");
        // Too long to print: the counts above show where it differs.
        ASSERT_TRUE(server.sql(stored) == reference)
            << "the rows differ from an uninterrupted import's";
    }
}

INSTANTIATE_TEST_SUITE_P(Transfer, KilledImport, ::testing::ValuesIn(transfers),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- tqmanager insert_shift -----------------------------------------------------

TEST_F(Killed, PlanReplacementAfterEverySystemCall)
{
    const char plan[] =
        "SELECT plan_date, first_name, second_name, workstation, shift FROM shift_lines ORDER BY "
        "id";
    const std::string old_plan =
        "DELETE FROM shift_lines; INSERT INTO shift_lines (plan_date, first_name, second_name, "
        "workstation, shift) "
        "VALUES ('2026-03-02', 'Stary', 'Plan', 1, 1), ('2026-03-02', 'Anna', 'Nowak', 2, 2), "
        "('2026-03-03', 'Inny', 'Dzień', 3, 3)";
    write_file(root / "plan",
               "Łukasz Żółć 5 1\nAnna Nowak 2 3\nJan Kowalski 7 2\nEwa Duda 1 1\nOla Nowak 4 3\n");
    const std::vector<std::string> insert = {program_path("tqmanager"), "insert_shift",
                                             "2026-03-02"};
    const run_options options{.cwd = work,
                              .input = read_file(root / "plan").value_or(""),
                              .env = {utc},
                              .output_file = root / "out",
                              .time_limit = time_limit};

    ASSERT_EQ(server.sql(old_plan), "");
    const std::string before = server.sql(plan);
    const whole_run whole = run_whole(insert, options);
    ASSERT_EQ(whole.status, 0);
    const std::string after = server.sql(plan);
    ASSERT_EQ(after,
              "2026-03-03\tInny\tDzień\t3\t3\n2026-03-02\tŁukasz\tŻółć\t5\t1\n2026-03-"
              "02\tAnna\tNowak\t2\t3\n"
              "2026-03-02\tJan\tKowalski\t7\t2\n2026-03-02\tEwa\tDuda\t1\t1\n2026-03-"
              "02\tOla\tNowak\t4\t3\n");
    std::printf("tqmanager insert_shift: %ld system calls\n", whole.syscalls);

    const long step = stride();
    for (long k = 1; k <= whole.syscalls; k += step) {
        SCOPED_TRACE("killed after system call " + std::to_string(k));
        ASSERT_EQ(server.sql(old_plan), "");
        const int status = run_with_fault(insert, killed_after(k), options).status;
        ASSERT_TRUE(status == 137 || status == 0) << status;
        const std::string left = server.sql(plan);
        ASSERT_TRUE(left == before || left == after) << left;
        // The recovery: the same command again.
        run_result again = run(
            insert, {.cwd = work, .input = read_file(root / "plan").value_or(""), .env = {utc}});
        EXPECT_EQ(again.status, 0) << again.err;
        ASSERT_EQ(server.sql(plan), after);
    }
}

}  // namespace
