// tqmanager: one administration command per run on the database of
// "tqdb.ini" (current directory). Results go to standard output, messages to
// standard error; every function returns the run's status (manager_status).
#pragma once

#include "database_lib.h"
#include "management_status.h"

#include <string>

enum manager_status {
    manager_done = tq::mgmt_done,
    manager_config_unusable = tq::mgmt_config_unusable,  // "tqdb.ini"
    manager_database_failed = tq::mgmt_database_failed,
    manager_wrong_arguments = tq::mgmt_argument_count,  // argument count, or refused input
    manager_unknown_option = tq::mgmt_unknown_option,
    manager_output_failed = tq::mgmt_output_failed,
    manager_schema_unknown = tq::mgmt_schema_unknown,
};

// The run's database configuration handle (never released).
extern tq::TQdb_cfg *db_cfg;

// Registers free_cfg_and_TQdb as the exit handler, then runs the command of
// argv; the result is the exit status.
int tqmanager_main(int argc, char **argv);

// manager_done, manager_config_unusable (no handle) or
// manager_database_failed (TQdb_init failed); writes no message.
int init_cfg_and_TQdb();
// Exit handler: TQdb_free, then flush standard output.
void free_cfg_and_TQdb();

// The commands, named like their option words.
int get_wls(int a, int b);
int insert_worker();
int get_workers();
int delete_worker(const char *first, const char *second);
int insert_shift(const char *key);
int get_shift(const char *key);
int delete_alldata(const char *key);
// Brings the database's tables up to the version this program knows
// (TQdb_upgrade), from the state a failed or killed run left.
int upgrade_db();
// Drops the raw samples of the months before the last months ones and the
// current one (TQdb_drop_sample_months); the runs, and so every report,
// stay. months: decimal digits, at most 1200, else manager_wrong_arguments.
int drop_old_samples(const char *months);

// insert_shift with the plan's lines in lines instead of standard input
// (a last line without its line end counts): the same checks, all or
// nothing. A refused line leaves its message, without a line end, in
// message (nothing is written to standard error).
int replace_shift_plan(const char *key, const std::string &lines, std::string &message);
// The message for a worker's word that cannot be stored as it is (a NUL,
// not UTF-8, a control character, longer than TQdb_name_max); null when it
// can.
const char *refused_word(const std::string &word);
