#include "frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tq {

int start_management(const management_program &program, int argc)
{
    std::atexit(program.free_cfg_and_TQdb);
    if (program.option_word && argc < 2) {
        std::fputs("Za mała liczba argumentów\n", stderr);
        return frame_argument_count;
    }
    switch (program.init_cfg_and_TQdb()) {
    case 0:
        return frame_ready;
    case 1:
        std::fputs("Plik konfiguracyjny nie zawiera niezbędnych danych\n", stderr);
        return frame_config_unusable;
    default:
        std::fputs("Błąd przy inicjalizacji dazy danych", stderr);
        return frame_database_failed;
    }
}

int run_command(std::span<const command> table, int argc, char **argv)
{
    for (const command &c : table) {
        if (std::strcmp(argv[1], c.word) != 0)
            continue;
        if (argc - 2 != c.count) {
            std::fputs("Zla ilosc argumentow\n", stderr);
            return frame_argument_count;
        }
        return c.run(argv + 2);
    }
    std::fputs("Zly opcja\n", stderr);
    return frame_unknown_option;
}

}  // namespace tq
