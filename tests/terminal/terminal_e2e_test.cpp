// tqrunner_tui end to end: a real terminal (tmux), a named pipe written by
// the test, real processes receiving the signals.
#include "files.h"
#include "harness.h"
#include "process.h"
#include "station_libs.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace tqtest::terminal;
using tqtest::file_exists;
using tqtest::read_file;
using tqtest::run;
using tqtest::run_result;

namespace {

// Path of the program under test; each test runs it in a terminal session or directly through
// run().
const std::string bin = tqtest::program_path("tqrunner_tui");

// Standard output and error in one text: a silent end shows nothing on
// either.
const tqtest::run_options both_outputs{.merge_stderr = true};

// Colour numbers as the standard curses colour indices, compared with the fg and bg of the
// captured cells.
constexpr int green = 2, yellow = 3, red = 1, white = 7, black = 0;

// Pid 0 is no runner: the terminal never signals it. (Any other number
// would be a real process to x and X.)
std::string header(long pid)
{
    // Only the number after "pid:" is read for signalling. The pid:0 header used across these
    // tests leaves z beeping and x and X ending the terminal without any kill().
    return "TQrunner vr:2.0 pid:" + std::to_string(pid) + "\n";
}

// Builds one runner output line. For example, sample("12:00:00", 3, "11") gives "12:00:00
// DATA:\tcode:3\tinput:11\n". The code is the workstation number, so code 3 lands on table row 7
// while the table is unscrolled.
std::string sample(const std::string &time, int code, const std::string &input)
{
    return time + " DATA:\tcode:" + std::to_string(code) + "\tinput:" + input + "\n";
}

// The category the terminal gives a sample, from the same classifier fed
// the same samples in the same order.
int category(const std::string &line)
{
    // The line is parsed back rather than passed as fields, so the time, code and input reach the
    // classifier exactly as the terminal reads them. The %39s bound keeps the input inside the
    // 40-byte buffer.
    unsigned h, m, s, code;
    char input[40];
    std::sscanf(line.c_str(), "%u:%u:%u DATA:\tcode:%u\tinput:%39s", &h, &m, &s, &code, input);
    tq::TQs_data d{{std::uint8_t(h), std::uint8_t(m), std::uint8_t(s)},
                   code,
                   tq::abtoi(input, int(std::strlen(input)))};
    // Two lines with the same code and input can get different categories (a and b in the next
    // test are asserted to differ). Each test therefore resets the classifier first and calls this
    // in the same order the lines are written.
    return tq::TQs_data_analis(&d);
}

std::string cell_text(const std::string &row, int category)
{
    // Each category column is 7 wide and starts at column 13. Category 2 reads columns 27 to 30, a
    // right-aligned 4-digit count such as "   1". A row too short to reach that far gives an empty
    // string.
    std::size_t at = std::size_t(13 + 7 * category);
    return row.size() >= at + 4 ? row.substr(at, 4) : std::string();
}

// A stand-in runner process: sleeps until a signal ends it (killed with the
// object otherwise).
struct sleeper {
    // Owns the child, so a sleeper still alive when the test ends is killed with the object.
    tqtest::child_process process;
    pid_t pid = 0;
    sleeper()
    {
        // pid stays 0 if the start fails. Header(0) then names no process, so a failed start
        // cannot signal anything.
        if (process.start({"sleep", "60"}))
            pid = process.pid();
    }
    // The signal that ended it, 0 while it lives (waits up to timeout_ms),
    // -1 when it exited by itself.
    int ended_by(int timeout_ms = 3000)
    {
        int status = process.wait(timeout_ms);
        // A wait that times out means the child still lives.
        if (status == -1)
            return 0;
        // Once the child has ended its pid may be reused, so it is no longer kept.
        pid = 0;
        // A status above 128 is read as 128 plus the signal number. For example, SIGTERM (15)
        // gives 143 and returns 15; any lower status means the child exited by itself.
        return status > 128 ? status - 128 : -1;
    }
};

// Starts a session and gets it past its start-up section.
void start(terminal_session &s, const std::string &first_line, const std::string &startup = "")
{
    s.open_stream();
    // The terminal shows nothing until it reads the "Proclog output:" marker. Everything between
    // the first line and the marker is the start-up section that the e window shows.
    s.write(first_line + startup + "Proclog output:\n");
    // Row 5 is the first table row; its label " 1" appears once the table is drawn.
    ASSERT_TRUE(s.wait_row(5, "1")) << "the table never appeared";
}

void settle()
{
    // A fixed 200 ms pause, used before checking that something did not happen, where there is no
    // change to wait for.
    usleep(200 * 1000);
}

}  // namespace

