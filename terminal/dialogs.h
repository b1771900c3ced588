// The two modal services of the station terminal: the start-up window (key
// e) and the save dialog (key q).
//
// Each saves the screen into a private dump file (mkstemp) first, runs its
// own key loop until the operator closes it, and puts the screen back from
// the dump, removing the file. While one is open the caller's loop does not
// turn: no stream line is taken. The screen comes back from the dump alone,
// so nothing of the caller's is redrawn here; the caller's next refresh
// shows it. Main thread only, with curses set up.
#pragma once

namespace tq {

// Next line of the start-up file at path into buffer (100 characters), or
// null after the last line; the file stays open between calls and is
// closed at null, so the next call starts again at the first line.
char *load_start_line(char *buffer, const char *path);

// The start-up window over the screen; returns when e is pressed. An
// unreadable start-up file gives the empty window.
void swin(const char *path);

// The save dialog. Gives buffer (100 characters) holding the typed path, at
// most 99 characters, or null when ESC cancelled it. Keys beyond the 99th
// character are refused with a beep.
char *get_path(char *buffer);

// Key e: the screen is dumped, swin(start_path) runs, the screen is
// cleared and restored from the dump.
void start_window(const char *start_path);

// Key q: the screen is dumped, get_path(buffer) runs, the screen is
// cleared and restored from the dump. Gives get_path's result; saving the
// table there is the caller's.
char *save_dialog(char *buffer);

}  // namespace tq
