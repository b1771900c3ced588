// How the samples of a worklog are dated: their local date and the instant
// they were written at, from the worklog's name, each record's time of day
// and day count, and the sample before it, in the process's time zone (the
// station's). The import stores what this gives, and the live counts of a
// station date by it too. The rule and its limits: docs/formats.md, "The
// day".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "station_libs.h"

namespace tq {

// The bookkeeping of one worklog while its samples are dated in order.
struct worklog_dates {
    std::string name;
    std::chrono::sys_days start{};  // local date of the name's time
    std::int64_t name_instant = 0;  // the name's time
    std::chrono::sys_days date{};   // date of the previous sample
    bool have_previous = false;
    std::int64_t previous = 0;  // instant of the previous sample
};

// Where a sample was dated: its local date and its instant (seconds since
// 1970, UTC); its UTC offset is their difference.
struct dated_sample {
    std::chrono::sys_days date;
    std::int64_t instant;
};

// Bookkeeping of worklog name (10 digits) before its first sample.
worklog_dates first_dates(const char *name);
// The date and instant of sample s (a valid time of day) of the worklog
// whose bookkeeping dates holds; note_stored moves dates on to it.
dated_sample date_sample(const worklog_dates &dates, const TQs_data &s);
void note_stored(worklog_dates &dates, const dated_sample &d);
// UTC offset, in seconds east, of a sample dated d at time of day s.
int utc_offset_of(const dated_sample &d, const TQs_data &s);
// Forgets what the dating learnt of the time zone (a process that changes
// its zone calls it before dating in the new one).
void forget_zone();

}  // namespace tq
