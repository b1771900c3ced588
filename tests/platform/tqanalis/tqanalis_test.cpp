// libtqanalis: the classification rule, kept per workstation.
#include "station_libs.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace tq;

namespace {

struct step {
    std::uint8_t h, m, s;
    std::uint32_t code, input;
    int expected;
};

void run(const std::vector<step> &steps)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const step &st = steps[i];
        TQs_data d{{st.h, st.m, st.s}, st.code, st.input};
        EXPECT_EQ(TQs_data_analis(&d), st.expected)
            << "sample " << i << ": " << int(st.h) << ":" << int(st.m) << ":" << int(st.s)
            << " code " << st.code << " input " << st.input;
    }
}

}  // namespace

TEST(Analis, ScoreNumbIsFour)
{
    EXPECT_EQ(TQ_score_numb, 4);
}

TEST(Analis, FixedSequenceOfOneWorkstation)
{
    ASSERT_EQ(TQs_analis_init(), 0);
    run({{12, 33, 1, 1, 0x01, 2},
         {12, 33, 6, 1, 0x01, 2},
         {12, 33, 8, 1, 0x03, 3},
         {12, 33, 10, 1, 0x03, 0},
         {12, 33, 12, 1, 0x03, 0},
         {12, 33, 19, 1, 0x03, 3}});
}

TEST(Analis, CategoriesFollowTheInputBits)
{
    TQs_analis_reset();
    run({{8, 0, 0, 2, 0x00, 1},    // machine off
         {8, 0, 1, 2, 0x02, 1},    // bit 1 without bit 0 is still off
         {8, 0, 2, 2, 0xFFFC, 1},  // higher bits do not matter
         {8, 0, 3, 2, 0x01, 2},    // idle
         {8, 0, 4, 2, 0xFFFD, 2},
         {8, 0, 5, 2, 0x03, 3},  // start of work
         {8, 0, 6, 2, 0xFFFF, 0}});
}

TEST(Analis, GapOfFiveSecondsStillContinuesWork)
{
    TQs_analis_reset();
    run({{9, 0, 0, 3, 0x03, 3},
         {9, 0, 5, 3, 0x03, 0},     // exactly 5 s
         {9, 0, 11, 3, 0x03, 3},    // 6 s
         {9, 0, 11, 3, 0x03, 0}});  // same second
}

TEST(Analis, PreviousSampleWithBitOneSetCountsEvenWhenIdleFollows)
{
    TQs_analis_reset();
    run({{9, 0, 0, 4, 0x03, 3},
         {9, 0, 1, 4, 0x01, 2},  // bit 1 clear breaks the run
         {9, 0, 2, 4, 0x03, 3},
         {9, 0, 3, 4, 0x02, 1},  // off, but bit 1 set
         {9, 0, 4, 4, 0x03, 0}});
}

TEST(Analis, InterleavedWorkstationsKeepTheirOwnState)
{
    // The fixed sequence of workstation 1 with workstation 2's samples in
    // between, as the terminal sees them in arrival order.
    TQs_analis_init();
    run({{12, 33, 1, 1, 0x01, 2},
         {12, 33, 2, 2, 0x03, 3},
         {12, 33, 6, 1, 0x01, 2},
         {12, 33, 7, 2, 0x03, 0},  // 5 s after its own previous sample
         {12, 33, 8, 1, 0x03, 3},
         {12, 33, 9, 2, 0x00, 1},
         {12, 33, 10, 1, 0x03, 0},
         {12, 33, 11, 2, 0x03, 3},
         {12, 33, 12, 1, 0x03, 0},
         {12, 33, 13, 2, 0x03, 0},
         {12, 33, 19, 1, 0x03, 3}});
}

TEST(Analis, WorkContinuesAcrossMidnight)
{
    TQs_analis_reset();
    run({{23, 59, 58, 5, 0x03, 3},
         {0, 0, 1, 5, 0x03, 0},  // 3 s later, on the next day
         {0, 0, 7, 5, 0x03, 3},
         {23, 59, 57, 6, 0x03, 3},
         {0, 0, 3, 6, 0x03, 3}});  // 6 s later
}

TEST(Analis, ResetForgetsEveryWorkstation)
{
    TQs_analis_reset();
    run({{10, 0, 0, 7, 0x03, 3}, {10, 0, 0, 8, 0x03, 3}});
    TQs_analis_reset();
    run({{10, 0, 1, 7, 0x03, 3}, {10, 0, 1, 8, 0x03, 3}});
}

