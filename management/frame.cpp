#include "frame.h"

#include "database_lib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tq {

namespace {

// A standard stream the program was started without would be the number of
// the next file it opens, the database's socket among them: its output
// would go there. Each such one is held by /dev/null opened the other way,
// so that its reads and writes fail instead.
void hold_closed_streams()
{
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd)
            ::close(held);
    }
}

}  // namespace

void report_schema_version()
{
    if (TQdb_schema_version() < TQdb_schema_current)
        std::fprintf(stderr,
                     "Baza danych jest w wersji %d, a program wymaga wersji %d: uruchom "
                     "\"tqmanager upgrade_db\"\n",
                     TQdb_schema_version(), TQdb_schema_current);
    else
        std::fprintf(stderr,
                     "Baza danych jest w wersji %d, nowszej niż wersja %d znana programowi\n",
                     TQdb_schema_version(), TQdb_schema_current);
}

int start_management(const management_program &program, int argc, char **argv)
{
    std::atexit(program.free_cfg_and_TQdb);
    hold_closed_streams();
    if (program.option_word && argc < 2) {
        std::fputs("Za mała liczba argumentów\n", stderr);
        return frame_argument_count;
    }
    switch (program.init_cfg_and_TQdb()) {
    case 0: return frame_ready;
    case 1:
        std::fputs("Plik konfiguracyjny nie zawiera niezbędnych danych\n", stderr);
        return frame_config_unusable;
    case frame_schema_unknown:
        if (program.upgrade_word != nullptr && argc >= 2 &&
            std::strcmp(argv[1], program.upgrade_word) == 0)
            return frame_ready;
        report_schema_version();
        return frame_schema_unknown;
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

int finish_management(int status)
{
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    // Some file systems report a lost write only when it is closed. The
    // stream stays open with nothing buffered: the exit handler's flush
    // then has nothing to write.
    if (::close(STDOUT_FILENO) != 0 && errno != EBADF)
        failed = true;
    if (!failed)
        return status;
    std::fputs("Nie udana próba zapisu wyników na standardowe wyjście\n", stderr);
    return status != 0 ? status : frame_output_failed;
}

}  // namespace tq
