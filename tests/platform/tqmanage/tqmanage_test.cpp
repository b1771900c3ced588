// libtqmanage against the private MariaDB server of tools/tqdb-local.
#include "database.h"
#include "database_lib.h"
#include "files.h"
#include "records.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace tq;
using tqtest::admin_sql;
using tqtest::sample;

namespace {

using rows = std::vector<std::vector<std::string>>;

// Takes the result of the query that just succeeded, walks and releases it.
rows take_rows()
{
    // Unlike the handle-owning variant, this one frees the result itself at the end; on null it
    // records a non-fatal failure and returns no rows, so the caller's comparison fails as well
    // instead of crashing.
    MYSQL_RES *res = TQdb_store_result();
    rows out;
    if (res == nullptr) {
        ADD_FAILURE() << "TQdb_store_result gave null";
        return out;
    }
    unsigned n = mysql_num_fields(res);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        std::vector<std::string> r;
        for (unsigned i = 0; i < n; ++i)
            r.push_back(row[i] != nullptr ? row[i] : "<NULL>");
        out.push_back(r);
    }
    // Freed only after every row has been copied, because the row pointers die with the result.
    mysql_free_result(res);
    return out;
}

// Worklog name of a local time.
std::string wl_name(int y, int mo, int d, int h, int mi, int s)
{
    // Every worklog name in these tests comes from a local time, and the sample dates follow from
    // that time, as the sample-date test shows.
    return tqtest::worklog_name(tqtest::local_time(y, mo, d, h, mi, s));
}

class Db : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts from a reset database and its own connection; TearDown frees the
        // connection even when the test body ends early on an ASSERT.
        ASSERT_EQ(tqtest::tqdb_local("reset").status, 0);
        cfg = make_TQdb_cfg(tqtest::ini_path().c_str());
        ASSERT_NE(cfg, nullptr);
        ASSERT_EQ(TQdb_init(cfg), 0);
    }
    void TearDown() override { TQdb_free(); }

    // Registers name and stores the samples, all for production group 7.
    void import(const std::string &name, const std::vector<TQs_data> &samples)
    {
        // Inside this void helper an ASSERT returns only from import; the calling test goes on,
        // with the failure already recorded.
        ASSERT_EQ(TQdb_insert_wl(name.c_str()), 0);
        for (const auto &s : samples)
            ASSERT_EQ(TQdb_insert_TQs_data(7, name.c_str(), &s), 0);
    }

    // Input bits and time of day of each row (column 2, the instant, is
    // looked at where it matters).
    rows input(const char *date, const char *from, const char *to, int code)
    {
        // resize(2) drops the third column, the instant, so that comparisons need no
        // time-zone-dependent values.
        EXPECT_EQ(TQdb_get_input(date, from, to, code), 0);
        rows all = take_rows();
        for (auto &r : all)
            r.resize(2);
        return all;
    }

    // Kept so that tests can call TQdb_reset_connection with the same configuration.
    TQdb_cfg *cfg = nullptr;
};

// Each text is written to the same path, and make_TQdb_cfg is checked only for whether it gives a
// handle.
TEST(DbConfig, HandleNeedsLoadableFileWithNameAndUser)
{
    tqtest::temp_dir dir("tqmanage-cfg");
    struct {
        const char *text;
        bool usable;
    } cases[] = {
        {"[database]\nhost = localhost\nuser = tq\nname = tq\n", true},
        // Waits are whole seconds from 1 to a day; 0 would mean no limit.
        {"[database]\nuser = tq\nname = tq\nconnect_timeout = 1\nread_timeout = "
         "86400\nwrite_timeout = 30\n",
         true},
        {"[database]\nuser = tq\nname = tq\nread_timeout = 0\n", false},
        {"[database]\nuser = tq\nname = tq\nwrite_timeout = 86401\n", false},
        {"[database]\nuser = tq\nname = tq\nconnect_timeout = 5s\n", false},
        {"[database]\nuser = tq\nname = tq\nread_timeout = -3\n", false},
        {"[database]\nuser = tq\nname = tq\nread_timeout =\n", false},
        {"[database]\nuser = tq\n", false},
        {"[database]\nname = tq\n", false},
        {"[other]\nuser = tq\nname = tq\n", false},
        {"", false},
    };
    std::string path = dir / "tqdb.ini";
    for (const auto &c : cases) {
        tqtest::write_file(path, c.text);
        EXPECT_EQ(make_TQdb_cfg(path.c_str()) != nullptr, c.usable) << c.text;
    }
    // Once the file is removed, the same path must give null: a file that does not exist is not
    // usable.
    unlink(path.c_str());
    EXPECT_EQ(make_TQdb_cfg(path.c_str()), nullptr);
}

TEST(DbConfig, FreeIsSafeInEveryStateAndInitFailsWithWrongPassword)
{
    // TQdb_free without any TQdb_init must still return 0, and a second call must too.
    EXPECT_EQ(TQdb_free(), 0);
    EXPECT_EQ(TQdb_free(), 0);
    // A null configuration fails, and it leaves no connection behind, so a query right after it
    // fails as well.
    EXPECT_NE(TQdb_init(nullptr), 0);
    EXPECT_NE(TQdb_get_workers(), 0);
    EXPECT_EQ(TQdb_free(), 0);

    tqtest::temp_dir dir("tqmanage-ini");
    std::string path = dir / "tqdb.ini";
    std::string text = tqtest::read_file(tqtest::ini_path()).value_or("");
    // Puts "wrong" in front of the real password, so the password sent no longer matches. If the
    // shared file has no "password = ", find gives npos, replace throws std::out_of_range, and
    // GoogleTest reports that as a failure.
    text.replace(text.find("password = "), 11, "password = wrong");
    tqtest::write_file(path, text);
    TQdb_cfg *bad = make_TQdb_cfg(path.c_str());
    unlink(path.c_str());
    ASSERT_NE(bad, nullptr);
    EXPECT_NE(TQdb_init(bad), 0);
    // After a failed TQdb_init no connection exists, so writes fail instead of reaching a server.
    EXPECT_NE(TQdb_insert_worker("a", "b"), 0);
    EXPECT_EQ(TQdb_free(), 0);
    EXPECT_EQ(TQdb_free(), 0);
}

