/*
 * Each key action looks only at the state's view offsets or runner pid, changes at most one
 * offset, and returns a reaction for the main loop to apply. act_on_key finds the action by
 * scanning a fixed table in order. Signals reach the runner through the state's send_signal, so no
 * action needs a screen.
 */
#include "keys.h"

#include <csignal>

namespace tq {

namespace {

reaction scores_down(terminal_state &t)
{
    // This stops s_off at score_rows - s_view. With 16 rows and 10 visible, s_off 5 passes (16 is
    // not above 16) and becomes 6, but s_off 6 gives 17 and is refused.
    if (s_view + t.s_off + 1 > score_rows)
        return reaction::refused;
    ++t.s_off;
    return reaction::scores_changed;
}

reaction scores_up(terminal_state &t)
{
    if (t.s_off <= 0)
        return reaction::refused;
    --t.s_off;
    return reaction::scores_changed;
}

reaction log_back(terminal_state &t)
{
    // The log works the same way: with 20 entries and 7 visible, l_off can reach 13 and no
    // further.
    if (l_view + t.l_off + 1 > log_numb)
        return reaction::refused;
    ++t.l_off;
    return reaction::log_changed;
}

reaction log_forward(terminal_state &t)
{
    if (t.l_off <= 0)
        return reaction::refused;
    --t.l_off;
    return reaction::log_changed;
}

// An unknown pid is never signalled. A runner already gone (kill fails)
// changes nothing the operator could act on, so the result is not shown.
bool signal_runner(const terminal_state &t, int sig)
{
    // kill(2) sends a pid of 0 or below to a process group rather than to one process, so only
    // positive pids are signalled.
    if (t.runner_pid <= 0)
        return false;
    (void)t.send_signal(t.runner_pid, sig);
    return true;
}

reaction runner_usr1(terminal_state &t)
{
    return signal_runner(t, SIGUSR1) ? reaction::nothing : reaction::refused;
}

reaction runner_term(terminal_state &t)
{
    // The loop quits whether or not a signal could be sent.
    signal_runner(t, SIGTERM);
    return reaction::quit;
}

reaction runner_kill(terminal_state &t)
{
    signal_runner(t, SIGKILL);
    return reaction::quit;
}

reaction start_window(terminal_state &)
{
    return reaction::open_start_window;
}

reaction save_dialog(terminal_state &)
{
    return reaction::open_save_dialog;
}

struct key_binding {
    int key;
    reaction (*action)(terminal_state &);
};

constexpr key_binding key_table[] = {
    {'s', scores_down}, {'w', scores_up},    {'S', log_back},
    {'W', log_forward}, {'z', runner_usr1},  {'x', runner_term},
    {'X', runner_kill}, {'e', start_window}, {'q', save_dialog},
};

}  // namespace

reaction act_on_key(terminal_state &t, int key)
{
    for (const key_binding &b : key_table) {
        if (b.key == key)
            return b.action(t);
    }
    // Unknown keys, the no-key value included, fall through to here.
    return reaction::nothing;
}

}  // namespace tq
