// The recording database of the fuzz targets (fuzz/fake_tqdb.h) against the
// library's case table (contract_cases.h): the fake keeps what the real
// library keeps, and fails where it fails.
#include "contract_cases.h"

#include "fake_tqdb.h"

#include <gtest/gtest.h>

namespace {

int connect()
{
    return tq::TQdb_init(tq::make_TQdb_cfg("tqdb.ini"));
}

TEST(DbContract, TheFakePassesTheCaseTable)
{
    tqtest::db_backend fake;
    fake.fresh = [] {
        tqtest::fake::reset();
        ASSERT_EQ(connect(), 0);
    };
    fake.reconnect = [] {
        tq::TQdb_free();
        return connect();
    };
    fake.workers = [] {
        return tqtest::db_workers(tqtest::fake::db.workers.begin(), tqtest::fake::db.workers.end());
    };
    fake.plan = [](const std::string &date) {
        std::vector<tqtest::db_plan_line> out;
        auto plan = tqtest::fake::db.plans.find(date);
        if (plan != tqtest::fake::db.plans.end())
            for (const tqtest::fake::plan_line &l : plan->second)
                out.push_back({l.first, l.second, l.workstation, l.shift});
        return out;
    };
    tqtest::run_db_cases(fake);
}

}  // namespace