TEST(TerminalCommandLine, WrongArgumentsAndUnopenableStreamEndSilently)
{
    // No stream path and two paths both end with status 1; a path that cannot be opened ends with
    // 2. Merged output must stay empty in every case.
    run_result none = run({bin}, both_outputs);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    run_result two = run({bin, "a", "b"}, both_outputs);
    EXPECT_EQ(two.status, 1);
    EXPECT_EQ(two.out, "");
    run_result missing = run({bin, "/nonexistent/stream"}, both_outputs);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
}

TEST(TerminalScreen, MissingBackgroundEndsWith2OutOfCursesMode)
{
    // With the session built from false, the program must exit 2 and must not leave the alternate
    // screen on.
    terminal_session s(false);
    s.open_stream();
    s.write(header(0) + "Proclog output:\n");
    EXPECT_EQ(s.wait_status(), 2);
    EXPECT_EQ(s.tmux_format("#{alternate_on}"), "0");
}

TEST(TerminalScreen, NothingBeforeTheMarkerThenBackgroundHeaderAndTable)
{
    terminal_session s;
    s.open_stream();
    s.write(header(812) + "start-up one\nstart-up two\n");
    // Before the marker the screen must stay blank, so start-up lines never reach the screen
    // directly.
    settle();
    for (const std::string &r : s.text())
        EXPECT_EQ(r, "");
    s.write("Proclog output:\n");
    ASSERT_TRUE(s.wait_row(5, "1"));
    EXPECT_EQ(s.tmux_format("#{alternate_on}"), "1");

    std::vector<std::string> rows = s.text();
    std::ifstream bg(tqtest::source_path("terminal/tqrtui_inter.txt"));
    std::string line;
    for (int r = 0; std::getline(bg, line); ++r) {
        // Row 1 carries the header line and rows 5 to 14 carry the table, so only the other
        // background rows are compared as they stand. Each is shifted one column right by the
        // leading space.
        if (r == 1 || (r >= 5 && r <= 14))
            continue;
        EXPECT_EQ(rows[std::size_t(r)], " " + line) << "row " << r;
    }
    EXPECT_EQ(rows[1], " | TQrunner vr:2.0 pid:812");
    for (int i = 0; i < 10; ++i) {
        char label[3];
        // "%2d" right-aligns the label: i = 0 gives " 1" and i = 9 gives "10", read from columns 8
        // and 9.
        std::snprintf(label, sizeof label, "%2d", i + 1);
        EXPECT_EQ(rows[std::size_t(5 + i)].substr(8, 2), label);
        for (int j = 0; j < tq::TQ_score_numb; ++j)
            EXPECT_EQ(cell_text(rows[std::size_t(5 + i)], j), "   0");
    }

    auto cells = s.cells();
    EXPECT_EQ(cells[0][1].ch, '+');
    EXPECT_EQ(cells[0][1].fg, white);
    EXPECT_EQ(cells[0][1].bg, black);
    EXPECT_EQ(cells[1][3].fg, white);
    for (int i = 0; i < 10; ++i) {
        // Colours alternate by label: odd labels (i even) are green and even labels are yellow.
        int colour = i % 2 ? yellow : green;
        EXPECT_EQ(cells[std::size_t(5 + i)][9].fg, colour) << "row " << 5 + i;
        EXPECT_EQ(cells[std::size_t(5 + i)][16].fg, colour);
        EXPECT_EQ(cells[std::size_t(5 + i)][16].bg, black);
        // Red marks the cell of the latest sample, and there is no sample yet.
        for (int c = 0; c < 80; ++c)
            EXPECT_NE(cells[std::size_t(5 + i)][std::size_t(c)].fg, red)
                << "no cell is highlighted";
    }
}

