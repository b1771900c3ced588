// tqrunner_sim's station working directory: the current worklog named by
// the last line of wl.set, and the error log (record_format.h,
// transfer_dir.h). The runner's rule for the list that tqwl2dir rewrites:
// the list is looked at right before every write, whole records go to the
// worklog its last line names, each batch in one append, and a worklog once
// left is never written again.
//
// Every int result is runner_sim_ok or sim_station_files (runner_sim.h),
// with a message on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/stat.h>

namespace tq {

class station_writer {
public:
    explicit station_writer(std::string dir) : dir_(std::move(dir)) {}

    // Makes the directory and its worklogs directory where missing, then
    // follows the list.
    int prepare(std::time_t now);

    // Re-reads wl.set when it changed (tqwl2dir replaces it by a rename, so
    // a new list is a new file); an empty or missing list gets a fresh name
    // made from the station clock now.
    int follow_list(std::time_t now);

    // The current worklog's name.
    const std::string &name() const { return name_; }

    // Record byte 3 of a sample taken at t: days since the current worklog's
    // start date, mod 256 (a clock behind the name counts as its first day).
    std::uint8_t day_of(std::time_t t) const;

    // Whole records appended to the current worklog in one write.
    int append_samples(const unsigned char *records, std::size_t bytes);
    // One error record appended to the error log.
    int append_error(std::time_t when, std::int32_t code, std::uint32_t value);

private:
    std::string dir_;
    std::string name_;
    long start_day_ = 0;
    struct stat seen_ {};
};

}  // namespace tq
