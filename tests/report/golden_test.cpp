// Every report tqraport writes, in both formats, from one small fixed data
// set, against its whole page in tests/report/golden/: any byte that changes
// shows here as a diff. After an intended change, run the test with
// TQ_UPDATE_GOLDEN=1 (`TQ_UPDATE_GOLDEN=1 ctest -R golden_report`) to write
// the pages anew, and review them with git diff.
//
// The reports hold no time of their making, so the pages need no masking.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report_fixture.h"
#include "reports.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace tqtest::report;

namespace {

const std::string regenerate =
    "if the change is intended, write the pages anew with `TQ_UPDATE_GOLDEN=1 ctest -R "
    "golden_report` in the "
    "build directory and review them with `git diff tests/report/golden`";

bool updating()
{
    const char *v = std::getenv("TQ_UPDATE_GOLDEN");
    return v != nullptr && std::string(v) == "1";
}

struct page {
    std::string name;               // of the page, without the format's extension
    std::vector<std::string> args;  // without the format
    const std::string &title;
    std::string date;
};

// The four reports over the data set of load().
const page pages[] = {
    {"day", {"gen_day_raport", "2026-03-02"}, tqtest::day_report_title, "2026-03-02"},
    {"month", {"gen_month_raport", "2026", "3"}, tqtest::month_report_title, "2026-3"},
    {"short",
     {"gen_short_raport", "2026-03-02", "06:00:00", "06:10:00", "1"},
     tqtest::short_report_title,
     "2026-03-02"},
    {"range",
     {"gen_range_raport", "2026-03-02", "2026-03-03"},
     tqtest::range_report_title,
     "2026-03-02 - 2026-03-03"},
};

class golden_report : public report_fixture {
protected:
    // Three workers: Jan on workstation 1 on both days, Łucja on
    // workstation 2 in the morning and 3 at night (over midnight), Ewa
    // without work.
    void load()
    {
        add_worker("Jan", "Kowalski");
        add_worker("Łucja", "Żółtowska");
        add_worker("Ewa", "Zielińska");
        add_plan("2026-03-02", {{"Jan", "Kowalski", 1, 1},
                                {"Łucja", "Żółtowska", 2, 1},
                                {"Łucja", "Żółtowska", 3, 3}});
        add_plan("2026-03-03", {{"Jan", "Kowalski", 1, 2}});
        std::vector<record> night = merge(
            {window(1, tod(6, 0, 0), tod(6, 20, 0), 1), window(2, tod(6, 0, 0), tod(6, 10, 0), 2),
             window(3, tod(22, 0, 0), tod(22, 5, 0), 3), window(3, tod(23, 58, 0), 86400, 4)});
        for (const auto &r : window(3, 0, tod(0, 3, 0), 5))
            night.push_back(r);
        import({{date_of(2026, 3, 2) + hours(6), night},
                { date_of(2026, 3, 3) + hours(14),
                  window(1, tod(14, 0, 0), tod(14, 15, 0), 6) }});
    }

    // The report against its page; on a difference, the diff and how to
    // write the page anew.
    void expect_page(const std::string &file, const std::string &out)
    {
        const fs::path path = tqtest::source_path("tests/report/golden/" + file);
        if (updating()) {
            tqtest::write_file(path, out);
            return;
        }
        auto want = tqtest::read_file(path);
        ASSERT_TRUE(want) << "no page " << path.string() << "; " << regenerate;
        if (*want == out)
            return;
        const std::string made = root + "/" + file;
        tqtest::write_file(made, out);
        auto diff = tqtest::run({"diff", "-u", path.string(), made});
        ADD_FAILURE() << "tqraport's output differs from " << path.string()
                      << " (- page, + output):\n"
                      << diff.out << diff.err << regenerate;
    }
};

TEST_F(golden_report, EveryReportInEveryFormatIsItsPageByteForByte)
{
    load();
    for (const auto &p : pages) {
        for (bool html : {false, true}) {
            const tqtest::report_layout layout{html};
            SCOPED_TRACE(p.name + "." + layout.format());
            std::vector<std::string> args = p.args;
            args.push_back(layout.format());
            auto r = raport(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            expect_page(p.name + "." + layout.format(), r.out);
        }
    }
}

// The pages themselves keep the text contract: each plain-text page read
// back and written again by the test's own layout gives itself, and its
// HTML page holds the same rows. A page written anew from a broken writer
// fails here.
TEST(golden_pages, PagesKeepTheReportLayout)
{
    for (const auto &p : pages) {
        SCOPED_TRACE(p.name);
        auto text =
            tqtest::read_file(tqtest::source_path("tests/report/golden/" + p.name + ".txt"));
        auto html =
            tqtest::read_file(tqtest::source_path("tests/report/golden/" + p.name + ".html"));
        ASSERT_TRUE(text && html) << regenerate;
        tqtest::read_report read = tqtest::read_report_text(*text);
        ASSERT_TRUE(read.complete) << *text;
        EXPECT_EQ(read.title, p.title);
        EXPECT_EQ(read.date, p.date);
        EXPECT_EQ(read.categories, tqtest::default_categories);
        std::vector<tqtest::report_row> rows;
        std::uint64_t all = 0;
        for (const auto &[label, cells] : read.rows) {
            rows.push_back({label, {}});
            for (const auto &c : cells) {
                rows.back().counts.push_back(static_cast<std::uint32_t>(std::stoul(c)));
                all += rows.back().counts.back();
            }
        }
        EXPECT_GT(all, 0u) << "a page of zeros shows little";
        for (bool as_html : {false, true}) {
            EXPECT_EQ(tqtest::report_text(tqtest::report_layout{as_html}, read.title, read.date,
                                          read.categories, rows),
                      as_html ? *html : *text);
        }
    }
}

}  // namespace
