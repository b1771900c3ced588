// The two modal services of the station terminal: the start-up window (key
// e) and the save dialog (key q).
//
// Each dumps the screen into a private file without a name (tmpfile) first,
// runs its own key loop until the operator closes it, and puts the screen
// back from the dump. While one is open the caller's loop does not turn: no
// stream line is taken. The screen comes back from the dump alone, so
// nothing of the caller's is redrawn here; the caller's next refresh shows
// it. When no dump could be made (no temporary file, a failed write) or it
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

// Next line of the start-up file into buffer (100 characters), or null
// after the last line; the file is then rewound, so the next call starts
// again at the first line. A null file has no lines.
char *load_start_line(char *buffer, std::FILE *start);

// The start-up window over the screen; returns when e is pressed. No
// start-up file, or one that cannot be read, gives the empty window.
void swin(std::FILE *start);

// The save dialog. Gives buffer (100 characters) holding the typed path, at
// most 99 bytes of whole characters (text.h), or null when ESC cancelled it.
// A character that no longer fits, or bytes that make no character, are
// refused with a beep.
char *get_path(char *buffer);

// Key e: the screen is dumped, swin(start) runs, the screen is cleared and
// restored from the dump. False when it was not restored: the caller
// redraws.
bool start_window(std::FILE *start);

// Key q: the screen is dumped, get_path(buffer) runs, the screen is
// cleared and restored from the dump; *restored tells whether it was (else
// the caller redraws). Gives get_path's result; saving the table there is
// the caller's.
char *save_dialog(char *buffer, bool *restored);

}  // namespace tq
