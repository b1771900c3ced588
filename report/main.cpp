// tqraport: day, month and short reports on standard output.
#include "tqraport.h"

int main(int argc, char **argv)
{
    return tq::tqraport_main(argc, argv);
}
