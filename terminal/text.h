// Text of the runner and of the operator on the screen: the locale the
// terminal draws in, the part of a cut text that can be drawn, and the save
// dialog's typed path. The runner's lines are UTF-8 (or the station's
// locale); the byte limits of the stream and the views stay, so a limit may
// cut a character in two. Nothing here draws.
#pragma once

#include <cstddef>
#include <string>

namespace tq {

// Takes the station's locale (setlocale(LC_ALL, "")). When that leaves the
// character set of the C or POSIX locale, which has no letters beyond ASCII,
// LC_CTYPE becomes "C.UTF-8" (where the system has it), so that UTF-8 lines
// still draw as text; the rest of the locale stays as the station set it.
// Call before curses starts.
void use_station_locale();

// The bytes of text (up to its NUL, at most max) that draw as whole
// characters in the current locale:
// - a character the limit (or the end of text) cuts short is left out;
// - up to three UTF-8 continuation bytes at the very start, the tail of a
//   character that the piece before took, are left out;
// - any other byte that starts no character, and a character that cannot be
//   shown (a control character beyond ASCII), becomes '?'.
// ASCII passes unchanged, control characters and the newline included.
std::string drawable(const char *text, std::size_t max);

// The save dialog's path: whole characters, at most capacity - 1 bytes,
// typed one key (byte) at a time. A character of several bytes is taken,
// or refused, when its last byte comes; one that cannot be shown (a control
// character beyond ASCII) is refused. ASCII bytes are taken as they come.
class typed_path {
public:
    enum outcome {
        pending,  // part of a character: wait for its next byte
        taken,    // the character (last()) is in the path
        refused,  // no room for the character, or no character to show: nothing taken
    };

    typed_path(char *buffer, std::size_t capacity);

    outcome add(unsigned char byte);
    // The bytes of the character taken last.
    const std::string &last() const { return last_; }
    // Ends the path with its NUL (a character begun is dropped); the buffer.
    char *finish();

private:
    char *buffer_;
    std::size_t room_;  // bytes the path may hold
    std::size_t size_ = 0;
    std::string pending_;
    std::string last_;
};

}  // namespace tq
