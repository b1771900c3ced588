// The kit's own promises, which every other test relies on: the one rule for
// exit statuses and signals, the time limit, and what a run is given; and
// the faults the tracer puts into a program's calls.
#include "faults.h"
#include "files.h"
#include "process.h"
#include "records.h"
#include "reports.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace tqtest;

namespace {

// Runs the script through /bin/sh -c with the given options. Each case can then be plain shell
// text, and the shell's own way of ending (an exit, or a signal it sends itself with kill $$) is
// what the status rule is checked against.
run_result sh(const std::string &script, const run_options &options = {})
{
    return run({"/bin/sh", "-c", script}, options);
}

}  // namespace

// Each script ends the shell one way, and the table pairs it with the status the rule gives. An
// exit code passes through as 0..255, and a signal N becomes 128 + N: kill -TERM gives 128 + 15 =
// 143. None of these runs may count as timed out.
TEST(KitRun, StatusIsTheExitCodeOr128PlusTheSignal)
{
    struct {
        const char *script;
        int status;
    } cases[] = {{"exit 0", 0},
                 {"exit 3", 3},
                 {"exit 255", 255},
                 {"kill -TERM $$", 128 + SIGTERM},
                 {"kill -KILL $$", 128 + SIGKILL},
                 {"kill -INT $$", 128 + SIGINT}};
    for (const auto &c : cases) {
        run_result r = sh(c.script);
        EXPECT_EQ(r.status, c.status) << c.script;
        EXPECT_FALSE(r.timed_out) << c.script;
    }
    // A path that does not exist cannot be spawned, so run returns before any status is set: the
    // status stays -1 and err holds the reason.
    run_result missing = run({"/nonexistent/program"});
    EXPECT_EQ(missing.status, -1);
    EXPECT_NE(missing.err, "");
}

TEST(KitRun, TimeLimitKillsTheProgram)
{
    auto t0 = std::chrono::steady_clock::now();
    // The 200 ms limit cuts a 30 s sleep short. The kill is SIGKILL, so the status is 128 + 9 =
    // 137. The whole run must take well under 10 s, which shows that the kill ended it and not the
    // sleep.
    run_result r = sh("sleep 30", {.time_limit = std::chrono::milliseconds(200)});
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// One run checks input, environment, working directory and both outputs together. cat copies the
// input "line", which has no line feed, so echo's text continues on the same line. TQTEST_KEPT
// shows that the test's own environment is inherited, and TQTEST_SET shows that a run setting is
// added.
TEST(KitRun, InputEnvironmentDirectoryAndOutputs)
{
    temp_dir dir;
    ::setenv("TQTEST_KEPT", "kept", 1);
    run_result r = sh("cat; echo \" $TQTEST_SET $TQTEST_KEPT $(pwd)\"; echo oops >&2",
                      {.cwd = dir.path(), .input = "line", .env = {{"TQTEST_SET", "set"}}});
    ::unsetenv("TQTEST_KEPT");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "line set kept " + dir.path().string() + "\n");
    EXPECT_EQ(r.err, "oops\n");

    // With merge_stderr the three writes arrive in one stream in the order they were written, and
    // err stays empty.
    r = sh("echo a; echo b >&2; echo c", {.merge_stderr = true});
    EXPECT_EQ(r.out, "a\nb\nc\n");
    EXPECT_EQ(r.err, "");

    // With output_file the output goes only to the file, so out stays empty.
    r = sh("echo to-file", {.output_file = dir / "out"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "out"), "to-file\n");
}

// A signal the parent ignores stays ignored across exec unless the spawn resets it. The shell must
// still die by its own kill, which gives 128 + SIGTERM. The old handler is put back before the
// check, so a failed expectation still leaves the test process as it was.
TEST(KitRun, ChildStartsWithDefaultSignals)
{
    // An ignored SIGTERM of the test is not the program's.
    auto old = std::signal(SIGTERM, SIG_IGN);
    run_result r = sh("kill -TERM $$; exit 0");
    std::signal(SIGTERM, old);
    EXPECT_EQ(r.status, 128 + SIGTERM);
}