TEST_F(Db, WorkersInInsertionOrderOnceEachAndStoredLiterally)
{
    // The names cover quotes, SQL comment and statement text, a backslash, printf and LIKE
    // characters, and a 39-byte name. All of them must be stored and read back byte for byte.
    const char *names[][2] = {
        {"Łukasz", "Żółć"},
        {"Jan", "Kowalski"},
        {"x');", "DROP TABLE workers; --"},
        {"O'Brien\\", "\"quoted\" %s _"},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklm", "b"},  // 39 bytes
    };
    for (auto &n : names)
        ASSERT_EQ(TQdb_insert_worker(n[0], n[1]), 0) << n[0];
    // The same first and second name a second time is refused; a pair that differs only in letter
    // case is a different worker.
    EXPECT_NE(TQdb_insert_worker("Łukasz", "Żółć"), 0);
    EXPECT_EQ(TQdb_insert_worker("łukasz", "Żółć"), 0);  // names are case-sensitive

    // The length limit counts bytes, not letters: 40 bytes is refused whether that is 40 ASCII
    // letters or 20 two-byte ones.
    EXPECT_NE(TQdb_insert_worker("abcdefghijklmnopqrstuvwxyzabcdefghijklmn", "b"), 0);  // 40 bytes
    EXPECT_NE(TQdb_insert_worker("", "b"), 0);
    // 20 two-byte letters: 40 bytes do not fit the 40-byte fields either.
    EXPECT_NE(TQdb_insert_worker("ŁŁŁŁŁŁŁŁŁŁŁŁŁŁŁŁŁŁŁŁ", "b"), 0);

    ASSERT_EQ(TQdb_get_workers(), 0);
    rows r = take_rows();
    // Six rows: the five names plus "łukasz". None of the refused calls added a row.
    ASSERT_EQ(r.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r[i][0], names[i][0]);
        EXPECT_EQ(r[i][1], names[i][1]);
    }
    EXPECT_EQ(r[5][0], "łukasz");

    EXPECT_EQ(TQdb_delete_worker("Jan", "Kowalski"), 0);
    EXPECT_NE(TQdb_delete_worker("Jan", "Kowalski"), 0);  // no longer there
    // Deleting a worker that does not exist fails, whether the name was removed before or only
    // looks like SQL.
    EXPECT_NE(TQdb_delete_worker("x' OR '1'='1", "x' OR '1'='1"), 0);
    ASSERT_EQ(TQdb_get_workers(), 0);
    // 6 minus the removed "Jan Kowalski" leaves 5.
    EXPECT_EQ(take_rows().size(), 5u);
}

// Texts that are not well-formed UTF-8 never reach the server, which would
// refuse some and quietly drop bytes of others.
TEST(DbText, WellFormedUtf8Only)
{
    struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"", true},
        {"Jan Kowalski", true},
        {"Łukasz Żółć", true},
        {"\xf0\x9f\x98\x80", true},   // U+1F600, four bytes
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xa3ukasz", false},         // "Łukasz" in cp1250
        {"\xc0\xaf", false},          // overlong '/'
        {"\xe0\x80\xaf", false},      // overlong, three bytes
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xc5", false},  // cut after its first byte
        {"\xe2\x82", false},
        {"a\x80"
         "b",
         false},  // a lone continuation byte
    };
    for (const auto &c : cases)
        EXPECT_EQ(TQdb_valid_text(c.text), c.valid) << c.text;
    // A null pointer is never valid text.
    EXPECT_FALSE(TQdb_valid_text(nullptr));
}

// Interval bounds: times of day, and 24:00:00 as an end.
TEST(DbText, TimeBounds)
{
    // from is the result with the second argument false and to with it true; -1 marks a bound that
    // is refused.
    struct {
        const char *text;
        int from, to;
    } cases[] = {
        {"00:00:00", 0, 0},
        {"6:0:0", 6 * 3600, 6 * 3600},
        {"23:59:59", 86399, 86399},
        {"24:00:00", -1, 86400},
        {"24:0:0", -1, 86400},
        {"24:00:01", -1, -1},
        {"24:01:00", -1, -1},
        {"24:00", -1, -1},
        {"25:00:00", -1, -1},
        {"6:00", -1, -1},
        {"", -1, -1},
        {"06:00:00 ", -1, -1},
        {"240:00:00", -1, -1},
    };
    for (const auto &c : cases) {
        // "6:0:0" gives 21600 either way, because single-digit fields are accepted. "6:00" is
        // refused, since exactly three fields are needed, and so is a trailing space.
        EXPECT_EQ(TQdb_time_bound(c.text, false), c.from) << c.text;
        // 24:00:00 (or 24:0:0) is accepted only as an end and gives 86400; any later time, such as
        // 24:00:01, is refused for both ends.
        EXPECT_EQ(TQdb_time_bound(c.text, true), c.to) << c.text;
    }
    EXPECT_EQ(TQdb_time_bound(nullptr, true), -1);
}