// Samples with instants: the gap is the real time between them, whatever the
// clock's time of day did meanwhile.
TEST(Analis, GapOfSamplesWithInstantsIsTheRealTime)
{
    struct timed {
        std::uint8_t h, m, s;
        std::int64_t instant;
        std::uint32_t input;
        int expected;
    };
    struct run_case {
        const char *what;
        std::vector<timed> samples;
    } cases[] = {
        // 2026-10-25, 02:59:59 CEST then 02:00:00 CET: one second.
        {"autumn change",
         {{2, 59, 58, 1792889998, 3, 3},
          {2, 59, 59, 1792889999, 3, 0},
          {2, 0, 0, 1792890000, 3, 0},
          {2, 0, 1, 1792890001, 3, 0}}},
        // 2026-03-29, 01:59:59 CET then 03:00:00 CEST: one second.
        {"spring change",
         {{1, 59, 58, 1774745998, 3, 3},
          {1, 59, 59, 1774745999, 3, 0},
          {3, 0, 0, 1774746000, 3, 0},
          {3, 0, 1, 1774746001, 3, 0}}},
        // The clock set back 2 s and 10 min: the run goes on.
        {"clock set back",
         {{10, 0, 0, 1000, 3, 3},
          {10, 0, 1, 1001, 3, 0},
          {9, 59, 59, 999, 3, 0},
          {9, 50, 0, 400, 3, 0}}},
        // Six real seconds stay six, across midnight too.
        {"six seconds", {{23, 59, 58, 5000, 3, 3}, {0, 0, 4, 5006, 3, 3}, {0, 0, 9, 5011, 3, 0}}},
        // An hour of silence is no run, though the time of day went back.
        {"hour of silence", {{2, 30, 0, 1792888200, 3, 3}, {2, 30, 0, 1792891800, 3, 3}}},
    };
    for (const run_case &c : cases) {
        TQs_analis_reset();
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            const timed &t = c.samples[i];
            TQs_data d{{t.h, t.m, t.s}, 9, t.input};
            d.instant = t.instant;
            EXPECT_EQ(TQs_data_analis(&d), t.expected) << c.what << ", sample " << i;
        }
    }
}

// The run form against the sample form on random streams of two
// workstations: spacings and gaps around the 5 s limit, the clock set back,
// midnight, runs cut into parts where an interval starts or ends (the state
// reset there), and both forms mixed in one stream.
TEST(Analis, RunFormGivesTheCategoriesOfTheSampleForm)
{
    std::uint64_t seed = 0x2545F4914F6CDD1DULL;
    auto next = [&seed](std::uint32_t n) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return std::uint32_t(seed % n);
    };
    struct part {
        TQs_run run;
        bool reset_before;
        bool by_samples;  // the run form's side classifies this part sample by sample
    };
    for (int stream = 0; stream < 400; ++stream) {
        const bool with_instants = stream % 4 != 3;
        std::int64_t clock[2] = {1774000000 + std::int64_t(next(86400)),
                                 1774000000 + std::int64_t(next(86400))};
        std::int64_t offset = 3600;
        std::vector<part> parts;
        for (int k = 0; k < 40; ++k) {
            const std::uint32_t w = next(2);
            static const int gaps[] = {0, 1, 4, 5, 6, 7, 30, -1, -3600, 86400};
            clock[w] += gaps[next(10)];
            if (next(20) == 0)
                offset = offset == 3600 ? 7200 : 3600;
            static const std::uint32_t spacings[] = {0, 1, 2, 4, 5, 6, 9, 60};
            TQs_run r{};
            r.code = 7 + w;
            r.input = next(4);
            r.spacing = spacings[next(8)];
            r.count = 1 + next(8);
            const std::int64_t local = clock[w] + offset;
            const int tod = int(((local % 86400) + 86400) % 86400);
            // Within one date: cut the run at midnight.
            while (r.count > 1 && tod + std::int64_t(r.count - 1) * r.spacing > 86399)
                --r.count;
            r.time =
                tms{std::uint8_t(tod / 3600), std::uint8_t(tod / 60 % 60), std::uint8_t(tod % 60)};
            r.instant = with_instants ? clock[w] : TQs_no_instant;
            clock[w] += std::int64_t(r.count - 1) * r.spacing;
            // Cut where an interval starts or ends inside the run.
            std::uint32_t left = r.count;
            while (left > 0) {
                TQs_run piece = r;
                piece.count = next(3) == 0 ? 1 + next(left) : left;
                const std::uint32_t done = r.count - left;
                const int start = tod + int(done * r.spacing);
                piece.time = tms{std::uint8_t(start / 3600), std::uint8_t(start / 60 % 60),
                                 std::uint8_t(start % 60)};
                if (with_instants)
                    piece.instant = r.instant + std::int64_t(done) * r.spacing;
                parts.push_back({piece, next(8) == 0, next(5) == 0});
                left -= piece.count;
            }
        }
        std::vector<int> by_samples, by_runs;
        TQs_analis_reset();
        for (const part &p : parts) {
            if (p.reset_before)
                TQs_analis_reset();
            for (std::uint32_t i = 0; i < p.run.count; ++i) {
                const int t = tms_to_sec(&p.run.time) + int(i * p.run.spacing);
                TQs_data d{
                    {std::uint8_t(t / 3600), std::uint8_t(t / 60 % 60), std::uint8_t(t % 60)},
                    p.run.code,
                    p.run.input};
                d.instant = with_instants ? p.run.instant + std::int64_t(i) * p.run.spacing
                                          : TQs_no_instant;
                by_samples.push_back(TQs_data_analis(&d));
            }
        }
        TQs_analis_reset();
        for (const part &p : parts) {
            if (p.reset_before)
                TQs_analis_reset();
            if (p.by_samples) {
                for (std::uint32_t i = 0; i < p.run.count; ++i) {
                    const int t = tms_to_sec(&p.run.time) + int(i * p.run.spacing);
                    TQs_data d{
                        {std::uint8_t(t / 3600), std::uint8_t(t / 60 % 60), std::uint8_t(t % 60)},
                        p.run.code,
                        p.run.input};
                    d.instant = with_instants ? p.run.instant + std::int64_t(i) * p.run.spacing
                                              : TQs_no_instant;
                    by_runs.push_back(TQs_data_analis(&d));
                }
                continue;
            }
            int first = -1, rest = -1;
            ASSERT_EQ(TQs_run_analis(&p.run, &first, &rest), 0);
            by_runs.push_back(first);
            by_runs.insert(by_runs.end(), p.run.count - 1, rest);
        }
        ASSERT_EQ(by_runs, by_samples) << "stream " << stream;
    }
    TQs_run empty{};
    int first = 9, rest = 9;
    EXPECT_EQ(TQs_run_analis(&empty, &first, &rest), 1);
    EXPECT_EQ(first, 9);
}