TEST(TerminalScreen, SamplesAreCountedHighlightedAndLogged)
{
    tq::TQs_analis_reset();
    terminal_session s;
    start(s, header(0));
    const std::string a = sample("12:00:00", 3, "11"), b = sample("12:00:01", 3, "11"),
                      c = sample("12:00:02", 2, "01");
    const int ca = category(a), cb = category(b), cc = category(c);
    // The highlight checks below need a and b in distinct cells; if they shared a category, both
    // counts would land in one cell.
    ASSERT_NE(ca, cb);

    s.write(a + b);
    // Row 7 is workstation 3. Waiting for b's count to reach 1 ensures both writes have been
    // drawn.
    ASSERT_TRUE(s.wait_for_cell(7, cb, "   1"));
    auto cells = s.cells();
    EXPECT_EQ(cell_text(s.row(7), ca), "   1");
    // Column 13 + 7 * category + 3 is the last digit of a count. The latest sample's cell is drawn
    // red on white, while a's cell keeps the row colour.
    EXPECT_EQ(cells[7][13 + 7 * cb + 3].fg, red);
    EXPECT_EQ(cells[7][13 + 7 * cb + 3].bg, white);
    EXPECT_EQ(cells[7][13 + 7 * ca + 3].fg, green);

    s.write(c);
    ASSERT_TRUE(s.wait_for_cell(6, cc, "   1"));
    cells = s.cells();
    // c on workstation 2 takes the highlight, and b's cell goes back to its row colour (green,
    // since row 7 has the odd label 3).
    EXPECT_EQ(cells[6][13 + 7 * cc + 3].fg, red);
    EXPECT_EQ(cells[6][13 + 7 * cc + 3].bg, white);
    EXPECT_EQ(cells[7][13 + 7 * cb + 3].fg, green);

    // No sample, and a sample outside the table: logged only.
    std::vector<std::string> before = s.text();
    // An INFO line is no sample, and code 17 names no workstation in the 16-row table. Both are
    // expected only in the log.
    s.write("12:00:03 INFO:\tcode:2\tinput:01\n" + sample("12:00:04", 17, "11"));
    ASSERT_TRUE(s.wait_row(16, "code:17"));
    std::vector<std::string> after = s.text();
    for (int r = 5; r <= 14; ++r)
        EXPECT_EQ(after[std::size_t(r)], before[std::size_t(r)]);
    cells = s.cells();
    EXPECT_EQ(cells[6][13 + 7 * cc + 3].fg, red);

    // Five lines: newest on row 16, colours by entry, background below.
    EXPECT_NE(after[17].find("12:00:03 INFO:"), std::string::npos);
    EXPECT_NE(after[20].find("12:00:00 DATA:"), std::string::npos);
    // The log area holds seven rows, 16 to 22. With five entries, rows 21 and 22 still show the
    // background's " |".
    EXPECT_EQ(after[21], " |");
    EXPECT_EQ(after[22], " |");
    for (int r = 16; r <= 20; ++r)
        EXPECT_EQ(cells[std::size_t(r)][3].fg, (r - 16) % 2 ? yellow : green) << "row " << r;

    // A long line shows 50 characters; a short one clears its row after it.
    s.write(std::string(80, 'L') + "\n");
    ASSERT_TRUE(s.wait_row(16, "LLLL"));
    // The 80-character line is cut to 50 on screen.
    EXPECT_EQ(s.row(16), " | " + std::string(50, 'L'));
    s.write("short line\n");
    ASSERT_TRUE(s.wait_row(16, "short line"));
    EXPECT_EQ(s.row(16), " | short line");
    // The previous long entry moves down to row 17 unchanged.
    EXPECT_EQ(s.row(17), " | " + std::string(50, 'L'));

    // A line of 150 characters is two entries: 99 characters, then the rest.
    s.write(std::string(99, 'a') + std::string(51, 'b') + "\n");
    ASSERT_TRUE(s.wait_row(16, "bbbb"));
    // The first 99 characters form one entry and the remaining 51 form a newer one, so the b part
    // shows on row 16 above the a part.
    EXPECT_EQ(s.row(16), " | " + std::string(50, 'b'));
    EXPECT_EQ(s.row(17), " | " + std::string(50, 'a'));
    // Log lines alone never change table counts.
    EXPECT_EQ(cell_text(s.row(7), ca), "   1");
}

