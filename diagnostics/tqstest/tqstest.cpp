/*
 * Sets up the station hardware, then the slave named by the first argument, and polls that slave
 * once a second without end. Each setup failure returns its own tqstest_status, and each poll
 * prints one of three outcomes.
 */
#include "tqstest.h"

#include "station_libs.h"

#include <cstdio>
#include <unistd.h>

using namespace tq;

namespace {

// Standard output is often a pipe: every line goes out at once.
void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

}  // namespace

int tqstest_run(int argc, char **argv)
{
    if (argc < 2) {
        say("Zla liczba argumentow");
        return tqstest_usage;
    }
    say("Inicjalizacja hardeware'u");
    if (TQ_hard_init() != 0) {
        say("Blad podczas inicializacji hardware'u");
        return tqstest_hardware_failed;
    }
    say("Inicjalizacja TQslave");
    if (TQs_init(argv[1], 1) != 0) {
        say("Blad podczas inicjalizacji TQslave");
        return tqstest_slave_failed;
    }
    for (;;) {
        say("Pobieranie danych");
        // A result of -2 is a communication error and -1 means no new data; any other value is the
        // input, printed in base 16 through itoab.
        int r = TQs_data_cycle(1);
        if (r == -2) {
            say("Blad podczas komunikacji");
        } else if (r == -1) {
            say("Brak nowych danych");
        } else {
            std::printf("input: %s\n", itoab(r, 16));
            std::fflush(stdout);
        }
        sleep(1);
    }
}
