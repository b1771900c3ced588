// The key table and the state it changes, without a screen: scroll limits,
// the reaction each key gives, and which signal would reach which pid.
#include "keys.h"
#include "state.h"
#include "station_libs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

using namespace tq;

namespace {

// One call that record_signal received.
struct sent {
    pid_t pid;
    int sig;
    bool operator==(const sent &o) const { return pid == o.pid && sig == o.sig; }
};

// gtest finds this overload to print sent values in failure messages.
void PrintTo(const sent &s, std::ostream *os)
{
    *os << "signal " << s.sig << " to " << s.pid;
}

// These are globals because send_signal holds a plain function pointer, which cannot carry state.
std::vector<sent> signals_sent;
int sender_result = 0;

// Stands in for kill(2): records, signals nothing.
int record_signal(pid_t pid, int sig)
{
    signals_sent.push_back({pid, sig});
    // Returning sender_result lets a test make the send fail, as kill does with -1.
    return sender_result;
}

class Keys : public ::testing::Test {
protected:
    void SetUp() override
    {
        signals_sent.clear();
        sender_result = 0;
        // Only the fixture's t gets the recorder; the tests that build their own terminal_state
        // install it themselves where signals could be sent.
        t.send_signal = record_signal;
    }
    terminal_state t;
};

}  // namespace

namespace tq {

void PrintTo(reaction r, std::ostream *os)
{
    // Indexed by the reaction value, which assumes the enumerators are numbered 0 to 6 in this
    // order.
    const char *const names[] = {"nothing", "refused",           "scores_changed",  "log_changed",
                                 "quit",    "open_start_window", "open_save_dialog"};
    *os << names[int(r)];
}

}  // namespace tq

TEST_F(Keys, ScrollingMovesUpToTheLimitThenRefuses)
{
    struct scroll_case {
        int key;
        int from;  // the offset the key starts at
        int presses;
        int moves;  // presses that move; the rest are refused
        reaction moved;
        int to;
    };
    // The limits are 6 for the score view (s, w) and 13 for the log (S, W). For example, 's' from
    // 0 with 7 presses: presses 1 to 6 give scores_changed, the 7th is refused, and the offset
    // ends at 6.
    const scroll_case cases[] = {
        {'s', 0, 7, 6, reaction::scores_changed, 6}, {'w', 0, 1, 0, reaction::scores_changed, 0},
        {'w', 6, 7, 6, reaction::scores_changed, 0}, {'S', 0, 14, 13, reaction::log_changed, 13},
        {'W', 0, 1, 0, reaction::log_changed, 0},    {'W', 13, 14, 13, reaction::log_changed, 0},
    };
    for (const scroll_case &c : cases) {
        SCOPED_TRACE(std::string(1, char(c.key)) + " from " + std::to_string(c.from));
        // The expected reaction picks which offset field the case drives.
        bool table = c.moved == reaction::scores_changed;
        terminal_state s;
        (table ? s.s_off : s.l_off) = c.from;
        for (int i = 1; i <= c.presses; ++i) {
            reaction expected = i <= c.moves ? c.moved : reaction::refused;
            EXPECT_EQ(act_on_key(s, c.key), expected) << "press " << i;
        }
        EXPECT_EQ(table ? s.s_off : s.l_off, c.to);
        // A key for one view must leave the other view's offset at 0.
        EXPECT_EQ(table ? s.l_off : s.s_off, 0) << "the other view stays";
    }
}

TEST_F(Keys, EachKeyGivesItsReactionOthersDoNothing)
{
    struct key_case {
        int key;
        reaction expected;
    };
    const key_case cases[] = {
        {'e', reaction::open_start_window},
        {'q', reaction::open_save_dialog},
        // Case-sensitive; anything else, curses' ERR and key codes included,
        // does nothing.
        {'a', reaction::nothing},
        {'Q', reaction::nothing},
        {'E', reaction::nothing},
        {'Z', reaction::nothing},
        {-1, reaction::nothing},
        {0x102, reaction::nothing},
    };
    // Every case starts with offsets 3 and 5 and pid 812, so a key that wrongly scrolled or
    // signalled would show up in the checks below.
    for (const key_case &c : cases) {
        SCOPED_TRACE(c.key);
        terminal_state s;
        s.send_signal = record_signal;
        s.runner_pid = 812;
        s.s_off = 3;
        s.l_off = 5;
        EXPECT_EQ(act_on_key(s, c.key), c.expected);
        EXPECT_EQ(s.s_off, 3);
        EXPECT_EQ(s.l_off, 5);
        EXPECT_TRUE(signals_sent.empty());
    }
}