TEST(TerminalKeys, ScrollingStopsAtTheLimitsWithABeep)
{
    tq::TQs_analis_reset();
    terminal_session s;
    start(s, header(0));
    const std::string first = sample("10:00:00", 1, "01");
    const int cat = category(first);
    s.write(first);
    ASSERT_TRUE(s.wait_for_cell(5, cat, "   1"));
    // Together with the sample this gives 20 log entries. That exceeds the seven visible rows, so
    // the log can scroll.
    for (int i = 1; i <= 19; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "line %02d\n", i);
        s.write(line);
    }
    ASSERT_TRUE(s.wait_row(16, "line 19"));

    // Sixteen workstations with ten rows visible allow six steps down: the table then shows
    // workstations 7 to 16, with 16 on row 14.
    s.keys("ssssss");
    ASSERT_TRUE(s.wait_row(14, "16"));
    EXPECT_EQ(s.row(5).substr(8, 2), " 7");
    auto cells = s.cells();
    // Colour follows the workstation number, not the screen row: 7 is odd, so green.
    EXPECT_EQ(cells[5][9].fg, green);  // workstation 7
    EXPECT_EQ(cells[6][9].fg, yellow);
    for (int r = 5; r <= 14; ++r)
        for (int c = 0; c < 80; ++c)
            EXPECT_NE(cells[std::size_t(r)][std::size_t(c)].fg, red) << "highlight scrolled out";
    settle();
    // No bell yet: all six steps were within range.
    EXPECT_EQ(s.bells(), 0);
    // A seventh step would pass the limit, so the terminal beeps and the view stays at 7.
    s.keys("s");
    ASSERT_TRUE(wait_for([&] { return s.bells() == 1; }));
    EXPECT_EQ(s.row(5).substr(8, 2), " 7");

    s.keys("wwwwww");
    ASSERT_TRUE(s.wait_row(5, " 1 "));
    // Scrolled back, workstation 1's highlighted cell is red again, so the highlight was hidden
    // but kept.
    EXPECT_EQ(s.cells()[5][13 + 7 * cat + 3].fg, red);
    s.keys("w");
    ASSERT_TRUE(wait_for([&] { return s.bells() == 2; }));

    // Entry k is line 19 - k; entry 19 the sample.
    s.keys("SSSSSSSSSSSSS");
    ASSERT_TRUE(s.wait_row(16, "line 06"));
    EXPECT_NE(s.row(22).find("10:00:00 DATA:"), std::string::npos);
    settle();
    EXPECT_EQ(s.bells(), 2);
    s.keys("S");
    ASSERT_TRUE(wait_for([&] { return s.bells() == 3; }));
    EXPECT_NE(s.row(16).find("line 06"), std::string::npos);

    // The log keeps its offset when a line comes in.
    s.write("line 20\n");
    ASSERT_TRUE(s.wait_row(16, "line 07"));
    EXPECT_NE(s.row(22).find("line 01"), std::string::npos);

    s.keys("WWWWWWWWWWWWW");
    ASSERT_TRUE(s.wait_row(16, "line 20"));
    s.keys("W");
    ASSERT_TRUE(wait_for([&] { return s.bells() == 4; }));

    std::vector<std::string> before = s.text();
    // Keys bound in lower case do nothing in upper case, and the reverse: no bell, no change, no
    // exit.
    s.keys("aQE");
    settle();
    EXPECT_EQ(s.bells(), 4);
    EXPECT_EQ(s.text(), before);
    EXPECT_FALSE(s.exited());
}