TEST_F(Db, TextsThatAreNotUtf8NeverReachTheServer)
{
    // A valid worker and plan line are stored first, so the final check can show that none of the
    // refused calls below changed them.
    ASSERT_EQ(TQdb_insert_worker("Jan", "Nowak"), 0);
    ASSERT_EQ(TQdb_insert_shift("2007-5-3", "Jan", "Nowak", 1, 1), 0);
    EXPECT_NE(TQdb_insert_worker("\xa3ukasz", "Nowak"), 0);
    EXPECT_NE(TQdb_insert_shift("2007-5-3", "Jan", "\xa3ukasz", 1, 1), 0);
    // The server would read this key as 3 May, dropping the last byte.
    EXPECT_NE(TQdb_insert_shift("2007-5-3\xa3", "Jan", "Nowak", 2, 2), 0);
    // Reads and deletes with a malformed date succeed and match nothing. Inserts and worker or
    // worklog deletes with such text fail instead.
    ASSERT_EQ(TQdb_get_shift("2007-5-3\xa3"), 0);
    EXPECT_TRUE(take_rows().empty());
    EXPECT_EQ(TQdb_delete_shift("2007-5-3\xa3"), 0);
    ASSERT_EQ(TQdb_get_work("Jan", "Nowak", "2007-5-3\xa3"), 0);
    EXPECT_TRUE(take_rows().empty());
    EXPECT_NE(TQdb_delete_worker("Jan", "Nowak\xa3"), 0);
    EXPECT_NE(TQdb_delete_alldata("\xa3"), 0);
    // A name longer than any stored one names no worker either.
    EXPECT_NE(TQdb_delete_worker("Jan", "abcdefghijklmnopqrstuvwxyzabcdefghijklmn"), 0);
    // admin_sql joins columns with tabs and ends each row with a newline, one statement's rows
    // after the other's. So this expects exactly one worker and one plan line.
    EXPECT_EQ(
        admin_sql("SELECT first_name, second_name FROM workers; SELECT COUNT(*) FROM shift_lines"),
        "Jan\tNowak\n1\n");
}

TEST_F(Db, ShiftPlansByDateInInsertionOrder)
{
    // "2007-5-3" and "2007-05-03" name the same day, so these three calls build one plan.
    ASSERT_EQ(TQdb_insert_shift("2007-5-3", "Łukasz", "Żółć", 5, 1), 0);
    ASSERT_EQ(TQdb_insert_shift("2007-05-03", "Anna", "Nowak", 2, 3), 0);
    ASSERT_EQ(TQdb_insert_shift("2007-5-3", "Łukasz", "Żółć", 9, 2), 0);
    ASSERT_EQ(TQdb_insert_shift("2007-5-17", "Anna", "Nowak", 1, 1), 0);
    ASSERT_EQ(TQdb_insert_shift("2007-6-1", "Anna", "Nowak", 1, 1), 0);
    ASSERT_EQ(TQdb_insert_shift("2007-4-30", "Anna", "Nowak", 1, 1), 0);
    // A day that does not exist, a word and a date with SQL appended are all refused, as is an
    // over-long name.
    EXPECT_NE(TQdb_insert_shift("2007-4-31", "Anna", "Nowak", 1, 1), 0);
    EXPECT_NE(TQdb_insert_shift("jutro", "Anna", "Nowak", 1, 1), 0);
    EXPECT_NE(TQdb_insert_shift("2007-5-3' OR '1'='1", "Anna", "Nowak", 1, 1), 0);
    EXPECT_NE(
        TQdb_insert_shift("2007-5-3", "Anna", "abcdefghijklmnopqrstuvwxyzabcdefghijklmn", 1, 1), 0);

    // The three lines of 3 May come back in insertion order, whichever spelling of the date stored
    // them.
    ASSERT_EQ(TQdb_get_shift("2007-05-03"), 0);
    EXPECT_EQ(take_rows(), (rows{{"Łukasz", "Żółć", "5", "1"},
                                 {"Anna", "Nowak", "2", "3"},
                                 {"Łukasz", "Żółć", "9", "2"}}));

    // TQdb_get_work gives one worker's (workstation, shift) pairs of a date: here 5/1 and 9/2.
    ASSERT_EQ(TQdb_get_work("Łukasz", "Żółć", "2007-5-3"), 0);
    EXPECT_EQ(take_rows(), (rows{{"5", "1"}, {"9", "2"}}));
    ASSERT_EQ(TQdb_get_work("Łukasz", "Żółć", "2007-5-4"), 0);
    EXPECT_TRUE(take_rows().empty());
    ASSERT_EQ(TQdb_get_work("Łukasz", "Żółć' OR '1'='1", "2007-5-3"), 0);
    EXPECT_TRUE(take_rows().empty());
    // Name matching is byte for byte, so "łukasz" does not find "Łukasz".
    ASSERT_EQ(TQdb_get_work("łukasz", "Żółć", "2007-5-3"), 0);  // byte for byte
    EXPECT_TRUE(take_rows().empty());
    // For reads, an impossible date is not an error; it simply matches no line.
    ASSERT_EQ(TQdb_get_work("Anna", "Nowak", "2007-4-31"), 0);
    EXPECT_TRUE(take_rows().empty());
    ASSERT_EQ(TQdb_get_shift("2007-4-31"), 0);
    EXPECT_TRUE(take_rows().empty());
    ASSERT_EQ(TQdb_get_shift("2007-5-3' OR '1'='1"), 0);
    EXPECT_TRUE(take_rows().empty());
    // The digits-only form "20070503" is read as the same day as 2007-05-03.
    ASSERT_EQ(TQdb_get_shift("20070503"), 0);
    EXPECT_EQ(take_rows().size(), 3u);

    // Each planned date of May appears once, written YYYY-MM-DD, although 3 May has three lines;
    // 30 April and 1 June are left out.
    ASSERT_EQ(TQdb_get_planed_shift(2007, 5), 0);
    EXPECT_EQ(take_rows(), (rows{{"2007-05-03"}, {"2007-05-17"}}));
    // Month 0 of year 0 is not an error; it gives an empty result.
    ASSERT_EQ(TQdb_get_planed_shift(0, 0), 0);
    EXPECT_TRUE(take_rows().empty());

    // Deleting a plan succeeds even when nothing is left to delete or the date is impossible.
    EXPECT_EQ(TQdb_delete_shift("2007-5-3"), 0);
    EXPECT_EQ(TQdb_delete_shift("2007-5-3"), 0);  // nothing left: still fine
    EXPECT_EQ(TQdb_delete_shift("2007-4-31"), 0);
    ASSERT_EQ(TQdb_get_shift("2007-5-3"), 0);
    EXPECT_TRUE(take_rows().empty());
    // Only the named date was removed; 17 May keeps its line.
    ASSERT_EQ(TQdb_get_shift("2007-5-17"), 0);
    EXPECT_EQ(take_rows().size(), 1u);
}

