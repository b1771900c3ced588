// The two modal services of the station terminal: the start-up window (key
// e) and the save dialog (key q).
//
// Each dumps the screen into a private file without a name (tmpfile) first,
// runs its own key loop until the operator closes it, and puts the screen
// back from the dump. Between keys the loop does the caller's work
// (modal_hooks: the terminal takes and counts the runner's lines without
// drawing them) and closes at once when the caller says the program ends.
// The screen comes back from the dump alone, so nothing of the caller's is
// redrawn here; the caller redraws what changed meanwhile, and its next
// refresh shows it. When no dump could be made (no temporary file, a failed write) or it
// cannot be read back, the screen is left cleared and the caller redraws it
// from its own state. Main thread only, with curses set up.
#pragma once

#include <poll.h>

#include <cstdio>

namespace tq {

// poll(2) events of the terminal (standard input) that say it is gone: hung
// up or closed. A window then closes as if by its key (the dialog as by
// ESC), and the main loop ends.
constexpr short terminal_gone = POLLHUP | POLLERR | POLLNVAL;

// What an open window or dialog does between keys. between_keys(context)
// runs before each key is read and whenever wake_fd (when not -1) becomes
// readable; false closes the window (the dialog as by ESC) at once. Keys
// are waited for at most 100 ms at a time, and a signal ends the wait, so
// between_keys sees a signal's effect within that.
struct modal_hooks {
    bool (*between_keys)(void *context) = nullptr;
    void *context = nullptr;
    int wake_fd = -1;
};

// Next line of the start-up file into buffer (100 characters), or null
// after the last line; the file is then rewound, so the next call starts
// again at the first line. A null file has no lines.
char *load_start_line(char *buffer, std::FILE *start);

// The start-up window over the screen; returns when e is pressed, the
// terminal is gone or the hooks close it. No start-up file, or one that
// cannot be read, gives the empty window.
void swin(std::FILE *start, const modal_hooks &hooks = {});

// The save dialog. Gives buffer (100 characters) holding the typed path, at
// most 99 bytes of whole characters (text.h), or null when ESC cancelled it.
// A character that no longer fits, or bytes that make no character, are
// refused with a beep. Closed by the hooks, it gives null.
char *get_path(char *buffer, const modal_hooks &hooks = {});

// Key e: the screen is dumped, swin(start) runs, the screen is cleared and
// restored from the dump. False when it was not restored: the caller
// redraws.
bool start_window(std::FILE *start, const modal_hooks &hooks = {});

// Key q: the screen is dumped, get_path(buffer) runs, the screen is
// cleared and restored from the dump; *restored tells whether it was (else
// the caller redraws). Gives get_path's result; saving the table there is
// the caller's.
char *save_dialog(char *buffer, bool *restored, const modal_hooks &hooks = {});

}  // namespace tq
