// The counts of tqlive: classification in the order read, the import's
// dating, the reset times, and the published texts.
#include "records.h"
#include "tqlive.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tqtest;

namespace {

class Tally : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Dates are built and read in the Warsaw zone, including its summer time change. tzset
        // makes the change take effect, and the classifier starts fresh for each test.
        setenv("TZ", "Europe/Warsaw", 1);
        tzset();
        tq::TQs_analis_reset();
    }
    void TearDown() override
    {
        // Puts the process back on its default zone for other tests.
        unsetenv("TZ");
        tzset();
    }
    tq::tally t;
};

// Builds a sample with the given day count field; it defaults to 0.
tq::TQs_data at(int h, int m, int s, std::uint32_t code, std::uint32_t input, std::uint8_t day = 0)
{
    tq::TQs_data d = sample(h, m, s, code, input);
    d.day = day;
    return d;
}

TEST_F(Tally, CountsFromTheLastResetAndKeepsCategoryAndSince)
{
    // At 12:30, with resets at 06:00 and 12:00, the period starts at 12:00 and the next reset is
    // 06:00 the next day.
    const std::time_t now = local_time(2026, 11, 2, 12, 30, 0);
    tq::tally_init(t, {6 * 3600, 12 * 3600}, now);
    EXPECT_EQ(t.period_start, local_time(2026, 11, 2, 12, 0, 0));
    EXPECT_EQ(t.next_reset, local_time(2026, 11, 3, 6, 0, 0));
    // The worklog's start date dates the samples that follow.
    tq::tally_worklog(t, worklog_name(local_time(2026, 11, 2, 6, 0, 0)));
    // Before the reset: classified (the work goes on across it), not counted.
    for (auto s : {at(11, 59, 57, 1, 1), at(11, 59, 58, 1, 3), at(11, 59, 59, 1, 3),
                   at(12, 0, 1, 1, 3), at(12, 0, 2, 1, 3), at(12, 0, 3, 2, 0)})
        tq::tally_sample(t, s, now);
    const tq::workstation_state &w = t.ws[1];
    // Only 12:00:01 and 12:00:02 fall after the reset; both are in category 0, so counts = [2, 0,
    // 0, 0]. "since" is still 11:59:59, before the reset.
    EXPECT_EQ(w.category, 0);
    EXPECT_EQ(tq::stamp_text(w.since), "2026-11-02 11:59:59");
    EXPECT_EQ(tq::stamp_text(w.last), "2026-11-02 12:00:02");
    EXPECT_EQ(
        tq::workstation_json(w),
        R"({"category": 0, "since": "2026-11-02 11:59:59", "last": "2026-11-02 12:00:02", "counts": [2, 0, 0, 0]})");
    // Workstation 2's one sample lies after the reset and is counted in category 1.
    EXPECT_EQ(
        tq::workstation_json(t.ws[2]),
        R"({"category": 1, "since": "2026-11-02 12:00:03", "last": "2026-11-02 12:00:03", "counts": [0, 1, 0, 0]})");
    EXPECT_FALSE(t.ws[3].seen);
    // Any sample marks its workstation for publishing.
    EXPECT_TRUE(w.dirty);
}

TEST_F(Tally, TheClockPassingAResetStartsTheCountsAgain)
{
    const std::time_t now = local_time(2026, 11, 2, 13, 59, 0);
    tq::tally_init(t, {14 * 3600}, now);
    tq::tally_worklog(t, worklog_name(local_time(2026, 11, 2, 6, 0, 0)));
    tq::tally_sample(t, at(13, 58, 0, 4, 1), now);
    // Clears dirty so the check below shows that the reset itself sets it again.
    t.ws[4].dirty = false;
    // Nothing happens one second before the 14:00 reset; the reset fires at exactly 14:00:00.
    EXPECT_FALSE(tq::tally_clock(t, now + 59));
    EXPECT_TRUE(tq::tally_clock(t, now + 60));
    // The reset zeroes the counts but keeps the category. Only workstations already seen are
    // marked dirty.
    EXPECT_EQ(t.ws[4].counts, (std::vector<unsigned long>{0, 0, 0, 0}));
    EXPECT_EQ(t.ws[4].category, 2);
    EXPECT_TRUE(t.ws[4].dirty);
    EXPECT_FALSE(t.ws[5].dirty);
    EXPECT_EQ(t.next_reset, local_time(2026, 11, 3, 14, 0, 0));
    // A sample dated past the next reset starts the counts itself.
    tq::tally_sample(t, at(14, 0, 5, 4, 1), now + 70);
    EXPECT_EQ(t.ws[4].counts, (std::vector<unsigned long>{0, 0, 1, 0}));
}

