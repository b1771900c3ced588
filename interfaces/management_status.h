// The exit statuses the management programs share: tqwl2db, tqraport and
// tqmanager (their start-up frame, management/frame.h) and tqweb. Each
// program's own status enum names these values again, from here, and adds
// its own from 5 on.
#pragma once

namespace tq {

enum management_status {
    mgmt_done = 0,
    mgmt_config_unusable = 1,  // an ini file missing, unreadable or lacking what it must hold
    mgmt_database_failed = 2,  // the database did not start, or a query failed
    mgmt_argument_count = 3,   // the command line (too few arguments, or a refused one)
    mgmt_unknown_option = 4,   // no such option word
    mgmt_output_failed = 6,    // standard output could not be written
    mgmt_schema_unknown = 7,   // the database's tables are of another version (not tqweb)
};

}  // namespace tq
