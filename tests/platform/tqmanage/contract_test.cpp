// The library's case table (contract_cases.h) against libtqmanage on the
// private server; fake_tqdb_test.cpp runs it against the fuzz targets' fake.
#include "contract_cases.h"

#include "database.h"
#include "database_lib.h"
#include "handles.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using tqtest::db_plan_line;
using tqtest::db_workers;

// The rows of the query that just succeeded, each column's text.
std::vector<std::vector<std::string>> take_rows()
{
    // Collects every row as text before the result is released, because MySQL row pointers stay
    // valid only as long as their result lives.
    std::vector<std::vector<std::string>> out;
    MYSQL_RES *res = tq::TQdb_store_result();
    if (res == nullptr) {
        ADD_FAILURE() << "TQdb_store_result gave null";
        return out;
    }
    // The result is handed to tq::result_freer, which runs as soon as the function returns; the
    // null case has already returned and frees nothing.
    std::unique_ptr<MYSQL_RES, tq::result_freer> owned(res);
    const unsigned n = mysql_num_fields(res);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        out.emplace_back();
        for (unsigned i = 0; i < n; ++i)
            out.back().push_back(row[i] != nullptr ? row[i] : "<NULL>");
    }
    return out;
}

tq::TQdb_cfg *connect()
{
    tq::TQdb_cfg *cfg = tq::make_TQdb_cfg(tqtest::ini_path().c_str());
    // Gives null if the ini cannot be loaded or TQdb_init fails, so callers can turn either
    // failure into a failed check or a nonzero status.
    if (cfg == nullptr || tq::TQdb_init(cfg) != 0)
        return nullptr;
    return cfg;
}

TEST(DbContract, TheLibraryPassesTheCaseTable)
{
    tqtest::db_backend real;
    real.fresh = [] {
        // The previous case's connection is closed before the private server is reset and
        // connected again; a failing ASSERT here returns only from this lambda.
        tq::TQdb_free();
        ASSERT_EQ(tqtest::tqdb_local("reset").status, 0);
        ASSERT_NE(connect(), nullptr);
    };
    real.reconnect = [] {
        tq::TQdb_free();
        // Turns connect's pointer into the 0 / nonzero status that reconnect must report.
        return connect() != nullptr ? 0 : 1;
    };
    real.workers = [] {
        db_workers out;
        // Each worker row's first two columns are the first and second name, in the order the
        // query returns them.
        EXPECT_EQ(tq::TQdb_get_workers(), 0);
        for (const auto &r : take_rows())
            out.emplace_back(r.at(0), r.at(1));
        return out;
    };
    real.plan = [](const std::string &date) {
        std::vector<db_plan_line> out;
        // Each plan row holds first name, second name, workstation and shift as text; std::stoul
        // converts the last two.
        EXPECT_EQ(tq::TQdb_get_shift(date.c_str()), 0);
        for (const auto &r : take_rows())
            out.push_back(
                {r.at(0), r.at(1), unsigned(std::stoul(r.at(2))), unsigned(std::stoul(r.at(3)))});
        return out;
    };
    tqtest::run_db_cases(real);
    // Closes the connection so that the tests after this one start without it.
    tq::TQdb_free();
}

}  // namespace