TEST_F(Tally, WithoutResetsCountsRunFromTheStart)
{
    const std::time_t now = local_time(2026, 11, 2, 10, 0, 0);
    tq::tally_init(t, {}, now);
    // With no resets, the period starts at now and next_reset stays 0, so the clock never resets.
    EXPECT_EQ(t.period_start, now);
    EXPECT_EQ(t.next_reset, 0);
    EXPECT_FALSE(tq::tally_clock(t, now + 86400 * 3));
    tq::tally_worklog(t, worklog_name(local_time(2026, 11, 2, 9, 0, 0)));
    // 09:59:59 lies before the period start and is not counted. 10:00:00 equals it and is counted,
    // giving one sample in category 2.
    tq::tally_sample(t, at(9, 59, 59, 7, 1), now);
    tq::tally_sample(t, at(10, 0, 0, 7, 1), now);
    EXPECT_EQ(t.ws[7].counts, (std::vector<unsigned long>{0, 0, 1, 0}));
}

TEST_F(Tally, SamplesAreDatedAsTheImportDatesThem)
{
    // A worklog begun on Friday 2026-10-30.
    const std::string name = worklog_name(local_time(2026, 10, 30, 22, 0, 0));
    const std::time_t now = local_time(2026, 11, 3, 0, 0, 0);
    // A midnight reset with now at 11-03 00:00 puts every sample below before the period start.
    tq::tally_init(t, {0}, now);
    struct {
        tq::TQs_data s;
        const char *last;
    } cases[] = {
        {at(23, 59, 59, 1, 1), "2026-10-30 23:59:59"},
        {at(0, 0, 1, 1, 1), "2026-10-31 00:00:01"},     // the time of day went back
        {at(8, 0, 0, 1, 1, 3), "2026-11-02 08:00:00"},  // Monday by the day count
        {at(8, 0, 1, 1, 1, 3), "2026-11-02 08:00:01"},
        {at(9, 0, 0, 1, 1, 0), "2026-11-02 09:00:00"},  // a count of 0 moves nothing
    };
    // The day count is counted from the worklog's start date: Friday plus 3 is Monday, and
    // repeating 3 stays on Monday rather than adding again.
    tq::tally_worklog(t, name);
    for (const auto &c : cases) {
        tq::tally_sample(t, c.s, now);
        EXPECT_EQ(tq::stamp_text(t.ws[1].last), c.last);
    }
    // Every sample lies before the midnight reset of 11-03: none counted.
    EXPECT_EQ(t.ws[1].counts, (std::vector<unsigned long>{0, 0, 0, 0}));
}

TEST_F(Tally, SamplesOutsideTheTableOrTheDayAreNotShown)
{
    const std::time_t now = local_time(2026, 11, 2, 12, 0, 0);
    tq::tally_init(t, {0}, now);
    tq::tally_worklog(t, worklog_name(local_time(2026, 11, 2, 6, 0, 0)));
    // Codes 0 and 17 are outside 1 to 16, and hour 24 and minute 60 are not times of day. None of
    // these samples marks a workstation seen.
    for (auto s :
         {at(11, 0, 0, 0, 1), at(11, 0, 0, 17, 1), at(24, 0, 0, 3, 1), at(11, 60, 0, 3, 1)})
        tq::tally_sample(t, s, now);
    for (const tq::workstation_state &w : t.ws)
        EXPECT_FALSE(w.seen);
}

TEST_F(Tally, ResetTimesAroundMidnightAndTheTimeChange)
{
    struct {
        std::time_t t;
        std::vector<int> resets;
        std::time_t before, after;
    } cases[] = {
        {local_time(2026, 11, 2, 3, 0, 0),
         {6 * 3600, 22 * 3600},
         local_time(2026, 11, 1, 22, 0, 0),
         local_time(2026, 11, 2, 6, 0, 0)},
        {local_time(2026, 11, 2, 6, 0, 0),
         {6 * 3600, 22 * 3600},
         local_time(2026, 11, 2, 6, 0, 0),
         local_time(2026, 11, 2, 22, 0, 0)},
        {local_time(2026, 11, 2, 23, 0, 0),
         {0},
         local_time(2026, 11, 2, 0, 0, 0),
         local_time(2026, 11, 3, 0, 0, 0)},
        // 2026-03-29: 02:00 CET becomes 03:00 CEST.
        {local_time(2026, 3, 29, 12, 0, 0),
         {3 * 3600},
         local_time(2026, 3, 29, 3, 0, 0),
         local_time(2026, 3, 30, 3, 0, 0)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tq::reset_before(c.resets, c.t), c.before) << c.t;
        EXPECT_EQ(tq::reset_after(c.resets, c.t), c.after) << c.t;
    }
}

TEST(LiveEvents, AnErrorRecordAsAnEvent)
{
    // UTC fixes the time text. The value above the int range shows that it is printed unsigned.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(tq::error_json(1797120000, -3, 4000000000u),
              R"({"time": "2026-12-13 00:00:00", "code": -3, "value": 4000000000})");
    unsetenv("TZ");
    tzset();
}

}  // namespace