// Stretches counted ahead (their samples after the first classified in a
// pass of their own, as the import does) and classified at their first
// sample later give the categories of the sample form: two workstations
// interleaved, gaps around the 5 s limit, the clock set back, and the
// state reset between stretches as at an interval's start.
TEST(Analis, StretchFormGivesTheCategoriesOfTheSampleForm)
{
    std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
    auto next = [&seed](std::uint32_t n) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return std::uint32_t(seed % n);
    };
    struct stretch {
        std::vector<TQs_data> samples;
        bool reset_before;
        std::array<std::uint32_t, 4> rest{};
    };
    for (int stream = 0; stream < 300; ++stream) {
        std::int64_t clock[2] = {1774000000 + std::int64_t(next(86400)),
                                 1774000000 + std::int64_t(next(86400))};
        std::vector<stretch> stretches;
        for (int k = 0; k < 30; ++k) {
            const std::uint32_t w = next(2);
            stretch s;
            s.reset_before = next(6) == 0;
            const std::uint32_t n = 1 + next(12);
            for (std::uint32_t i = 0; i < n; ++i) {
                static const int gaps[] = {0, 1, 4, 5, 6, 7, 30, -1, -3600};
                clock[w] += gaps[next(9)];
                const int tod = int(((clock[w] + 3600) % 86400 + 86400) % 86400);
                TQs_data d{
                    {std::uint8_t(tod / 3600), std::uint8_t(tod / 60 % 60), std::uint8_t(tod % 60)},
                    3 + w,
                    next(4) == 0 ? next(4) : 3};
                d.instant = clock[w];
                s.samples.push_back(d);
            }
            stretches.push_back(std::move(s));
        }
        std::vector<int> want;
        TQs_analis_reset();
        for (const stretch &s : stretches) {
            if (s.reset_before)
                TQs_analis_reset();
            for (const TQs_data &d : s.samples)
                want.push_back(TQs_data_analis(&d));
        }
        // Counted ahead: each stretch after its workstation's samples before it.
        TQs_analis_reset();
        for (stretch &s : stretches)
            for (std::size_t i = 0; i < s.samples.size(); ++i) {
                const int k = TQs_data_analis(&s.samples[i]);
                if (i > 0)
                    ++s.rest[std::size_t(k)];
            }
        TQs_analis_reset();
        std::size_t at = 0;
        for (const stretch &s : stretches) {
            if (s.reset_before)
                TQs_analis_reset();
            int first = -1;
            ASSERT_EQ(TQs_stretch_analis(&s.samples.front(), &s.samples.back(), &first), 0);
            EXPECT_EQ(first, want[at]) << "stream " << stream;
            std::array<std::uint32_t, 4> rest{};
            for (std::size_t i = 1; i < s.samples.size(); ++i)
                ++rest[std::size_t(want[at + i])];
            EXPECT_EQ(s.rest, rest) << "stream " << stream;
            at += s.samples.size();
        }
    }
}