TEST_F(Db, WorklogsRegisteredOnceListedByMonthAndRemovedWithTheirSamples)
{
    // The names sit on the first and last second of May and just outside it, and they are
    // registered out of order.
    std::string may_first = wl_name(2007, 5, 1, 0, 0, 0);
    std::string may_last = wl_name(2007, 5, 31, 23, 59, 59);
    std::string april = wl_name(2007, 4, 30, 23, 59, 59);
    std::string june = wl_name(2007, 6, 1, 0, 0, 0);
    for (const auto &n : {may_last, june, may_first, april})
        import(n, {sample(8, 0, 0, 3, 1)});
    // A name that is already registered is refused. So are names of 9 or 11 digits, names with
    // letters or quotes, and the empty name.
    EXPECT_NE(TQdb_insert_wl(may_first.c_str()), 0);
    for (const char *bad : {"123456789", "12345678901", "12345abcde", "1' OR '1'='", ""})
        EXPECT_NE(TQdb_insert_wl(bad), 0) << bad;

    ASSERT_EQ(TQdb_get_wls(2007, 5), 0);
    // Both May names come back, ordered first then last, although may_last was registered first.
    EXPECT_EQ(take_rows(), (rows{{may_first}, {may_last}}));
    ASSERT_EQ(TQdb_get_wls(0, 0), 0);
    EXPECT_TRUE(take_rows().empty());
    // Month 13 gives an empty result, not a failure.
    ASSERT_EQ(TQdb_get_wls(2007, 13), 0);
    EXPECT_TRUE(take_rows().empty());

    // Four samples, one for each worklog.
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM samples"), "4\n");
    // The call removes the registration together with its samples, so the count drops from 4 to 3;
    // a second removal of the same name fails.
    ASSERT_EQ(TQdb_delete_alldata(may_first.c_str()), 0);
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM samples WHERE worklog='" + may_first + "'"), "0\n");
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM samples"), "3\n");
    EXPECT_NE(TQdb_delete_alldata(may_first.c_str()), 0);
    EXPECT_NE(TQdb_delete_alldata("x' OR '1'='1"), 0);
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM worklogs"), "3\n");

    // Removed: it can be imported again.
    import(may_first, {sample(9, 0, 0, 3, 1), sample(9, 0, 1, 3, 3)});
    // Samples show up in admin_sql only once the worklog's transaction has ended; the reset ends
    // it here, and the count shows that both samples were kept.
    ASSERT_EQ(TQdb_reset_connection(cfg), 0);
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM samples WHERE worklog='" + may_first + "'"), "2\n");
}

TEST_F(Db, SampleDateFollowsTheNameAndAdvancesWhenTimeGoesBack)
{
    // The time of day going back by more than an hour is a midnight; by an
    // hour or less, the clock set back on the same day.
    std::string wl = wl_name(2007, 5, 3, 21, 30, 0);
    import(wl, {sample(22, 0, 0, 4, 1), sample(23, 59, 59, 4, 3), sample(0, 0, 1, 4, 2),
                sample(6, 0, 1, 4, 1), sample(5, 0, 0, 4, 7), sample(5, 0, 0, 5, 1),
                sample(4, 0, 0, 5, 1)});
    // Ends the worklog's transaction, so admin_sql can see the samples. Trace, with the name at
    // 21:30 on 3 May: 0:00:01 goes back almost a day, so the date becomes 4 May. 5:00:00 goes back
    // 1:00:01, so it becomes 5 May. 4:00:00 goes back exactly an hour, so it stays 5 May.
    ASSERT_EQ(TQdb_reset_connection(cfg), 0);
    EXPECT_EQ(
        admin_sql(
            "SELECT sample_date, time_of_day, workstation, input, production_group FROM samples"
            " ORDER BY id"),
        "2007-05-03\t22:00:00\t4\t1\t7\n"
        "2007-05-03\t23:59:59\t4\t3\t7\n"
        "2007-05-04\t00:00:01\t4\t2\t7\n"
        "2007-05-04\t06:00:01\t4\t1\t7\n"
        "2007-05-05\t05:00:00\t4\t7\t7\n"
        "2007-05-05\t05:00:00\t5\t1\t7\n"
        "2007-05-05\t04:00:00\t5\t1\t7\n");

    // A second worklog starts again from its own name's date.
    std::string next = wl_name(2007, 5, 31, 23, 0, 0);
    import(next, {sample(23, 30, 0, 4, 1), sample(0, 30, 0, 4, 1)});
    // Closing the connection ends the second worklog's transaction. Its 0:30:00 sample falls after
    // 23:30:00, so the date moves past the month's end to 1 June.
    TQdb_free();
    EXPECT_EQ(admin_sql("SELECT sample_date FROM samples WHERE worklog='" + next + "' ORDER BY id"),
              "2007-05-31\n2007-06-01\n");
}

TEST_F(Db, SampleInsertRejectsBadTimesAndUnregisteredNames)
{
    std::string wl = wl_name(2007, 5, 3, 8, 0, 0);
    ASSERT_EQ(TQdb_insert_wl(wl.c_str()), 0);
    // Hour 24, minute 60 and second 60 are each refused.
    for (TQs_data bad : {sample(24, 0, 0, 1, 1), sample(8, 60, 0, 1, 1), sample(8, 0, 60, 1, 1)})
        EXPECT_NE(TQdb_insert_TQs_data(1, wl.c_str(), &bad), 0);
    TQs_data good = sample(8, 0, 0, 1, 1);
    // A name that is well formed but was never registered is refused, just like a malformed name
    // or a null sample.
    EXPECT_NE(TQdb_insert_TQs_data(1, "1178172000", &good), 0);
    EXPECT_NE(TQdb_insert_TQs_data(1, "abc", &good), 0);
    EXPECT_NE(TQdb_insert_TQs_data(1, wl.c_str(), nullptr), 0);
    EXPECT_EQ(TQdb_insert_TQs_data(1, wl.c_str(), &good), 0);
    // Closes the connection, so the transaction ends and the single good sample becomes visible.
    TQdb_free();
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM samples"), "1\n");
}

