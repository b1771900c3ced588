// tqwykres: a report of tqraport drawn as a bar chart, PNG or SVG.
#include "tqwykres.h"

int main(int argc, char **argv)
{
    return tq::tqwykres_main(argc, argv);
}