TEST(KitChild, LinesInputSignalsAndWaiting)
{
    child_process p;
    // The shell prints ready, reads one line from the input pipe and answers it. exec sleep 30
    // then keeps the same pid alive with no further output.
    ASSERT_TRUE(p.start({"/bin/sh", "-c", "echo ready; read x; echo \"got $x\"; exec sleep 30"},
                        {.input_pipe = true}));
    std::string line;
    ASSERT_TRUE(p.read_line(line, 5000));
    EXPECT_EQ(line, "ready");
    EXPECT_TRUE(p.write_input("value\n"));
    ASSERT_TRUE(p.read_line(line, 5000));
    EXPECT_EQ(line, "got value");
    // Nothing more is printed, so a 50 ms read and a 50 ms wait both time out (false and -1) while
    // the process still runs, and cpu_ticks of that live pid can be read.
    EXPECT_FALSE(p.read_line(line, 50));
    EXPECT_EQ(p.wait(50), -1);
    EXPECT_GE(cpu_ticks(p.pid()), 0);
    // SIGTERM reaches sleep, which has replaced the shell under the same pid, so wait reports 128
    // + SIGTERM.
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(5000), 128 + SIGTERM);
    // The reader is gone: the write fails, the test lives on.
    EXPECT_FALSE(p.write_input(std::string(1 << 20, 'x')));
}

TEST(KitChild, ForkedBodyFollowsTheSameRule)
{
    // A returned 7 becomes exit code 7, and raising SIGABRT ends the forked copy with 128 +
    // SIGABRT.
    EXPECT_EQ(run_in_child([] { return 7; }), 7);
    EXPECT_EQ(run_in_child([] {
                  std::raise(SIGABRT);
                  return 0;
              }),
              128 + SIGABRT);
}

TEST(KitFiles, TemporaryDirectoryWriteReadAndSnapshot)
{
    // Declared outside the inner scope so that the path is still known after the temp_dir
    // destructor has run.
    fs::path kept;
    {
        temp_dir dir("tqkit");
        kept = dir.path();
        // rfind(prefix, 0) == 0 tests that the path starts with "/tmp/tqkit-": the default base,
        // then the given tag.
        EXPECT_EQ(kept.string().rfind("/tmp/tqkit-", 0), 0u);
        // write_file makes a and a/b first. The snapshot lists both directories, the file by its
        // content, and the link by its relative target without following it.
        write_file(dir / "a/b/c", "abc");
        fs::create_symlink("a/b/c", dir / "link");
        EXPECT_EQ(
            snapshot(dir.path()),
            (tree{{"a", "<dir>"}, {"a/b", "<dir>"}, {"a/b/c", "abc"}, {"link", "<link:a/b/c>"}}));
        EXPECT_TRUE(file_exists(dir / "link"));
        EXPECT_EQ(read_file(dir / "missing"), std::nullopt);
        // c is a regular file, so nothing can be made under it, and write_file throws instead of
        // returning.
        EXPECT_THROW(write_file(dir / "a/b/c/under-a-file", ""), std::runtime_error);
    }
    // Once the scope has ended, the destructor has removed the directory together with everything
    // in it.
    EXPECT_FALSE(file_exists(kept));
}

// The rules the fuzz targets' oracles share with the tests: only regular
// files are read, a special file is "<other>" and is never opened, a skipped
// directory's entries stay, and a file that cannot be written is an outcome.
TEST(KitFiles, SpecialFilesSkipsFailedWritesAndLines)
{
    temp_dir base;
    temp_dir dir("tqkit", base.path());
    // The inner directory is made under the outer one, which its path prefix proves.
    EXPECT_EQ(dir.path().string().rfind((base / "tqkit-").string(), 0), 0u);
    ASSERT_TRUE(try_write_file(dir / "d/f", "x"));
    // Opening a FIFO for reading blocks until a writer comes. read_file must therefore not open it
    // and reads it as nullopt, and the snapshot shows it as "<other>".
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(read_file(dir / "fifo"), std::nullopt);
    EXPECT_EQ(read_file(dir / "d"), std::nullopt);
    // Skipping "d" drops only the entry "d" itself; its file d/f still appears.
    EXPECT_EQ(snapshot(dir.path(), {"d"}), (tree{{"d/f", "x"}, {"fifo", "<other>"}}));
    // A regular file given as root is no directory, so its snapshot is empty.
    EXPECT_EQ(snapshot(dir / "d/f"), tree{});
    // try_write_file returns false in the cases where write_file would throw: under a regular
    // file, and where a directory already stands.
    EXPECT_FALSE(try_write_file(dir / "d/f/under-a-file", "y"));
    EXPECT_FALSE(try_write_file(dir / "d", "y"));
    std::vector<std::string> names = entries(dir.path());
    // entries gives the names in no order, so they are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"d", "fifo"}));
    EXPECT_TRUE(entries(dir / "missing").empty());

    struct {
        const char *text;
        std::vector<std::string> lines;
        bool last_had_lf;
    } cases[] = {{"", {}, true},
                 {"a", {"a"}, false},
                 {"a\n", {"a"}, true},
                 {"\n", {""}, true},
                 {"a\n\nb", {"a", "", "b"}, false}};
    for (const auto &c : cases) {
        // lf starts at the opposite of the expected value, so the check proves that lines_of wrote
        // it. "" gives no lines with true, and "\n" gives one empty line.
        bool lf = !c.last_had_lf;
        EXPECT_EQ(lines_of(c.text, &lf), c.lines) << c.text;
        EXPECT_EQ(lf, c.last_had_lf) << c.text;
    }
}

