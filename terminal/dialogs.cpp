#include "dialogs.h"

#include "handles.h"
#include "stream.h"
#include "view.h"

#include <curses.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tq {

namespace {

constexpr int window_top = 6;
constexpr int window_column = 10;
constexpr int window_text_column = 12;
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

// Waits for a key on the terminal without spinning; ncurses' own buffer is
// looked at first by the caller's wgetch.
void wait_for_key()
{
    struct pollfd fd {0, POLLIN, 0};
    poll(&fd, 1, 100);
}

// The screen under a window: refreshed and dumped when made, put back by
// restore. The dump file is private (mkstemp) and removed on every way out.
class screen_dump {
public:
    screen_dump()
    {
        std::snprintf(name_, sizeof name_, "/tmp/tqrXXXXXX");
        int fd = mkstemp(name_);
        if (fd < 0)
            name_[0] = '\0';
        else
            close(fd);
        wrefresh(stdscr);
        if (name_[0] != '\0')
            scr_dump(name_);
    }
    screen_dump(const screen_dump &) = delete;
    screen_dump &operator=(const screen_dump &) = delete;
    ~screen_dump()
    {
        if (name_[0] != '\0')
            std::remove(name_);
    }

    void restore()
    {
        if (name_[0] == '\0')
            return;
        scr_restore(name_);
        std::remove(name_);
        name_[0] = '\0';
    }

private:
    char name_[start_path_size];
};

}  // namespace

char *load_start_line(char *buffer, const char *path)
{
    static file_ptr f;
    if (!f) {
        f.reset(std::fopen(path, "r"));
        if (!f)
            return nullptr;
    }
    if (std::fgets(buffer, line_size, f.get()) != nullptr)
        return buffer;
    f.reset();
    return nullptr;
}

void swin(const char *path)
{
    use_pair(pair_frame);
    mvprintw(window_top, window_column, "%s", window_head);
    char line[line_size];
    int k = 0;
    while (load_start_line(line, path) != nullptr) {
        ++k;
        mvprintw(window_top + k, window_column, "%s", window_side);
        mvprintw(window_top + k, window_text_column, "%-.30s", line);
    }
    mvprintw(window_top + k + 1, window_column, "%s", window_foot);
    // Keys other than e are read and dropped.
    for (;;) {
        int key = wgetch(stdscr);
        if (key == 'e')
            return;
        if (key == ERR)
            wait_for_key();
    }
}

char *get_path(char *buffer)
{
    use_pair(pair_frame);
    mvprintw(dialog_top, dialog_column, "%s", dialog_head);
    mvprintw(dialog_top + 1, dialog_column, "%s", dialog_path);
    mvprintw(dialog_top + 2, dialog_column, "%s", dialog_foot);
    wmove(stdscr, dialog_top + 1, path_column);
    wrefresh(stdscr);
    // Echo is done here rather than by curses, so that a refused key leaves
    // no trace on the screen.
    nl();
    std::size_t n = 0;
    for (;;) {
        int key = wgetch(stdscr);
        if (key == ERR) {
            wait_for_key();
            continue;
        }
        if (key == key_escape) {
            nonl();
            return nullptr;
        }
        if (key == '\n')
            break;
        if (n >= line_size - 1 || key > 0xff) {
            beep();
            continue;
        }
        buffer[n++] = static_cast<char>(key);
        waddch(stdscr, static_cast<chtype>(static_cast<unsigned char>(key)));
        wrefresh(stdscr);
    }
    nonl();
    buffer[n] = '\0';
    return buffer;
}

void start_window(const char *start_path)
{
    screen_dump under;
    swin(start_path);
    wrefresh(stdscr);
    wclear(stdscr);
    wrefresh(stdscr);
    under.restore();
}

char *save_dialog(char *buffer)
{
    screen_dump under;
    char *path = get_path(buffer);
    wclear(stdscr);
    wrefresh(stdscr);
    under.restore();
    return path;
}

}  // namespace tq