TEST_F(Db, InputOfOneWorkstationWithinTimesDayAndNight)
{
    // The worklog is named for 05:00 on 3 May. Its 1:00:00, 05:59:59 and final 06:00:00 samples
    // come after 23:00:00, so they are dated 4 May. The workstation-9 sample is there to check the
    // filter by workstation.
    std::string wl = wl_name(2007, 5, 3, 5, 0, 0);
    import(wl, {sample(5, 59, 59, 2, 1), sample(6, 0, 0, 2, 2), sample(6, 0, 0, 2, 3),
                sample(6, 0, 0, 9, 99), sample(13, 59, 59, 2, 4), sample(14, 0, 0, 2, 5),
                sample(22, 0, 0, 2, 6), sample(23, 0, 0, 2, 7), sample(1, 0, 0, 2, 8),
                sample(5, 59, 59, 2, 9), sample(6, 0, 0, 2, 10)});

    // Column 2 is the instant of the local date and time.
    auto instant = [](int h, int m, int s) {
        return std::to_string(tqtest::local_time(2007, 5, 3, h, m, s));
    };
    // The start is inclusive and the end exclusive, so 22:00:01 is needed to include the 22:00:00
    // sample.
    ASSERT_EQ(TQdb_get_input("2007-5-3", "13:00:00", "22:00:01", 2), 0);
    EXPECT_EQ(take_rows(), (rows{{"4", "13:59:59", instant(13, 59, 59)},
                                 {"5", "14:00:00", instant(14, 0, 0)},
                                 {"6", "22:00:00", instant(22, 0, 0)}}));
    // Ties keep the import order.
    EXPECT_EQ(input("2007-5-3", "6:00:00", "14:00:00", 2),
              (rows{{"2", "06:00:00"}, {"3", "06:00:00"}, {"4", "13:59:59"}}));
    // A start later than the end spans the night: 22:00 of the date up to 06:00 of the next day.
    // The 06:00:00 sample of 4 May falls on the excluded end.
    EXPECT_EQ(input("2007-05-03", "22:00:00", "6:00:00", 2),
              (rows{{"6", "22:00:00"}, {"7", "23:00:00"}, {"8", "01:00:00"}, {"9", "05:59:59"}}));
    // The after-midnight samples carry 4 May, so they are found under that date.
    EXPECT_EQ(input("2007-5-4", "0:00:00", "23:59:59", 2),
              (rows{{"8", "01:00:00"}, {"9", "05:59:59"}, {"10", "06:00:00"}}));
    EXPECT_EQ(input("2007-5-3", "6:00:00", "14:00:00", 9), (rows{{"99", "06:00:00"}}));
    // Equal bounds give an empty interval, not a whole day.
    EXPECT_TRUE(input("2007-5-3", "6:00:00", "6:00:00", 2).empty());
    // Impossible or injected dates match nothing. Only malformed times make the call fail.
    EXPECT_TRUE(input("2007-4-31", "0:00:00", "23:59:59", 2).empty());
    EXPECT_TRUE(input("2007-4-31", "22:00:00", "6:00:00", 2).empty());
    EXPECT_TRUE(input("2007-5-3' OR '1'='1", "0:00:00", "23:59:59", 2).empty());
    EXPECT_NE(TQdb_get_input("2007-5-3", "6:00", "14:00:00", 2), 0);
    EXPECT_NE(TQdb_get_input("2007-5-3", "6:00:00", "x", 2), 0);
    // 24:00:00 is the end of the day.
    EXPECT_EQ(input("2007-5-3", "0:00:00", "24:00:00", 2), (rows{{"1", "05:59:59"},
                                                                 {"2", "06:00:00"},
                                                                 {"3", "06:00:00"},
                                                                 {"4", "13:59:59"},
                                                                 {"5", "14:00:00"},
                                                                 {"6", "22:00:00"},
                                                                 {"7", "23:00:00"}}));
    EXPECT_EQ(input("2007-5-3", "22:00:00", "24:0:0", 2),
              (rows{{"6", "22:00:00"}, {"7", "23:00:00"}}));
    // 24:00:00 cannot be a start, and no end may lie past it.
    EXPECT_NE(TQdb_get_input("2007-5-3", "24:00:00", "24:00:00", 2), 0);
    EXPECT_NE(TQdb_get_input("2007-5-3", "0:00:00", "24:00:01", 2), 0);
}