TEST(TerminalWindow, StartUpWindowShowsTheLinesAndHoldsTheStream)
{
    tq::TQs_analis_reset();
    terminal_session s;
    const std::string long_line(45, 'y');
    // The 45-character line checks the 30-character cut inside the window.
    start(s, header(0), "first start-up line\n" + long_line + "\nthird\n");
    s.keys("e");
    ASSERT_TRUE(s.wait_row(6, "+--(TQrunner initialization)"));
    std::vector<std::string> rows = s.text();
    // A line of at most 30 characters brings its newline, which clears the
    // rest of the row, the side bar included.
    EXPECT_EQ(rows[6].substr(10, 53), "+--(TQrunner initialization)------------------------+");
    EXPECT_EQ(rows[7].substr(10), "| first start-up line");
    // Longer lines are cut to 30 characters and padded to the side bar, which is kept because no
    // newline follows them.
    EXPECT_EQ(rows[8].substr(10, 53), "| " + long_line.substr(0, 30) + std::string(20, ' ') + "|");
    EXPECT_EQ(rows[9].substr(10), "| third");
    EXPECT_EQ(rows[10].substr(10, 53), "+---------------------------------------------------+");
    auto cells = s.cells();
    EXPECT_EQ(cells[6][10].fg, white);
    EXPECT_EQ(cells[6][10].bg, black);

    // Lines are taken while the window is open, and drawn once it closes;
    // keys are dropped.
    std::string lines;
    for (int i = 0; i < 3; ++i)
        lines += sample("11:00:0" + std::to_string(i), 4, "01");
    s.write(lines);
    // Keys are dropped while the window is open. Under pid 0, z would have beeped (see
    // NoPidNoSignal), so the zero bells checked at the end show that z was dropped too.
    s.keys("sxqz");
    settle();
    EXPECT_EQ(s.text(), rows);
    EXPECT_FALSE(s.exited());

    s.keys("e");
    // The screen is cleared before it is restored: wait for the table rows.
    ASSERT_TRUE(wait_for([&] {
        std::string r = s.row(6);
        return r.find("TQrunner init") == std::string::npos && r.size() >= 10 &&
               s.row(5).size() >= 10;
    }));
    // After closing, the table is redrawn unscrolled, so s did not act while the window was open.
    EXPECT_EQ(s.row(6).substr(8, 2), " 2");
    EXPECT_EQ(s.row(5).substr(8, 2), " 1");
    int cat = category(sample("11:00:00", 4, "01"));
    // Three workstation-4 samples taken while the window was open are counted once drawing
    // resumes.
    ASSERT_TRUE(s.wait_for_cell(8, cat, "   3"));
    EXPECT_EQ(s.bells(), 0);
}

// The score file of counts (workstation-major, TQ_score_numb a row).
std::string score_file(const std::vector<unsigned> &counts)
{
    // The first line has a tab, then the column indices each in %5u. Then come 16 rows, each a
    // "%2u\t" workstation number ( " 1\t" for the first) followed by that workstation's counts in
    // %5u.
    std::string expected = "\t";
    char buf[16];
    for (int c = 0; c < tq::TQ_score_numb; ++c) {
        std::snprintf(buf, sizeof buf, "%5u", unsigned(c));
        expected += buf;
    }
    expected += "\n";
    for (int r = 0; r < 16; ++r) {
        std::snprintf(buf, sizeof buf, "%2u\t", unsigned(r + 1));
        expected += buf;
        for (int c = 0; c < tq::TQ_score_numb; ++c) {
            std::snprintf(buf, sizeof buf, "%5u", counts[std::size_t(r * tq::TQ_score_numb + c)]);
            expected += buf;
        }
        expected += "\n";
    }
    return expected;
}

