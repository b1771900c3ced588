// The progress of one worklog's import on the operator's terminal.
#pragma once

#include <chrono>
#include <string>

namespace tq {

// One line on standard error, "NAME: DONE/TOTAL rekordów, RATE rekordów/s",
// drawn over itself while the worklog's records are stored and erased when
// they are done. It exists only when standard error is a terminal: scripted
// runs and every test see none of its bytes. Erase it before writing any
// message; the next advance draws it again.
class progress_line {
public:
    // total: the worklog's records, or -1 when its size is not known.
    progress_line(const char *name, long total);
    ~progress_line();
    progress_line(const progress_line &) = delete;
    progress_line &operator=(const progress_line &) = delete;

    // records more were stored or refused; redrawn at most every 0.1 s.
    void advance(long records);
    void erase();

private:
    void draw();

    bool on_terminal_;
    bool shown_ = false;
    std::string name_;
    long total_;
    long done_ = 0;
    std::chrono::steady_clock::time_point start_, drawn_at_;
};

}  // namespace tq
