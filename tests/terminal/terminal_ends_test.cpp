// tqrunner_tui end to end: however it ends, it leaves no temporary file
// behind; without temporary files its windows still give the screen back;
// a stream path that is no stream and a terminal curses cannot use end it
// at once.
#include "files.h"
#include "harness.h"
#include "process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace tqtest::terminal;
using tqtest::run;
using tqtest::run_result;

namespace {

const std::string bin = tqtest::program_path("tqrunner_tui");

const std::string header = "TQrunner vr:2.0 pid:0\n";
const std::string startup = "Inicjalizacja sprzetu: OK\nSlave 1: polaczenie OK\n";

void start(terminal_session &s)
{
    s.open_stream();
    s.write(header + startup + "Proclog output:\n");
    ASSERT_TRUE(s.wait_row(5, "1")) << "the table never appeared";
}

// Every file the program holds under /tmp has no name.
void expect_no_names(terminal_session &s)
{
    for (const std::string &held : s.open_in_tmp())
        EXPECT_TRUE(held.size() > 10 && held.substr(held.size() - 10) == " (deleted)") << held;
}

void settle()
{
    usleep(200 * 1000);
}

// The process runs (a zombie has ended).
bool running(pid_t pid)
{
    std::string stat = tqtest::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
    std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

}  // namespace

TEST(TerminalTempFiles, NothingIsLeftWhateverEndsTheProgram)
{
    struct way {
        const char *name;
        char open;        // the window or dialog open at the end, or 0
        const char *key;  // a key that ends it, or null
        int sig;          // else a signal sent to the program
        int status;
    };
    const way ways[] = {
        {"x", 0, "x", 0, 0},
        {"Ctrl-C", 0, "C-c", 0, 0},
        {"Ctrl-C in the start-up window", 'e', "C-c", 0, 0},
        {"hang-up", 0, nullptr, SIGHUP, 0},
        {"hang-up in the save dialog", 'q', nullptr, SIGHUP, 0},
        {"SIGKILL", 0, nullptr, SIGKILL, 128 + SIGKILL},
        {"SIGKILL in the start-up window", 'e', nullptr, SIGKILL, 128 + SIGKILL},
        {"SIGKILL in the save dialog", 'q', nullptr, SIGKILL, 128 + SIGKILL},
    };
    for (const way &w : ways) {
        SCOPED_TRACE(w.name);
        terminal_session s(session_options{.watch_temp = true});
        start(s);
        expect_no_names(s);
        if (w.open == 'e') {
            s.keys("e");
            ASSERT_TRUE(s.wait_row(7, "Inicjalizacja"));
        } else if (w.open == 'q') {
            s.keys("q");
            ASSERT_TRUE(s.wait_row(10, "Save scores"));
        }
        expect_no_names(s);
        if (w.key != nullptr)
            s.key(w.key);
        else
            kill(s.pid(), w.sig);
        // An ending signal ends the program also with a window or the dialog
        // open.
        EXPECT_EQ(s.wait_status(), w.status);
        if (w.status == 0) {
            EXPECT_EQ(s.tmux_format("#{alternate_on}"), "0") << "the screen was not put back";
            EXPECT_EQ(s.modes_after(), s.modes_before())
                << "the terminal's modes were not put back";
        }
        EXPECT_EQ(s.temp_left(), std::vector<std::string>{});
    }
}

// SIGTERM (a service manager's stop), Ctrl-C's SIGINT and SIGHUP end the
// program within a second while the start-up window or the save dialog
// waits for its key, and give the terminal back: the alternate screen left,
// the modes as they were, no temporary file left; a path half typed is not
// saved.
TEST(TerminalSignals, EachEndingSignalEndsAnOpenWindowOrDialogAtOnce)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        for (char open : {'e', 'q'}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " with " +
                         (open == 'e' ? "the window" : "the dialog"));
            terminal_session s(session_options{.watch_temp = true});
            start(s);
            s.keys(std::string(1, open));
            ASSERT_TRUE(
                s.wait_row(open == 'e' ? 7 : 10, open == 'e' ? "Inicjalizacja" : "Save scores"));
            const std::string path = s.dir() / "half";
            if (open == 'q') {
                s.keys(path);
                ASSERT_TRUE(s.wait_row(11, "half"));
            }
            const auto t0 = std::chrono::steady_clock::now();
            kill(s.pid(), sig);
            EXPECT_EQ(s.wait_status(3000), 0);
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
            EXPECT_EQ(s.tmux_format("#{alternate_on}"), "0") << "the screen was not put back";
            EXPECT_EQ(s.modes_after(), s.modes_before())
                << "the terminal's modes were not put back";
            EXPECT_EQ(s.temp_left(), std::vector<std::string>{});
            EXPECT_FALSE(tqtest::file_exists(path));
        }
    }
}