// The runs of a workstation's samples that reach into an interval, night
// ones in two parts, in record order: a run ends with a change of input,
// spacing or date.
TEST_F(Db, RunsOfOneWorkstationWithinTimesDayAndNight)
{
    // Workstation 2 runs: 22:00:00 to 22:00:02 one second apart, then 22:00:04, whose spacing
    // changes. 23:59:59 has a new input, and 0:00:00/0:00:05 carry the next date. The
    // workstation-9 sample in between does not break workstation 2's run.
    std::string wl = wl_name(2007, 5, 3, 21, 0, 0);
    import(wl, {sample(22, 0, 0, 2, 3), sample(22, 0, 1, 2, 3), sample(22, 0, 1, 9, 3),
                sample(22, 0, 2, 2, 3), sample(22, 0, 4, 2, 3), sample(23, 59, 59, 2, 1),
                sample(0, 0, 0, 2, 1), sample(0, 0, 5, 2, 1), sample(6, 0, 0, 2, 1)});
    // Every column but the instant, and the instants from the first run's.
    auto runs = [](const char *date, const char *from, const char *to, int code) {
        EXPECT_EQ(TQdb_get_runs(date, from, to, code), 0);
        rows out;
        long long first = 0;
        for (auto r : take_rows()) {
            // Column 3 is an instant, rewritten as seconds after the first row's, so the
            // expectations do not depend on the time zone.
            const long long instant = std::stoll(r[3]);
            if (out.empty())
                first = instant;
            r[3] = std::to_string(instant - first);
            out.push_back(r);
        }
        return out;
    };
    // A run is reported whole when it reaches into the interval: the run from 22:00:00 appears
    // although the interval starts at 22:00:01. The next-day run appears with a leading 1 and
    // spans 0:00:00 to 0:00:05, so its instant lies 7200 s after 22:00:00.
    EXPECT_EQ(runs("2007-5-3", "22:00:01", "0:00:05", 2),
              (rows{{"0", "3", "79200", "0", "1", "3"},
                    {"0", "3", "79204", "4", "0", "1"},
                    {"0", "1", "86399", "7199", "0", "1"},
                    {"1", "1", "0", "7200", "5", "2"}}));
    // The 22:00:04 run starts at the exclusive end, so only the first run appears.
    EXPECT_EQ(runs("2007-05-03", "22:00:02", "22:00:04", 2),
              (rows{{"0", "3", "79200", "0", "1", "3"}}));
    EXPECT_EQ(runs("2007-5-3", "0:00:00", "24:00:00", 9),
              (rows{{"0", "3", "79201", "0", "0", "1"}}));
    // The run at 6:00:00 is separate, because its 21595 s gap after 0:00:05 changes the spacing.
    EXPECT_EQ(runs("2007-5-4", "0:00:05", "6:00:01", 2),
              (rows{{"0", "1", "0", "0", "5", "2"}, {"0", "1", "21600", "21600", "0", "1"}}));
    EXPECT_TRUE(runs("2007-4-31", "22:00:00", "6:00:00", 2).empty());
    EXPECT_TRUE(runs("2007-5-3' OR '1'='1", "0:00:00", "23:59:59", 2).empty());
    EXPECT_NE(TQdb_get_runs("2007-5-3", "6:00", "14:00:00", 2), 0);
    EXPECT_NE(TQdb_get_runs("2007-5-3", "0:00:00", "24:00:01", 2), 0);
    // The stored runs hold all nine samples once, including workstation 9's sample.
    EXPECT_EQ(admin_sql("SELECT SUM(sample_count) FROM sample_runs"), "9\n");
}

// A stored result and its row pointers must stay readable across later queries and connection
// resets; row[0] and row[1] are even passed back into a query.
TEST_F(Db, ResultSetsStayReadableAcrossLaterQueriesAndResets)
{
    ASSERT_EQ(TQdb_insert_worker("Anna", "Nowak"), 0);
    ASSERT_EQ(TQdb_insert_worker("Jan", "Kowalski"), 0);
    ASSERT_EQ(TQdb_insert_shift("2007-5-3", "Anna", "Nowak", 2, 1), 0);
    ASSERT_EQ(TQdb_get_workers(), 0);
    MYSQL_RES *workers = TQdb_store_result();
    ASSERT_NE(workers, nullptr);
    MYSQL_ROW row = mysql_fetch_row(workers);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row[0], "Anna");
    TQdb_reset_connection(cfg);
    ASSERT_EQ(TQdb_get_work(row[0], row[1], "2007-5-3"), 0);
    EXPECT_EQ(take_rows(), (rows{{"2", "1"}}));
    TQdb_reset_connection(cfg);
    row = mysql_fetch_row(workers);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row[1], "Kowalski");
    EXPECT_EQ(mysql_fetch_row(workers), nullptr);
    mysql_free_result(workers);

    // A result never taken is dropped by the next query.
    ASSERT_EQ(TQdb_get_workers(), 0);
    ASSERT_EQ(TQdb_get_shift("2007-5-3"), 0);
    EXPECT_EQ(take_rows().size(), 1u);
}

// The trigger sets input 999 to NULL, so the server refuses only that row. The library reports it
// at its own call and keeps s1 and s2 in the still-open transaction.
TEST_F(Db, EachSampleIsReportedAtItsOwnCallAndTheWorklogCommitsAsAWhole)
{
    // NULL in a NOT NULL column: the server refuses that one row.
    ASSERT_EQ(admin_sql("CREATE TRIGGER reject_999 BEFORE INSERT ON samples FOR EACH ROW "
                        "SET NEW.input = IF(NEW.input = 999, NULL, NEW.input)"),
              "");
    std::string a = wl_name(2007, 5, 3, 6, 0, 0), b = wl_name(2007, 5, 3, 14, 0, 0);
    ASSERT_EQ(TQdb_insert_wl(a.c_str()), 0);
    TQs_data s1 = sample(6, 0, 0, 1, 1), bad = sample(6, 0, 1, 1, 999), s2 = sample(6, 0, 2, 1, 3);
    EXPECT_EQ(TQdb_insert_TQs_data(1, a.c_str(), &s1), 0);
    EXPECT_NE(TQdb_insert_TQs_data(1, a.c_str(), &bad), 0);
    EXPECT_EQ(TQdb_insert_TQs_data(1, a.c_str(), &s2), 0);
    // Not yet visible to anyone else: the worklog's transaction is open.
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM worklogs"), "0\n");
    ASSERT_EQ(TQdb_insert_wl(b.c_str()), 0);
    EXPECT_EQ(admin_sql("SELECT name FROM worklogs"), a + "\n");
    // Only inputs 1 and 3 were kept; the refused 999 left no row.
    EXPECT_EQ(admin_sql("SELECT input FROM samples ORDER BY id"), "1\n3\n");
    TQdb_free();  // the trigger goes with the next reset
}

// Samples from 20:00:00 on, 20 s apart, past midnight. Those at refused
// carry the input 999 that the test's trigger refuses and a time an hour
// earlier than their place: stored, they would move the date on. Those at
// bad_time have hour 24, which the library refuses itself.
std::vector<TQs_data> mixed_samples(std::size_t n, const std::vector<std::size_t> &refused,
                                    const std::vector<std::size_t> &bad_time)
{
    std::vector<TQs_data> out;
    for (std::size_t i = 0; i < n; ++i) {
        // Sample i is 72000 + 20·i seconds, taken modulo a day; i = 720, for example, reaches
        // 86400 and so falls exactly at midnight. Workstations cycle through 1..16 and inputs
        // through 0..3.
        int sec = int((20 * 3600 + 20 * i) % 86400);
        out.push_back(
            sample(sec / 3600, sec / 60 % 60, sec % 60, unsigned(1 + i % 16), unsigned(i % 4)));
    }
    for (std::size_t i : refused) {
        // Moves the time back an hour, wrapping within the day: a refused sample in place 0, at
        // 20:00:00, gets 19:00:00.
        int sec = (tms_to_sec(&out[i].time) + 86400 - 3600) % 86400;
        out[i] = sample(sec / 3600, sec / 60 % 60, sec % 60, 1, 999);
    }
    for (std::size_t i : bad_time)
        out[i].time.hour = 24;
    return out;
}

