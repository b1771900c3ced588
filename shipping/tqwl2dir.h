// tqwl2dir: moves the worklogs named in the station list (working directory)
// into a transfer directory (transfer_dir.h), between the hook scripts
// "pre-trans.sh" and "post-trans.sh". Every path of the working directory is
// relative to the current directory. It prints only its usage; the status is
// the whole report. What each status leaves behind, and how to finish it:
// docs/transfer.md, docs/operations.md, tqwl2dir(1).
#pragma once

#include "handles.h"

namespace tq {

// Statuses of make_transfer and exit statuses of the program.
enum tqwl2dir_status {
    transfer_done = 0,  // also when a worklog failed to ship: it and the rest stay listed
    transfer_usage = 1,
    transfer_list_not_created = 3,
    // The station list cannot be read or saved in "oldwl.set", or a list
    // left by a run that did not finish cannot be repaired.
    station_copy_unreadable = 5,
    // The station list cannot be replaced; it stays as it was.
    station_list_not_rewritten = 7,
    marker_not_created = 11,
    hook_failed = 13,
    transfer_list_exists = 17,  // the directory was not taken over yet
    // The directory was not completed: the marker stays. The station list
    // is as it was, or switched with "oldwl.set" kept for the repair.
    transfer_not_completed = 19,
    // The directory is complete, but "oldwl.set" or the shipped part of the
    // station's error log could not be removed.
    station_not_finished = 23,
    // Another run holds the station (its working directory): nothing was
    // touched, no hook was run.
    station_busy = 29,
};

// The whole program: argument test, the station's lock, hooks, transfer;
// returns the exit status.
int tqwl2dir_main(int argc, char **argv);

// Takes the station's lock: an exclusive flock(2) on the working directory
// itself, held through the returned descriptor (close-on-exec, so the hooks
// do not keep it) and dropped by the kernel when the process ends. 0 taken;
// station_busy when another run holds it; station_copy_unreadable when the
// directory cannot be opened or locked.
int lock_station(unique_fd &lock);

// One transfer into dir (any length): transfer_done, or the status of what
// stopped it.
int make_transfer(const char *dir);

// Runs "sh script dir" with dir as one argument of its own (no shell line is
// composed); 0 when the shell exited normally with code 0.
int run_hook(const char *script, const char *dir);

// Repairs the station list after a run into dir that did not finish, while
// "oldwl.set" exists: the list becomes the lines of "oldwl.set", less the
// names that a complete transfer in dir holds, followed by the lines of the
// current list that "oldwl.set" lacks; then "oldwl.set" goes. So no name is
// lost, and none that arrived ships again. 0 when nothing was left or the
// list was repaired, non-zero when it could not be (everything stays).
int recover_station_list(const char *dir);

}  // namespace tq
