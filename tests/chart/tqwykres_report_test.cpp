// tqwykres on what tqraport writes from the private database: the day, the
// month and the short report drawn as PNG and SVG and measured, and the
// reports tqraport leaves when it fails halfway refused.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chart_check.h"
#include "report_fixture.h"
#include "tqwykres.h"

using namespace tqtest::chart;
using namespace tqtest::report;
using tqtest::read_file;
using tqtest::temp_dir;
using tqtest::write_file;

namespace {

// The database helpers used here (add_worker, add_plan, import, raport, db_client and root) come
// from report_fixture.
class tqwykres_db : public report_fixture {
protected:
    // Two days of November: a worker on two workstations and two shifts
    // (Anna), one on two days (Łukasz), one without work (Zofia).
    void load_week()
    {
        // The names have non-ASCII letters, so the labels compared later pass through the report
        // and the chart as UTF-8.
        add_worker("Łukasz", "Żółć");
        add_worker("Anna", "Nowak");
        add_worker("Zofia", "Dąbrowska");
        add_plan("2026-11-04",
                 {{"Łukasz", "Żółć", 1, 1}, {"Anna", "Nowak", 2, 1}, {"Anna", "Nowak", 3, 2}});
        add_plan("2026-11-05", {{"Łukasz", "Żółć", 1, 1}});
        import({{date_of(2026, 11, 4) + std::chrono::hours(6),
                 merge({window(1, tod(6, 0, 0), tod(6, 40, 0), 1),
                        window(2, tod(6, 0, 0), tod(6, 20, 0), 2),
                        window(3, tod(14, 0, 0), tod(14, 30, 0), 3)})},
                { date_of(2026, 11, 5) + std::chrono::hours(6),
                  window(1, tod(6, 0, 0), tod(6, 15, 0), 4) }});
    }

    // tqraport's plain text, drawn into root: its rows as the report gives them.
    tq::chart_report report_of(const std::vector<std::string> &args)
    {
        // The report is saved as raport.txt in root, so tqwykres, run in the same directory, can
        // take it by name.
        auto r = raport(args);
        EXPECT_EQ(r.status, 0) << r.err;
        write_file(root + "/raport.txt", r.out);
        tq::chart_report report;
        tq::report_error e;
        // The expected counts come from parsing tqraport's own text with the library's parser.
        EXPECT_EQ(tq::parse_report(r.out, report, e), tq::wykres_done)
            << e.line << ": " << e.reason;
        return report;
    }
};

// Keeps only each row's counts, in report order, as expect_chart takes them.
std::vector<std::vector<std::uint32_t>> counts_of(const tq::chart_report &report)
{
    std::vector<std::vector<std::uint32_t>> out;
    for (const auto &r : report.rows)
        out.push_back(r.counts);
    return out;
}

TEST_F(tqwykres_db, EveryReportKindIsDrawnToScale)
{
    load_week();
    // Each kind gives tqraport's arguments and the row labels it must produce in order. Zofia gets
    // a row in the day and month reports but no bar, because all her counts are zero.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> labels;
    } kinds[] = {
        {{"gen_day_raport", "2026-11-04", "txt"}, {"Łukasz Żółć", "Anna Nowak", "Zofia Dąbrowska"}},
        {{"gen_month_raport", "2026", "11", "txt"},
         {"Łukasz Żółć", "Anna Nowak", "Zofia Dąbrowska"}},
        {{"gen_short_raport", "2026-11-04", "06:00:00", "07:00:00", "1", "txt"},
         {"Stanowisko nr 1"}},
    };
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.args[0]);
        tq::chart_report report = report_of(kind.args);
        std::vector<std::string> labels;
        std::uint64_t all = 0;
        for (const auto &row : report.rows) {
            labels.push_back(row.label);
            for (auto c : row.counts)
                all += c;
        }
        ASSERT_EQ(labels, kind.labels);
        ASSERT_GT(all, 100u) << "too few samples to measure";

        // The PNG reads the report from a file argument and the SVG from standard input, so both
        // input paths are exercised. Each run must also leave standard error empty.
        auto r = tqwykres(root, {"-o", "wykres.png", "raport.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        r = tqwykres(root, {"-o", "wykres.svg"}, read_file(root + "/raport.txt").value_or(""));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The same counts are checked against both pictures.
        expect_chart(load_png(root + "/wykres.png"), counts_of(report), report.categories.size());
        expect_chart(render_svg(root + "/wykres.svg"), counts_of(report), report.categories.size());
    }
}

// A report that failed halfway ends after the heading or after a worker's
// label; neither is drawn.
TEST_F(tqwykres_db, ReportsThatFailedHalfwayAreRefused)
{
    add_worker("Jan", "Kowalski");
    add_worker("Zly", "Plan");
    add_plan("2026-11-04", {{"Jan", "Kowalski", 1, 1}, {"Zly", "Plan", 2, 5}});
    const struct {
        std::vector<std::string> args;
        const char *table_away;
        int status;
        std::string message;
    } cases[] = {
        {{"gen_day_raport", "2026-11-04", "txt"},
         "",
         5,
         "Błędny raport, wiersz 5: raport urwany, brak końca wiersza\n"},
        {{"gen_month_raport", "2026", "11", "txt"},
         "workers",
         2,
         "Błędny raport, wiersz 4: raport urwany, brak wiersza \"Plik wygenerowany przez "
         "TQmanager\"\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        const std::string table = c.table_away;
        // The first case renames nothing. In the second, the workers table is renamed away so that
        // tqraport fails partway through, and the name is restored right after the run, before the
        // next case.
        if (!table.empty()) {
            ASSERT_EQ(db_client("RENAME TABLE " + table + " TO " + table + "_away"), "");
        }
        auto report = raport(c.args);
        if (!table.empty()) {
            ASSERT_EQ(db_client("RENAME TABLE " + table + "_away TO " + table), "");
        }
        // tqraport's exit status is checked before its partial output is handed to tqwykres.
        ASSERT_EQ(report.status, c.status) << report.err;

        // A fresh directory for each case: checking that it is still empty afterwards shows that
        // no chart file, not even a partial one, was written.
        temp_dir dir;
        auto r = tqwykres(dir.path().string(), {"-o", "wykres.png"}, report.out);
        EXPECT_EQ(r.status, tq::wykres_bad_report);
        // The message gives the report line at which the cut was found.
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(names_in(dir.path().string()), std::vector<std::string>{});
    }
}

}  // namespace
