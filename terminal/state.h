// The station terminal's state: the score table, the event log, the view
// offsets, the cell counted last and the runner it answers to.
//
// Plain data and the operations that change it; nothing here draws, reads
// the stream or waits. Only the main thread touches a terminal_state. The
// caller owns the record; the score table is empty until make_scores.
#pragma once

#include "stream.h"

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tq {

constexpr int score_rows = 16;  // workstations 1..16, one table row each
constexpr int s_view = 10;      // score table rows visible at once
constexpr int l_view = 7;       // log entries visible at once
constexpr int log_numb = 20;    // entries in the event log
constexpr int log_line = 100;   // one entry: 99 characters and the terminator

// Sends sig to pid with kill(2)'s contract; 0 when sent.
using signal_sender = int (*)(pid_t pid, int sig);

struct terminal_state {
    pid_t runner_pid = 0;                 // 0: unknown, never signalled
    char header[line_size] = "";          // the stream's first line as read
    std::vector<std::string> background;  // the background file's lines, drawn first
    int categories = 0;
    std::vector<std::uint32_t> scores;        // score_rows x categories, row-major
    char event_log[log_numb][log_line] = {};  // entry 0 the newest
    int s_off = 0;                            // first visible table row, 0..score_rows - s_view
    int l_off = 0;                            // first visible log entry, 0..log_numb - l_view
    int last_row = -1;                        // the cell counted last; -1, -1: none
    int last_cat = -1;
    signal_sender send_signal = kill;  // replaceable: tests record instead
};

// An all-zero table of score_rows x categories counts.
void make_scores(terminal_state &t, int categories);

// Takes one stream line in: a sample of a workstation 1..score_rows whose
// category fits the table is counted and becomes the last cell, then the
// line is logged whatever it was. True when the table changed.
bool enter_line(terminal_state &t, const char *line);

// Pushes line in as entry 0; the oldest entry is lost. At most 99
// characters of line are kept.
void add_log(const char *line, char (*log)[log_line], int entries);

}  // namespace tq