TEST_F(Db, BatchGivesEachSampleTheOutcomeAndDateOfASingleInsert)
{
    ASSERT_EQ(admin_sql("CREATE TRIGGER reject_999 BEFORE INSERT ON samples FOR EACH ROW "
                        "SET NEW.input = IF(NEW.input = 999, NULL, NEW.input)"),
              "");
    // 2·B + 10 samples make three batch parts when the batch size is B: two full ones and one of
    // 10.
    const std::size_t B = TQdb_batch_size;
    // Refused at both ends of the first two parts and in the middle of the
    // last; two refused by the library.
    const std::vector<TQs_data> samples =
        mixed_samples(2 * B + 10, {0, 7, B - 1, B, B + 1, 2 * B + 9}, {5, 2 * B});
    std::string single = wl_name(2007, 5, 3, 19, 0, 0), batch = wl_name(2007, 5, 3, 19, 0, 1);

    ASSERT_EQ(TQdb_insert_wl(single.c_str()), 0);
    std::vector<unsigned char> expected;
    for (const TQs_data &s : samples)
        expected.push_back(TQdb_insert_TQs_data(7, single.c_str(), &s) != 0);
    // Six samples are refused by the trigger and two by the library's hour check, 8 in all.
    ASSERT_EQ(std::count(expected.begin(), expected.end(), 1), 8);

    ASSERT_EQ(TQdb_insert_wl(batch.c_str()), 0);
    // Every entry starts as 7, so the comparison shows that the batch wrote 0 or 1 for each
    // sample.
    std::vector<unsigned char> failed(samples.size(), 7);
    EXPECT_NE(
        TQdb_insert_TQs_batch(7, batch.c_str(), samples.data(), samples.size(), failed.data()), 0);
    EXPECT_EQ(failed, expected);
    TQdb_free();

    const std::string rows =
        "SELECT production_group, sample_date, time_of_day, workstation, input FROM samples "
        "WHERE worklog = '";
    std::string stored = admin_sql(rows + batch + "' ORDER BY id");
    // Both worklogs must hold the same rows, in the same order and with the same dates, so each
    // batch part must carry the date forward as single inserts do.
    EXPECT_EQ(stored, admin_sql(rows + single + "' ORDER BY id"));
    EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), long(samples.size()) - 8);
    EXPECT_NE(stored.find("2007-05-04\t00:00:00"), std::string::npos);
}

TEST_F(Db, BatchWithoutAUsableNameOrSamplesStoresNothing)
{
    std::string wl = wl_name(2007, 5, 3, 8, 0, 0);
    ASSERT_EQ(TQdb_insert_wl(wl.c_str()), 0);
    const TQs_data s[3] = {sample(8, 0, 0, 1, 1), sample(8, 0, 1, 1, 2), sample(8, 0, 2, 1, 3)};
    const std::vector<unsigned char> all_failed(3, 1), none_failed(3, 0);
    for (const char *name : {"1178172000", "abc", static_cast<const char *>(nullptr)}) {
        std::vector<unsigned char> failed(3, 0);
        // With an unusable or null name, every sample is marked failed.
        EXPECT_NE(TQdb_insert_TQs_batch(1, name, s, 3, failed.data()), 0) << (name ? name : "null");
        EXPECT_EQ(failed, all_failed) << (name ? name : "null");
    }
    std::vector<unsigned char> failed(3, 0);
    // A null sample array with a count of 3 marks all 3 as failed.
    EXPECT_NE(TQdb_insert_TQs_batch(1, wl.c_str(), nullptr, 3, failed.data()), 0);
    EXPECT_EQ(failed, all_failed);
    // With no place to report each sample's outcome, the call fails.
    EXPECT_NE(TQdb_insert_TQs_batch(1, wl.c_str(), s, 3, nullptr), 0);
    // An empty batch succeeds even without a failed array.
    EXPECT_EQ(TQdb_insert_TQs_batch(1, wl.c_str(), s, 0, nullptr), 0);
    EXPECT_EQ(TQdb_insert_TQs_batch(1, wl.c_str(), s, 3, failed.data()), 0);
    EXPECT_EQ(failed, none_failed);
    TQdb_free();
    // Only the last batch stored anything, and in order.
    EXPECT_EQ(admin_sql("SELECT worklog, input FROM samples ORDER BY id"),
              wl + "\t1\n" + wl + "\t2\n" + wl + "\t3\n");
}

TEST_F(Db, KilledImportLeavesNoHalfImportedWorklog)
{
    // The parent's connection is closed first, so the child opens its own and shares none with the
    // parent.
    TQdb_free();
    std::string done = wl_name(2007, 5, 3, 6, 0, 0), half = wl_name(2007, 5, 3, 14, 0, 0);
    // The import runs in a copy of this process that ends without any
    // clean-up, as a killed one would.
    int status = tqtest::run_in_child([&] {
        TQdb_cfg *c = make_TQdb_cfg(tqtest::ini_path().c_str());
        if (c == nullptr || TQdb_init(c) != 0)
            return 1;
        TQs_data s = sample(6, 0, 0, 1, 1);
        if (TQdb_insert_wl(done.c_str()) != 0 || TQdb_insert_TQs_data(1, done.c_str(), &s) != 0)
            return 1;
        if (TQdb_insert_wl(half.c_str()) != 0)
            return 1;
        for (int i = 0; i < 100; ++i)
            if (TQdb_insert_TQs_data(1, half.c_str(), &s) != 0)
                return 1;
        return 0;
    });
    // 0 means every call in the child succeeded, so the check below really tests the rollback.
    ASSERT_EQ(status, 0);
    // The server notices the dropped connection and rolls back; wait for it.
    std::string left;
    // Polls for up to 100 × 20 ms, about 2 s, until only the committed worklog and its one sample
    // remain.
    for (int i = 0; i < 100; ++i) {
        left = admin_sql("SELECT name FROM worklogs; SELECT COUNT(*) FROM samples");
        if (left == done + "\n1\n")
            break;
        usleep(20000);
    }
    EXPECT_EQ(left, done + "\n1\n");
}