TEST(KitRecords, WorklogAndErrorLogRoundTrip)
{
    std::vector<tq::TQs_data> samples{sample(23, 59, 58, 16, 0xffffffffu), sample(0, 0, 1, 1, 2)};
    std::string bytes = worklog_bytes(samples);
    // Two samples encode to 24 bytes. Decoding with four extra bytes ("frag") still gives exactly
    // two records, so a trailing partial record is dropped.
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x17\x3b\x3a\x00\x10\x00\x00\x00", 8));
    std::vector<tq::TQs_data> back = decode_worklog(bytes + "frag");
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].time.second, 1);
    EXPECT_EQ(back[0].input, 0xffffffffu);

    std::string errors = error_log_bytes({{1173078249, -1, 77}});
    EXPECT_EQ(errors, std::string("\xe9\xc0\xeb\x45\xff\xff\xff\xff\x4d\x00\x00\x00", 12));
    EXPECT_EQ(decode_error_log(errors)[0].code, -1);
    EXPECT_EQ(md5_digest("abc"),
              std::string("\x90\x01\x50\x98\x3c\xd2\x4f\xb0\xd6\x96\x3f\x7d\x28\xe1\x7f\x72", 16));
    // Record numbers are padded with zeros to ten digits: 12345 gives "0000012345".
    EXPECT_EQ(worklog_name(12345), "0000012345");
}

TEST(KitReports, TextReadsBackAndACutReportIsIncomplete)
{
    const std::vector<report_row> rows{{"Jan Kowalski", {1, 0, 22, 3}},
                                       {"Anna Nowak", {0, 0, 0, 0}}};
    const std::string text =
        report_text(report_layout{false}, day_report_title, "2026-03-02", default_categories, rows);
    // rfind(..., 0) == 0 tests the start of the text: the title line, the date line, then the
    // header of the categories.
    EXPECT_EQ(
        text.rfind("Typ raportu: Pracownicy - pojedynczy dzien\nData: 2026-03-02\n\t\tPraca\t", 0),
        0u);
    read_report back = read_report_text(text);
    EXPECT_TRUE(back.complete);
    EXPECT_EQ(back.title, day_report_title);
    EXPECT_EQ(back.date, "2026-03-02");
    EXPECT_EQ(back.categories, default_categories);
    ASSERT_EQ(back.rows.size(), 2u);
    EXPECT_EQ(back.rows[0].first, "Jan Kowalski");
    EXPECT_EQ(back.rows[0].second, (std::vector<std::string>{"1", "0", "22", "3"}));

    // Cut after a label, without its closing line, or an HTML page.
    for (const std::string &cut :
         {text.substr(0, text.find("Anna Nowak") + 10), text.substr(0, text.rfind("Plik")),
          report_text(report_layout{true}, day_report_title, "2026-03-02", default_categories,
                      rows)}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(read_report_text(cut).complete);
    }
}

