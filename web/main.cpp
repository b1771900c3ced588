// tqweb: the reports, the shift plans and the workers in a browser.
#include "tqweb.h"

int main(int argc, char **argv)
{
    return tq::tqweb_main(argc, argv);
}
