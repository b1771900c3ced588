// tqwl2db: loads one transfer directory (docs/transfer.md) into the
// database. Messages go to standard error, the imported names and the error
// log to standard output; the outcome is the exit status.
#pragma once

#include <iniparser/iniparser.h>

#include "database_lib.h"
#include "management_status.h"

namespace tq {

enum tqwl2db_status {
    import_done = mgmt_done,                        // imported without error
    import_config_unusable = mgmt_config_unusable,  // "tqwl2db.ini" or "tqdb.ini"
    import_database_failed = mgmt_database_failed,  // the database did not start
    import_argument_count = mgmt_argument_count,
    import_failed = 5,  // the import met an error (reported)
    import_output_failed = mgmt_output_failed,
    import_schema_unknown = mgmt_schema_unknown,
    import_running = 8,  // another run holds the transfer directory
};

// Settings of the run, filled by init_cfg_and_TQdb, released at exit.
struct tqwl2db_cfg {
    dictionary *dict;       // "tqwl2db.ini"
    const char *trans_dir;  // "main:trans_dir", owned by dict
    TQdb_cfg *db_cfg;       // from "tqdb.ini", left to the library
};
extern tqwl2db_cfg cfg;

// The whole program; registers free_cfg_and_TQdb at exit before anything
// else, so call it once per process. Returns the exit status.
int tqwl2db_main(int argc, char **argv);

// 0 ready, 1 configuration incomplete, 2 database start-up failed; writes
// no message.
int init_cfg_and_TQdb();
// Exit handler: frees dict, releases the database library, flushes stdout.
void free_cfg_and_TQdb();

// Imports the transfer directory dir (any length, not empty) for production
// group group; a non-zero remove_flag removes dir at the end when it is
// empty. Only regular files are read: a FIFO, device or directory in place
// of an input is missing. The run holds an exclusive lock on dir from its
// start to its end; while another process holds it, nothing is read or
// changed and the result is import_running. import_done when nothing went
// wrong, else import_failed.
//
// With resume set, the import takes up a directory that an earlier run did
// not finish (killed, failed, or stopped by a name already registered): a
// listed name whose worklog is registered with samples is passed over, with
// a message, and one registered without samples is imported again into its
// registration; every other name as without resume.
int make_trans(const char *dir, int remove_flag, int group, bool resume = false);

// Prints at most records error-log records of log, one line each (the
// lines of the error-log section), stopping early at its end. import_done,
// or import_failed after a read error (reported with path).
int print_error_records(std::FILE *log, long records, const char *path);

// Imports the records of one opened worklog whose digest matched, in
// batches of TQdb_batch_size records; adds the failed inserts to *failures
// and reports each in record order. While it runs, the progress line shows
// on a terminal (progress.h), counting up to records (-1: the whole records
// of the file's size). import_done, or import_failed after any error.
//
// make_trans reads each worklog copy once, up to the size it had when it was
// opened, and takes both its digest and its records from those bytes in
// memory: a copy that grows or changes after that read has nothing imported
// that its digest did not cover.
int import_records(std::FILE *worklog, const char *name, const char *path, int group, int *failures,
                   long records = -1);

}  // namespace tq
