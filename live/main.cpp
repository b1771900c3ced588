// tqlive: the station's live counts over MQTT (tqlive.h).
#include "tqlive.h"

int main(int argc, char **argv)
{
    return tq::tqlive_main(argc, argv);
}
