// End-to-end harness: tqrunner_tui in a detached tmux session of 80x24 on
// a private server socket, fed through a named pipe that the test writes.
// Built on the test kit (tests/support); the session's directory is a kit
// temp_dir, removed with the session.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "files.h"
#include "process.h"

namespace tqtest::terminal {

// Polls pred every 10 ms until it holds or timeout_ms passes.
template <class F>
bool wait_for(F pred, int timeout_ms = 5000);

// One screen cell from capture-pane -e: the character and the SGR colours
// (-1 the terminal's default, 0..7 the ANSI colours).
struct cell {
    char ch = ' ';
    int fg = -1;
    int bg = -1;
};

struct session_options {
    bool background = true;              // false: no background file in dir
    std::vector<std::string> args{"p"};  // default: the pipe dir/p, made here
    tqtest::env_list env{};              // set in the program's environment
    std::vector<std::string> unset{};    // taken out of it
    // The temporary files' shim (temp_files.cpp) is preloaded: the names of
    // the program's temporary files are logged, or with fail_temp every
    // temporary file fails.
    bool watch_temp = false;
    bool fail_temp = false;
};

class terminal_session {
public:
    // Starts tqrunner_tui in dir with the stream argument (default: the
    // pipe dir/p, made here). With background false, no background file is
    // put into dir.
    explicit terminal_session(bool background = true, std::vector<std::string> args = {"p"});
    explicit terminal_session(const session_options &options);
    ~terminal_session();

    const tqtest::temp_dir &dir() const { return dir_; }

    // Opens the pipe for writing (returns when the terminal has opened it).
    void open_stream();
    void write(const std::string &text);
    void close_stream();

    void keys(const std::string &literal);  // send-keys -l
    void key(const std::string &name);      // send-keys, e.g. "Enter", "Escape"

    std::vector<std::string> text();         // 24 rows, trailing blanks trimmed
    std::vector<std::vector<cell>> cells();  // 24 rows of 80 cells
    std::string row(int r) { return text()[std::size_t(r)]; }
    bool wait_row(int r, const std::string &contains, int timeout_ms = 5000);
    bool wait_text(const std::string &contains, int timeout_ms = 5000);
    // Waits until the table cell of screen row r, category c shows text.
    bool wait_for_cell(int r, int c, const std::string &text, int timeout_ms = 5000);

    void hang_up();  // the terminal goes away (tmux ends)
    int bells();     // beeps heard so far
    bool exited();   // the program has ended
    // The terminal's modes (stty -g) before the program started and once it
    // has ended; "" while not known.
    std::string modes_before();
    std::string modes_after();
    int wait_status(int timeout_ms = 5000);  // its exit status, -1 on timeout
    pid_t pid();                             // the program's pid (0 if unknown)
    std::string tmux_format(const std::string &format);

    // With watch_temp: the names of the temporary files the program made
    // by name, and those of them still there.
    std::vector<std::string> temp_names();
    std::vector<std::string> temp_left();
    // What the program holds open under /tmp, outside dir, as /proc shows
    // it (a file without a name ends in " (deleted)").
    std::vector<std::string> open_in_tmp();

private:
    std::vector<std::string> tmux(std::vector<std::string> args, bool capture = true);
    tqtest::temp_dir dir_{"tqterm"};
    std::string socket_;
    int fd_ = -1;
};

// Reads a tmux capture with escapes into cells.
std::vector<std::vector<cell>> parse_capture(const std::string &capture, int rows, int cols);

}  // namespace tqtest::terminal

#include <chrono>
#include <thread>

template <class F>
bool tqtest::terminal::wait_for(F pred, int timeout_ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
