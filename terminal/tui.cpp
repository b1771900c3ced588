// The main loop between the stream and the screen. Each turn reads a key and
// applies the reaction its action gives, takes at most one line from the
// reader, and refreshes the screen once when anything was drawn.
#include "tui.h"

#include "dialogs.h"
#include "keys.h"
#include "reader.h"
#include "scores.h"
#include "state.h"
#include "station_libs.h"
#include "stream.h"
#include "text.h"
#include "view.h"

#include <curses.h>
#include <poll.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace tq {

namespace {

const char *const background_file = "tqrtui_inter.txt";

// Longest idle wait of one turn, in milliseconds. Keys, lines and SIGTERM
// end the wait at once, so the bound sets only the idle cost
// (docs/performance.md, "Station terminal").
constexpr int idle_wait_ms = 3;

volatile std::sig_atomic_t running = 1;  // cleared by x, X and the ending signals

void term_hand(int)
{
    running = 0;
}

// SIGTERM, Ctrl-C and a hang-up end the terminal the same way: the loop
// stops at its next test and the screen is put back.
constexpr int ending_signals[] = {SIGTERM, SIGINT, SIGHUP};

struct session {
    terminal_state t;
    reader_thread reader;
    bool reading = true;  // false once the stream has nothing more to give
    file_ptr start;       // the start-up file; null when none could be made
    SCREEN *screen = nullptr;
    bool end_taken = false;     // the runner's end line was taken
    bool taken_unseen = false;  // lines taken while a window or dialog was open
};

void redraw_scores(const terminal_state &t)
{
    refresh_scores(t.scores.data(), score_rows, t.categories, t.s_off, t.last_row, t.last_cat);
}

void redraw_log(const terminal_state &t)
{
    refresh_log(t.event_log, t.l_off);
}

// The whole screen from the state, for a window or dialog whose dump could
// not be put back (the screen is then clear).
void redraw_screen(const terminal_state &t)
{
    draw_background(t.background, t.header);
    redraw_scores(t);
    redraw_log(t);
}

bool between_keys(void *context);

// After a window or dialog: what was taken meanwhile is drawn over the
// restored screen; a screen that was not restored is drawn whole.
void after_modal(session &s, bool restored)
{
    if (!restored) {
        redraw_screen(s.t);
    } else if (s.taken_unseen) {
        redraw_scores(s.t);
        redraw_log(s.t);
    }
    s.taken_unseen = false;
}

void apply(session &s, reaction r)
{
    const modal_hooks hooks{between_keys, &s, wake_pipe[0]};
    switch (r) {
    case reaction::nothing: break;
    case reaction::refused: beep(); break;
    case reaction::scores_changed: redraw_scores(s.t); break;
    case reaction::log_changed: redraw_log(s.t); break;
    case reaction::quit: running = 0; break;
    case reaction::open_start_window: after_modal(s, start_window(s.start.get(), hooks)); break;
    case reaction::open_save_dialog: {
        char path[line_size];
        bool restored = false;
        // Neither success nor failure of the save is shown.
        if (save_dialog(path, &restored, hooks) != nullptr)
            save_scores(s.t.scores.data(), score_rows, s.t.categories, path);
        after_modal(s, restored);
        break;
    }
    }
}

// Takes the waiting line, counts and logs it, and draws the table and the
// log when draw (else they are drawn once the window over them closes).
void take_line(session &s, bool draw)
{
    join_reader(s.reader);
    if (enter_line(s.t, line_pipe) && draw)
        redraw_scores(s.t);
    if (draw)
        redraw_log(s.t);
    else
        s.taken_unseen = true;
    s.end_taken = std::strcmp(line_pipe, stream_end_line) == 0;
    nl_pipe.store(0);
    if (!s.end_taken)
        start_reader(s.reader);
}

// The reader's side of a turn: takes a waiting line (true), or notes the
// stream's end, or starts a reader that could not be started before.
bool serve_reader(session &s, bool draw)
{
    if (nl_pipe.load() && running && !s.end_taken) {
        take_line(s, draw);
        return true;
    }
    if (s.reading && pipe_ended.load()) {
        // The stream ended without the end line: the screen stays until
        // the operator leaves; no line is handed over twice.
        join_reader(s.reader);
        s.reading = false;
    } else if (s.reading && !s.end_taken && !s.reader.started && !nl_pipe.load()) {
        start_reader(s.reader);  // a reader that could not be started is tried again
    }
    return false;
}

// While a window or the dialog is open: the runner's lines are still taken
// and counted, so that the stream never fills because of it; an ending
// signal closes it at once.
bool between_keys(void *context)
{
    session &s = *static_cast<session *>(context);
    drain_wake_pipe();
    while (running && serve_reader(s, false)) {
    }
    return running != 0;
}

// Waits until a key, a line or the stream's end, at most idle_wait_ms.
// True when the terminal has input waiting (or may have: a signal came).
bool wait_idle()
{
    struct pollfd fds[2] = {{0, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    int ready = poll(fds, 2, idle_wait_ms);
    if (ready < 0)
        return true;
    if (fds[0].revents & terminal_gone)
        running = 0;
    if (ready > 0 && (fds[1].revents & POLLIN))
        drain_wake_pipe();
    return ready > 0 && fds[0].revents != 0;
}

void main_loop(session &s)
{
    // curses reads the terminal one byte at a time, so a key it has not taken
    // yet is still visible to poll: after an idle wait that saw no input,
    // the key read is skipped.
    bool may_have_key = true;
    while (running && !s.end_taken) {
        bool busy = false;
        if (may_have_key) {
            int key = wgetch(stdscr);
            if (key != ERR) {
                busy = true;
                apply(s, act_on_key(s.t, key));
            }
        }
        if (serve_reader(s, true))
            busy = true;
        may_have_key = true;
        // A turn that drew nothing has nothing to refresh.
        if (busy)
            wrefresh(stdscr);
        else if (!nl_pipe.load())
            may_have_key = wait_idle();
    }
}

struct cleanup {
    session &s;
    ~cleanup()
    {
        if (s.screen != nullptr) {
            endwin();
            delscreen(s.screen);
        }
        stop_reader(s.reader);
        if (tqr_pipe != nullptr)
            std::fclose(tqr_pipe);
        tqr_pipe = nullptr;
        close_wake_pipe();
    }
};

// A stream is read from a file, a named pipe, a device or a socket; a
// directory opens for reading but gives no line.
bool readable_stream(std::FILE *f)
{
    struct stat st;
    return ::fstat(::fileno(f), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

int tqrunner_tui(int argc, char **argv)
{
    struct sigaction sa {};
    sa.sa_handler = term_hand;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: an ending signal also ends the wait for the start-up
    // section. Installed before curses starts, so that curses keeps its own
    // handlers off them.
    for (int sig : ending_signals)
        if (sigaction(sig, &sa, nullptr) != 0)
            return tui_usage;
    if (argc != 2)
        return tui_usage;
    use_station_locale();
    session s;
    cleanup done{s};
    tqr_pipe = std::fopen(argv[1], "r");
    if (tqr_pipe == nullptr)
        return running ? tui_unopenable : tui_ended;
    if (!readable_stream(tqr_pipe))
        return tui_unopenable;
    if (!open_wake_pipe())
        return tui_unopenable;

    terminal_state &t = s.t;
    if (std::fgets(t.header, sizeof t.header, tqr_pipe) == nullptr) {
        if (!running)
            return tui_ended;
        // A stream that fails at its first read is no stream; an empty one
        // is a runner that said nothing.
        if (std::ferror(tqr_pipe))
            return tui_unopenable;
        s.reading = false;
    }
    t.runner_pid = header_pid(t.header);
    s.start = make_start_file();
    if (s.reading && !save_start(s.start.get(), tqr_pipe)) {
        // The end line or the stream's end came during start-up: nothing
        // more to read, and a runner that said it finished is not signalled.
        s.reading = false;
        if (std::ferror(tqr_pipe) == 0 && std::feof(tqr_pipe) == 0)
            t.runner_pid = 0;
    }
    if (s.start)
        std::rewind(s.start.get());
    if (!running)
        return tui_ended;
    if (read_background(background_file, t.background) == -1)
        return tui_unopenable;

    // Unlike initscr, newterm gives no screen instead of ending the process
    // with a message when the terminal type is unknown.
    s.screen = newterm(nullptr, stdout, stdin);
    if (s.screen == nullptr)
        return tui_no_terminal;
    cbreak();
    noecho();
    nonl();
    nodelay(stdscr, TRUE);
    // No typeahead check inside refreshes: it flushes the output at every
    // changed row, one write per row, and keys are read each turn anyway.
    typeahead(-1);
    // ncurses flushes its output at every cursor move until the screen has
    // once been left and entered again; doing so here lets each refresh go
    // out in one write.
    endwin();
    wrefresh(stdscr);
    init_colours();
    wclear(stdscr);
    draw_background(t.background, t.header);
    make_scores(t, TQ_score_numb);
    redraw_scores(t);
    wrefresh(stdscr);
    if (s.reading)
        start_reader(s.reader);
    main_loop(s);
    return tui_ended;
}

}  // namespace tq
