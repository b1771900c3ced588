// The whole road: tqrunner_sim writes worklogs and an error log at a
// station, tqwl2dir ships them in two transfers, tqwl2db imports both into
// the private server, and the database holds exactly what the runner wrote.
#include "database.h"
#include "files.h"
#include "process.h"
#include "records.h"
#include "record_format.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace tqtest;

namespace {

TEST(WholeRoad, RunnerShippingImportDatabase)
{
    ASSERT_EQ(tqdb_local("reset").status, 0);
    temp_dir root("tqroad");
    fs::path st = root / "station", mg = root / "manage";
    make_station_dir(st);
    make_management_dir(mg, root / "trans1");

    std::map<int, long> written;
    std::vector<std::string> shipped;
    std::size_t error_records = 0;
    const char *starts[] = {"2026-01-05 06:00:00", "2026-01-06 22:00:00"};
    for (int day = 0; day < 2; ++day) {
        fs::path counts = root / ("counts" + std::to_string(day));
        run_result r =
            run({program_path("tqrunner_sim"), "--station-dir", st.string(), "--fast", "--duration",
                 "600", "--start", starts[day], "--seed", std::to_string(day + 1), "--error-every",
                 "60", "--counts", counts.string(), "--file", "/dev/null"},
                {.cwd = st});
        ASSERT_EQ(r.status, 0) << r.err;
        for (auto [code, n] : runner_counts(read_file(counts).value_or("")))
            written[code] += n;
        std::string list = read_file(st / "wl.set").value_or("");
        ASSERT_EQ(list.size(), 11u) << list;
        shipped.push_back(list.substr(0, 10));
        error_records += fs::file_size(st / "error.log") / tq::record_size;

        fs::path tr = root / ("trans" + std::to_string(day + 1));
        fs::create_directories(tr);
        ASSERT_EQ(run({program_path("tqwl2dir"), tr.string()}, {.cwd = st}).status, 0);
    }
    EXPECT_EQ(written.size(), 16u);
    EXPECT_GT(error_records, 0u);

    std::string printed;
    for (std::vector<std::string> args :
         {std::vector<std::string>{"0", "3"}, {"0", "3", (root / "trans2").string()}}) {
        args.insert(args.begin(), program_path("tqwl2db"));
        run_result r = run(args, {.cwd = mg});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        printed += r.out;
    }
    // The names, then per transfer "---" and one line per error record.
    std::istringstream lines(printed);
    std::string line;
    std::vector<std::string> names;
    std::size_t error_lines = 0;
    while (std::getline(lines, line))
        if (line.size() == 10 && line.find(' ') == std::string::npos)
            names.push_back(line);
        else if (line != "---")
            ++error_lines;
    EXPECT_EQ(names, shipped);
    EXPECT_EQ(error_lines, error_records);

    std::string stored = admin_sql(
        "SELECT workstation, COUNT(*) FROM samples WHERE production_group = 3 "
        "GROUP BY workstation ORDER BY workstation");
    ASSERT_EQ(stored.rfind("ERROR", 0), std::string::npos) << stored;
    EXPECT_EQ(runner_counts(stored), written);
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM worklogs"), "2\n");
}

// Shipping held up over a weekend: one worklog holds Friday's and Monday's
// samples. The runner's day count in each record keeps Monday's samples on
// Monday, where the time of day going back alone would date them Saturday.
TEST(WholeRoad, AWorklogOverAWeekendKeepsItsDates)
{
    ASSERT_EQ(tqdb_local("reset").status, 0);
    temp_dir root("tqroad");
    fs::path st = root / "station", mg = root / "manage", tr = root / "trans";
    fs::create_directories(st);
    fs::create_directories(mg);
    fs::create_directories(tr);
    write_file(st / "pre-trans.sh", "exit 0\n");
    write_file(st / "post-trans.sh", "exit 0\n");
    fs::copy_file(ini_path(), mg / "tqdb.ini");
    write_file(mg / "tqwl2db.ini", "[main]\ntrans_dir = " + tr.string() + "\n");
    // A fixed zone without tzdata, the same at the station and the import.
    const env_list zone{{"TZ", "CET-1"}};

    for (const char *start : {"2026-01-09 06:00:00", "2026-01-12 06:00:00"}) {
        run_result r =
            run({program_path("tqrunner_sim"), "--station-dir", st.string(), "--fast", "--duration",
                 "3600", "--start", start, "--error-every", "0", "--file", "/dev/null"},
                {.cwd = st, .env = zone});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    ASSERT_EQ(run({program_path("tqwl2dir"), tr.string()}, {.cwd = st, .env = zone}).status, 0);
    run_result imported = run({program_path("tqwl2db"), "0", "3"}, {.cwd = mg, .env = zone});
    ASSERT_EQ(imported.status, 0) << imported.err;

    EXPECT_EQ(
        admin_sql("SELECT sample_date, MIN(time_of_day), MAX(time_of_day), COUNT(*) FROM samples "
                  "GROUP BY sample_date ORDER BY sample_date"),
        "2026-01-09\t06:00:00\t06:59:59\t57600\n"
        "2026-01-12\t06:00:00\t06:59:59\t57600\n");
}

}  // namespace
