// The database library's contract (database_lib.h) as one table of cases:
// each a sequence of calls with the statuses they must give, then what the
// database must hold. The same table runs against the real library on the
// private server (contract_test.cpp) and against the recording fake of the
// fuzz targets (fake_tqdb_test.cpp, fuzz/fake_tqdb.h), so that the fake
// cannot drift from the library the programs use.
//
// The cases keep to what the fake keeps: worklog registrations, samples and
// their transaction, workers, shift plans and the explicit transaction. What
// they hold is read through the backend, the library's own queries for the
// real one.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tqtest {

struct db_plan_line {
    std::string first, second;
    unsigned workstation, shift;
    bool operator==(const db_plan_line &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const db_plan_line &l)
{
    return out << l.first << " " << l.second << " " << l.workstation << " " << l.shift;
}

using db_workers = std::vector<std::pair<std::string, std::string>>;

// One implementation of the library as the cases see it; every function may
// report failures through GoogleTest.
struct db_backend {
    // An empty database, connected (TQdb_init done).
    std::function<void()> fresh;
    // TQdb_free, then a new TQdb_init; its status.
    std::function<int()> reconnect;
    // The workers in insertion order, and the lines of the plan of a date
    // written YYYY-MM-DD; read after the last call of a case.
    std::function<db_workers()> workers;
    std::function<std::vector<db_plan_line>(const std::string &date)> plan;
};

// Runs every case of the table on a fresh database of the backend.
void run_db_cases(const db_backend &backend);

}  // namespace tqtest
