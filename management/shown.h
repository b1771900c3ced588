// Texts from the database on the operator's terminal: a name stored before
// control characters were refused could otherwise ring the bell, move the
// cursor or retitle the window of whoever lists it.
#pragma once

namespace tq {

// Writes text to standard output as it is, but for each byte of a control
// character (TQdb_has_control: 0x01..0x1F, 0x7F, and the two bytes of
// U+0080..U+009F), which goes as a backslash and three octal digits
// ("\033" for escape), the form a shell's $'...' reads back.
void print_shown(const char *text);

}  // namespace tq
