/*
 * Drives each workstation's machine from one seeded generator: enter sets a new state and draws
 * its length, first starts a machine partway through a state, and step spends time and chains
 * states.
 */
#include "machine_model.h"

namespace tq {

int machine_model::between(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(rng_);
}

bool machine_model::chance(double p)
{
    return std::uniform_real_distribution<double>(0, 1)(rng_) < p;
}

void machine_model::enter(machine &m, std::uint32_t input)
{
    m.input = input;
    if (input == 0)
        m.left = between(60, 1800);
    else if (input == 1)
        m.left = between(20, 300);
    else
        m.left = between(60, 1800);
}

void machine_model::first(machine &m)
{
    double p = std::uniform_real_distribution<double>(0, 1)(rng_);
    enter(m, p < 0.2 ? 0u : p < 0.5 ? 1u : 3u);
    m.left = between(1, int(m.left));
}

void machine_model::step(machine &m, double dt)
{
    m.left -= dt;
    // A dt longer than what is left crosses states: the overshoot shortens the next one, so left 5
    // and dt 12 give -7, and a new 100-second state keeps 93.
    while (m.left <= 0) {
        double carry = m.left;
        if (m.input == 0)
            enter(m, 1);
        else if (m.input == 1)
            enter(m, chance(0.75) ? 3u : 0u);
        else
            enter(m, 1);
        m.left += carry;
    }
}

}  // namespace tq
