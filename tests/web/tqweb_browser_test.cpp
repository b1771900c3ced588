// tqweb in headless Chromium (browser_check.py) over the web fixture's
// data set; the pages' screenshots go to TQ_WEB_SHOTS_DIR.
#include "web_fixture.h"

using namespace web_test;

namespace {

class tqweb_browser : public web_fixture {};

TEST_F(tqweb_browser, ReportsPlansAndSignOutInABrowser)
{
    add_account("planista", "planner", "planista-haslo-1");
    add_account("widz", "viewer", "widz-haslo-123");
    load_day();
    start();
    auto r = tqtest::run({"/usr/bin/python3", tqtest::source_path("tests/web/browser_check.py"), "--url", origin(),
                          "--workdir", workdir, "--tqraport", tqtest::program_path("tqraport"), "--shots",
                          TQ_WEB_SHOTS_DIR, "--planner", "planista:planista-haslo-1", "--viewer", "widz:widz-haslo-123",
                          "--new-plan", std::string("Jan Kowalski 2 1\\n") + odd_first + " " + odd_second +
                                            " 1 1\\nEwa Nowak 1 2"},
                         {.env = {utc}, .time_limit = std::chrono::milliseconds(240000)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
