// Test support for tqraport: a private working directory per test, and the
// data set put in through tqmanager and tqwl2db, with the counts a report
// must show computed from the classification rule.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "process.h"

namespace tqtest::report {

// The time zone of every program these tests run: the data set's worklog
// names are UTC times, and the dates the import gives the samples, which the
// expected counts follow, are computed in UTC.
inline const std::pair<std::string, std::string> utc{"TZ", "UTC"};

// One worklog record: time of day, workstation, input bits.
struct record {
    int hour, minute, second;
    std::uint32_t code, input;
};

struct worklog {
    std::chrono::sys_seconds name_time;  // the name is this as 10 digits
    std::vector<record> records;
};

// A sample as the database holds it after the import.
struct stored {
    std::chrono::sys_days date;
    int second;  // of the day
    std::uint32_t code, input;
};

using counts = std::array<std::uint32_t, 4>;

struct plan_line {
    std::string first, second;
    unsigned workstation, shift;
};

// Shift bounds in seconds of the day, of the shipped tqraport.ini.
struct shift_bounds {
    int start, end;
};
extern const shift_bounds default_shifts[3];

// Samples of code on date from <= t < to (to < from: to the end of date,
// then the next day before to), in time order, classified from a fresh state.
counts expected(const std::vector<stored> &samples, std::chrono::sys_days date, int from, int to,
                std::uint32_t code);

counts &operator+=(counts &a, const counts &b);

std::chrono::sys_days date_of(int y, unsigned m, unsigned d);
int tod(int h, int m, int s);

// Records of one workstation every 1 to 7 seconds in [from, to) of the day,
// inputs from a fixed pseudo-random sequence.
std::vector<record> window(std::uint32_t code, int from, int to, std::uint32_t seed);
// Merges records of several workstations in time order (stable).
std::vector<record> merge(std::vector<std::vector<record>> parts);

// The samples of one worklog as the import stores them: dated by the local
// date of the name's time, a day later each time the time of day goes back.
std::vector<stored> stored_samples(const worklog &log);

class report_fixture : public ::testing::Test {
protected:
    void SetUp() override;

    tqtest::run_result raport(const std::vector<std::string> &args);
    tqtest::run_result raport_in(const std::string &cwd, const std::vector<std::string> &args);
    // SQL as the server's administrator: the rows, or "ERROR ..." (see
    // tqtest::admin_sql).
    std::string db_client(const std::string &sql);

    void add_worker(const std::string &first, const std::string &second);
    void add_plan(const std::string &date, const std::vector<plan_line> &lines);
    // Ships the worklogs through a transfer directory and tqwl2db; returns the
    // samples as stored.
    std::vector<stored> import(const std::vector<worklog> &logs);

    tqtest::temp_dir scratch{"tqraport-test"};
    std::string root = scratch.path().string();
    std::string workdir = root + "/work";  // the programs' working directory
    std::string db_dir;                    // the shared server's
};

}  // namespace tqtest::report
