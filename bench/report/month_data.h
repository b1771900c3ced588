// The month data set of the report benchmarks: 48 workers (16 workstations
// x 3 shifts, every day of March 2026) over a month of one station's
// samples made with the runner stand-in's machine model, loaded into a
// private server with LOAD DATA.
#pragma once

#include <random>
#include <string>

namespace month_data {

constexpr int workstations = 16;
constexpr int month_days = 31;

// The runner stand-in's machine: off (0), on and idle (1), working (3).
struct machine {
    std::mt19937 rng;
    unsigned input = 0;
    int left = 0;
    explicit machine(unsigned seed) : rng(seed)
    {
        enter(rng() % 10 < 2 ? 0 : rng() % 10 < 4 ? 1 : 3);
    }
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    void enter(unsigned in)
    {
        input = in;
        left = in == 0 ? between(60, 1800) : in == 1 ? between(20, 300) : between(60, 1800);
    }
    void step(int dt)
    {
        left -= dt;
        while (left <= 0) {
            int carry = left;
            enter(input == 0 ? 1 : input == 1 ? (between(0, 3) ? 3 : 0) : 1);
            left += carry;
        }
    }
};

// Writes the samples, one every period seconds per workstation, as LOAD
// DATA reads them; the number written.
long write_samples(const std::string &path, int period);

// SQL that adds the worklog, the 48 workers and the month's plans.
std::string workers_and_plans();

// SQL that loads the file write_samples wrote.
std::string load_samples(const std::string &path);

}  // namespace month_data
