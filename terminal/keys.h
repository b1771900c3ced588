// The operator's keys: one table maps each key to an action on the
// terminal_state.
//
// An action changes the state and gives the reaction the main loop must
// apply: it never draws, never waits for keys and never opens the start-up
// window or the save dialog itself, so it runs without a screen. The only
// outside effect is signalling the runner, through the state's
// send_signal.
#pragma once

#include "state.h"

namespace tq {

enum class reaction {
    nothing,            // no change to show
    refused,            // the key cannot act now: the loop beeps
    scores_changed,     // the table view moved: redraw the table
    log_changed,        // the log view moved: redraw the log
    quit,               // end the main loop
    open_start_window,  // show the runner's start-up lines until e
    open_save_dialog,   // ask for a path and save the score table there
};

// Acts on key by the key table. Keys are case-sensitive; a key not in the
// table (the no-key value -1 included) gives nothing and changes nothing.
//   s / w  table one row down / up; refused at rows 7-16 / 1-10
//   S / W  log one entry older / newer; refused at the oldest / newest
//   z      SIGUSR1 to the runner; refused when no pid is known
//   x / X  SIGTERM / SIGKILL to the runner when its pid is known, then quit
//   e / q  the start-up window / the save dialog
reaction act_on_key(terminal_state &t, int key);

}  // namespace tq