// tqdb.ini and the password file of tools/tqdb-local hold the password:
// nobody but their owner reads them.
TEST(DbLocal, PasswordFilesAreTheOwnersAlone)
{
    for (const std::string &path : {tqtest::ini_path(), tqtest::db_dir() + "/password"}) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        // Masking with 0777 drops the file-type bits, so only the permissions must equal 0600.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
}

TEST(DbServer, StoppedServerGivesFailuresNotCrashes)
{
    tqtest::temp_dir root("tqmanage-stop");
    const std::string dir = root.path();
    // This test runs its own server in a temporary directory, so stopping it does not affect the
    // shared server.
    ASSERT_EQ(tqtest::tqdb_local("start", dir).status, 0);
    TQdb_cfg *c = make_TQdb_cfg(tqtest::ini_path(dir).c_str());
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(TQdb_init(c), 0);
    std::string wl = wl_name(2007, 5, 3, 6, 0, 0);
    ASSERT_EQ(TQdb_insert_wl(wl.c_str()), 0);
    TQs_data s = sample(6, 0, 0, 1, 1);
    ASSERT_EQ(TQdb_insert_TQs_data(1, wl.c_str(), &s), 0);

    ASSERT_EQ(tqtest::tqdb_local("stop", dir).status, 0);
    // Once the server is stopped, every call returns a failure; the batch marks each of its
    // samples, and TQdb_free still returns 0.
    EXPECT_NE(TQdb_insert_TQs_data(1, wl.c_str(), &s), 0);
    const TQs_data two[2] = {s, s};
    unsigned char failed[2] = {0, 0};
    EXPECT_NE(TQdb_insert_TQs_batch(1, wl.c_str(), two, 2, failed), 0);
    EXPECT_EQ(failed[0], 1);
    EXPECT_EQ(failed[1], 1);
    EXPECT_NE(TQdb_get_workers(), 0);
    EXPECT_NE(TQdb_insert_worker("Anna", "Nowak"), 0);
    EXPECT_NE(TQdb_reset_connection(c), 0);
    EXPECT_EQ(TQdb_free(), 0);
    EXPECT_NE(TQdb_init(c), 0);
    EXPECT_EQ(TQdb_free(), 0);
}

// ---- file readers -------------------------------------------------------------

std::FILE *file_of(const std::vector<unsigned char> &bytes)
{
    std::FILE *f = std::tmpfile();
    // Writing is skipped for an empty file, which leaves a file with no bytes.
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Rewinding makes reading start at the first written byte.
    std::rewind(f);
    return f;
}

TEST(DbReaders, WorklogRecordsThenEndOfFileAndNoRecordFromAFragment)
{
    std::FILE *f = file_of({8,  5,  3,  0, 16, 0, 0, 0, 0x03, 0x01, 0, 0x80,  //
                            23, 59, 59, 0, 1,  0, 0, 0, 0,    0,    0, 0,     //
                            1,  2,  3,  4, 5});
    TQs_data d{};
    ASSERT_EQ(TQs_data_fread(f, &d), 0);
    EXPECT_EQ(d.time.hour, 8);
    EXPECT_EQ(d.time.minute, 5);
    EXPECT_EQ(d.time.second, 3);
    EXPECT_EQ(d.code, 16u);
    EXPECT_EQ(d.input, 0x80000103u);
    ASSERT_EQ(TQs_data_fread(f, &d), 0);
    EXPECT_EQ(d.time.hour, 23);
    EXPECT_EQ(d.code, 1u);
    // Two full records have been read, but end of file is set only once a read runs out of bytes.
    EXPECT_FALSE(std::feof(f));
    // The five trailing bytes do not form a record: the read fails, sets end of file, and leaves d
    // as the previous record (hour 23).
    EXPECT_NE(TQs_data_fread(f, &d), 0);
    EXPECT_TRUE(std::feof(f));
    EXPECT_EQ(d.time.hour, 23);
    std::fclose(f);

    f = file_of({});
    // An empty file gives no record and sets end of file on the first read.
    EXPECT_NE(TQs_data_fread(f, &d), 0);
    EXPECT_TRUE(std::feof(f));
    std::fclose(f);
}

TEST(DbReaders, ErrorLogRecordsAndTheirTexts)
{
    std::FILE *f =
        file_of({0x00, 0x2f, 0x39, 0x46, 2,    0,    0,    0,    7,    0,    0,    0,     //
                 1,    0,    0,    0,    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  //
                 9});
    TQr_err e{};
    ASSERT_EQ(TQr_err_fread(f, &e), 0);
    EXPECT_EQ(e.time, std::time_t(0x46392f00));
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.value, 7u);
    ASSERT_EQ(TQr_err_fread(f, &e), 0);
    EXPECT_EQ(e.time, std::time_t(1));
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.value, 0xffffffffu);
    EXPECT_FALSE(std::feof(f));
    // Only end of file matters here, after the single trailing byte; the return value is ignored.
    TQr_err_fread(f, &e);
    EXPECT_TRUE(std::feof(f));
    std::fclose(f);

    EXPECT_STREQ(TQr_err_to_str(1), "Przekroczony czas odpowiedzi modułu wejść");
    EXPECT_STREQ(TQr_err_to_str(2), "Błąd sumy kontrolnej CRC");
    EXPECT_STREQ(TQr_err_to_str(3), "Przepełnienie bufora wejść stanowiska");
    // Codes outside the known ones, such as 0 and -1, all get the same fallback text.
    EXPECT_STREQ(TQr_err_to_str(0), "Nieznany błąd");
    EXPECT_STREQ(TQr_err_to_str(-1), "Nieznany błąd");
}

}  // namespace
