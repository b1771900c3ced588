// The start of the management programs (tqwl2db, tqraport, tqmanager), in
// the order each keeps:
//   1. the program's clean-up is registered at exit, before anything else;
//      a standard stream the program was started without is held by
//      /dev/null opened the other way, so that using it fails;
//   2. a program with option words refuses a command line without one:
//      "Za mała liczba argumentów\n", status 3;
//   3. configuration and database: the program's init gives 0, 1, 2 or
//      frame_schema_unknown; 1 is reported as "Plik konfiguracyjny nie
//      zawiera niezbędnych danych\n", 2 as "Błąd przy inicjalizacji dazy
//      danych" (no line end), a database of another version with the
//      versions and what to do, except for the program's upgrade word;
//   4. only then does the program look at its option word and argument
//      count, through run_command for option words;
//   5. finish_management: the results must have reached standard output.
// Messages go to standard error; statuses keep the meanings the management
// programs share.
#pragma once

#include <span>

#include "management_status.h"

namespace tq {

enum frame_status {
    frame_ready = mgmt_done,
    frame_config_unusable = mgmt_config_unusable,
    frame_database_failed = mgmt_database_failed,
    frame_argument_count = mgmt_argument_count,
    frame_unknown_option = mgmt_unknown_option,
    frame_output_failed = mgmt_output_failed,
    frame_schema_unknown = mgmt_schema_unknown,
};

struct management_program {
    void (*free_cfg_and_TQdb)();  // the exit handler
    // 0 ready, 1 configuration, 2 database, frame_schema_unknown (init
    // gives it when TQdb_init gave TQdb_init_schema); no message
    int (*init_cfg_and_TQdb)();
    bool option_word;  // argv[1] names a command
    // The option word that runs on a database of another version, or null.
    const char *upgrade_word = nullptr;
};

// Writes why the connected database's version is refused (TQdb_init gave
// TQdb_init_schema): older, with what to run, or newer than this program.
void report_schema_version();

// Steps 1 to 3; frame_ready, or the status to end with (message written).
int start_management(const management_program &program, int argc, char **argv);

// One option word: the word, the number of arguments after it, and what
// runs it with those arguments (argv + 2).
struct command {
    const char *word;
    int count;
    int (*run)(char **args);
};

// Looks argv[1] up in table, in order, whole and case-sensitively. No such
// word: "Zly opcja\n" and frame_unknown_option; another argument count:
// "Zla ilosc argumentow\n" and frame_argument_count; else the command's
// status.
int run_command(std::span<const command> table, int argc, char **argv);

// The last step of a run that ends with status: flushes and closes
// standard output. When either fails, writes "Nie udana próba zapisu
// wyników na standardowe wyjście\n" and gives frame_output_failed if status
// was 0, else status unchanged. A standard output that was never open
// counts only when something was written to it.
int finish_management(int status);

}  // namespace tq
