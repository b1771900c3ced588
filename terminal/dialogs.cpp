#include "dialogs.h"

#include "handles.h"
#include "stream.h"
#include "text.h"
#include "view.h"

#include <curses.h>
#include <poll.h>

#include <cstddef>
#include <cstdio>

namespace tq {

namespace {

constexpr int window_top = 6;
constexpr int window_column = 10;
constexpr int window_text_column = 12;
constexpr std::size_t window_text_cut = 30;  // bytes of a start-up line shown
const char *const window_head = "+--(TQrunner initialization)------------------------+";
const char *const window_side = "|                                                   |";
const char *const window_foot = "+---------------------------------------------------+";

constexpr int dialog_top = 10;
constexpr int dialog_column = 10;
constexpr int path_column = 21;
const char *const dialog_head = "+--(Save scores)------------------------------+";
const char *const dialog_path = "| Path:                                       |";
const char *const dialog_foot = "+---------------------------------------------+";

constexpr int key_escape = 27;

// The caller's work between keys; false when the window must close.
bool go_on(const modal_hooks &hooks)
{
    return hooks.between_keys == nullptr || hooks.between_keys(hooks.context);
}

// Waits for a key on the terminal without spinning, or for the caller's
// wake-up; ncurses' own buffer is looked at first by the caller's wgetch.
// A signal ends the wait. False when the terminal is gone: no key will ever
// come to close the window.
bool wait_for_key(const modal_hooks &hooks)
{
    struct pollfd fds[2] = {{0, POLLIN, 0}, {hooks.wake_fd, POLLIN, 0}};
    return poll(fds, hooks.wake_fd >= 0 ? 2 : 1, 100) <= 0 || (fds[0].revents & terminal_gone) == 0;
}

// The screen under a window: refreshed and dumped when made, put back by
// restore. The dump lives in a file without a name, closed with the object,
// so it never outlives the process, however the process ends.
class screen_dump {
public:
    screen_dump()
    {
        wrefresh(stdscr);
        file_.reset(std::tmpfile());
        made_ = file_ && putwin(stdscr, file_.get()) != ERR && std::fflush(file_.get()) == 0;
    }

    // True when the screen was put back into stdscr (the caller's refresh
    // shows it); false when there is nothing to put it back from.
    bool restore()
    {
        if (!made_)
            return false;
        std::rewind(file_.get());
        WINDOW *under = getwin(file_.get());
        if (under == nullptr)
            return false;
        bool copied = overwrite(under, stdscr) != ERR;
        delwin(under);
        if (copied)
            touchwin(stdscr);
        return copied;
    }

private:
    file_ptr file_;
    bool made_ = false;
};

}  // namespace

char *load_start_line(char *buffer, std::FILE *start)
{
    if (start == nullptr)
        return nullptr;
    if (std::fgets(buffer, line_size, start) != nullptr)
        return buffer;
    std::rewind(start);
    return nullptr;
}

void swin(std::FILE *start, const modal_hooks &hooks)
{
    use_pair(pair_frame);
    mvwaddstr(stdscr, window_top, window_column, window_head);
    char line[line_size];
    int k = 0;
    while (load_start_line(line, start) != nullptr) {
        ++k;
        mvwaddstr(stdscr, window_top + k, window_column, window_side);
        draw_text(window_top + k, window_text_column, line, window_text_cut);
    }
    mvwaddstr(stdscr, window_top + k + 1, window_column, window_foot);
    // Keys other than e are read and dropped.
    for (;;) {
        if (!go_on(hooks))
            return;
        int key = wgetch(stdscr);
        if (key == 'e' || (key == ERR && !wait_for_key(hooks)))
            return;
    }
}

char *get_path(char *buffer, const modal_hooks &hooks)
{
    use_pair(pair_frame);
    mvwaddstr(stdscr, dialog_top, dialog_column, dialog_head);
    mvwaddstr(stdscr, dialog_top + 1, dialog_column, dialog_path);
    mvwaddstr(stdscr, dialog_top + 2, dialog_column, dialog_foot);
    wmove(stdscr, dialog_top + 1, path_column);
    wrefresh(stdscr);
    // Echo is done here rather than by curses, so that a refused key leaves
    // no trace on the screen, and a character shows only once it is whole.
    nl();
    typed_path path(buffer, line_size);
    for (;;) {
        int key = go_on(hooks) ? wgetch(stdscr) : key_escape;
        if (key == ERR) {
            if (wait_for_key(hooks))
                continue;
            key = key_escape;
        }
        if (key == key_escape) {
            nonl();
            return nullptr;
        }
        if (key == '\n')
            break;
        typed_path::outcome got =
            key > 0xff ? typed_path::refused : path.add(static_cast<unsigned char>(key));
        if (got == typed_path::refused) {
            beep();
        } else if (got == typed_path::taken) {
            waddnstr(stdscr, path.last().data(), int(path.last().size()));
            wrefresh(stdscr);
        }
    }
    nonl();
    return path.finish();
}

bool start_window(std::FILE *start, const modal_hooks &hooks)
{
    screen_dump under;
    swin(start, hooks);
    wrefresh(stdscr);
    wclear(stdscr);
    wrefresh(stdscr);
    return under.restore();
}

char *save_dialog(char *buffer, bool *restored, const modal_hooks &hooks)
{
    screen_dump under;
    char *path = get_path(buffer, hooks);
    wclear(stdscr);
    wrefresh(stdscr);
    *restored = under.restore();
    return path;
}

}  // namespace tq
