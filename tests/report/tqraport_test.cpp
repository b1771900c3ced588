// tqraport against the private MariaDB server: workers and shift plans put in
// with tqmanager, samples with tqwl2db; the counts a report must show are
// computed here from the classification rule.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database.h"
#include "report_fixture.h"
#include "reports.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace tqtest::report;
using tqtest::read_file;
using tqtest::write_file;

namespace {

// Error text that ends every start-up failure with status 1 in the cases below. It comes either
// alone or after a more specific first line, and also after "Brak pamięci" when an allocation
// fails during start-up.
const std::string config_message = "Plik konfiguracyjny nie zawiera niezbędnych danych\n";
// The expected report text, piece by piece.
using layout = tqtest::report_layout;
// These are references to the shared fixture objects, not copies, so every expected report is
// built from the same category names and titles that the layout helpers use.
const std::vector<std::string> &default_names = tqtest::default_categories;
const std::string &day_title = tqtest::day_report_title;
const std::string &month_title = tqtest::month_report_title;
const std::string &short_title = tqtest::short_report_title;
const std::string &range_title = tqtest::range_report_title;

// A worker's two name parts; label joins them with one space, which is the form a worker's row
// starts with in the reports (for example "Jan Kowalski").
struct worker {
    std::string first, second;
    std::string label() const { return first + " " + second; }
};

// The tests build expected rows in this order, so the report must list the workers in the same
// order. Ewa has no plan line at all and still gets a row of zeros.
const std::vector<worker> march_workers = {
    {"Jan", "Kowalski"},  {"Anna", "Nowak"}, {"Piotr", "Wiśniewski"},
    {"Ewa", "Zielińska"}, {"Ola", "Duda"},   {"Marek", "Nocny"},
};

// date is what worker_day matches on; key is the text handed to add_plan. Each plan_line is first
// name, second name, workstation, shift, as worker_day reads them (l.workstation, l.shift).
struct dated_plan {
    sys_days date;
    std::string key;
    std::vector<plan_line> lines;
};

// Day 2026-03-02 holds: a worker without work (Ewa), one with three records
// (Anna), a record listed twice (Ola), two workers on one workstation and
// shift (Jan, Piotr) and a night shift over midnight (Marek). Anna's shift 2
// on workstation 2 begins 3 s after the last work sample of her shift 1
// there: only a fresh analysis state per query makes it a start of work. Other days give
// the month report samples on several days and a night over the month's end.
const std::vector<dated_plan> march_plans = {
    {date_of(2026, 3, 1), "2026-03-01", {{"Marek", "Nocny", 4, 3}}},
    {date_of(2026, 3, 2),
     "2026-03-02",
     {{"Jan", "Kowalski", 1, 1},
      {"Anna", "Nowak", 2, 1},
      {"Anna", "Nowak", 2, 2},
      {"Anna", "Nowak", 3, 1},
      {"Piotr", "Wiśniewski", 1, 1},
      {"Ola", "Duda", 3, 1},
      {"Ola", "Duda", 3, 1},
      {"Marek", "Nocny", 4, 3}}},
    {date_of(2026, 3, 3), "2026-03-03", {{"Jan", "Kowalski", 1, 1}}},
    {date_of(2026, 3, 15), "2026-03-15", {{"Jan", "Kowalski", 2, 2}}},
    {date_of(2026, 3, 31), "2026-03-31", {{"Marek", "Nocny", 4, 3}}},
    {date_of(2026, 4, 1), "2026-04-01", {{"Marek", "Nocny", 4, 1}}},
};

// a is taken by value and b is appended after it. The result keeps a's records first, which is how
// the pre-midnight block of a worklog is placed before the records that restart at 0 after
// midnight.
std::vector<record> concat(std::vector<record> a, const std::vector<record> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds records for one code at explicit second-of-day times with explicit inputs, where window
// would choose them itself. For t = 50390: 50390/3600 = 13, 50390/60 % 60 = 59 and 50390 % 60 =
// 50, so the record reads 13:59:50.
std::vector<record> fixed(std::uint32_t code, std::vector<std::pair<int, std::uint32_t>> samples)
{
    std::vector<record> out;
    for (auto [t, input] : samples)
        out.push_back({t / 3600, t / 60 % 60, t % 60, code, input});
    return out;
}

// A wall-clock instant on day d, used as a worklog's start. For example, at(date_of(2026, 3, 1),
// 21, 0, 0) is 21:00 on 1 March.
sys_seconds at(sys_days d, int h, int m, int s)
{
    return d + hours(h) + minutes(m) + seconds(s);
}

// Worklogs around the shift bounds; three of them cross midnight.
std::vector<worklog> march_worklogs()
{
    // Seconds in a day. As a window end it runs a block up to the end of the day, and the block
    // that follows starts again from 0 on the next day.
    const int midnight = 86400;
    std::vector<worklog> logs;
    // This log starts at 21:00 on 1 March. It covers Marek's night shift on workstation 4 around
    // 22:00, at midnight and at 06:00. It also has a workstation 1 window around 06:00 on 2 March,
    // which is where Jan's and Piotr's shift 1 begins.
    logs.push_back({at(date_of(2026, 3, 1), 21, 0, 0),
                    concat(merge({window(4, tod(21, 59, 40), tod(22, 0, 30), 1),
                                  window(4, tod(23, 59, 30), midnight, 2)}),
                           merge({window(4, 0, 40, 3), window(1, tod(5, 59, 40), tod(6, 0, 40), 4),
                                  window(4, tod(5, 59, 40), tod(6, 0, 20), 5)}))});
    // The 2 March log holds the shift-1 starts on workstations 1 and 3 and the 14:00 change on
    // workstations 1, 2 and 3. It also holds the 22:00 change on workstations 2 and 4 and Marek's
    // night into 3 March. In the fixed workstation-2 samples, the last one before 14:00 is at
    // 13:59:58 and the next is at 14:00:01, which is the 3 s gap described above march_plans.
    logs.push_back(
        {at(date_of(2026, 3, 2), 6, 1, 0),
         concat(merge({window(1, tod(6, 1, 0), tod(6, 3, 0), 6),
                       window(3, tod(6, 1, 0), tod(6, 3, 0), 7),
                       window(1, tod(13, 59, 30), tod(14, 0, 30), 8),
                       fixed(2, {{tod(13, 59, 50), 3},
                                 {tod(13, 59, 55), 3},
                                 {tod(13, 59, 58), 3},
                                 {tod(14, 0, 1), 3},
                                 {tod(14, 0, 3), 1},
                                 {tod(14, 0, 5), 3},
                                 {tod(14, 0, 9), 0}}),
                       window(3, tod(13, 59, 50), tod(14, 0, 10), 10),
                       window(2, tod(21, 59, 30), tod(22, 0, 30), 11),
                       window(4, tod(21, 59, 30), tod(22, 0, 30), 12),
                       window(4, tod(23, 59, 40), midnight, 13)}),
                merge({window(4, 0, 30, 14), window(4, tod(5, 59, 50), tod(6, 0, 10), 15)}))});
    // One minute at 07:00 on workstation 1, inside Jan's shift 1 on 3 March.
    logs.push_back({at(date_of(2026, 3, 3), 7, 0, 0), window(1, tod(7, 0, 0), tod(7, 1, 0), 16)});
    // One minute at 14:30 on workstation 2, inside Jan's shift 2 on 15 March.
    logs.push_back(
        {at(date_of(2026, 3, 15), 14, 30, 0), window(2, tod(14, 30, 0), tod(14, 31, 0), 17)});
    // Marek's night from 31 March into 1 April. Its samples after midnight, up to 06:00:10, also
    // reach the 06:00 start of his 1 April shift 1 on workstation 4.
    logs.push_back(
        {at(date_of(2026, 3, 31), 21, 0, 0),
         concat(merge({window(4, tod(21, 59, 50), tod(22, 0, 20), 18),
                       window(4, tod(23, 59, 50), midnight, 19)}),
                merge({window(4, 0, 20, 20), window(4, tod(5, 59, 50), tod(6, 0, 10), 21)}))});
    return logs;
}

// Fixture for tests that run tqraport against the database. samples keeps what import stored, so
// that expected() can recompute the counts a report must show for any day, interval and
// workstation.
class tqraport_db : public report_fixture {
protected:
    // This is empty until a test imports. Every expected() or worker_day call must come after that
    // import, or it sees no samples.
    std::vector<stored> samples;

    // Workers go in first because plan lines name them. Plans come next, and samples last. The
    // size check ensures the March worklogs produced enough stored samples for the category checks
    // to mean something.
    void load_march()
    {
        for (const auto &w : march_workers)
            add_worker(w.first, w.second);
        for (const auto &p : march_plans)
            add_plan(p.key, p.lines);
        samples = import(march_worklogs());
        ASSERT_GT(samples.size(), 200u);
    }

    // Sums expected() over every plan line of this worker on this date. Each line uses the bounds
    // of default_shifts[shift - 1] and the line's workstation. A line listed twice, as Ola's is,
    // is counted twice, and a worker with no line gives all zeros. Only shift numbers 1 to 3 from
    // march_plans reach the index.
    counts worker_day(const worker &w, sys_days date) const
    {
        counts c{};
        for (const auto &p : march_plans) {
            if (p.date != date)
                continue;
            for (const auto &l : p.lines) {
                if (l.first != w.first || l.second != w.second)
                    continue;
                const auto &shift = default_shifts[l.shift - 1];
                c += expected(samples, date, shift.start, shift.end, l.workstation);
            }
        }
        return c;
    }

    // The sample set must exercise every category, or equal counts prove little.
    void expect_every_category(const counts &c) const
    {
        // The failure message names each empty category index, so a thin sample set shows which
        // category is missing.
        for (std::size_t k = 0; k < c.size(); ++k)
            EXPECT_GT(c[k], 0u) << "category " << k;
    }

    // Makes a query fail by taking its table away for the scope's duration.
    struct table_away {
        tqraport_db *t;
        std::string table;
        table_away(tqraport_db *t, std::string table) : t(t), table(std::move(table))
        {
            // The member is written as this->table here because the parameter of the same name has
            // already been moved into it and no longer holds the name.
            EXPECT_EQ(t->db_client("RENAME TABLE " + this->table + " TO " + this->table + "_away"),
                      "");
        }
        ~table_away()
        {
            EXPECT_EQ(t->db_client("RENAME TABLE " + table + "_away TO " + table), "");
        }
    };
};

// Checks the 2 March day report against counts recomputed from the stored samples, once in each
// output format.
TEST_F(tqraport_db, DayReportIsExactInBothFormats)
{
    load_march();
    const sys_days d = date_of(2026, 3, 2);
    counts all{};
    for (const auto &w : march_workers)
        all += worker_day(w, d);
    // 2 March holds most of the edge cases, so every category must occur on that day alone.
    expect_every_category(all);
    // Ewa has no plan line, so her expected row is all zeros, yet the report still lists her.
    EXPECT_EQ(worker_day({"Ewa", "Zielińska"}, d), counts{});
    // Jan and Piotr share workstation 1 and shift 1. Because counts come from workstation and
    // shift bounds, not from the person, their rows must be equal.
    EXPECT_EQ(worker_day({"Jan", "Kowalski"}, d), worker_day({"Piotr", "Wiśniewski"}, d));

    // The html flag selects the layout, and l.format() gives the matching last argument for
    // tqraport.
    for (bool html : {false, true}) {
        layout l{html};
        // A report is header, heading row, one row per worker in march_workers order, then ending.
        std::string want = l.header(day_title, "2026-03-02") + l.heading(default_names);
        for (const auto &w : march_workers)
            want += l.row(w.label(), worker_day(w, d));
        want += l.ending();
        auto r = raport({"gen_day_raport", "2026-03-02", l.format()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, want);
    }
}

// Checks that a month report equals the sum of each worker's day counts over every real day of the
// month.
TEST_F(tqraport_db, MonthReportSumsEveryDayOfTheMonth)
{
    load_march();
    // March: samples on the 1st to 3rd, the 15th and a night from the 31st
    // into April; April: its 1st, and a day 31 that does not exist.
    for (auto [m, month_arg, days_in_month] :
         {std::tuple{3u, "03", 31u}, std::tuple{4u, "4", 30u}}) {
        layout l{m == 4};
        // The header shows the month unpadded: for March, to_string(3) gives "2026-3" even though
        // the argument was "03".
        std::string want =
            l.header(month_title, "2026-" + std::to_string(m)) + l.heading(default_names);
        counts all{};
        for (const auto &w : march_workers) {
            counts c{};
            for (unsigned dd = 1; dd <= days_in_month; ++dd)
                c += worker_day(w, date_of(2026, m, dd));
            all += c;
            want += l.row(w.label(), c);
        }
        want += l.ending();
        // April's samples come from a single short block, so the every-category check is made only
        // for March.
        if (m == 3)
            expect_every_category(all);
        auto r = raport({"gen_month_raport", "2026", month_arg, l.format()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, want);
    }
}

// Checks range reports: counts summed over each day from first to last inclusive, with the header
// showing both dates in padded form.
TEST_F(tqraport_db, RangeReportSumsEveryDayOfItsSpan)
{
    load_march();
    // One day, the night from 31 March into April across the month's end,
    // and the whole of both months; dates in any form the day report takes.
    struct range_case {
        std::string from, to, header;
        sys_days first, last;
    };
    const range_case cases[] = {
        {"2026-03-02", "2026-03-02", "2026-03-02 - 2026-03-02", date_of(2026, 3, 2),
         date_of(2026, 3, 2)},
        {"2026-3-31", "20260401", "2026-03-31 - 2026-04-01", date_of(2026, 3, 31),
         date_of(2026, 4, 1)},
        {"2026-03-01", "2026-04-30", "2026-03-01 - 2026-04-30", date_of(2026, 3, 1),
         date_of(2026, 4, 30)},
    };
    for (const auto &c : cases) {
        for (bool html : {false, true}) {
            SCOPED_TRACE(c.from + " " + c.to);
            layout l{html};
            std::string want = l.header(range_title, c.header) + l.heading(default_names);
            counts all{};
            for (const auto &w : march_workers) {
                counts sum{};
                // The loop is inclusive of last. The third case sums 61 days, most of them empty.
                for (sys_days d = c.first; d <= c.last; d += days(1))
                    sum += worker_day(w, d);
                all += sum;
                want += l.row(w.label(), sum);
            }
            want += l.ending();
            // Every range must contain some samples, or an all-zero report would match even if
            // summing were ignored.
            EXPECT_NE(all, counts{});
            auto r = raport({"gen_range_raport", c.from, c.to, l.format()});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, want);
        }
    }
}

// Checks the short report, which counts one workstation over a given interval of one day and
// labels the row with the workstation's number.
TEST_F(tqraport_db, ShortReportCountsOneWorkstationInterval)
{
    load_march();
    struct short_case {
        std::string date, start, end;
        unsigned code;
        sys_days d;
        int from, to;
        bool html;
    };
    const short_case cases[] = {
        {"2026-03-02", "06:00:00", "06:02:00", 1, date_of(2026, 3, 2), tod(6, 0, 0), tod(6, 2, 0),
         false},
        // A night interval: the end before the start runs into the next day.
        {"2026-03-02", "22:00:00", "06:00:00", 4, date_of(2026, 3, 2), tod(22, 0, 0), tod(6, 0, 0),
         false},
        {"2026-03-02", "0:0:0", "23:59:59", 2, date_of(2026, 3, 2), 0, tod(23, 59, 59), true},
        // The whole day: 24:00:00 is its end, the last second included.
        {"2026-03-02", "00:00:00", "24:00:00", 4, date_of(2026, 3, 2), 0, 86400, false},
        {"2026-03-02", "06:00:00", "14:00:00", 9, date_of(2026, 3, 2), tod(6, 0, 0), tod(14, 0, 0),
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.start + "-" + c.end + " #" + std::to_string(c.code));
        layout l{c.html};
        // expected() gets the same bounds as the command line. For 22:00:00 to 06:00:00 this is
        // tod(22, 0, 0) to tod(6, 0, 0), an interval that runs into the next day.
        counts want = expected(samples, c.d, c.from, c.to, c.code);
        auto r = raport(
            {"gen_short_raport", c.date, c.start, c.end, std::to_string(c.code), l.format()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, l.header(short_title, c.date) + l.heading(default_names) +
                             l.row("Stanowisko nr " + std::to_string(c.code), want) + l.ending());
    }
    // The night interval must contain samples, so that the second case proves the wrap into the
    // next day is counted.
    EXPECT_NE(expected(samples, date_of(2026, 3, 2), tod(22, 0, 0), tod(6, 0, 0), 4), counts{});
    // Ending at 86400 must give different counts than ending at 23:59:59. This shows the last
    // second of the day is taken in, and it holds because workstation 4 has a window up to
    // midnight on 2 March.
    EXPECT_NE(expected(samples, date_of(2026, 3, 2), 0, 86400, 4),
              expected(samples, date_of(2026, 3, 2), 0, tod(23, 59, 59), 4));
}

// A shift may end at 24:00:00, the end of its day.
TEST_F(tqraport_db, ShiftEndingAtMidnight)
{
    std::string ini = read_file(workdir + "/tqraport.ini").value_or("");
    // The 23 characters are exactly "third_end    = 06:00:00". If that text is not in the file,
    // find gives npos and replace throws std::out_of_range.
    ini.replace(ini.find("third_end    = 06:00:00"), 23, "third_end    = 24:00:00");
    write_file(workdir + "/tqraport.ini", ini);
    add_worker("Marek", "Nocny");
    add_plan("2026-03-02", {{"Marek", "Nocny", 4, 3}});
    // A block from 21:59:50 into the shift, plus two samples in the last two seconds before
    // midnight on workstation 4.
    samples = import({{at(date_of(2026, 3, 2), 21, 0, 0),
                       concat(window(4, tod(21, 59, 50), tod(22, 0, 20), 40),
                              fixed(4, {{tod(23, 59, 58), 3}, {tod(23, 59, 59), 3}}))}});
    // The expected row uses 86400 as the shift end, which matches the edited third_end.
    const counts c = expected(samples, date_of(2026, 3, 2), tod(22, 0, 0), 86400, 4);
    // The two samples at 23:59:58 and 23:59:59 must change the counts, or a report that stopped at
    // 23:59:59 would pass too.
    EXPECT_NE(c, expected(samples, date_of(2026, 3, 2), tod(22, 0, 0), tod(23, 59, 59), 4));
    layout l{false};
    auto r = raport({"gen_day_raport", "2026-03-02", "txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, l.header(day_title, "2026-03-02") + l.heading(default_names) +
                         l.row("Marek Nocny", c) + l.ending());
}

TEST_F(tqraport_db, UnknownShiftEndsAfterTheWorkersLabel)
{
    // 0 and 5 both lie outside shifts 1 to 3.
    for (unsigned shift : {0u, 5u}) {
        SCOPED_TRACE(shift);
        // The reset empties the database each round, so the previous round's plan lines do not
        // remain.
        ASSERT_EQ(tqtest::tqdb_local("reset", db_dir).status, 0);
        add_worker("Jan", "Kowalski");
        add_worker("Zly", "Plan");
        add_worker("Ostatni", "Pracownik");
        add_plan("2026-03-02", {{"Jan", "Kowalski", 1, 1},
                                {"Zly", "Plan", 2, 1},
                                {"Zly", "Plan", 2, shift},
                                {"Ostatni", "Pracownik", 1, 1}});
        layout l{false};
        auto r = raport({"gen_day_raport", "2026-03-02", "txt"});
        // The report stops at the bad line with status 5. Output ends after Zly Plan's label, so
        // that row has no counts, Ostatni Pracownik never appears, and no ending is written.
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.err, "Nieznana zmiana #" + std::to_string(shift) + "\n");
        EXPECT_EQ(r.out, l.header(day_title, "2026-03-02") + l.heading(default_names) +
                             l.row("Jan Kowalski", counts{}) + l.label("Zly Plan"));
    }
}

// Checks that when a query fails because a table is missing, tqraport exits with status 2 and
// silent stderr, and the output ends where the failing query was needed.
TEST_F(tqraport_db, FailedQueryEndsTheReportWithStatusTwo)
{
    add_worker("Jan", "Kowalski");
    add_worker("Anna", "Nowak");
    add_plan("2026-03-02", {{"Jan", "Kowalski", 1, 1}});
    layout l{false};
    const std::string day_head = l.header(day_title, "2026-03-02") + l.heading(default_names);
    // The month header shows "2026-3" for the argument "3".
    const std::string month_head = l.header(month_title, "2026-3") + l.heading(default_names);
    // A query fails when its table is taken away. Time bounds the input
    // query would refuse never get that far: they are refused at start-up
    // or before the report's first line (tests below).
    struct failure_case {
        std::string table;
        std::vector<std::string> args;
        std::string out;
    };
    // Without workers, nothing follows the heading. Without shift_lines, the report gets as far as
    // Jan's label, the first worker, and Anna is never reached.
    const failure_case cases[] = {
        {"workers", {"gen_day_raport", "2026-03-02", "txt"}, day_head},
        {"workers",
         {"gen_month_raport", "2026", "3", "html"},
         layout{true}.header(month_title, "2026-3") + layout{true}.heading(default_names)},
        {"shift_lines",
         {"gen_day_raport", "2026-03-02", "txt"},
         day_head + l.label("Jan Kowalski")},
        {"shift_lines",
         {"gen_month_raport", "2026", "3", "txt"},
         month_head + l.label("Jan Kowalski")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table + " " + c.args[0]);
        // Scoped to one iteration, so the table is back before the next case and at the end of the
        // test.
        table_away away(this, c.table);
        auto r = raport(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
    }
}

// Checks that printf conversions and HTML entities in category and worker names reach the output
// exactly as stored, in both formats.
TEST_F(tqraport_db, NamesWithPrintfAndHtmlCharactersAreWrittenUnchanged)
{
    // values:2 and values:3 are left out: their headings are "undef 2", "undef 3".
    write_file(workdir + "/tqraport.ini",
               "[shift]\nfirst_start = 06:00:00\nfirst_end = 14:00:00\n"
               "second_start = 14:00:00\nsecond_end = 22:00:00\n"
               "third_start = 22:00:00\nthird_end = 06:00:00\n"
               "[values]\n0 = \"100%s <b>&amp;\"\n1 = \"%d%%&lt;\"\n");
    // Keys 0 and 1 come from the file, while 2 and 3 are absent and fall back to the "undef n"
    // headings.
    const std::vector<std::string> names = {"100%s <b>&amp;", "%d%%&lt;", "undef 2", "undef 3"};
    add_worker("%s%n<i>", "&nbsp;%u>");
    // Workstation 7 appears only in this plan and in the import that follows.
    add_plan("2026-03-02", {{"%s%n<i>", "&nbsp;%u>", 7, 1}});
    samples =
        import({{at(date_of(2026, 3, 2), 6, 0, 0), window(7, tod(6, 0, 0), tod(6, 1, 0), 30)}});
    // Shift 1 bounds from the ini written above, 06:00:00 to 14:00:00, on workstation 7.
    counts c = expected(samples, date_of(2026, 3, 2), tod(6, 0, 0), tod(14, 0, 0), 7);
    for (bool html : {false, true}) {
        layout l{html};
        // This date argument contains a printf conversion and HTML characters. The header must
        // show it verbatim, and the row is all zeros.
        auto r = raport({"gen_day_raport", "dzień %s<&>", l.format()});
        EXPECT_EQ(r.status, 0) << r.err;
        // The date is passed on unchanged: the query finds no such date.
        EXPECT_EQ(r.out, l.header(day_title, "dzień %s<&>") + l.heading(names) +
                             l.row("%s%n<i> &nbsp;%u>", counts{}) + l.ending());
        // The same worker on a real date must show the counts from the imported minute.
        r = raport({"gen_day_raport", "2026-03-02", l.format()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, l.header(day_title, "2026-03-02") + l.heading(names) +
                             l.row("%s%n<i> &nbsp;%u>", c) + l.ending());
    }
}

// A name stored with control characters (before they were refused) never
// sends them to the reader's terminal: each goes as an octal escape.
TEST_F(tqraport_db, ControlCharactersInANameAreShownEscaped)
{
    // "Jan" ESC "]0;x" BEL, and "N" U+009B (CSI) "2J".
    ASSERT_EQ(db_client("INSERT INTO workers (first_name, second_name) VALUES "
                        "(X'4A616E1B5D303B7807', X'4EC29B324A')"),
              "");
    // No plan exists, so the row is zeros, and only the escaping of the label is under test.
    // Printable bytes stay as they are. ESC, BEL and both bytes of the two-byte sequence become a
    // backslash with three octal digits.
    for (bool html : {false, true}) {
        layout l{html};
        auto r = raport({"gen_day_raport", "2026-03-02", l.format()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, l.header(day_title, "2026-03-02") + l.heading(default_names) +
                             l.row("Jan\\033]0;x\\007 N\\302\\2332J", counts{}) + l.ending());
    }
}

// Without a [values] section, all four headings fall back to "undef 0" to "undef 3". With no
// workers, the heading is followed directly by the ending.
TEST_F(tqraport_db, NoValuesKeysGiveUndefHeadings)
{
    write_file(workdir + "/tqraport.ini",
               "[shift]\nfirst_start = 06:00:00\nfirst_end = 14:00:00\n"
               "second_start = 14:00:00\nsecond_end = 22:00:00\n"
               "third_start = 22:00:00\nthird_end = 06:00:00\n");
    layout l{false};
    auto r = raport({"gen_day_raport", "2026-03-02", "txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, l.header(day_title, "2026-03-02") +
                         l.heading({"undef 0", "undef 1", "undef 2", "undef 3"}) + l.ending());
}

TEST_F(tqraport_db, StartUpFailuresGiveTheirMessageAndStatus)
{
    // value_or("") gives empty text if the file is missing. The edits below then fail their
    // EXPECT_NE checks.
    const std::string ini = read_file(workdir + "/tqraport.ini").value_or("");
    const std::string db_ini = read_file(workdir + "/tqdb.ini").value_or("");
    // Removes the whole line containing the given text, including its newline. If the text is not
    // found, the EXPECT reports it and erase at npos throws std::out_of_range.
    auto without = [](std::string text, const std::string &line) {
        auto at = text.find(line);
        EXPECT_NE(at, std::string::npos) << line;
        return text.erase(at, text.find('\n', at) + 1 - at);
    };
    // Replaces only the first occurrence of the given text.
    auto replaced = [](std::string text, const std::string &from, const std::string &to) {
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // A server that is not there: the socket of tqdb.ini points at nothing.
    const std::string unreachable = replaced(without(db_ini, "socket"), "[database]\n",
                                             "[database]\nsocket = " + root + "/no.sock\n");

    struct startup_case {
        std::string name;
        const std::string *raport_ini;  // null: no file
        std::string raport_text;
        const std::string *db_text;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // The first "14:00:00" in the ini is first_end, as the expected message shows. This depends on
    // the order of keys in the fixture's file.
    const std::string shift_too_long = replaced(ini, "14:00:00", "14:00:00.");
    // Times the input query would refuse, on the days their shift is
    // worked: refused at start-up, naming the key.
    const std::string second_of_61 = replaced(ini, "06:00:00", "06:00:61");
    const std::string no_seconds = replaced(ini, "second_start = 14:00:00", "second_start = 14:00");
    const std::string start_at_24 =
        replaced(ini, "third_start  = 22:00:00", "third_start  = 24:00:00");
    const std::string end_empty = replaced(ini, "third_end    = 06:00:00", "third_end    =");
    const std::string end_after_24 =
        replaced(ini, "second_end   = 22:00:00", "second_end   = 24:00:01");
    const std::string third_end_absent = without(ini, "third_end");
    const std::string not_ini = "this is no ini line\n";
    // Together these cases fix the order of checks. With no arguments at all, status is 3 even
    // without files, so the argument count is checked first. A missing or bad configuration gives
    // status 1 even for the word "nonsense", and an unreachable database gives status 2 before the
    // option word is looked at. A bad shift time fails whatever report is asked for.
    const startup_case cases[] = {
        {"no option word", nullptr, "", nullptr, {}, 3, "Za mała liczba argumentów\n"},
        {"no option word, full configuration",
         &ini,
         "",
         &db_ini,
         {},
         3,
         "Za mała liczba argumentów\n"},
        {"no tqraport.ini",
         nullptr,
         "",
         &db_ini,
         {"gen_day_raport", "2026-03-02", "txt"},
         1,
         config_message},
        {"no tqraport.ini, wrong word", nullptr, "", &db_ini, {"nonsense"}, 1, config_message},
        {"unparsable tqraport.ini",
         &not_ini,
         "",
         &db_ini,
         {"gen_day_raport", "2026-03-02", "txt"},
         1,
         config_message},
        {"third_end absent",
         &third_end_absent,
         "",
         &db_ini,
         {"gen_day_raport", "2026-03-02", "txt"},
         1,
         config_message},
        {"no tqdb.ini",
         &ini,
         "",
         nullptr,
         {"gen_day_raport", "2026-03-02", "txt"},
         1,
         config_message},
        {"shift time of 9 characters",
         &shift_too_long,
         "",
         &db_ini,
         {"gen_day_raport", "2026-03-02", "txt"},
         1,
         "Za długi czas zmiany shift:first_end: 14:00:00.\n" + config_message},
        {"second 61",
         &second_of_61,
         "",
         &db_ini,
         {"gen_day_raport", "2026-03-02", "txt"},
         1,
         "Nieprawidłowy czas zmiany shift:first_start: 06:00:61\n" + config_message},
        {"no seconds",
         &no_seconds,
         "",
         &db_ini,
         {"gen_short_raport", "2026-03-02", "0:0:0", "1:0:0", "1", "txt"},
         1,
         "Nieprawidłowy czas zmiany shift:second_start: 14:00\n" + config_message},
        {"start at 24:00:00",
         &start_at_24,
         "",
         &db_ini,
         {"gen_day_raport", "2026-03-02", "txt"},
         1,
         "Nieprawidłowy czas zmiany shift:third_start: 24:00:00\n" + config_message},
        {"empty end",
         &end_empty,
         "",
         &db_ini,
         {"nonsense"},
         1,
         "Nieprawidłowy czas zmiany shift:third_end: \n" + config_message},
        {"end after 24:00:00",
         &end_after_24,
         "",
         &db_ini,
         {"gen_day_raport", "2026-03-02", "txt"},
         1,
         "Nieprawidłowy czas zmiany shift:second_end: 24:00:01\n" + config_message},
        {"database unreachable",
         &ini,
         "",
         &unreachable,
         {"gen_day_raport", "2026-03-02", "txt"},
         2,
         "Błąd przy inicjalizacji dazy danych"},
        {"database unreachable, wrong word",
         &ini,
         "",
         &unreachable,
         {"nonsense"},
         2,
         "Błąd przy inicjalizacji dazy danych"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, so that no file from the previous case is picked up.
        std::string dir = root + "/startup";
        fs::remove_all(dir);
        fs::create_directory(dir);
        if (c.raport_ini)
            write_file(dir + "/tqraport.ini", *c.raport_ini);
        if (c.db_text)
            write_file(dir + "/tqdb.ini", *c.db_text);
        auto r = raport_in(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // A start-up failure writes nothing to standard output.
        EXPECT_EQ(r.out, "");
    }
}

// Checks command-line errors, which are found only once start-up has succeeded, and that each
// writes nothing to standard output.
TEST_F(tqraport_db, CommandLineIsCheckedAfterStartUp)
{
    struct command_case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string count = "Zla ilosc argumentow\n";
    const std::string option = "Zly opcja\n";
    const std::string format = "Nieznany format\n";
    // After the option word, the report options take exactly: day, a date and a format; month, a
    // year, a month and a format; short, a date, start, end, workstation and format; range, two
    // dates and a format. A count mismatch gives 3, and an option word that is not matched exactly
    // gives 4. A format other than "txt" or "html", in exact case and without spaces, gives 1.
    const command_case cases[] = {
        {{"gen_day_raport", "2026-03-02"}, 3, count},
        {{"gen_day_raport", "2026-03-02", "txt", "x"}, 3, count},
        {{"gen_month_raport", "2026", "3"}, 3, count},
        {{"gen_month_raport", "2026", "3", "txt", "x"}, 3, count},
        {{"gen_short_raport", "2026-03-02", "06:00:00", "07:00:00", "1"}, 3, count},
        {{"gen_short_raport", "2026-03-02", "06:00:00", "07:00:00", "1", "txt", "x"}, 3, count},
        {{"gen_range_raport", "2026-03-02", "txt"}, 3, count},
        {{"gen_range_raport", "2026-03-01", "2026-03-02", "txt", "x"}, 3, count},
        {{"gen_day_raportx", "2026-03-02", "txt"}, 4, option},
        {{"GEN_DAY_RAPORT", "2026-03-02", "txt"}, 4, option},
        {{"gen_day", "2026-03-02", "txt"}, 4, option},
        {{""}, 4, option},
        {{"gen_day_raport", "2026-03-02", "TXT"}, 1, format},
        {{"gen_day_raport", "2026-03-02", "txt "}, 1, format},
        {{"gen_month_raport", "2026", "3", "htm"}, 1, format},
        {{"gen_short_raport", "2026-03-02", "06:00:00", "07:00:00", "1", "HTML"}, 1, format},
        {{"gen_range_raport", "2026-03-01", "2026-03-02", "xml"}, 1, format},
        // A span that is none: refused before any output.
        {{"gen_range_raport", "2026-03-02", "2026-03-01", "txt"},
         1,
         "Początek zakresu dat po jego końcu: 2026-03-02 2026-03-01\n"},
        {{"gen_range_raport", "2026-02-29", "2026-03-01", "html"},
         1,
         "Nieprawidłowa data: 2026-02-29\n"},
        {{"gen_range_raport", "2026-03-01", "2026-3-32", "txt"},
         1,
         "Nieprawidłowa data: 2026-3-32\n"},
        // Texts that do not fit their buffers are refused, not cut.
        {{"gen_month_raport", "-1", "3", "txt"}, 1, "Nieprawidłowy rok lub miesiąc: -1-3\n"},
        {{"gen_month_raport", "2026", "-3", "txt"}, 1, "Nieprawidłowy rok lub miesiąc: 2026--3\n"},
        {{"gen_month_raport", "1234567", "3", "txt"},
         1,
         "Nieprawidłowy rok lub miesiąc: 1234567-3\n"},
        {{"gen_month_raport", "99999", "12", "txt"},
         1,
         "Nieprawidłowy rok lub miesiąc: 99999-12\n"},
        {{"gen_short_raport", "2026-03-02", "06:00:00", "07:00:00", "-123456789", "txt"},
         1,
         "Nieprawidłowy numer stanowiska: -123456789\n"},
        // A wrong format is reported before a refused value.
        {{"gen_month_raport", "-1", "3", "xml"}, 1, format},
        // Bounds the input query would refuse: refused before any output.
        {{"gen_short_raport", "2026-03-02", "25:00:00", "14:00:00", "1", "txt"},
         1,
         "Nieprawidłowy początek przedziału: 25:00:00\n"},
        {{"gen_short_raport", "2026-03-02", "24:00:00", "24:00:00", "1", "txt"},
         1,
         "Nieprawidłowy początek przedziału: 24:00:00\n"},
        {{"gen_short_raport", "2026-03-02", "6:00", "14:00:00", "1", "txt"},
         1,
         "Nieprawidłowy początek przedziału: 6:00\n"},
        {{"gen_short_raport", "2026-03-02", "06:00:00", "", "1", "txt"},
         1,
         "Nieprawidłowy koniec przedziału: \n"},
        {{"gen_short_raport", "2026-03-02", "06:00:00", "24:00:01", "1", "txt"},
         1,
         "Nieprawidłowy koniec przedziału: 24:00:01\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " with " + std::to_string(c.args.size()) + " arguments");
        auto r = raport(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// Checks values that are accepted as they stand. Without load_march there are no workers, so day
// and month reports hold only the header, heading and ending.
TEST_F(tqraport_db, NumbersAndLimitsThatAreAccepted)
{
    layout l{false};
    const std::string heading = l.heading(default_names);
    struct accepted_case {
        std::vector<std::string> args;
        std::string out;
    };
    const accepted_case cases[] = {
        // No workers: header, heading row and ending.
        {{"gen_month_raport", "2007", "05", "txt"},
         l.header(month_title, "2007-5") + heading + l.ending()},
        {{"gen_month_raport", "rok", "maj", "txt"},
         l.header(month_title, "0-0") + heading + l.ending()},
        {{"gen_month_raport", " +9999", "12x", "txt"},
         l.header(month_title, "9999-12") + heading + l.ending()},
        {{"gen_day_raport", "2026-03-02", "txt"},
         l.header(day_title, "2026-03-02") + heading + l.ending()},
        {{"gen_short_raport", "2026-03-02", "06:00:00", "07:00:00", "-12345678", "txt"},
         l.header(short_title, "2026-03-02") + heading +
             l.row("Stanowisko nr -12345678", counts{}) + l.ending()},
        {{"gen_short_raport", "2026-03-02", "06:00:00", "07:00:00", "stanowisko", "txt"},
         l.header(short_title, "2026-03-02") + heading + l.row("Stanowisko nr 0", counts{}) +
             l.ending()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        auto r = raport(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
    }
}

// tqraport built with an analysis library that returns the sample's input as
// its category, so that indices outside the score array reach the scoring.
TEST_F(tqraport_db, CategoryOutsideTheScoreArrayIsNotCounted)
{
    std::vector<record> recs;
    // With the fake library the category is the input. That gives counts {1, 1, 1, 2}: inputs 0, 1
    // and 2 once each and 3 twice, while 4, 0xffffffff and 100000 are counted nowhere.
    const std::uint32_t inputs[] = {0, 1, 2, 3, 4, 0xffffffffu, 3, 100000};
    int t = tod(10, 0, 0);
    for (auto in : inputs) {
        // Samples 10 s apart from 10:00:00 on workstation 9, all inside the queried hour.
        recs.push_back({t / 3600, t / 60 % 60, t % 60, 9, in});
        t += 10;
    }
    import({{ at(date_of(2026, 3, 2), 10, 0, 0), recs }});
    layout l{false};
    // The fake build is run directly, in the fixture's working directory with the utc environment
    // entry.
    auto r = tqtest::run({TQ_FAKE_ANALIS_RAPORT, "gen_short_raport", "2026-03-02", "10:00:00",
                          "11:00:00", "9", "txt"},
                         {.cwd = workdir, .env = {utc}});
    EXPECT_EQ(r.status, 0);
    // stderr must hold exactly this one line, the one for category 4.
    EXPECT_EQ(r.err, "Nieznana kategoria #4, próbka pominięta\n");
    EXPECT_EQ(r.out, l.header(short_title, "2026-03-02") + l.heading(default_names) +
                         l.row("Stanowisko nr 9", counts{1, 1, 1, 2}) + l.ending());
}

// tqraport whose allocations of one size fail: 16 bytes is the score array,
// 32 the category name table, 120 the default names (4 categories each).
TEST_F(tqraport_db, LackOfMemoryEndsWithAStatusNotACrash)
{
    add_worker("Jan", "Kowalski");
    layout l{false};
    const std::string heading = l.heading(default_names);
    struct memory_case {
        std::string size;
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // With the 16-byte size failing, each report exits with status 2 right after its heading. With
    // 32 or 120 failing, start-up itself fails with status 1, the configuration message and no
    // output.
    const memory_case cases[] = {
        {"16",
         {"gen_day_raport", "2026-03-02", "txt"},
         2,
         l.header(day_title, "2026-03-02") + heading,
         "Brak pamięci\n"},
        {"16",
         {"gen_month_raport", "2026", "3", "txt"},
         2,
         l.header(month_title, "2026-3") + heading,
         "Brak pamięci\n"},
        {"16",
         {"gen_short_raport", "2026-03-02", "06:00:00", "07:00:00", "1", "txt"},
         2,
         l.header(short_title, "2026-03-02") + heading,
         "Brak pamięci\n"},
        {"32", {"gen_day_raport", "2026-03-02", "txt"}, 1, "", "Brak pamięci\n" + config_message},
        {"120", {"gen_day_raport", "2026-03-02", "txt"}, 1, "", "Brak pamięci\n" + config_message},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size + " " + c.args[0]);
        std::vector<std::string> argv{TQ_FAILING_NEW_RAPORT};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // TQ_FAIL_NEW_SIZE picks the allocation size that the failing build refuses.
        auto r = tqtest::run(argv, {.cwd = workdir, .env = {utc, {"TQ_FAIL_NEW_SIZE", c.size}}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.out);
    }
}

}  // namespace
