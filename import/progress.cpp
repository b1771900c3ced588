// The progress line of tqwl2db on a terminal.
#include "progress.h"

#include <cstdio>
#include <unistd.h>

namespace tq {

namespace {

// Back to the line's start and clear it (ANSI erase to end of line).
const char erase_line[] = "\r\033[K";
// advance redraws at most once per this period, so storing many small batches does not flood the
// terminal.
const std::chrono::milliseconds redraw_period{100};

}  // namespace

progress_line::progress_line(const char *name, long total)
    : on_terminal_(::isatty(STDERR_FILENO) == 1),
      name_(name),
      total_(total),
      start_(std::chrono::steady_clock::now())
{
    if (on_terminal_)
        draw();
}

progress_line::~progress_line()
{
    // Leaves no partly drawn line behind once the worklog's import ends.
    erase();
}

void progress_line::advance(long records)
{
    done_ += records;
    // The constructor's draw set drawn_at_ on a terminal; off a terminal nothing is ever drawn.
    if (on_terminal_ && std::chrono::steady_clock::now() - drawn_at_ >= redraw_period)
        draw();
}

void progress_line::erase()
{
    if (shown_)
        std::fputs(erase_line, stderr);
    shown_ = false;
}

void progress_line::draw()
{
    drawn_at_ = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(drawn_at_ - start_).count();
    // Whole records per second since construction, e.g. 500 records after 2.0 s gives 250; zero
    // elapsed time gives 0 instead of dividing by zero.
    long rate = seconds > 0 ? long(double(done_) / seconds) : 0;
    char line[160];
    // A negative total (-1) means the size is unknown, so only the count is shown.
    if (total_ >= 0)
        std::snprintf(line, sizeof line, "%s%s: %ld/%ld rekordów, %ld rekordów/s", erase_line,
                      name_.c_str(), done_, total_, rate);
    else
        std::snprintf(line, sizeof line, "%s%s: %ld rekordów, %ld rekordów/s", erase_line,
                      name_.c_str(), done_, rate);
    std::fputs(line, stderr);
    shown_ = true;
}

}  // namespace tq
