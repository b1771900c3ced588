// tqlive's reading of the station's files, in the process: the station list
// by the runner's rule, whole records only, the error log across the
// shipping's trims. Each test works in a station directory of its own.
#include "files.h"
#include "process.h"
#include "records.h"
#include "tqlive.h"
#include "transfer_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace tqtest;

namespace {

struct recorder final : tq::follower_sink {
    std::vector<std::string> worklogs;
    std::vector<std::pair<std::string, tq::TQs_data>> samples;  // worklog, sample
    std::vector<tq::TQr_err> errors;
    void worklog(const std::string &name) override { worklogs.push_back(name); }
    void sample(const tq::TQs_data &s) override
    {
        samples.emplace_back(worklogs.empty() ? "" : worklogs.back(), s);
    }
    void error(std::time_t when, std::int32_t code, std::uint32_t value) override
    {
        errors.push_back({when, code, value});
    }
    // The workstation codes read, in order.
    std::vector<std::uint32_t> codes() const
    {
        std::vector<std::uint32_t> c;
        for (const auto &s : samples)
            c.push_back(s.second.code);
        return c;
    }
};

const std::string A = "1797000000", B = "1797000100", C = "1797000200", D = "1797000300";

class Follower : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = fs::current_path();
        fs::current_path(dir.path());
        fs::create_directory("worklogs");
    }
    void TearDown() override { fs::current_path(home); }

    // The list replaced as tqwl2dir replaces it: written beside, renamed.
    static void list(const std::vector<std::string> &names)
    {
        std::string text;
        for (const auto &n : names)
            text += n + "\n";
        write_file("wl.set.new", text);
        fs::rename("wl.set.new", "wl.set");
    }
    // One append, as the runner writes.
    static void append(const fs::path &path, const std::string &bytes)
    {
        tq::unique_fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    static void samples(const std::string &name, std::initializer_list<std::uint32_t> codes)
    {
        std::vector<tq::TQs_data> s;
        for (std::uint32_t c : codes)
            s.push_back(sample(10, 0, 0, c, 3));
        append(tq::worklog_entry(name), worklog_bytes(s));
    }
    int start(std::time_t from = 0)
    {
        int rc = tq::follower_init(f, from);
        if (rc == 0 && !f.current.empty())
            r.worklog(f.current);
        return rc;
    }
    int look() { return tq::follower_catch_up(f, r); }

    temp_dir dir{"tqlive"};
    fs::path home;
    tq::follower f;
    recorder r;
};

TEST_F(Follower, AHalfWrittenRecordIsWaitedFor)
{
    list({A});
    const std::string two = worklog_bytes({sample(10, 0, 0, 1, 3), sample(10, 0, 1, 2, 1)});
    append(tq::worklog_entry(A), two.substr(0, 17));
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(look(), 0);
    EXPECT_EQ(r.codes(), (std::vector<std::uint32_t>{1}));
    ASSERT_EQ(look(), 0);
    EXPECT_EQ(r.samples.size(), 1u);
    append(tq::worklog_entry(A), two.substr(17));
    EXPECT_TRUE(tq::follower_drain_events(f));
    ASSERT_EQ(look(), 0);
    ASSERT_EQ(r.samples.size(), 2u);
    EXPECT_EQ(r.samples[1].second.input, 1u);
    EXPECT_EQ(r.samples[1].second.time.second, 1);
}

