// The month data set of the report benchmarks: 48 workers (16 workstations
// x 3 shifts, every day of March 2026) over a month of one station's
// samples made with the runner stand-in's machine model, loaded into a
// private server with LOAD DATA.
#pragma once

#include <string>

namespace month_data {

constexpr int workstations = 16;
constexpr int month_days = 31;

// Writes the samples, one every period seconds per workstation, as LOAD
// DATA reads them; the number written.
long write_samples(const std::string &path, int period);

// SQL that adds the worklog, the 48 workers and the month's plans.
std::string workers_and_plans();

// SQL that loads the file write_samples wrote.
std::string load_samples(const std::string &path);

}  // namespace month_data
