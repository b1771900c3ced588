// tqweb in headless Chromium (browser_check.py) over the web fixture's
// data set; the pages' screenshots go to TQ_WEB_SHOTS_DIR.
#include "web_fixture.h"

#include "broker.h"
#include "database.h"
#include "files.h"
#include "records.h"

#include <csignal>
#include <ctime>
#include <thread>

using namespace tqtest::web;

namespace {

// The web fixture as it is; each test hands the running service to a Python script driving
// Chromium and passes when that script exits 0.
class tqweb_browser : public web_fixture {};

TEST_F(tqweb_browser, ReportsPlansAndSignOutInABrowser)
{
    add_account("planista", "planner", "planista-haslo-1");
    add_account("widz", "viewer", "widz-haslo-123");
    load_day();
    start();
    // The C++ "\\n" puts a backslash and an n into the --new-plan argument, not a line break; the
    // script gets up to 240 s.
    auto r =
        tqtest::run({"/usr/bin/python3", tqtest::source_path("tests/web/browser_check.py"), "--url",
                     origin(), "--workdir", workdir, "--tqraport", tqtest::program_path("tqraport"),
                     "--shots", TQ_WEB_SHOTS_DIR, "--planner", "planista:planista-haslo-1",
                     "--viewer", "widz:widz-haslo-123", "--new-plan",
                     std::string("Jan Kowalski 2 1\\n") + odd_first + " " + odd_second +
                         " 1 1\\nEwa Nowak 1 2"},
                    {.env = {utc}, .time_limit = std::chrono::milliseconds(240000)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(tqweb_browser, BoardShowsALiveSampleAndMarksASilentWorkstationStale)
{
    const std::string token = "tablica-przegladarka-0123456789";
    const std::string stale = "3";
    // A real tqlive publishes the station's states into the private broker; its retained status
    // must read online within 10 s before tqweb starts.
    tqtest::private_broker broker(root);
    ASSERT_TRUE(broker.start());
    const std::filesystem::path station = root + "/station";
    tqtest::make_station_dir(station);
    std::filesystem::create_directories(station / "worklogs");
    tqtest::write_file(station / "wl.set", tqtest::worklog_name(std::time(nullptr)) + "\n");
    tqtest::write_file(station / "tqlive.ini",
                       broker.live_ini("hala1", "tq", tqtest::hour_ago_reset()));
    tqtest::child_process live;
    ASSERT_TRUE(live.start({tqtest::program_path("tqlive")}, {.cwd = station, .env = {utc}}));
    ASSERT_EQ(broker.retained("tq/hala1/status", 1, 10000)["tq/hala1/status"], "online");

    // stale = 3 s is short enough for the script to watch a silent workstation become stale.
    web_ini_extra = "[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                    "\n[board]\nprefix = tq\ntoken = " + token + "\nstale = " + stale + "\n";
    start();
    auto r =
        tqtest::run({"/usr/bin/python3", tqtest::source_path("tests/web/board_check.py"), "--url",
                     origin(), "--token", token, "--station", "hala1", "--station-dir",
                     station.string(), "--stale", stale, "--shots", TQ_WEB_SHOTS_DIR},
                    {.env = {utc}, .time_limit = std::chrono::milliseconds(120000)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The script's output is printed so its findings show in the test log.
    std::printf("%s", r.out.c_str());
    // tqlive must end with status 0 on SIGTERM.
    live.signal(SIGTERM);
    EXPECT_EQ(live.wait(10000), 0);
}

}  // namespace