TEST_F(Follower, RecordsWrittenInPiecesOfAnyLengthComeOutWholeOnceEachInOrder)
{
    // 3000 records in pieces of 1 to 40 bytes, looked at after each piece;
    // the list names a fresh worklog after record 1000 and another after
    // 2000, the runner going on in the old one for a while each time.
    std::mt19937 rng(11);
    std::vector<tq::TQs_data> all;
    for (int i = 0; i < 3000; ++i)
        all.push_back(sample(i / 3600 % 24, i / 60 % 60, i % 60, std::uint32_t(i % 16 + 1),
                             std::uint32_t(i)));
    const std::string names[] = {A, B, C};
    list({A});
    ASSERT_EQ(start(), 0);
    for (int part = 0; part < 3; ++part) {
        if (part > 0)
            list({names[part]});
        const std::string bytes = worklog_bytes(
            std::vector<tq::TQs_data>(all.begin() + part * 1000, all.begin() + part * 1000 + 1000));
        for (std::size_t at = 0; at < bytes.size();) {
            std::size_t n = std::min(bytes.size() - at, std::size_t(rng() % 40 + 1));
            // The first 100 records after the switch still go to the old one
            // (a record is never split between two worklogs).
            const std::size_t old_end = part > 0 ? 100 * tq::record_size : 0;
            if (at < old_end)
                n = std::min(n, old_end - at);
            const std::string &into = at < old_end ? names[part - 1] : names[part];
            append(tq::worklog_entry(into), bytes.substr(at, n));
            at += n;
            ASSERT_EQ(look(), 0);
        }
    }
    ASSERT_EQ(r.samples.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(r.samples[i].second.input, all[i].input) << i;
    EXPECT_EQ(r.worklogs, (std::vector<std::string>{A, B, C}));
}

TEST_F(Follower, AWorklogThatDoesNotExistYetIsWaitedFor)
{
    // No list, no worklogs/ even: the runner has not started.
    fs::remove("worklogs");
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(look(), 0);
    EXPECT_FALSE(tq::follower_drain_events(f));
    list({A});
    EXPECT_TRUE(tq::follower_drain_events(f));
    ASSERT_EQ(look(), 0);
    EXPECT_TRUE(r.samples.empty());
    fs::create_directory("worklogs");
    ASSERT_TRUE(tq::follower_drain_events(f));
    ASSERT_EQ(look(), 0);
    samples(A, {1, 2});
    // worklogs/ is watched now: its worklog's growth wakes the follower.
    EXPECT_TRUE(tq::follower_drain_events(f));
    ASSERT_EQ(look(), 0);
    EXPECT_EQ(r.codes(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(r.worklogs, (std::vector<std::string>{A}));
}

TEST_F(Follower, TheListReplacedUnderItMovesOnOnlyOnceTheFreshWorklogIsWritten)
{
    list({A});
    samples(A, {1, 2});
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(look(), 0);
    // The shipping names B; the runner finishes a write to A after that.
    list({B});
    ASSERT_EQ(look(), 0);
    samples(A, {3});
    ASSERT_EQ(look(), 0);
    EXPECT_EQ(r.codes(), (std::vector<std::uint32_t>{1, 2, 3}));
    // A later record of A, then the runner's first to B, seen at one look.
    samples(A, {4});
    samples(B, {5});
    ASSERT_EQ(look(), 0);
    ASSERT_EQ(look(), 0);
    samples(B, {6});
    ASSERT_EQ(look(), 0);
    EXPECT_EQ(r.codes(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(r.worklogs, (std::vector<std::string>{A, B}));
    EXPECT_EQ(r.samples[3].first, A);
    EXPECT_EQ(r.samples[4].first, B);

    // Two shippings while the runner wrote nothing: C is never written, D is.
    list({C});
    ASSERT_EQ(look(), 0);
    list({D});
    ASSERT_EQ(look(), 0);
    samples(B, {7});
    samples(D, {8});
    ASSERT_EQ(look(), 0);
    EXPECT_EQ(r.codes(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(r.worklogs, (std::vector<std::string>{A, B, C, D}));
    // A list whose last line is no name, or an earlier name, moves nothing.
    for (const std::string &text : {std::string("abc\n"), A + "\n", B + "\n" + "12345"}) {
        write_file("wl.set", text);
        ASSERT_EQ(look(), 0);
    }
    samples(D, {9});
    ASSERT_EQ(look(), 0);
    EXPECT_EQ(r.codes().back(), 9u);
    EXPECT_EQ(r.worklogs.back(), D);
}

TEST_F(Follower, AStationListThatIsNoRegularFileIsNeverOpened)
{
    for (const char *kind : {"fifo", "directory"}) {
        SCOPED_TRACE(kind);
        fs::remove_all("wl.set");
        list({A});
        samples(A, {1});
        tq::follower fresh;
        f = std::move(fresh);
        r = recorder{};
        ASSERT_EQ(start(), 0);
        ASSERT_EQ(look(), 0);
        fs::remove("wl.set");
        if (std::string(kind) == "fifo")
            ASSERT_EQ(::mkfifo("wl.set", 0644), 0);
        else
            fs::create_directory("wl.set");
        samples(A, {2});
        // Opening a FIFO without a writer would wait for ever: the look runs
        // in a child with a time limit.
        ::testing::internal::CaptureStderr();
        int status = run_in_child(
            [&] {
                int rc = look();
                rc = rc == 0 ? look() : rc;
                return rc == 0 && r.codes() == std::vector<std::uint32_t>{1, 2} ? 0 : 1;
            },
            std::chrono::milliseconds(5000));
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(said, "Plik wl.set nie jest zwyklym plikiem\n");
        // Mended: the list names a later worklog again.
        fs::remove("wl.set");
        list({B});
        samples(B, {3});
        ASSERT_EQ(look(), 0);
        ASSERT_EQ(look(), 0);
        EXPECT_EQ(r.codes(), (std::vector<std::uint32_t>{1, 2, 3}));
        fs::remove(tq::worklog_entry(A));
        fs::remove(tq::worklog_entry(B));
    }
}

TEST_F(Follower, StartsAtTheWorklogThatHoldsThePeriodsStart)
{
    // Shipped worklogs stay at the station; the list names C. A worklog
    // named after C is none of the runner's.
    for (const auto &[name, code] : {std::pair{A, 1u}, {B, 2u}, {C, 3u}, {D, 4u}})
        samples(name, {code});
    write_file("worklogs/junk.wl", "x");
    list({C});
    struct {
        std::time_t from;
        std::vector<std::uint32_t> codes;
    } cases[] = {
        {1797000150, {2, 3}},  // B holds the start
        {1797000100, {2, 3}},  // B begins at it
        {1796000000, {1, 2, 3}},
        {1798000000, {3}},
    };
    for (const auto &c : cases) {
        tq::follower fresh;
        f = std::move(fresh);
        r = recorder{};
        ASSERT_EQ(start(c.from), 0);
        ASSERT_EQ(look(), 0);
        EXPECT_EQ(r.codes(), c.codes) << c.from;
    }
}

TEST_F(Follower, ErrorRecordsFromTheStartOnOnceEachAcrossTheShippingsTrims)
{
    list({A});
    const auto e = [](int i) { return tq::TQr_err{1797000000 + i, i, std::uint32_t(i)}; };
    append("error.log", error_log_bytes({e(1), e(2)}));
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(look(), 0);
    EXPECT_TRUE(r.errors.empty());
    const std::string three = error_log_bytes({e(3)});
    append("error.log", three.substr(0, 5));
    ASSERT_EQ(look(), 0);
    EXPECT_TRUE(r.errors.empty());
    append("error.log", three.substr(5));
    append("error.log", error_log_bytes({e(4)}));
    ASSERT_EQ(look(), 0);
    ASSERT_EQ(r.errors.size(), 2u);
    // The shipping took 1..3 and leaves what came since (4), with 5 appended
    // after it: the log replaced by a fresh file.
    write_file("error.log.new", error_log_bytes({e(4), e(5)}));
    fs::rename("error.log.new", "error.log");
    tq::follower_drain_events(f);
    ASSERT_EQ(look(), 0);
    // The runner adds 6 and 7 to the old log while the shipping replaces it:
    // the new log holds the rest (6), the runner's next record (8), then the
    // late one (7) that the shipping carried over.
    append("error.log", error_log_bytes({e(6), e(7)}));
    write_file("error.log.new", error_log_bytes({e(6), e(8)}));
    fs::rename("error.log.new", "error.log");
    append("error.log", error_log_bytes({e(7)}));
    tq::follower_drain_events(f);
    ASSERT_EQ(look(), 0);
    // Everything shipped: the log removed, then begun again by the runner,
    // whose first record is the same as the last of the old log (the same
    // error twice in one second) and is no repetition.
    fs::remove("error.log");
    tq::follower_drain_events(f);
    ASSERT_EQ(look(), 0);
    append("error.log", error_log_bytes({e(7), e(9)}));
    tq::follower_drain_events(f);
    ASSERT_EQ(look(), 0);
    std::vector<std::int32_t> codes;
    for (const auto &x : r.errors)
        codes.push_back(x.code);
    EXPECT_EQ(codes, (std::vector<std::int32_t>{3, 4, 5, 6, 7, 8, 7, 9}));
    EXPECT_EQ(r.errors.back().time, 1797000009);
}

}  // namespace
