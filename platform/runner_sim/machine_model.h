// tqrunner_sim's model of a workstation's machine: off (input 0), on and
// idle (bit 0), working (bits 0 and 1). Each state lasts a random number of
// station seconds (off 60..1800, idle 20..300, working 60..1800); an idle
// machine goes to work three times in four, else off; off and working both
// end in idle. One seed gives one sequence of draws, so one run.
#pragma once

#include <cstdint>
#include <random>

namespace tq {

struct machine {
    std::uint32_t input = 0;
    double left = 0;  // station seconds left in the current state
};

class machine_model {
public:
    explicit machine_model(std::uint32_t seed) : rng_(seed) {}

    // A machine met in the middle of a state: off, idle or working (one in
    // five, three in ten, half), with part of that state left.
    void first(machine &m);
    // Advances m by dt station seconds.
    void step(machine &m, double dt);

    // Draws from the same sequence, for the stand-in's other events.
    int between(int low, int high);  // uniform in low..high
    bool chance(double p);           // true with probability p

private:
    void enter(machine &m, std::uint32_t input);

    std::mt19937 rng_;
};

}  // namespace tq