// Traced, a program ends by the same rule, gets what a run gives it, and
// dies with its tracer at the time limit.
TEST(KitFaults, TracedRunFollowsTheRunRule)
{
    std::string why;
    // Tracing may not be allowed where the tests run; the test is then skipped with the reason
    // given.
    if (!tracing_works(&why))
        GTEST_SKIP() << why;
    for (const char *script :
         {"exit 0", "exit 3", "kill -TERM $$", "kill -KILL $$", "kill -SEGV $$"}) {
        run_result r = run_with_fault({"/bin/sh", "-c", script}, {});
        // Every traced status must equal the status of an untraced run of the same script,
        // including death by SEGV.
        EXPECT_EQ(r.status, sh(script).status) << script << ": " << r.err;
    }
    temp_dir dir;
    run_result r =
        run_with_fault({"/bin/sh", "-c", "cat; echo \" $TQTEST_SET $(pwd)\"; echo oops >&2"}, {},
                       {.cwd = dir.path(), .input = "line", .env = {{"TQTEST_SET", "set"}}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "line set " + dir.path().string() + "\n");
    EXPECT_EQ(r.err, "oops\n");
    // Unlike run, which gives -1, a traced run reports a program that cannot be started as 127.
    EXPECT_EQ(run_with_fault({"/nonexistent/program"}, {}).status, 127);

    // The shell writes its pid to a file, and exec then keeps that pid for sleep, so the file
    // names the program that must die with the tracer.
    r = run_with_fault({"/bin/sh", "-c", "echo $$ > pid; exec sleep 30"}, {},
                       {.cwd = dir.path(), .time_limit = std::chrono::milliseconds(300)});
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    // value_or("0") turns a missing pid file into 0, which the assertion below catches.
    const pid_t pid = std::atoi(read_file(dir / "pid").value_or("0").c_str());
    ASSERT_GT(pid, 0);
    bool gone = false;
    // Polls up to 500 times at 10 ms (about 5 s) until kill(pid, 0) fails with ESRCH, meaning no
    // such process is left.
    for (int i = 0; i < 500 && !gone;
         ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        gone = ::kill(pid, 0) != 0 && errno == ESRCH;
    EXPECT_TRUE(gone) << "the traced program outlived its tracer";
}

// A shell writes two files. The listing shows its own calls only, in order,
// with the file names; each fault then lands at the open of the second.
TEST(KitFaults, EachFaultLandsAtItsCall)
{
    std::string why;
    if (!tracing_works(&why))
        GTEST_SKIP() << why;
    // The shell writes "one" and "two" itself. "child" is written by a subshell, a separate
    // process whose calls must not be listed.
    const std::vector<std::string> argv{"/bin/sh", "-c",
                                        "echo a > one; (echo c > child); echo b > two"};
    temp_dir dir;
    run_result listed;
    // The listing runs without a fault. It starts with execve, which returned, and ends with
    // exit_group, which never returns and is shown with "= ?".
    const std::vector<system_call> calls = list_calls(argv, {.cwd = dir.path()}, &listed);
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().name, "execve");
    EXPECT_TRUE(calls.front().returned);
    EXPECT_EQ(calls.back().name, "exit_group");
    EXPECT_FALSE(calls.back().returned);
    EXPECT_NE(calls.back().line.find("= ?"), std::string::npos) << calls.back().line;
    EXPECT_TRUE(fs::exists(dir / "child"));
    EXPECT_EQ(find_call(calls, "\"child\""), nullptr) << "a child's calls were listed";
    const system_call *two = find_call(calls, "\"two\", O_WRONLY|O_CREAT|O_TRUNC");
    ASSERT_NE(two, nullptr);
    const system_call *one = find_call(calls, "\"one\", O_WRONLY|O_CREAT|O_TRUNC");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->name, two->name);
    EXPECT_LT(one->occurrence, two->occurrence);
    // Filtering from execve on by the open's name must leave only calls of that name, with two at
    // its own occurrence. After exit_group no file system call can follow.
    const std::vector<system_call> opens = calls_after(calls, "execve", {two->name});
    ASSERT_NE(find_call(opens, "\"two\""), nullptr);
    EXPECT_EQ(find_call(opens, "\"two\"")->occurrence, two->occurrence);
    for (const system_call &c : opens)
        EXPECT_EQ(c.name, two->name);
    EXPECT_EQ(calls_after(calls, "exit_group", file_system_calls()).size(), 0u);
    // killed_after(place - 1) therefore stops the shell just before the open of two, and
    // killed_after(place) just after it has been made.
    const long place = long(two - calls.data()) + 1;  // from 1, as killed_after counts

    struct {
        const char *what;
        fault f;
        int status;  // -1: not 0 and not 137
        bool two_exists;
    } cases[] = {
        {"fails with ENOSPC", fails(*two, ENOSPC), -1, false},
        {"killed at it", killed_at(*two), 137, false},
        {"killed after the call before it", killed_after(place - 1), 137, false},
        {"killed after it", killed_after(place), 137, true},
        {"held at it", held_at(*two, std::chrono::milliseconds(300)), 0, true},
        // The open is made, then the signal ends the shell.
        {"signalled at it", signalled_at(*two, SIGTERM), 128 + SIGTERM, true},
    };
    for (const auto &c : cases) {
        // Each case gets a fresh directory, so a file left by an earlier case cannot count. one
        // must always exist, because every fault lands later.
        temp_dir d;
        const auto t0 = std::chrono::steady_clock::now();
        run_result r = run_with_fault(argv, c.f, {.cwd = d.path()});
        if (c.status < 0)
            EXPECT_TRUE(r.status != 0 && r.status != 137) << c.what << ": " << r.status;
        else
            EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_TRUE(fs::exists(d / "one")) << c.what;
        EXPECT_EQ(fs::exists(d / "two"), c.two_exists) << c.what;
        if (c.f.kind == fault_kind::fails) {
            // The shell's message carries the strerror text of ENOSPC.
            EXPECT_NE(r.err.find(std::strerror(ENOSPC)), std::string::npos) << r.err;
        }
        if (c.f.kind == fault_kind::held) {
            EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
        }
    }
}
