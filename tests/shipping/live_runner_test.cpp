// tqwl2dir beside a running runner: tqrunner_sim writes its worklogs and
// error log at a high rate while tqwl2dir ships one transfer after another
// and tqwl2db imports each into the private server. Every sample the runner
// counted is stored exactly once, and every error record printed once.
#include "database.h"
#include "files.h"
#include "process.h"
#include "records.h"
#include "runner_stream.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sstream>
#include <thread>

using namespace tqtest;

namespace {

TEST(ShippingLive, EverySampleOfARunningRunnerArrivesOnce)
{
    ASSERT_EQ(tqdb_local("reset").status, 0);
    temp_dir root("tqlive");
    const fs::path st = root / "station", mg = root / "manage";
    make_station_dir(st);
    make_management_dir(mg, root / "unused");

    // 200 ticks a second, 16 samples each; an error record about once a
    // second.
    child_process runner;
    ASSERT_TRUE(runner.start({program_path("tqrunner_sim"), "--station-dir", st.string(), "--rate",
                              "200", "--error-every", "1", "--seed", "5", "--file",
                              (root / "stream").string(), "--counts", (root / "counts").string()},
                             {.output_file = "/dev/null"}));
    for (int i = 0; i < 500 && !fs::exists(st / "wl.set"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    std::string printed;
    auto ship_and_import = [&](int n) {
        const fs::path tr = root / ("trans" + std::to_string(n));
        fs::create_directory(tr);
        run_result shipped = run({program_path("tqwl2dir"), tr.string()}, {.cwd = st});
        EXPECT_EQ(shipped.status, 0) << "transfer " << n;
        run_result imported = run({program_path("tqwl2db"), "0", "3", tr.string()}, {.cwd = mg});
        EXPECT_EQ(imported.status, 0) << "transfer " << n << ": " << imported.err;
        printed += imported.out;
    };
    for (int n = 0; n < 50; ++n)
        ship_and_import(n);
    runner.signal(SIGTERM);
    ASSERT_EQ(runner.wait(30000), 0);
    // What the runner wrote after the last transfer.
    ship_and_import(50);

    std::map<int, long> written = runner_counts(read_file(root / "counts").value_or(""));
    ASSERT_EQ(written.size(), 16u);
    std::string stored =
        admin_sql("SELECT workstation, COUNT(*) FROM samples GROUP BY workstation");
    ASSERT_EQ(stored.rfind("ERROR", 0), std::string::npos) << stored;
    EXPECT_EQ(runner_counts(stored), written);

    std::size_t errors_written = 0, errors_printed = 0;
    std::istringstream stream(read_file(root / "stream").value_or("")), out(printed);
    for (std::string line; std::getline(stream, line);) {
        unsigned hour = 0, minute = 0, second = 0, value = 0;
        int code = 0;
        errors_written += std::sscanf(line.c_str(), tq::stream_error_scan, &hour, &minute, &second,
                                      &code, &value) == 5;
    }
    for (std::string line; std::getline(out, line);)
        errors_printed += line.size() != 10 && line != "---";
    EXPECT_GT(errors_written, 0u);
    EXPECT_EQ(errors_printed, errors_written);
}

}  // namespace
