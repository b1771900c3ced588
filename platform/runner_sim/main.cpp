/*
 * Parses the command line and runs the simulation; --help prints the usage to standard output, a
 * wrong command line prints it to standard error with the parse status.
 */
#include "runner_sim.h"

#include <cstdio>

using namespace tq;

int main(int argc, char **argv)
{
    sim_options opt;
    bool help = false;
    int status = parse_sim_options(argc, argv, opt, help);
    if (help) {
        std::fputs(runner_sim_usage(), stdout);
        return runner_sim_ok;
    }
    if (status != runner_sim_ok) {
        std::fputs(runner_sim_usage(), stderr);
        return status;
    }
    return run_sim(opt);
}