// The terminal going away ends the program also while a window or the
// dialog waits for its key, which can no longer come.
TEST(TerminalTempFiles, AGoneTerminalEndsTheProgram)
{
    for (char open : {'\0', 'e', 'q'}) {
        SCOPED_TRACE(open);
        terminal_session s(session_options{.watch_temp = true});
        start(s);
        if (open != '\0') {
            s.keys(std::string(1, open));
            ASSERT_TRUE(
                s.wait_row(open == 'e' ? 7 : 10, open == 'e' ? "Inicjalizacja" : "Save scores"));
        }
        pid_t pid = s.pid();
        s.hang_up();
        EXPECT_TRUE(wait_for([&] { return !running(pid); })) << "still running";
        if (running(pid))
            kill(pid, SIGKILL);
        EXPECT_EQ(s.temp_left(), std::vector<std::string>{});
    }
}

TEST(TerminalTempFiles, UnknownTerminalEndsWith3SilentlyLeavingNothing)
{
    tqtest::temp_dir dir("tqterm");
    std::filesystem::copy_file(tqtest::source_path("terminal/tqrtui_inter.txt"),
                               dir / "tqrtui_inter.txt");
    tqtest::write_file(dir / "stream", header + startup + "Proclog output:\n");
    const std::string log = dir / "temps";
    const char *asan = std::getenv("ASAN_OPTIONS");
    const char *lsan = std::getenv("LSAN_OPTIONS");
    // The leak checker's summary of suppressions used would be output too.
    run_result r =
        run({bin, "stream"},
            {.cwd = dir.path(),
             .env = {{"TERM", "tq-no-such-terminal"},
                     {"LD_PRELOAD", TQ_TEMP_FILES_LIB},
                     {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"},
                     {"LSAN_OPTIONS", std::string(lsan ? lsan : "") + ":print_suppressions=0"},
                     {"TQ_TEMP_LOG", log}},
             .merge_stderr = true});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    std::string names = tqtest::read_file(log).value_or("");
    for (std::size_t at = 0, lf; (lf = names.find('\n', at)) != std::string::npos; at = lf + 1) {
        std::string name = names.substr(at, lf - at);
        EXPECT_FALSE(tqtest::file_exists(name)) << name;
    }
}

TEST(TerminalStream, ADirectoryIsNoStream)
{
    tqtest::temp_dir dir("tqterm");
    run_result r = run({bin, dir.path().string()},
                       {.merge_stderr = true, .time_limit = std::chrono::seconds(5)});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

// Without temporary files the start-up window is empty and the screen
// under the window and the dialog is drawn again from the terminal's state:
// the same text in the same colours.
TEST(TerminalNoTemp, WindowAndDialogGiveTheScreenBack)
{
    terminal_session s(session_options{.fail_temp = true});
    start(s);
    s.write(
        "12:00:00 DATA:\tcode:2\tinput:11\n12:00:01 DATA:\tcode:3\tinput:01\n12:00:02 "
        "INFO:\tstart\n");
    ASSERT_TRUE(s.wait_row(16, "INFO:"));
    s.keys("s");
    ASSERT_TRUE(s.wait_row(5, " 2 "));
    settle();
    const std::vector<std::string> text = s.text();
    const auto cells = s.cells();
    auto same_screen = [&] { return s.text() == text; };

    s.keys("e");
    ASSERT_TRUE(s.wait_row(6, "+--(TQrunner initialization)"));
    EXPECT_EQ(s.row(7).substr(10, 5), "+----") << "an empty window: no start-up file";
    s.keys("e");
    ASSERT_TRUE(wait_for(same_screen)) << "after the window";
    EXPECT_EQ(s.cells()[6][16].fg, cells[6][16].fg);

    const std::string path = s.dir() / "scores.txt";
    for (const char *close : {"Escape", "Enter"}) {
        SCOPED_TRACE(close);
        s.keys("q");
        ASSERT_TRUE(s.wait_row(10, "Save scores"));
        s.keys(path);
        s.key(close);
        ASSERT_TRUE(wait_for(same_screen)) << "after the dialog";
    }
    EXPECT_TRUE(tqtest::file_exists(path));
    auto after = s.cells();
    for (std::size_t r = 0; r < after.size(); ++r)
        for (std::size_t c = 0; c < after[r].size(); ++c) {
            EXPECT_EQ(after[r][c].fg, cells[r][c].fg) << r << "," << c;
            EXPECT_EQ(after[r][c].bg, cells[r][c].bg) << r << "," << c;
        }
    s.keys("x");
    EXPECT_EQ(s.wait_status(), 0);
}
