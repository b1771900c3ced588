// The station's error log on its way into a transfer, so that each record
// arrives exactly once whatever step a run ends at.
//
// Before the marker goes, the error log is moved aside at the station to
// "olderror.log" (a rename, on disk) and copied from there. The runner,
// which opens "error.log" by its name for each record, goes on in a new
// file. "olderror.log" thus holds the shipped records, and only while the
// transfer may not be complete; once it is, they are taken off it.
//
// A run that ended in between leaves "olderror.log" for the next run to
// settle: when a complete transfer in the directory holds a copy that
// "olderror.log" begins with, those bytes arrived and go; otherwise they did
// not, and "olderror.log" ships as the error log of the next transfer
// ("error.log" waits for the one after).
#pragma once

#include "handles.h"

namespace tq {

// The error log as shipped: "olderror.log", held open, and the number of its
// bytes that the copy holds.
struct shipped_log {
    unique_fd file;
    long long length = 0;
};

// Moves the error log aside (unless "olderror.log" is still waiting from a
// run that did not complete) and copies it into the transfer directory dir,
// on disk. here is the station directory. Nothing to ship, or a copy that
// fails, gives 0 with log.file empty: the records stay at the station (a
// failed copy is removed again, and the log put back under its name when
// the runner has not begun a new one). Non-zero when the directory must
// not be completed: the move could not be put on disk or a failed copy
// could not be removed.
int ship_error_log(int here, int dir, shipped_log &log);

// After the marker went: takes the shipped bytes off "olderror.log"; what
// the runner appended to it after the copy stays there for the next
// transfer. 0 when done.
int finish_error_log(int here, const shipped_log &log);

// At the start of a run: settles an "olderror.log" left by a run that did
// not finish, against the transfer directory dir (above). 0 when nothing
// was left or it was settled; non-zero when it could not be (it stays).
int recover_error_log(const char *dir);

}  // namespace tq
