// tqwl2dir end to end: real station and transfer directories, hook scripts
// that record their calls, the state each exit status leaves behind.
#include "faults.h"
#include "files.h"
#include "process.h"
#include "records.h"
#include "transfer_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using namespace tqtest;

namespace {

const std::string program = program_path("tqwl2dir");

const std::string usage =
    "tqwl2dir - program transferujacy pliki worklog \t\t\ta katalogu w programu tqrunner do "
    "okreslonego "
    "\t\t\tkatalogu transferowego.\n\t\t\tusage:\n\ttqwl2dir dir_name\n\n";

const std::string N1 = "1700000001", N2 = "1700000002", N3 = "1700000003";

// RFC 1321's test suite: the worklogs' contents and their digests.
const std::map<std::string, std::pair<std::string, std::string>> worklogs = {
    {N1, {"abc", "900150983cd24fb0d6963f7d28e17f72"}},
    {N2, {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"}},
    {N3, {"", "d41d8cd98f00b204e9800998ecf8427e"}},
};

std::string unhex(const std::string &hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Polls pred every 10 ms for up to 10 s.
template <class F>
bool wait_until(F pred)
{
    for (int i = 0; i < 1000; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        if (pred())
            return true;
    return false;
}

// Marks the fresh worklog name in an expected station list.
const std::string fresh = "<NEW>";

struct station {
    temp_dir root{"tqship"};
    fs::path st = root / "station";
    fs::path tr = root / "trans";
    fs::path calls = root / "calls";

    station()
    {
        fs::create_directories(st / "worklogs");
        fs::create_directories(tr);
        for (const auto &[name, wl] : worklogs)
            write_file(st / tq::worklog_entry(name), wl.first);
        write_file(st / "wl.set", N1 + "\n" + N2 + "\n" + N3 + "\n");
        write_file(st / "error.log", "E1E2E3");
        hook("pre", 0);
        hook("post", 0);
    }
    // A hook that records its argument and exits with rc.
    void hook(const std::string &which, int rc)
    {
        write_file(st / (which + "-trans.sh"), "printf '" + which + "[%s]\\n' \"$1\" >> '" +
                                                   calls.string() + "'\nexit " +
                                                   std::to_string(rc) + "\n");
    }
    tree station_tree() const { return snapshot(st, {"pre-trans.sh", "post-trans.sh"}); }
    tree trans_tree() const { return snapshot(tr); }
    std::string recorded() const { return read_file(calls).value_or(""); }
};

// What a complete transfer of the given names holds.
tree complete(const std::vector<std::string> &names, bool with_errlog = true)
{
    tree t;
    std::string list;
    t["worklogs"] = "<dir>";
    for (const auto &n : names) {
        list += n + "\n";
        t["worklogs/" + n + ".wl"] = worklogs.at(n).first;
        t["worklogs/" + n + ".wl.md5"] = unhex(worklogs.at(n).second);
    }
    t["wl.set"] = list;
    if (with_errlog)
        t["error.log"] = "E1E2E3";
    return t;
}

// Compares trees; an expected station list holding <NEW> takes a 10-digit
// name made between t0 and t1 in its place.
void expect_tree(const tree &want, const tree &got, std::time_t t0, std::time_t t1,
                 const char *what)
{
    tree w = want, g = got;
    auto it = w.find("wl.set");
    if (it != w.end()) {
        auto pos = it->second.find(fresh);
        if (pos != std::string::npos && g.count("wl.set")) {
            const std::string &actual = g["wl.set"];
            std::string name = actual.size() >= pos + 10 ? actual.substr(pos, 10) : "";
            bool digits = name.size() == 10;
            for (char c : name)
                digits = digits && std::isdigit((unsigned char)c);
            ASSERT_TRUE(digits) << what << ": no fresh name in " << actual;
            long long t = std::stoll(name);
            EXPECT_TRUE(t >= t0 && t <= t1) << what << ": fresh name " << name;
            it->second.replace(pos, fresh.size(), name);
        }
    }
    EXPECT_EQ(w, g) << what;
}

struct ship_case {
    const char *name;
    std::function<void(station &)> setup;
    // Arguments after the program name; "TR" stands for the transfer
    // directory.
    std::vector<std::string> args;
    int status;
    // Expected trees, built from the untouched ones.
    std::function<void(station &, tree &st, tree &tr)> expect;
    // Expected hook calls, "TR" standing for the directory.
    std::string calls;
    // The shell itself complains on standard error.
    bool shell_speaks = false;
};

void PrintTo(const ship_case &c, std::ostream *os)
{
    *os << c.name;
}

const std::string both = "pre[TR]\npost[TR]\n";

// The state a failed run leaves in the transfer directory (3 without list).
void failed_dir(tree &tr)
{
    tr["terror"] = "";
    tr["wl.set"] = "";
    tr["worklogs"] = "<dir>";
}

const std::vector<ship_case> cases = {
    {"usage_without_argument", nullptr, {}, 1, nullptr, ""},
    {"usage_with_two_arguments", nullptr, {"TR", "TR"}, 1, nullptr, ""},
    {"pre_hook_fails", [](station &s) { s.hook("pre", 3); }, {"TR"}, 13, nullptr, "pre[TR]\n"},
    {"pre_hook_missing",
     [](station &s) { fs::remove(s.st / "pre-trans.sh"); },
     {"TR"},
     13,
     nullptr,
     "",
     true},
    {"directory_missing_11", [](station &s) { fs::remove(s.tr); }, {"TR"}, 11, nullptr, both},
    {"transfer_list_present_17",
     [](station &s) {
         write_file(s.tr / "wl.set", "1699999999\n");
         write_file(s.tr / "terror", "");
     },
     {"TR"},
     17,
     nullptr,
     both},
    {"transfer_list_cannot_be_created_3",
     [](station &s) { fs::create_symlink("missing/wl.set", s.tr / "wl.set"); },
     {"TR"},
     3,
     [](station &, tree &, tree &tr) {
         tr["terror"] = "";
         tr["worklogs"] = "<dir>";
     },
     both},
    {"station_list_missing_5",
     [](station &s) { fs::remove(s.st / "wl.set"); },
     {"TR"},
     5,
     [](station &, tree &, tree &tr) { failed_dir(tr); },
     both},
    {"station_list_cannot_be_rewritten_7",
     [](station &s) { fs::create_directory(s.st / "wl.set.new"); },
     {"TR"},
     7,
     [](station &, tree &, tree &tr) { failed_dir(tr); },
     both},
    {"all_shipped_0",
     nullptr,
     {"TR"},
     0,
     [](station &, tree &st, tree &tr) {
         tr = complete({N1, N2, N3});
         st["wl.set"] = fresh + "\n";
         st.erase("error.log");
     },
     both},
    {"second_copy_fails_0",
     [](station &s) { fs::remove(s.st / tq::worklog_entry(N2)); },
     {"TR"},
     0,
     [](station &, tree &st, tree &tr) {
         tr = complete({N1});
         st["wl.set"] = N2 + "\n" + N3 + "\n";
         st.erase("error.log");
     },
     both},
    {"first_copy_fails_0",
     [](station &s) { fs::remove(s.st / tq::worklog_entry(N1)); },
     {"TR"},
     0,
     [](station &, tree &st, tree &tr) {
         tr = complete({});
         st.erase("error.log");
     },
     both},
    {"last_copy_fails_0",
     [](station &s) { fs::remove(s.st / tq::worklog_entry(N3)); },
     {"TR"},
     0,
     [](station &, tree &st, tree &tr) {
         tr = complete({N1, N2});
         st["wl.set"] = N3 + "\n";
         st.erase("error.log");
     },
     both},
    {"empty_station_list_0",
     [](station &s) { write_file(s.st / "wl.set", ""); },
     {"TR"},
     0,
     [](station &, tree &st, tree &tr) {
         tr = complete({});
         st["wl.set"] = fresh + "\n";
         st.erase("error.log");
     },
     both},
    {"no_error_log_0",
     [](station &s) { fs::remove(s.st / "error.log"); },
     {"TR"},
     0,
     [](station &, tree &st, tree &tr) {
         tr = complete({N1, N2, N3}, false);
         st["wl.set"] = fresh + "\n";
     },
     both},
    {"post_hook_fails_after_success_13",
     [](station &s) { s.hook("post", 4); },
     {"TR"},
     13,
     [](station &, tree &st, tree &tr) {
         tr = complete({N1, N2, N3});
         st["wl.set"] = fresh + "\n";
         st.erase("error.log");
     },
     both},
    {"transfer_and_post_hook_fail_keeps_11",
     [](station &s) {
         fs::remove(s.tr);
         s.hook("post", 4);
     },
     {"TR"},
     11,
     nullptr,
     both},
    {"marker_without_list_is_taken_again_0",
     [](station &s) { write_file(s.tr / "terror", "old"); },
     {"TR"},
     0,
     [](station &, tree &st, tree &tr) {
         tr = complete({N1, N2, N3});
         st["wl.set"] = fresh + "\n";
         st.erase("error.log");
     },
     both},
    {"lines_that_are_no_name_stay_in_the_station_list",
     [](station &s) {
         write_file(s.st / "wl.set",
                    N1 + "\n\n123456789\n12345678901\n17000/0002\n" + N2 + "\n" + N3);
     },
     {"TR"},
     0,
     [](station &, tree &st, tree &tr) {
         tr = complete({N1, N2});
         st["wl.set"] = "\n123456789\n12345678901\n17000/0002\n" + N3 + "\n" + fresh + "\n";
         st.erase("error.log");
     },
     both},
    {"lines_after_a_failed_copy_stay_in_order",
     [](station &s) {
         write_file(s.st / "wl.set",
                    "short\n" + N1 + "\n" + N2 + "\nlonger-than-ten\n" + N3 + "\n");
         fs::remove(s.st / tq::worklog_entry(N2));
     },
     {"TR"},
     0,
     [](station &, tree &st, tree &tr) {
         tr = complete({N1});
         st["wl.set"] = "short\n" + N2 + "\nlonger-than-ten\n" + N3 + "\n";
         st.erase("error.log");
     },
     both},
};

class ShippingStatus : public ::testing::TestWithParam<ship_case> {};

TEST_P(ShippingStatus, LeavesTheStatesOfItsExit)
{
    const ship_case &c = GetParam();
    station s;
    if (c.setup)
        c.setup(s);
    tree st = s.station_tree(), tr = s.trans_tree();
    if (c.expect)
        c.expect(s, st, tr);

    std::vector<std::string> argv{program};
    for (const auto &a : c.args)
        argv.push_back(a == "TR" ? s.tr.string() : a);
    std::time_t t0 = std::time(nullptr);
    run_result r = run(argv, {.cwd = s.st});
    std::time_t t1 = std::time(nullptr);

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.status == 1 ? usage : "");
    if (!c.shell_speaks) {
        EXPECT_EQ(r.err, "");
    }
    std::string calls = c.calls;
    for (std::size_t p = 0; (p = calls.find("TR", p)) != std::string::npos;
         p += s.tr.string().size())
        calls.replace(p, 2, s.tr.string());
    EXPECT_EQ(s.recorded(), calls);
    expect_tree(st, s.station_tree(), t0, t1, "station");
    expect_tree(tr, s.trans_tree(), t0, t1, "transfer directory");
}

INSTANTIATE_TEST_SUITE_P(Table, ShippingStatus, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// An entry in the error-log copy's way in the transfer directory: the
// worklogs ship, the error log stays whole at the station, and the run says
// so.
TEST(Shipping, ErrorLogThatCannotBeCopiedStaysAtTheStationAndIsNamed)
{
    station s;
    fs::create_directory(s.tr / "error.log");
    run_result r = run({program, s.tr.string()}, {.cwd = s.st});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Nie mozna skopiowac pliku error.log do katalogu transferu, zostaje na stacji\n");
    EXPECT_EQ(read_file(s.st / "error.log"), "E1E2E3");
    EXPECT_FALSE(fs::exists(s.st / "olderror.log"));
    EXPECT_TRUE(fs::is_directory(s.tr / "error.log"));
    EXPECT_EQ(read_file(s.tr / "wl.set"), N1 + "\n" + N2 + "\n" + N3 + "\n");
    EXPECT_FALSE(fs::exists(s.tr / "terror"));
}

// The directory reaches the hooks as one argument and is never run as shell
// text; a path far beyond the old 84-character limit ships as well.
TEST(Shipping, HostileAndLongDirectoriesAreOneArgument)
{
    for (std::string leaf : {std::string("a b; touch x"),
                             std::string("$(touch y) `touch z` 'q\" \\"), std::string(200, 'd')}) {
        station s;
        fs::path dir = s.root / "sub dir" / leaf;
        fs::create_directories(dir);
        run_result r = run({program, dir.string()}, {.cwd = s.st});
        EXPECT_EQ(r.status, 0) << leaf;
        EXPECT_EQ(s.recorded(), "pre[" + dir.string() + "]\npost[" + dir.string() + "]\n");
        tree want = complete({N1, N2, N3});
        EXPECT_EQ(snapshot(dir), want) << leaf;
        for (const char *stray : {"x", "y", "z"}) {
            EXPECT_FALSE(fs::exists(s.st / stray)) << leaf;
            EXPECT_FALSE(fs::exists(s.root / stray)) << leaf;
        }
    }
}

// An empty argument names no directory: nothing lands in "/".
TEST(Shipping, EmptyDirectoryArgumentIsMissingDirectory)
{
    station s;
    tree st = s.station_tree();
    run_result r = run({program, ""}, {.cwd = s.st});
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(s.station_tree(), st);
    EXPECT_FALSE(fs::exists("/terror"));
}

// The file-system calls of a run on probe after its pre hook (the first
// child it waited for: the dynamic loader's start-up is left out). The
// listing run ships for real: probe is a copy of the station.
std::vector<system_call> file_calls(const station &probe)
{
    return calls_after(list_calls({program, probe.tr.string()}, {.cwd = probe.st}), "wait4",
                       file_system_calls());
}

// Kills the program on entering the first file-system call whose line
// holds text; the program's status (137), or -1 when there is no such call.
int kill_at(station &s, const std::string &text)
{
    const std::vector<std::string> argv{program, s.tr.string()};
    const run_options where{.cwd = s.st};
    std::vector<system_call> calls;
    {
        station probe;
        calls = file_calls(probe);
    }
    const system_call *site = find_call(calls, text);
    if (site == nullptr)
        return -1;
    return run_with_fault(argv, killed_at(*site), where).status;
}

// Killed while it ships a worklog: the station list is still the old one;
// the next run ships everything.
TEST(Shipping, KilledWhileShippingLosesNoName)
{
    if (std::string why; !tracing_works(&why))
        GTEST_SKIP() << why;
    station s;
    fs::path wl2 = s.st / tq::worklog_entry(N2);
    ASSERT_EQ(kill_at(s, "\"" + tq::worklog_entry(N2) + "\""), 128 + SIGKILL);

    EXPECT_EQ(read_file(s.st / "wl.set"), N1 + "\n" + N2 + "\n" + N3 + "\n");
    EXPECT_EQ(read_file(s.st / "oldwl.set"), N1 + "\n" + N2 + "\n" + N3 + "\n");
    EXPECT_TRUE(fs::exists(s.tr / "terror"));

    // The operator empties the failed directory; the next run ships it all.
    fs::remove(wl2);
    write_file(wl2, worklogs.at(N2).first);
    fs::remove_all(s.tr);
    fs::create_directory(s.tr);
    run_result r = run({program, s.tr.string()}, {.cwd = s.st});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.trans_tree(), complete({N1, N2, N3}));
    EXPECT_FALSE(fs::exists(s.st / "oldwl.set"));
}

// Killed after the station list was replaced but before the directory was
// complete: the next run, even one refused with 17, puts the shipped names
// back in front of the fresh one, so none is lost.
TEST(Shipping, KilledBeforeTheDirectoryWasCompleteLosesNoName)
{
    if (std::string why; !tracing_works(&why))
        GTEST_SKIP() << why;
    station s;
    // The station's error log is moved aside and its copy made after the
    // switch to the fresh name.
    ASSERT_EQ(kill_at(s, "\"error.log\", O_WRONLY"), 128 + SIGKILL);

    std::string fresh_list = read_file(s.st / "wl.set").value_or("");
    ASSERT_EQ(fresh_list.size(), 11u) << fresh_list;
    EXPECT_TRUE(fs::exists(s.tr / "terror"));

    run_result r = run({program, s.tr.string()}, {.cwd = s.st});
    EXPECT_EQ(r.status, 17);
    EXPECT_EQ(read_file(s.st / "wl.set"), N1 + "\n" + N2 + "\n" + N3 + "\n" + fresh_list);
    EXPECT_FALSE(fs::exists(s.st / "oldwl.set"));
    // The error log waits aside, whole, while the runner begins a new one.
    EXPECT_EQ(read_file(s.st / "olderror.log"), "E1E2E3");
    write_file(s.st / "error.log", "E4");

    // The failed directory emptied: the next run ships the log aside, the
    // new one waits for the run after.
    fs::remove_all(s.tr);
    fs::create_directory(s.tr);
    r = run({program, s.tr.string()}, {.cwd = s.st});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(s.tr / "error.log"), "E1E2E3");
    EXPECT_FALSE(fs::exists(s.st / "olderror.log"));
    EXPECT_EQ(read_file(s.st / "error.log"), "E4");
}

// "oldwl.set" removed by hand while a run is about to remove it (the run is
// held 1 s on entering that call): nothing is left to remove, which is no
// failure, after a complete transfer as after a repair.
TEST(Shipping, ASavedListAlreadyGoneIsNoFailure)
{
    if (std::string why; !tracing_works(&why))
        GTEST_SKIP() << why;
    for (const bool repairing : {false, true}) {
        SCOPED_TRACE(repairing ? "the repair's removal" : "the removal after the marker");
        auto prepare = [&](station &s) {
            // A run killed after it had switched to an empty list (as an
            // older version could leave it).
            if (repairing) {
                write_file(s.st / "oldwl.set", N1 + "\n" + N2 + "\n" + N3 + "\n");
                write_file(s.st / "wl.set", "");
            }
        };
        std::vector<system_call> calls;
        {
            station probe;
            prepare(probe);
            calls = file_calls(probe);
        }
        const system_call *site = find_call(calls, "unlinkat(");
        while (site != nullptr && site->line.find("\"oldwl.set\", 0") == std::string::npos)
            site = find_call(calls, "unlinkat(", std::size_t(site - calls.data()) + 1);
        ASSERT_NE(site, nullptr);

        station s;
        prepare(s);
        run_result r;
        std::thread held([&] {
            r = run_with_fault({program, s.tr.string()}, held_at(*site, std::chrono::seconds(1)),
                               {.cwd = s.st});
        });
        // Held: the list repaired, or the directory complete.
        ASSERT_TRUE(wait_until([&] {
            return repairing ? read_file(s.st / "wl.set") == N1 + "\n" + N2 + "\n" + N3 + "\n"
                             : fs::exists(s.tr / "wl.set") && !fs::exists(s.tr / "terror");
        }));
        fs::remove(s.st / "oldwl.set");
        held.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(s.trans_tree(), complete({N1, N2, N3}));
        EXPECT_FALSE(fs::exists(s.st / "oldwl.set"));
    }
}

// A list left in "oldwl.set" by an older run that was killed while it
// rewrote the station list in place: the partial list adds only what the
// saved one lacks.
TEST(Shipping, RecoversAListLeftInOldwlSet)
{
    station s;
    write_file(s.tr / "wl.set", "");
    write_file(s.st / "oldwl.set", N1 + "\n" + N2 + "\n");
    write_file(s.st / "wl.set", N2 + "\n17000");
    run_result r = run({program, s.tr.string()}, {.cwd = s.st});
    EXPECT_EQ(r.status, 17);
    EXPECT_EQ(read_file(s.st / "wl.set"), N1 + "\n" + N2 + "\n17000\n");
    EXPECT_FALSE(fs::exists(s.st / "oldwl.set"));

    // A name that arrived, repeated on a last line without its line feed,
    // is not kept to ship again.
    station again;
    write_file(again.tr / "wl.set", N1 + "\n");
    write_file(again.st / "oldwl.set", N2 + "\n" + N1);
    write_file(again.st / "wl.set", N2 + "\n");
    r = run({program, again.tr.string()}, {.cwd = again.st});
    EXPECT_EQ(r.status, 17);
    EXPECT_EQ(read_file(again.st / "wl.set"), N2 + "\n");
}

// A run with its time limit, which a blocked run would reach.
run_result ship(station &s, std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
{
    return run({program, s.tr.string()}, {.cwd = s.st, .time_limit = limit});
}

// ---- one run at a time ---------------------------------------------------------

const std::string busy = "Inny tqwl2dir juz pracuje w tym katalogu stacji\n";

// While another run holds the station (here the test itself, then a run
// waiting in its pre hook) a run refuses at once with 29: no hook, nothing
// changed on either side.
TEST(ShippingLock, ASecondRunRefusesAndChangesNothing)
{
    {
        station s;
        write_file(s.st / "oldwl.set", N1 + "\n");  // would be repaired by a run
        const tree st = s.station_tree(), tr = s.trans_tree();
        int held = ::open(s.st.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        run_result r = ship(s, std::chrono::milliseconds(5000));
        EXPECT_EQ(r.status, 29);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, busy);
        EXPECT_EQ(s.recorded(), "");
        EXPECT_EQ(s.station_tree(), st);
        EXPECT_EQ(s.trans_tree(), tr);
        // The lock goes with the descriptor: the station is free again.
        ::close(held);
        EXPECT_EQ(ship(s).status, 0);
        EXPECT_EQ(s.trans_tree(), complete({N1, N2, N3}));
    }

    station s;
    const fs::path started = s.root / "started", go = s.root / "go";
    write_file(s.st / "pre-trans.sh", ": > '" + started.string() + "'\nwhile [ ! -e '" +
                                          go.string() + "' ]; do sleep 0.02; done\n");
    run_result first;
    std::thread waiting([&] { first = ship(s); });
    ASSERT_TRUE(wait_until([&] { return fs::exists(started); }));
    const tree st = s.station_tree(), tr = s.trans_tree();
    const auto t0 = std::chrono::steady_clock::now();
    run_result second = ship(s, std::chrono::milliseconds(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(second.status, 29);
    EXPECT_EQ(second.err, busy);
    EXPECT_EQ(s.station_tree(), st);
    EXPECT_EQ(s.trans_tree(), tr);
    write_file(go, "");
    waiting.join();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(s.trans_tree(), complete({N1, N2, N3}));
    EXPECT_EQ(s.recorded(), "post[" + s.tr.string() + "]\n");
}

// Pairs of runs on one station, the second started at a step further into
// the first each time (the first spends about a second waiting for the
// runner's quiet): whatever the overlap, one transfer holds every name once,
// the station list only the fresh name, and nothing is left to ship again.
TEST(ShippingLock, RunsStartedTogetherNeverLoseOrRepeatAName)
{
    constexpr int pairs = 50;
    std::vector<std::string> failures(pairs);
    std::atomic<int> next{0};
    auto worker = [&] {
        for (int i; (i = next++) < pairs;) {
            station s;
            run_result a, b;
            std::thread first([&] { a = ship(s); });
            std::this_thread::sleep_for(std::chrono::milliseconds(25 * i));
            b = ship(s);
            first.join();
            std::string &fail = failures[std::size_t(i)];
            // Either may have started first.
            const int done = std::min(a.status, b.status), refused = std::max(a.status, b.status);
            if (done != 0 || (refused != 29 && refused != 17))
                fail += "statuses " + std::to_string(a.status) + " and " +
                        std::to_string(b.status) + "; ";
            if (s.trans_tree() != complete({N1, N2, N3}))
                fail += "the transfer is not the complete one; ";
            const std::string list = read_file(s.st / "wl.set").value_or("");
            if (list.size() != 11 || list.find_first_not_of("0123456789") != 10)
                fail += "station list \"" + list + "\"; ";
            for (const char *left : {"oldwl.set", "error.log"})
                if (fs::exists(s.st / left))
                    fail += std::string(left) + " left at the station; ";
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < 10; ++t)
        pool.emplace_back(worker);
    for (auto &t : pool)
        t.join();
    for (int i = 0; i < pairs; ++i)
        EXPECT_EQ(failures[std::size_t(i)], "") << "second run after " << 25 * i << " ms";
}

// A link planted in the transfer directory is never followed: the file it
// points to stays as it was; the marker's gives 11, a copy's or a digest's
// counts as a failed copy, the error log's leaves the error log at home.
TEST(Shipping, LinksInTheTransferDirectoryAreNeverFollowed)
{
    struct link_case {
        std::string entry;
        int status;
        std::function<void(tree &st, tree &tr)> expect;
    };
    // N2 fails as a failed copy would; the link stays beside N1's files.
    auto n2_fails = [](tree &st, tree &tr) {
        tree link = tr;
        tr = complete({N1});
        tr.insert(link.begin(), link.end());
        st["wl.set"] = N2 + "\n" + N3 + "\n";
        st.erase("error.log");
    };
    const std::vector<link_case> cases = {
        {"terror", 11, nullptr},
        {"wl.set", 17, nullptr},
        {"worklogs", 0,
         [](tree &st, tree &tr) {
             tr["wl.set"] = "";
             tr["error.log"] = "E1E2E3";
             st.erase("error.log");
         }},
        {"worklogs/" + N2 + ".wl", 0, n2_fails},
        {"worklogs/" + N2 + ".wl.md5", 0, n2_fails},
        {"error.log", 0,
         [](tree &st, tree &tr) {
             tree link = tr;
             tr = complete({N1, N2, N3}, false);
             tr.insert(link.begin(), link.end());
             st["wl.set"] = fresh + "\n";
         }},
    };
    for (const link_case &c : cases) {
        station s;
        const fs::path target = c.entry == "worklogs" ? s.root / "elsewhere" : s.root / "precious";
        if (c.entry == "worklogs")
            fs::create_directory(target);
        else
            write_file(target, "keep me");
        fs::create_directories((s.tr / c.entry).parent_path());
        fs::create_symlink(target, s.tr / c.entry);
        tree st = s.station_tree(), tr = s.trans_tree();
        if (c.expect)
            c.expect(st, tr);

        std::time_t t0 = std::time(nullptr);
        run_result r = ship(s);
        std::time_t t1 = std::time(nullptr);
        EXPECT_EQ(r.status, c.status) << c.entry;
        expect_tree(st, s.station_tree(), t0, t1, c.entry.c_str());
        expect_tree(tr, s.trans_tree(), t0, t1, c.entry.c_str());
        if (c.entry == "worklogs")
            EXPECT_TRUE(fs::is_empty(target)) << c.entry;
        else
            EXPECT_EQ(read_file(target), "keep me") << c.entry;
    }
}

// A FIFO or a device in place of a station file is refused at once, never
// read: the station list as a missing list (5), the saved list as a repair
// that cannot be made (5, nothing touched), a worklog as a failed copy, the
// error log as none.
TEST(Shipping, SpecialStationFilesAreRefusedWithoutWaiting)
{
    struct special_case {
        std::string file;
        int status;
        std::function<void(tree &st, tree &tr)> expect;
    };
    const std::vector<special_case> cases = {
        {"wl.set", 5, [](tree &, tree &tr) { failed_dir(tr); }},
        {"oldwl.set", 5, nullptr},
        {tq::worklog_entry(N2), 0,
         [](tree &st, tree &tr) {
             tr = complete({N1});
             st["wl.set"] = N2 + "\n" + N3 + "\n";
             st.erase("error.log");
         }},
        {"error.log", 0,
         [](tree &st, tree &tr) {
             tr = complete({N1, N2, N3}, false);
             st["wl.set"] = fresh + "\n";
         }},
    };
    for (const special_case &c : cases) {
        for (const std::string kind : {"FIFO", "/dev/zero"}) {
            station s;
            const fs::path file = s.st / c.file;
            fs::remove(file);
            if (kind == "FIFO")
                ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            else
                fs::create_symlink("/dev/zero", file);
            // A FIFO is never read by the snapshot either.
            auto station_tree = [&] {
                return snapshot(s.st, {"pre-trans.sh", "post-trans.sh", c.file});
            };
            tree st = station_tree(), tr = s.trans_tree();
            if (c.expect)
                c.expect(st, tr);

            std::time_t t0 = std::time(nullptr);
            run_result r = ship(s);
            std::time_t t1 = std::time(nullptr);
            const std::string what = c.file + " as " + kind;
            EXPECT_FALSE(r.timed_out) << what;
            EXPECT_EQ(r.status, c.status) << what;
            expect_tree(st, station_tree(), t0, t1, what.c_str());
            expect_tree(tr, s.trans_tree(), t0, t1, what.c_str());
            EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << what;
        }
    }
}

// Only a name of exactly ten digits ships, and only once: other lines stay
// in the station list, and the later lines of a name listed twice are
// dropped, so that no later run ships it again.
TEST(Shipping, OnlyNamesTheImportTakesShipAndEachOnce)
{
    struct name_case {
        const char *name;
        std::string list;
        std::vector<std::string> missing;
        std::vector<std::string> shipped;
        std::string left;
    };
    const std::vector<name_case> cases = {
        {"non_digit_names",
         "abcdefghij\n" + N1 + "\n17000000x2\n" + N2 + "\n 70000003\n" + N3 + "\n",
         {},
         {N1, N2, N3},
         "abcdefghij\n17000000x2\n 70000003\n" + fresh + "\n"},
        {"names_listed_twice",
         N1 + "\n" + N2 + "\n" + N1 + "\n" + N3 + "\n" + N2 + "\n",
         {},
         {N1, N2, N3},
         fresh + "\n"},
        {"repeated_without_its_line_feed", N1 + "\n" + N2 + "\n" + N1, {}, {N1, N2}, fresh + "\n"},
        {"listed_twice_after_a_failed_copy",
         N1 + "\n" + N2 + "\n" + N1 + "\n" + N3 + "\n",
         {N2},
         {N1},
         N2 + "\n" + N3 + "\n"},
    };
    for (const name_case &c : cases) {
        station s;
        write_file(s.st / "wl.set", c.list);
        for (const std::string &n : c.missing)
            fs::remove(s.st / tq::worklog_entry(n));
        tree st = s.station_tree();
        st["wl.set"] = c.left;
        st.erase("error.log");

        std::time_t t0 = std::time(nullptr);
        run_result r = ship(s);
        std::time_t t1 = std::time(nullptr);
        EXPECT_EQ(r.status, 0) << c.name;
        expect_tree(complete(c.shipped), s.trans_tree(), t0, t1, c.name);
        expect_tree(st, s.station_tree(), t0, t1, c.name);
    }
}

// Two runs in the same second: the second ships the fresh name of the
// first and leaves a later one, never the name it just shipped.
TEST(Shipping, RunsInTheSameSecondLeaveANewName)
{
    station s;
    const std::vector<std::string> faked{"faketime", "2030-06-03 06:05:00", program, s.tr.string()};
    // Under the sanitizers, faketime's library is loaded ahead of theirs.
    const run_options where{.cwd = s.st, .env = {{"ASAN_OPTIONS", "verify_asan_link_order=0"}}};
    ASSERT_EQ(run(faked, where).status, 0);
    const std::string first = read_file(s.st / "wl.set").value_or("").substr(0, 10);
    ASSERT_EQ(first.size(), 10u);
    write_file(s.st / tq::worklog_entry(first), "abc");
    fs::remove_all(s.tr);
    fs::create_directory(s.tr);

    ASSERT_EQ(run(faked, where).status, 0);
    EXPECT_EQ(read_file(s.tr / "wl.set"), first + "\n");
    const std::string second = read_file(s.st / "wl.set").value_or("");
    ASSERT_EQ(second.size(), 11u) << second;
    EXPECT_GT(second.substr(0, 10), first);
}

// A runner that goes on writing while the worklogs ship, by the rule that
// the station list's last line names its worklog: every record written
// before the switch arrives in this transfer, digested as shipped; every
// later one is in the fresh worklog.
TEST(Shipping, ARunnerWritingDuringTheTransferLosesNoRecord)
{
    station s;
    // Long enough to copy that the runner writes while it is copied.
    const std::string before(12 << 20, 'w');
    write_file(s.st / tq::worklog_entry(N3), before);
    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    std::thread runner([&] {
        const std::string record(12, 'r');
        while (!stop) {
            std::string list = read_file(s.st / "wl.set").value_or("");
            if (list.size() >= 11) {
                const std::string name = list.substr(list.size() - 11, 10);
                int fd = ::open((s.st / tq::worklog_entry(name)).c_str(),
                                O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0 && ::write(fd, record.data(), record.size()) == ssize_t(record.size()))
                    ++written;
                if (fd >= 0)
                    ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    run_result r = ship(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    runner.join();
    ASSERT_EQ(r.status, 0);

    const std::string fresh_name = read_file(s.st / "wl.set").value_or("").substr(0, 10);
    const std::string copy = read_file(s.tr / tq::worklog_entry(N3)).value_or("");
    EXPECT_EQ(copy, read_file(s.st / tq::worklog_entry(N3)));
    EXPECT_EQ(read_file(s.tr / tq::digest_path(tq::worklog_entry(N3))), md5_digest(copy));
    const std::size_t later = read_file(s.st / tq::worklog_entry(fresh_name)).value_or("").size();
    EXPECT_GT(later, 0u);
    EXPECT_EQ(long(copy.size() - before.size() + later) / 12, written.load());
}

}  // namespace

namespace {

// The example hooks carry a complete transfer to the share and empty the
// local directory; the next run waits until the share was taken over.
TEST(ShippingHooks, ExampleHooksCarryTheDirectory)
{
    station s;
    for (const char *hook : {"pre-trans.sh", "post-trans.sh"})
        fs::copy_file(source_path("shipping/hooks/") + hook, s.st / hook,
                      fs::copy_options::overwrite_existing);
    fs::path share = s.root / "manage side" / "station 1";
    fs::create_directories(share.parent_path());
    fs::remove(s.tr);  // the pre hook makes it
    const env_list env{{"TQ_SHARE", share.string()}};

    run_result r = run({program, s.tr.string()}, {.cwd = s.st, .env = env});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(share), complete({N1, N2, N3}));
    EXPECT_EQ(s.trans_tree(), tree{});
    EXPECT_FALSE(fs::exists(share.string() + ".part"));

    r = run({program, s.tr.string()}, {.cwd = s.st, .env = env});
    EXPECT_EQ(r.status, 13);
    EXPECT_NE(r.err, "");

    // Once the share was taken over, the worklog the runner wrote since
    // travels.
    fs::rename(share, s.root / "archive");
    std::string fresh_name = read_file(s.st / "wl.set").value_or("").substr(0, 10);
    write_file(s.st / tq::worklog_entry(fresh_name), "abc");
    r = run({program, s.tr.string()}, {.cwd = s.st, .env = env});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(share),
              (tree{{"wl.set", fresh_name + "\n"},
                    {"worklogs", "<dir>"},
                    {"worklogs/" + fresh_name + ".wl", "abc"},
                    {"worklogs/" + fresh_name + ".wl.md5", unhex(worklogs.at(N1).second)}}));
}

// The example post hook killed after any of its steps (at the start of the
// next command it runs), the import taking the share before or after: run
// again by hand, or by the next transfer's pre hook, it carries the
// transfer exactly once and leaves the directory empty.
TEST(ShippingHooks, PostHookKilledAfterAnyStepCarriesOnce)
{
    if (std::string why; !tracing_works(&why))
        GTEST_SKIP() << why;
    // One complete transfer, the example hooks beside it, copied for each
    // case.
    station shipped;
    ASSERT_EQ(run({program, shipped.tr.string()}, {.cwd = shipped.st}).status, 0);
    for (const char *hook : {"pre-trans.sh", "post-trans.sh"})
        fs::copy_file(source_path("shipping/hooks/") + hook, shipped.st / hook,
                      fs::copy_options::overwrite_existing);

    bool past_the_last_step = false;
    for (int step = 1; !past_the_last_step; ++step) {
        for (const bool by_next_run : {false, true}) {
            for (const bool imported_first : {false, true}) {
                const std::string what =
                    "killed at command " + std::to_string(step) +
                    (imported_first ? ", imported first" : "") +
                    (by_next_run ? ", finished by the next run" : ", run again");
                station s;
                fs::path share = s.root / "share", archive = s.root / "archive";
                fs::create_directories(archive);
                const env_list env{{"TQ_SHARE", share.string()}};
                for (const fs::path &d : {s.st, s.tr}) {
                    fs::remove_all(d);
                    fs::copy(shipped.root / d.filename(), d, fs::copy_options::recursive);
                }

                run_result killed = run_with_fault({"sh", "post-trans.sh", s.tr.string()},
                                                   killed_at({.name = "vfork", .occurrence = step}),
                                                   {.cwd = s.st, .env = env});
                if (killed.status != 128 + SIGKILL) {
                    ASSERT_EQ(killed.status, 0) << what << ": " << killed.err;
                    past_the_last_step = true;
                }
                // The import takes a whole transfer and moves it aside.
                int imports = 0;
                auto import = [&] {
                    if (fs::exists(share / "wl.set"))
                        fs::rename(share, archive / std::to_string(++imports));
                };
                if (imported_first)
                    import();
                // Again until it succeeds: a share that still holds the
                // transfer refuses (13) until it was imported, and the next
                // run finds the transfer not yet carried (17) and carries it.
                int status = -1;
                for (int attempt = 0; attempt < 3 && status != 0; ++attempt) {
                    run_result again =
                        by_next_run ? run({program, s.tr.string()}, {.cwd = s.st, .env = env})
                                    : run({"sh", "post-trans.sh", s.tr.string()},
                                          {.cwd = s.st, .env = env});
                    status = again.status;
                    import();
                    EXPECT_TRUE(status == 0 || status == 13 || status == 17)
                        << what << ": " << again.err;
                }
                EXPECT_EQ(status, 0) << what;

                std::multiset<std::string> arrived;
                for (int i = 1; i <= imports; ++i)
                    for (const std::string &name : {N1, N2, N3})
                        if (fs::exists(archive / std::to_string(i) / tq::worklog_entry(name)))
                            arrived.insert(name);
                EXPECT_EQ(arrived, (std::multiset<std::string>{N1, N2, N3})) << what;
                EXPECT_EQ(s.trans_tree(), tree{}) << what;
                EXPECT_FALSE(fs::exists(share.string() + ".part")) << what;
            }
        }
    }
}

}  // namespace
