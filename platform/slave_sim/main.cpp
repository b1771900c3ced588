/*
 * Program entry: passes the command line to slave_sim_main and exits with its status.
 */
#include "slave_sim.h"

int main(int argc, char **argv)
{
    return tq::slave_sim_main(argc, argv);
}
