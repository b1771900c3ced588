// tqwl2dir: moves the worklogs named in the station list (working directory)
// into a transfer directory (transfer_dir.h), between the hook scripts
// "pre-trans.sh" and "post-trans.sh". Every path of the working directory is
// relative to the current directory. It prints only its usage; the status is
// the whole report.
#pragma once

namespace tq {

// Statuses of make_transfer and exit statuses of the program.
enum tqwl2dir_status {
    transfer_done = 0,  // also when a worklog copy failed: the rest stays listed
    transfer_usage = 1,
    transfer_list_not_created = 3,
    station_copy_unreadable = 5,  // "oldwl.set", the copy of the station list
    station_list_not_rewritten = 7,
    marker_not_created = 11,
    hook_failed = 13,
    transfer_list_exists = 17,  // the directory was not taken over yet
};

// The whole program: argument test, hooks, transfer; returns the exit status.
int tqwl2dir_main(int argc, char **argv);

// One transfer into dir (any length): transfer_done, or the status of what
// stopped it.
int make_transfer(const char *dir);

// Runs "sh script dir" with dir as one argument of its own (no shell line is
// composed); 0 when the shell exited normally with code 0.
int run_hook(const char *script, const char *dir);

// Repairs the station list after a run that was killed while "oldwl.set"
// existed: the list becomes the lines of "oldwl.set" followed by the lines
// of the current list that "oldwl.set" lacks, so no name is lost. 0 when
// nothing was left or the list was repaired, non-zero when it could not be.
int recover_station_list();

}  // namespace tq
