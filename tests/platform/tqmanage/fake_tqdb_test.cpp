// The recording database of the fuzz targets (fuzz/fake_tqdb.h) against the
// library's case table (contract_cases.h): the fake keeps what the real
// library keeps, and fails where it fails.
#include "contract_cases.h"

#include "fake_tqdb.h"

#include <gtest/gtest.h>

namespace {

int connect() { return tq::TQdb_init(tq::make_TQdb_cfg("tqdb.ini")); }

TEST(DbContract, TheFakePassesTheCaseTable)
{
    tqtest::db_backend fake;
    fake.fresh = [] {
        tqfake::reset();
        ASSERT_EQ(connect(), 0);
    };
    fake.reconnect = [] {
        tq::TQdb_free();
        return connect();
    };
    fake.workers = [] { return tqtest::db_workers(tqfake::db.workers.begin(), tqfake::db.workers.end()); };
    fake.plan = [](const std::string &date) {
        std::vector<tqtest::db_plan_line> out;
        auto plan = tqfake::db.plans.find(date);
        if (plan != tqfake::db.plans.end())
            for (const tqfake::plan_line &l : plan->second)
                out.push_back({l.first, l.second, l.workstation, l.shift});
        return out;
    };
    tqtest::run_db_cases(fake);
}

}  // namespace
