// tqrunner_tui: the station terminal. Reads the runner's stream from the
// path given as the only argument, counts its samples per workstation and
// category, shows the table and the latest lines, and answers the operator's
// keys. Prints nothing; the exit status (tui_status) is the report.
//
// The loop in between: keys (keys.h) change the state (state.h) and say what
// to do; the loop applies that, takes the reader's lines (reader.h), draws
// through the view (view.h) and opens the start-up window and the save
// dialog (dialogs.h).
#pragma once

namespace tq {

enum tui_status {
    tui_ended = 0,  // the main loop ended (x, X, SIGTERM, SIGINT, SIGHUP or the runner's end line)
    tui_usage = 1,  // not exactly one argument, or no handler for those signals
    tui_unopenable = 2,   // the stream (or a directory, or its first read failed), or
                          // the background file "tqrtui_inter.txt"
    tui_no_terminal = 3,  // curses cannot use the terminal (TERM unknown to terminfo)
};

int tqrunner_tui(int argc, char **argv);

}  // namespace tq