// A runner writing fast, 20 samples a second for each of the 16
// workstations, while the start-up window stays open (25 s here, well past
// the 5 s in which an unread pipe fills): no write of it is held back, and
// once the window closes every sample is counted, none twice.
TEST(TerminalWindow, AFastRunnerIsNeverHeldBackByAnOpenWindow)
{
    using clock = std::chrono::steady_clock;
    tq::TQs_analis_reset();
    terminal_session s;
    start(s, header(0));
    s.keys("e");
    ASSERT_TRUE(s.wait_row(6, "TQrunner initialization"));
    const std::vector<std::string> window = s.text();

    // This gives 500 batches of 16 lines, 8000 samples. Their times run from 08:00:00 to 08:00:24,
    // one second per 20 batches.
    constexpr int per_second = 20, seconds = 25;
    const char *const inputs[] = {"00", "01", "11", "11", "10", "11", "01"};
    std::vector<unsigned> counts(std::size_t(16 * tq::TQ_score_numb), 0);
    clock::duration longest{};
    std::atomic<bool> written{false};
    std::thread runner([&] {
        const clock::time_point t0 = clock::now();
        for (int k = 0; k < per_second * seconds; ++k) {
            char time[16];
            std::snprintf(time, sizeof time, "08:%02d:%02d", k / per_second / 60,
                          k / per_second % 60);
            std::string batch;
            for (int ws = 1; ws <= 16; ++ws) {
                // Inputs cycle through the table with (k / 9 + ws) % 7, so consecutive samples of
                // one workstation change input every nine batches.
                const std::string line = sample(time, ws, inputs[(k / 9 + ws) % 7]);
                // The classifier is fed in writing order here too, so counts match what the
                // terminal computes for the same stream.
                ++counts[std::size_t((ws - 1) * tq::TQ_score_numb + category(line))];
                batch += line;
            }
            const clock::time_point w0 = clock::now();
            s.write(batch);
            // A write that blocked on a full pipe would show up here as a long wait.
            longest = std::max(longest, clock::now() - w0);
            // Sleeping until an absolute deadline keeps the rate at 20 batches a second, even when
            // a write or the classifier takes time.
            std::this_thread::sleep_until(t0 +
                                          std::chrono::milliseconds(1000 / per_second) * (k + 1));
        }
        written = true;
    });
    // Held back, the runner would never finish while the window is open:
    // it is closed after a while all the same.
    const bool in_time = wait_for([&] { return written.load(); }, (seconds + 5) * 1000);
    // Nothing is drawn over the open window while samples pour in.
    EXPECT_EQ(s.text(), window) << "drawn over the window";
    s.keys("e");
    runner.join();
    EXPECT_TRUE(in_time) << "the runner was held back";
    EXPECT_LT(longest, std::chrono::seconds(1)) << "a write waited for the window to close";

    s.write("08:59:59 INFO:\tkoniec\n");
    // The backlog drains after the window closes, so the final INFO line gets 20 s to appear.
    ASSERT_TRUE(s.wait_row(16, "koniec", 20000));
    const std::string path = s.dir() / "counts.txt";
    s.keys("q");
    ASSERT_TRUE(s.wait_row(10, "Save scores"));
    s.keys(path);
    s.key("Enter");
    // An exact match with the expected file shows that every sample was counted, and none twice.
    EXPECT_TRUE(wait_for([&] { return read_file(path) == score_file(counts); }))
        << read_file(path).value_or("<none>");
    s.keys("x");
    EXPECT_EQ(s.wait_status(), 0);
}

TEST(TerminalWindow, EmptyStartUpSectionGivesAnEmptyWindow)
{
    terminal_session s;
    start(s, header(0));
    s.keys("e");
    // With no start-up lines, the bottom border follows the top border directly.
    ASSERT_TRUE(s.wait_row(7, "+----"));
    EXPECT_EQ(s.row(6).substr(10, 4), "+--(");
    s.keys("e");
    ASSERT_TRUE(wait_for([&] { return s.row(6).find("+--(") == std::string::npos; }));
}

TEST(TerminalDialog, SaveScoresWritesTheWholeTable)
{
    tq::TQs_analis_reset();
    terminal_session s;
    start(s, header(0));
    const std::string lines[] = {sample("08:00:00", 1, "11"), sample("08:00:01", 1, "11"),
                                 sample("08:00:01", 16, "01")};
    std::vector<unsigned> counts(std::size_t(16 * tq::TQ_score_numb), 0);
    for (const std::string &l : lines) {
        s.write(l);
        // The code is read back from the written line; code 16 indexes (16 - 1) * TQ_score_numb +
        // category.
        int code = std::atoi(l.c_str() + l.find("code:") + 5);
        ++counts[std::size_t((code - 1) * tq::TQ_score_numb + category(l))];
    }
    ASSERT_TRUE(s.wait_row(16, "code:16"));

    std::string path = s.dir() / "s.txt";
    s.keys("q");
    ASSERT_TRUE(s.wait_row(10, "+--(Save scores)"));
    std::vector<std::string> rows = s.text();
    // The dialog is 47 columns wide from column 10, on rows 10 to 12.
    EXPECT_EQ(rows[10].substr(10, 47), "+--(Save scores)------------------------------+");
    EXPECT_EQ(rows[11].substr(10, 47), "| Path:                                       |");
    EXPECT_EQ(rows[12].substr(10, 47), "+---------------------------------------------+");
    // The cursor waits after "| Path:    ": column 10 plus 11 characters is column 21.
    EXPECT_EQ(s.tmux_format("#{cursor_y} #{cursor_x}"), "11 21");
    s.keys(path);
    ASSERT_TRUE(
        wait_for([&] { return s.row(11).substr(10, 11 + path.size()) == "| Path:    " + path; }));
    s.key("Enter");
    ASSERT_TRUE(wait_for([&] { return file_exists(path); }));
    ASSERT_TRUE(wait_for([&] { return s.row(10).find("Save scores") == std::string::npos; }));

    const std::string expected = score_file(counts);
    ASSERT_TRUE(wait_for([&] { return read_file(path) == expected; }));

    // ESC, a cursor key and Enter alone save nothing.
    for (const char *cancel : {"Escape", "Up", "Enter"}) {
        std::string other = s.dir() / "t.txt";
        s.keys("q");
        ASSERT_TRUE(s.wait_row(10, "Save scores"));
        if (std::string(cancel) != "Enter")
            s.keys(other);
        s.key(cancel);
        ASSERT_TRUE(wait_for([&] { return s.row(10).find("Save scores") == std::string::npos; }));
        settle();
        EXPECT_FALSE(file_exists(other)) << cancel;
    }

    // At most 99 characters are kept; further keys beep.
    std::string longer = s.dir().path().string() + "/";
    // Pads the path to 110 characters, eleven past the 99 kept.
    longer += std::string(110 - longer.size(), 'a');
    int bells = s.bells();
    s.keys("q");
    ASSERT_TRUE(s.wait_row(10, "Save scores"));
    s.keys(longer);
    s.key("Enter");
    std::string kept = longer.substr(0, 99);
    // The file must be saved under the first 99 characters alone.
    EXPECT_TRUE(wait_for([&] { return file_exists(kept); }));
    EXPECT_TRUE(wait_for([&] { return s.bells() > bells; }));  // tmux records bells asynchronously
    EXPECT_FALSE(s.exited());
    s.keys("x");
    EXPECT_EQ(s.wait_status(), 0);
}