TEST_F(Keys, SignalsGoToTheHeadersPidOnly)
{
    struct signal_case {
        int key;
        pid_t pid;
        reaction expected;
        int sig;  // 0: nothing sent
    };
    // z sends SIGUSR1 and keeps the terminal open, x sends SIGTERM and X sends SIGKILL, and both
    // of those quit; a pid of 0 or below sends nothing.
    const signal_case cases[] = {
        {'z', 812, reaction::nothing, SIGUSR1},
        {'x', 812, reaction::quit, SIGTERM},
        {'X', 812, reaction::quit, SIGKILL},
        // No pid: z refuses, x and X still end the terminal.
        {'z', 0, reaction::refused, 0},
        {'x', 0, reaction::quit, 0},
        {'X', 0, reaction::quit, 0},
        // kill(-1, ...) would reach every process the user may signal.
        {'z', -1, reaction::refused, 0},
        {'x', -1, reaction::quit, 0},
        {'X', -1, reaction::quit, 0},
    };
    for (const signal_case &c : cases) {
        SCOPED_TRACE(std::string(1, char(c.key)) + " pid " + std::to_string(c.pid));
        signals_sent.clear();
        t.runner_pid = c.pid;
        EXPECT_EQ(act_on_key(t, c.key), c.expected);
        std::vector<sent> expected;
        if (c.sig != 0)
            expected.push_back({c.pid, c.sig});
        // Comparing whole lists checks that exactly one signal, or none, was sent.
        EXPECT_EQ(signals_sent, expected);
    }
}

TEST_F(Keys, ARunnerAlreadyGoneChangesNothing)
{
    // Every send now fails; z still gives nothing and x still quits, and both attempts are
    // recorded.
    sender_result = -1;
    t.runner_pid = 812;
    EXPECT_EQ(act_on_key(t, 'z'), reaction::nothing);
    EXPECT_EQ(act_on_key(t, 'x'), reaction::quit);
    EXPECT_EQ(signals_sent, (std::vector<sent>{{812, SIGUSR1}, {812, SIGTERM}}));
}

TEST(EnterLine, CountsSamplesThatFitAndLogsEveryLine)
{
    // The analysis state is reset first, so this test does not depend on what ran before it.
    TQs_analis_reset();
    terminal_state t;
    make_scores(t, TQ_score_numb);
    ASSERT_GT(TQ_score_numb, 1);
    const std::size_t off = 1;  // category of a machine that is off

    // Code 3 goes to row 2 and category 1; last_row and last_cat record the cell that was counted.
    EXPECT_TRUE(enter_line(t, "08:00:00 DATA:\tcode:3\tinput:0\n"));
    EXPECT_EQ(t.last_row, 2);
    EXPECT_EQ(t.last_cat, int(off));
    // The table is row-major with TQ_score_numb columns, so cell (2, 1) is at 2 * TQ_score_numb +
    // 1.
    EXPECT_EQ(t.scores[2 * std::size_t(TQ_score_numb) + off], 1u);
    EXPECT_STREQ(t.event_log[0], "08:00:00 DATA:\tcode:3\tinput:0\n");

    // Logged, not counted; the last cell stays.
    const std::vector<std::uint32_t> before = t.scores;
    // Code 0, code 17, an INFO line and the end line are each logged first, but none of them is
    // counted.
    for (const char *line :
         {"08:00:01 DATA:\tcode:0\tinput:0\n", "08:00:02 DATA:\tcode:17\tinput:0\n",
          "08:00:03 INFO:\tcode:3\tinput:0\n", "TQrunner zakonczyl prace\n"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(enter_line(t, line));
        EXPECT_STREQ(t.event_log[0], line);
        EXPECT_EQ(t.scores, before);
        EXPECT_EQ(t.last_row, 2);
        EXPECT_EQ(t.last_cat, int(off));
    }
    // After four more lines, the first line has moved down to entry 4, newest first.
    EXPECT_STREQ(t.event_log[4], "08:00:00 DATA:\tcode:3\tinput:0\n");

    // A category beyond the table's columns is not counted either.
    terminal_state narrow;
    // With one column, category 1 does not fit; the 16 rows stay zero and last_row stays -1,
    // meaning no cell yet.
    make_scores(narrow, 1);
    EXPECT_FALSE(enter_line(narrow, "08:00:04 DATA:\tcode:3\tinput:0\n"));
    EXPECT_EQ(narrow.scores, std::vector<std::uint32_t>(16, 0));
    EXPECT_EQ(narrow.last_row, -1);
    EXPECT_STREQ(narrow.event_log[0], "08:00:04 DATA:\tcode:3\tinput:0\n");
}
