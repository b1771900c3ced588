// The command line of tqraport: start-up, option words, statuses, messages.
#include "tqraport.h"

#include "frame.h"

#include <cstdlib>

namespace tq {

namespace {

// The adapters pass args in order to the report generators. std::atoi reads a non-numeric word
// such as "x" as 0.
int day_raport(char **args)
{
    return generate_day_raport(args[0], args[1]);
}

int month_raport(char **args)
{
    return generate_month_raport(std::atoi(args[0]), std::atoi(args[1]), args[2]);
}

int short_raport(char **args)
{
    return generate_short_raport(args[0], args[1], args[2], std::atoi(args[3]), args[4]);
}

int range_raport(char **args)
{
    return generate_range_raport(args[0], args[1], args[2]);
}

// Compared in this order, whole and case-sensitively.
constexpr command commands[] = {
    {"gen_day_raport", 2, day_raport},
    {"gen_month_raport", 3, month_raport},
    {"gen_short_raport", 5, short_raport},
    {"gen_range_raport", 3, range_raport},
};

}  // namespace

// run_command runs only when start-up reports frame_ready. finish_management receives whichever
// status resulted, so start-up and command failures both pass through it.
int tqraport_main(int argc, char **argv)
{
    int status = start_management({free_cfg_and_TQdb, init_cfg_and_TQdb, true}, argc, argv);
    if (status == frame_ready)
        status = run_command(commands, argc, argv);
    return finish_management(status);
}

}  // namespace tq