TEST(TerminalSignals, KeysSignalTheRunnerFromTheHeader)
{
    struct key_case {
        const char *key;
        int sig;
        bool ends;
    };
    // ends refers to the terminal, not the runner. z sends SIGUSR1 and leaves the terminal
    // running, but sleep's default action still ends the sleeper, so ended_by sees SIGUSR1 in
    // every case.
    for (key_case k : {key_case{"z", SIGUSR1, false}, key_case{"x", SIGTERM, true},
                       key_case{"X", SIGKILL, true}}) {
        SCOPED_TRACE(k.key);
        sleeper runner;
        terminal_session s;
        start(s, header(runner.pid));
        s.keys(k.key);
        EXPECT_EQ(runner.ended_by(), k.sig);
        if (k.ends) {
            // x and X both end the terminal with 0 after signalling.
            EXPECT_EQ(s.wait_status(), 0);
        } else {
            settle();
            EXPECT_FALSE(s.exited());
            // A runner with a pid gets the signal without a beep.
            EXPECT_EQ(s.bells(), 0);
            s.keys("x");
            EXPECT_EQ(s.wait_status(), 0);
        }
    }
}

TEST(TerminalSignals, NoPidNoSignal)
{
    // kill(0, ...) would hit the terminal's own process group, the wrapper
    // that records the status included.
    for (const char *first : {"TQrunner vr:2.0 pid:0\n", "hello\n", "TQrunner vr:2.0 pid:-1\n"}) {
        SCOPED_TRACE(first);
        terminal_session s;
        start(s, first);
        s.keys("z");
        ASSERT_TRUE(wait_for([&] { return s.bells() == 1; }));
        EXPECT_FALSE(s.exited());
        s.keys("X");
        EXPECT_EQ(s.wait_status(), 0);
    }
}

TEST(TerminalSignals, SigtermEndsTheTerminalAloneWithAWindowOpen)
{
    sleeper runner;
    terminal_session s;
    start(s, header(runner.pid));
    s.keys("e");
    ASSERT_TRUE(s.wait_row(6, "TQrunner initialization"));
    // The signal goes to the terminal alone, which must exit 0 within a second even with the
    // window open.
    kill(s.pid(), SIGTERM);
    EXPECT_EQ(s.wait_status(1000), 0);
    // A 0 here means the sleeper is still alive, so the runner was not signalled.
    EXPECT_EQ(runner.ended_by(100), 0);
}

