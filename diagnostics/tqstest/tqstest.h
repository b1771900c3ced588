// tqstest: sets up the station hardware and the slave through libtqwork and
// polls the slave once a second, printing each result on standard output.
#pragma once

enum tqstest_status {
    tqstest_usage = 1,  // no slave argument
    tqstest_hardware_failed = 2,
    tqstest_slave_failed = 3,
};

// The whole program: a tqstest_status, or polls without end.
int tqstest_run(int argc, char **argv);
