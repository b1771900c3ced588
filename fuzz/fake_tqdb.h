// A recording stand-in for the database library (database_lib.h), linked
// into a fuzz target ahead of the real library: every function but the
// file readers is defined here, so that no member of libtqmanage that
// talks to a server is linked. It keeps what a server would keep, by the
// library's contract, and fails where that contract fails or where the
// target tells it to.
//
// Kept by the contract:
// - TQdb_insert_wl registers a name (10 decimal digits, not registered
//   before) and opens its transaction; the samples stored next go into it;
//   the next call of any other function, TQdb_reset_connection and TQdb_free
//   commit it; a failed commit and TQdb_rollback lose the name and its
//   samples.
// - A sample whose time of day is no time (hour > 23, minute or second
//   > 59) is refused, as is one of a name that is not being registered.
// - Worker texts are 1 to TQdb_name_max bytes; a worker exists once, its
//   texts compared as the server's collation compares them (trailing
//   spaces do not count).
// - A plan is kept by its date: a key written Y-M-D (a four-digit year from
//   1000 on) or YYYYMMDD that names a day that exists; inserting into any
//   other key fails (the server reads more forms of a date).
// - TQdb_begin opens an explicit transaction for the shift plans; only
//   TQdb_commit makes its changes lasting, TQdb_rollback drops them. No
//   worklog is registered or reopened inside it.
// Queries fail (no result sets are made). The library's case table
// (tests/platform/tqmanage/contract_cases.h) holds the fake to the real
// library.
#pragma once

#include "database_lib.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tqtest::fake {

// Failures forced on the n-th call (1-based) of a function; 0: none.
struct faults {
    int insert_wl = 0;
    int reset_connection = 0;
    int sample_every = 0;  // every n-th sample stored (counted over the run) is refused
    int insert_worker = 0;
    int begin = 0;
    int delete_shift = 0;
    int insert_shift = 0;
    int commit = 0;
};

struct plan_line {
    std::string first, second;
    unsigned workstation, shift;
    bool operator==(const plan_line &) const = default;
};

struct sample_call {
    int group;
    std::string name;
    tq::TQs_data sample;
    bool refused;
};

struct database {
    faults fail;
    // Calls and their outcomes, in order.
    std::vector<std::string> registered_ok;  // TQdb_insert_wl that returned 0
    std::vector<std::string> rolled_back;    // of those, undone by a failed commit or a rollback
    int register_calls = 0;
    int reset_calls = 0;
    std::vector<sample_call> samples;  // each sample handed over
    bool forced_failure_hit = false;   // a fault above was applied
    // Lasting state.
    std::set<std::string> names;                              // committed names
    std::map<std::string, std::vector<tq::TQs_data>> stored;  // their samples
    std::vector<std::pair<std::string, std::string>> workers;
    std::map<std::string, std::vector<plan_line>> plans;
    // The open transactions.
    bool worklog_open = false;
    std::string worklog_name;
    std::vector<tq::TQs_data> worklog_samples;
    bool explicit_open = false;
    std::map<std::string, std::vector<plan_line>> plans_pending;
    // Counters for the faults.
    int worker_calls = 0, begin_calls = 0, delete_shift_calls = 0, insert_shift_calls = 0,
        commit_calls = 0;
    long sample_count = 0;
};

// The one database; reset before each input.
extern database db;
void reset(const faults &f = {});

}  // namespace tqtest::fake