// The runner's end line taken while the window is open: counted, and the
// terminal ends once the window is closed.
TEST(TerminalStream, EndLineWithAWindowOpenEndsOnceItCloses)
{
    tq::TQs_analis_reset();
    terminal_session s;
    start(s, header(0));
    s.keys("e");
    ASSERT_TRUE(s.wait_row(6, "TQrunner initialization"));
    // Written while the window is open: the sample and the end line are taken but not acted on
    // yet.
    s.write(sample("10:00:00", 1, "11") + "TQrunner zakonczyl prace\n");
    settle();
    EXPECT_FALSE(s.exited());
    s.keys("e");
    // Closing the window lets the pending end line end the program with 0.
    EXPECT_EQ(s.wait_status(), 0);
}

TEST(TerminalSignals, SigtermWhileWaitingForTheMarker)
{
    terminal_session s;
    s.open_stream();
    s.write(header(0) + "start-up\n");
    pid_t pid = s.pid();
    settle();
    // At this point the terminal is still before the marker, with no screen set up.
    kill(pid, SIGTERM);
    EXPECT_EQ(s.wait_status(), 0);
}

TEST(TerminalStream, EndLineEndsWithZero)
{
    terminal_session s;
    start(s, header(0));
    s.write(sample("09:00:00", 1, "01") + "TQrunner zakonczyl prace\n");
    EXPECT_EQ(s.wait_status(), 0);
}

TEST(TerminalStream, StreamEndKeepsTheScreenAndCountsNothingTwice)
{
    tq::TQs_analis_reset();
    terminal_session s;
    start(s, header(0));
    const std::string line = sample("09:00:00", 2, "01");
    int cat = category(line);
    s.write(line);
    ASSERT_TRUE(s.wait_for_cell(6, cat, "   1"));
    // Closing the stream leaves the terminal open with the screen as it was.
    s.close_stream();
    settle();
    EXPECT_FALSE(s.exited());
    // The count stays 1, so the end of the stream does not replay the last sample.
    EXPECT_EQ(cell_text(s.row(6), cat), "   1");
    // Row 17 still shows the background: the log has only its one entry.
    EXPECT_EQ(s.row(17), " |");
    s.keys("s");
    // Keys still work after the stream has ended.
    ASSERT_TRUE(s.wait_row(5, " 2 "));
    s.keys("x");
    EXPECT_EQ(s.wait_status(), 0);
}

TEST(TerminalStream, EndLineDuringStartUpKeepsTheScreenAndForgetsThePid)
{
    sleeper runner;
    terminal_session s;
    s.open_stream();
    // Both lines come before the marker, so they belong to the start-up section, the end line
    // included.
    s.write(header(runner.pid) + "no slave\nTQrunner zakonczyl prace\n");
    s.close_stream();
    // The table still appears once the stream ends without a marker.
    ASSERT_TRUE(s.wait_row(5, "1"));
    settle();
    EXPECT_FALSE(s.exited());
    s.keys("e");
    // The end line shows as the second start-up line, on row 8.
    ASSERT_TRUE(s.wait_row(8, "TQrunner zakonczyl prace"));
    EXPECT_NE(s.row(7).find("no slave"), std::string::npos);
    s.keys("e");
    ASSERT_TRUE(wait_for([&] { return s.row(6).find("TQrunner init") == std::string::npos; }));
    s.keys("x");
    EXPECT_EQ(s.wait_status(), 0);
    // Since the runner had already ended, x exits without signalling the sleeper.
    EXPECT_EQ(runner.ended_by(100), 0);
}

TEST(TerminalIdle, AnIdleTerminalLeavesTheProcessorAlone)
{
    terminal_session s;
    start(s, header(0));
    pid_t pid = s.pid();
    long t0 = tqtest::cpu_ticks(pid);
    auto w0 = std::chrono::steady_clock::now();
    sleep(2);
    long t1 = tqtest::cpu_ticks(pid);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    // CPU ticks over the wall time as a share of one core. For example, 10 ticks at 100 ticks a
    // second over 2.0 s gives 5 %.
    double percent = 100.0 * double(t1 - t0) / double(sysconf(_SC_CLK_TCK)) / wall;
    RecordProperty("idle_cpu_percent", std::to_string(percent));
    std::printf("idle CPU: %.2f %% of a core\n", percent);
    // A busy loop takes a whole core; the measured figure is in the benchmark.
    EXPECT_LT(percent, 25.0);
}
