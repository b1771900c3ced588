// tqwykres without a database: the report check, the command line, the
// failures that must leave no file, and the drawn bars measured in the PNG
// and in the SVG as rsvg-convert renders it.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include "chart_check.h"
#include "faults.h"
#include "reports.h"
#include "tqwykres.h"

using namespace tqtest::chart;
using tqtest::read_file;
using tqtest::run;
using tqtest::temp_dir;
using tqtest::write_file;

namespace {

// The size of this list sets how many counts each data row must carry; the refusals below expect
// four ("kategorii w nagłówku: 4"), so every row built on head has four numbers.
const std::vector<std::string> &default_names = tqtest::default_categories;
using row = tqtest::report_row;

// tqwykres reads the plain text.
const tqtest::report_layout plain{false};

// Fixes the layout to the plain one, so every report these tests build is in the text form that
// tqwykres parses.
std::string report_text(const std::string &title, const std::string &date,
                        const std::vector<std::string> &names, const std::vector<row> &rows)
{
    return tqtest::report_text(plain, title, date, names, rows);
}

const std::string head =
    plain.header(tqtest::day_report_title, "2026-11-04") + plain.heading(default_names);
const std::string closing = plain.ending();

// Drops the labels and keeps row order, since the chart checks compare bar lengths against the
// counts alone.
std::vector<std::vector<std::uint32_t>> counts_of(const std::vector<row> &rows)
{
    std::vector<std::vector<std::uint32_t>> out;
    for (const auto &r : rows)
        out.push_back(r.counts);
    return out;
}

// A month of six workers: one without work, one without idle time, one row
// far shorter than the longest, and a label that is not UTF-8.
const std::vector<row> month_rows = {
    {"Łukasz Żółć", {12000, 3000, 4500, 800}},
    {"Anna Nowak", {15000, 1200, 2000, 900}},
    {"Jan Kowalski", {0, 0, 0, 0}},
    {"Piotr Wójcik", {14000, 0, 5000, 1000}},
    {"Zofia \xff\xfe", {900, 600, 300, 200}},
    {"Maria Wiśniewska", {9000, 6000, 3000, 400}},
};

// A complete report whose heading and numbers sit at the edges of what the parser accepts, then a
// second parse into the same objects.
TEST(tqwykres_report, ReadsEveryPartOfAReport)
{
    const std::string text =
        "Typ raportu: Stanowisko - krotki przedzial czasu\nData: 2026-11-04\n"
        "\t\tPraca\t\t100% <b>&\n"
        "Stanowisko nr 4\t0\t4294967295\t17\n" +
        closing;
    tq::chart_report r;
    tq::report_error e;
    // ASSERT rather than EXPECT: the checks below read r, which is only meaningful after a
    // successful parse; on failure the line and reason are printed.
    ASSERT_EQ(tq::parse_report(text, r, e), tq::wykres_done) << e.line << ": " << e.reason;
    EXPECT_EQ(r.title, "Stanowisko - krotki przedzial czasu");
    EXPECT_EQ(r.date, "2026-11-04");
    // The heading begins with two tabs and then splits on single tabs, so "Praca\t\t100%..." gives
    // an empty middle category; markup characters stay as plain text in a name.
    EXPECT_EQ(r.categories, (std::vector<std::string>{"Praca", "", "100% <b>&"}));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].label, "Stanowisko nr 4");
    // 4294967295 is the largest 32-bit value and is kept exactly; the "over 32 bits" refusal shows
    // that 4294967296 is rejected.
    EXPECT_EQ(r.rows[0].counts, (std::vector<std::uint32_t>{0, 4294967295u, 17}));

    // The same r and e are reused: the categories become the default four and the row from the
    // first parse is gone, so a parse replaces rather than appends.
    ASSERT_EQ(tq::parse_report(head + closing, r, e), tq::wykres_done) << e.reason;
    EXPECT_EQ(r.categories, default_names);
    EXPECT_TRUE(r.rows.empty());
}

// Each refusal gives the 1-based line where the parser stopped and its exact reason, counting
// title as 1, date as 2, heading as 3 and rows from 4.
TEST(tqwykres_report, RefusesWhatIsNotACompleteReportNamingTheLine)
{
    // The cut reason is for text that ends without a newline; no_closing is for text that ends
    // cleanly but never reaches the closing line.
    const std::string cut = "raport urwany, brak końca wiersza";
    const std::string no_closing =
        "raport urwany, brak wiersza \"Plik wygenerowany przez TQmanager\"";
    std::string many_rows = head;
    for (int i = 0; i < 1001; ++i)
        many_rows += "Jan Kowalski\t1\t2\t3\t4\n";
    struct refusal {
        const char *what;
        std::string text;
        std::size_t line;
        std::string reason;
    };
    const refusal cases[] = {
        {"empty", "", 1, "brak \"Typ raportu: \""},
        {"an HTML report", "<html>\n<head>\n", 1, "brak \"Typ raportu: \""},
        {"title cut", "Typ raportu: Pracownicy - pojedynczy dzien", 1, cut},
        {"ends after the title", "Typ raportu: X\n", 2, "brak \"Data: \""},
        {"no date", "Typ raportu: X\nDane: 1\n", 2, "brak \"Data: \""},
        {"ends after the date", "Typ raportu: X\nData: 1\n", 3, "brak nagłówka kategorii"},
        {"heading of one tab", "Typ raportu: X\nData: 1\n\tPraca\n", 3, "brak nagłówka kategorii"},
        {"nine categories", "Typ raportu: X\nData: 1\n\t\t1\t2\t3\t4\t5\t6\t7\t8\t9\n" + closing, 3,
         "za dużo kategorii (najwyżej 8)"},
        // What tqraport leaves when it fails halfway.
        {"failed after the heading", head, 4, no_closing},
        {"failed after a label", head + "Jan Kowalski", 4, cut},
        {"failed after a row", head + "Jan Kowalski\t1\t2\t3\t4\nAnna Nowak", 5, cut},
        {"no closing line", head + "Jan Kowalski\t1\t2\t3\t4\n", 5, no_closing},
        {"closing line cut", head + "Plik wygenerowany przez TQmanager", 4, cut},
        {"three numbers", head + "Jan Kowalski\t1\t2\t3\n" + closing, 4,
         "liczb w wierszu: 3, kategorii w nagłówku: 4"},
        {"five numbers", head + "Jan Kowalski\t1\t2\t3\t4\t5\n" + closing, 4,
         "liczb w wierszu: 5, kategorii w nagłówku: 4"},
        {"label only", head + "Jan Kowalski\n" + closing, 4,
         "liczb w wierszu: 0, kategorii w nagłówku: 4"},
        {"not a number", head + "Jan Kowalski\t1\t2a\t3\t4\n" + closing, 4,
         "nieprawidłowa liczba \"2a\""},
        {"negative", head + "Jan Kowalski\t1\t-2\t3\t4\n" + closing, 4,
         "nieprawidłowa liczba \"-2\""},
        {"empty field", head + "Jan Kowalski\t1\t\t3\t4\n" + closing, 4,
         "nieprawidłowa liczba \"\""},
        {"over 32 bits", head + "Jan Kowalski\t1\t4294967296\t3\t4\n" + closing, 4,
         "nieprawidłowa liczba \"4294967296\""},
        {"CR LF line ends",
         "Typ raportu: X\r\nData: 1\r\n\t\tPraca\r\nJan Kowalski\t1\r\n" + closing, 4,
         "nieprawidłowa liczba \"1\r\""},
        {"two reports", head + closing + head + closing, 5,
         "tekst po wierszu \"Plik wygenerowany przez TQmanager\""},
        {"line too long", head + std::string(4097, 'x') + "\t1\t2\t3\t4\n" + closing, 4,
         "za długi wiersz (najwyżej 4096 bajtów)"},
        {"NUL byte", head + std::string("Jan\0Kowalski\t1\t2\t3\t4\n", 22) + closing, 4,
         "bajt zerowy w wierszu"},
        {"1001 rows", many_rows + closing, 1004, "za dużo wierszy danych (najwyżej 1000)"},
    };
    // Every case gets fresh r and e, and all of them must end with the bad-report status, not just
    // an error text.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tq::chart_report r;
        tq::report_error e;
        EXPECT_EQ(tq::parse_report(c.text, r, e), tq::wykres_bad_report);
        EXPECT_EQ(e.line, c.line);
        EXPECT_EQ(e.reason, c.reason);
    }
}

// The end-to-end refusals: the message names the line, the status is 3, and
// neither a new file nor a change to an existing picture is left.
TEST(tqwykres_program, BadReportLeavesNoFile)
{
    // Each bad report is tried in both picture formats and from both a file and standard input, 12
    // runs in all, and the message is "Błędny raport, wiersz N: " followed by the parser's reason.
    const struct {
        std::string text, message;
    } cases[] = {
        {"Typ raportu: X\n", "Błędny raport, wiersz 2: brak \"Data: \"\n"},
        {head + "Jan Kowalski", "Błędny raport, wiersz 4: raport urwany, brak końca wiersza\n"},
        {head + "Jan Kowalski\t1\t2\t3\n" + closing,
         "Błędny raport, wiersz 4: liczb w wierszu: 3, kategorii w nagłówku: 4\n"},
    };
    for (const auto &c : cases) {
        for (const char *name : {"wykres.png", "wykres.svg"}) {
            for (bool from_stdin : {false, true}) {
                SCOPED_TRACE(c.message + name + (from_stdin ? " stdin" : " file"));
                temp_dir dir;
                write_file(dir.path().string() + "/raport.txt", c.text);
                std::vector<std::string> args{"-o", name};
                // With no report argument the program reads standard input, so the file is named
                // only in the file case, and the stdin text is empty there.
                if (!from_stdin)
                    args.push_back("raport.txt");
                auto r = tqwykres(dir.path().string(), args, from_stdin ? c.text : "");
                EXPECT_EQ(r.status, tq::wykres_bad_report);
                EXPECT_EQ(r.err, c.message);
                // Only the report is left: no picture and no temporary file beside it.
                EXPECT_EQ(names_in(dir.path().string()), std::vector<std::string>{"raport.txt"});

                // Second pass with a picture already in place: a refused report must neither
                // overwrite nor truncate it, and the count of two shows nothing else was left
                // behind.
                write_file(dir.path().string() + "/" + name, "the previous picture");
                r = tqwykres(dir.path().string(), args, from_stdin ? c.text : "");
                EXPECT_EQ(r.status, tq::wykres_bad_report);
                EXPECT_EQ(read_file(dir.path().string() + "/" + name), "the previous picture");
                EXPECT_EQ(names_in(dir.path().string()).size(), 2u);
            }
        }
    }
}

// The text is longer than report_bytes_max, so it is refused as a whole with no line number, and
// nothing at all is written in the empty directory.
TEST(tqwykres_program, TextPastEveryLimitIsRefusedWhole)
{
    temp_dir dir;
    auto r = tqwykres(dir.path().string(), {"-o", "w.png"},
                      head + std::string(tq::report_bytes_max, 'x') + "\n" + closing);
    EXPECT_EQ(r.status, tq::wykres_bad_report);
    EXPECT_EQ(r.err, "Błędny raport: dłuższy niż 5242880 bajtów\n");
    EXPECT_EQ(names_in(dir.path().string()), std::vector<std::string>{});
}

// Every command-line error gives the usage status, a specific first line followed by the usage
// text, an empty standard output and no new file.
TEST(tqwykres_program, CommandLineErrorsGiveUsage)
{
    temp_dir dir;
    write_file(dir.path().string() + "/r.txt", head + closing);
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"r.txt"}, "Brak pliku wykresu (-o)\n"},
        {{"-o", "w.jpg", "r.txt"}, "Nieznany format wykresu: w.jpg (.png albo .svg)\n"},
        {{"-o", "w.png.txt", "r.txt"}, "Nieznany format wykresu: w.png.txt (.png albo .svg)\n"},
        {{"-o", "w.png", "-w", "479", "r.txt"}, "Zła wartość opcji --width: 479\n"},
        {{"-o", "w.png", "--width=2401", "r.txt"}, "Zła wartość opcji --width: 2401\n"},
        {{"-o", "w.png", "--width", "9x", "r.txt"}, "Zła wartość opcji --width: 9x\n"},
        {{"-o", "w.png", "-w", "+960", "r.txt"}, "Zła wartość opcji --width: +960\n"},
        {{"-o", "w.png", "r.txt", "r.txt"}, "Nieoczekiwany argument: r.txt\n"},
        {{"--bogus", "-o", "w.png"}, "Nieznana opcja: --bogus\n"},
        {{"-x", "-o", "w.png"}, "Nieznana opcja: -x\n"},
        {{"r.txt", "-o"}, "Brak wartości opcji -o\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        auto r = tqwykres(dir.path().string(), c.args, head + closing);
        EXPECT_EQ(r.status, tq::wykres_usage);
        // Only the start of stderr is compared, because the usage text follows the specific
        // message.
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message);
        EXPECT_NE(r.err.find("Użycie: tqwykres -o"), std::string::npos);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(names_in(dir.path().string()), std::vector<std::string>{"r.txt"});
    }

    auto help = tqwykres(dir.path().string(), {"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 checks that the output starts with the prefix.
    EXPECT_EQ(help.out.rfind("Użycie: tqwykres -o", 0), 0u);
    auto version = tqwykres(dir.path().string(), {"-V"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tqwykres (TQ) ", 0), 0u);
    // Writing to /dev/full fails, so even --help and --version must end with the output-failure
    // status instead of 0; "sh" fills $0 so "$@" is the program and its option.
    for (const char *option : {"--help", "--version"}) {
        auto r = run({"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh", tqwykres_path(), option},
                     {.cwd = dir.path()});
        EXPECT_EQ(r.status, tq::wykres_output_failed) << option;
    }

    // Upper-case extensions, a width at either limit, "-" for standard input.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"-o", "W.PNG", "-w", "480", "-"}, {"--output=w.Svg", "--width", "2400"}}) {
        auto r = tqwykres(dir.path().string(), args, head + closing);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(names_in(dir.path().string()), (std::vector<std::string>{"W.PNG", "r.txt", "w.Svg"}));
}

// A missing file and a directory given as the report both give the input-unreadable status, a
// message naming the path, and no picture.
TEST(tqwykres_program, UnreadableReportAndUnwritablePicture)
{
    temp_dir dir;
    const std::string report =
        report_text(tqtest::month_report_title, "2026-11", default_names, month_rows);
    write_file(dir.path().string() + "/r.txt", report);
    {
        auto r = tqwykres(dir.path().string(), {"-o", "w.png", "brak.txt"});
        EXPECT_EQ(r.status, tq::wykres_input_unreadable);
        EXPECT_EQ(r.err.rfind("Nie udana próba odczytu raportu z brak.txt: ", 0), 0u) << r.err;
        r = tqwykres(dir.path().string(), {"-o", "w.png", "/"});
        EXPECT_EQ(r.status, tq::wykres_input_unreadable);
        EXPECT_EQ(r.err.rfind("Nie udana próba odczytu raportu z /: ", 0), 0u) << r.err;
    }
    EXPECT_EQ(names_in(dir.path().string()), std::vector<std::string>{"r.txt"});

    // A directory under the picture's name makes the final picture impossible to write.
    ASSERT_TRUE(std::filesystem::create_directory(dir.path().string() + "/katalog.png"));
    struct unwritable {
        const char *what;
        std::vector<std::string> argv;
    };
    // A file-size limit makes the writes fail partway through the picture.
    const std::string limited = "ulimit -f 4 && exec \"$@\"";
    // Two failures before any writing (no directory, a directory in the way) and two during it,
    // where the file-size limit stops the PNG and SVG writes partway.
    const unwritable cases[] = {
        {"no such directory", {tqwykres_path(), "-o", "brak/w.png", "r.txt"}},
        {"a directory in the way", {tqwykres_path(), "-o", "katalog.png", "r.txt"}},
        {"file size limit, PNG",
         {"/bin/sh", "-c", limited, "sh", tqwykres_path(), "-o", "w.png", "r.txt"}},
        {"file size limit, SVG",
         {"/bin/sh", "-c", limited, "sh", tqwykres_path(), "-o", "w.svg", "r.txt"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // run is used directly because two cases go through a shell wrapper; each must report a
        // write failure, leave only the directory and the report, and leave the directory empty.
        auto r = run(c.argv, {.cwd = dir.path()});
        EXPECT_EQ(r.status, tq::wykres_output_failed);
        EXPECT_EQ(r.err.rfind("Nie udana próba zapisu wykresu do ", 0), 0u) << r.err;
        EXPECT_EQ(names_in(dir.path().string()),
                  (std::vector<std::string>{"katalog.png", "r.txt"}));
        EXPECT_EQ(names_in(dir.path().string() + "/katalog.png"), std::vector<std::string>{});
    }
}

// SIGTERM, SIGINT or SIGHUP while the picture is written (at its first
// write) or flushed (at its fsync): the program ends by the signal and its
// temporary file goes with it; no picture, no NAME.XXXXXX is left.
TEST(tqwykres_program, EndingSignalsLeaveNoTemporaryFile)
{
    // run_with_fault depends on process tracing; where that is unavailable, the test is skipped
    // with the reason.
    std::string why;
    if (!tqtest::tracing_works(&why))
        GTEST_SKIP() << why;
    temp_dir dir;
    write_file(dir.path().string() + "/r.txt",
               report_text(tqtest::month_report_title, "2026-11", default_names, month_rows));
    const struct {
        int sig;
        const char *name;
    } signals[] = {{SIGTERM, "TERM"}, {SIGINT, "INT"}, {SIGHUP, "HUP"}};
    // Three signals at two calls for two formats: 12 runs, each with the signal delivered at the
    // first write or the first fsync.
    for (const auto &sig : signals)
        for (const char *call : {"write", "fsync"})
            for (const char *picture : {"w.png", "w.svg"}) {
                SCOPED_TRACE(std::string(sig.name) + " at " + call + ", " + picture);
                auto r = tqtest::run_with_fault({tqwykres_path(), "-o", picture, "r.txt"},
                                                tqtest::signalled_at({call, 1}, sig.sig),
                                                {.cwd = dir.path()});
                // A run ended by a signal is reported as 128 plus its number, so the program must
                // really die of the signal rather than exit after catching it.
                EXPECT_EQ(r.status, 128 + sig.sig) << r.err;
                EXPECT_EQ(names_in(dir.path().string()), std::vector<std::string>{"r.txt"});
            }
    // Ignored (as under nohup), SIGHUP stays ignored: the picture is made.
    auto r =
        tqtest::run_with_fault({"/bin/sh", "-c", "trap '' HUP && exec \"$@\"", "sh",
                                tqwykres_path(), "-o", "w.png", "r.txt"},
                               tqtest::signalled_at({"fsync", 1}, SIGHUP), {.cwd = dir.path()});
    // The shell's trap '' HUP is inherited across exec, so the HUP sent at fsync has no effect,
    // and the picture is finished with status 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(dir.path().string()), (std::vector<std::string>{"r.txt", "w.png"}));
}

// The same report as PNG and as SVG rendered by rsvg-convert: the bars are
// measured in pixels against the counts.
TEST(tqwykres_render, BarsAreProportionalToTheCountsInBothFormats)
{
    temp_dir dir;
    const std::string report =
        report_text(tqtest::month_report_title, "2026-11", default_names, month_rows);
    write_file(dir.path().string() + "/r.txt", report);
    // The default width and both limits; the PNG run reads a report file with short options, and
    // the SVG run reads standard input with long options.
    for (int width : {tq::chart_width_default, 480, 2400}) {
        SCOPED_TRACE(width);
        auto r =
            tqwykres(dir.path().string(), {"-w", std::to_string(width), "-o", "w.png", "r.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        // A successful drawing prints nothing on stderr.
        EXPECT_EQ(r.err, "");
        r = tqwykres(dir.path().string(), {"--width=" + std::to_string(width), "--output", "w.svg"},
                     report);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");

        picture png = load_png(dir.path().string() + "/w.png");
        EXPECT_EQ(png.width, width);
        expect_chart(png, counts_of(month_rows), default_names.size());
        // The SVG is rasterised by rsvg-convert and must give the same pixel size as the PNG and
        // the same proportional bars.
        picture svg = render_svg(dir.path().string() + "/w.svg");
        EXPECT_EQ(svg.width, png.width);
        EXPECT_EQ(svg.height, png.height);
        expect_chart(svg, counts_of(month_rows), default_names.size());
    }
}

// Every colour the chart has, in two rows, and a chart of one category that includes a zero count.
TEST(tqwykres_render, EveryCategoryColourAndOneCategory)
{
    temp_dir dir;
    std::vector<std::string> eight, one = {"Praca"};
    std::vector<row> eight_rows = {{"Stanowisko nr 1", {}}, {"Stanowisko nr 2", {}}};
    // Counts of 10+7k rise from 10 to 59 and counts of 80-9k fall from 80 to 17, so all eight
    // segments are non-zero in both rows and their order of size is reversed.
    for (std::uint32_t k = 0; k < tq::report_categories_max; ++k) {
        eight.push_back("Kategoria " + std::to_string(k));
        eight_rows[0].counts.push_back(10 + 7 * k);
        eight_rows[1].counts.push_back(80 - 9 * k);
    }
    const std::vector<row> one_rows = {
        {"Jan Kowalski", {5}}, {"Anna Nowak", {0}}, {"Ewa Duda", {12}}};
    // Each pair holds the category names and their rows, tried in both formats.
    for (const auto &[names, rows] : {std::pair{eight, eight_rows}, std::pair{one, one_rows}}) {
        for (const char *name : {"w.png", "w.svg"}) {
            SCOPED_TRACE(std::to_string(names.size()) + " " + name);
            auto r =
                tqwykres(dir.path().string(), {"-o", name}, report_text("T", "D", names, rows));
            ASSERT_EQ(r.status, 0) << r.err;
            picture p = std::string(name) == "w.png" ? load_png(dir.path().string() + "/w.png")
                                                     : render_svg(dir.path().string() + "/w.svg");
            expect_chart(p, counts_of(rows), names.size());
        }
    }
}

TEST(tqwykres_render, HeightGrowsWithTheRowsAndAnEmptyReportIsDrawn)
{
    temp_dir dir;
    // Draws n identical rows and returns the picture's height; the bars are measured only for up
    // to 40 rows.
    auto height_for = [&](std::size_t n) {
        std::vector<row> rows(n, {"Jan Kowalski", {3, 1, 2, 1}});
        auto r = tqwykres(dir.path().string(), {"-o", "w.png"},
                          report_text(tqtest::day_report_title, "2026-11-04", default_names, rows));
        EXPECT_EQ(r.status, 0) << r.err;
        picture p = load_png(dir.path().string() + "/w.png");
        if (n <= 40)
            expect_chart(p, counts_of(rows), default_names.size());
        return p.height;
    };
    // 1000 is the most rows the parser accepts.
    const int one = height_for(1), two = height_for(2), forty = height_for(40),
              many = height_for(1000);
    EXPECT_GT(two, one);
    // Each extra row adds the same height: for example, 40 rows are 39 row-steps taller than one
    // row.
    EXPECT_EQ(forty - one, 39 * (two - one));
    EXPECT_EQ(many - one, 999 * (two - one));

    // No rows: the heading, the legend and a line that says so; no bars.
    for (const char *name : {"w.png", "w.svg"}) {
        SCOPED_TRACE(name);
        auto r = tqwykres(dir.path().string(), {"-o", name}, head + closing);
        ASSERT_EQ(r.status, 0) << r.err;
        picture p = std::string(name) == "w.png" ? load_png(dir.path().string() + "/w.png")
                                                 : render_svg(dir.path().string() + "/w.svg");
        EXPECT_LT(p.height, one);
        // The only colour band is the legend, with one run for each category, so no bar was drawn.
        auto bands = colour_bands(p, default_names.size());
        ASSERT_EQ(bands.size(), 1u);
        EXPECT_EQ(bands[0].runs.size(), default_names.size());
        // The note below the legend is text, darker than the background.
        bool text_below = false;
        // Below the legend, a pixel whose lowest byte is under 0x80 is taken as dark text, which
        // is the note saying there are no rows.
        for (int y = bands[0].bottom + 1; y < p.height && !text_below; ++y)
            for (int x = 0; x < p.width && !text_below; ++x)
                text_below = (p.pixels[y * p.width + x] & 0xFF) < 0x80;
        EXPECT_TRUE(text_below);
    }
}

// The chart's font has every Polish letter, so none is drawn as a box.
TEST(tqwykres_render, PolishLettersHaveGlyphsInTheChartFont)
{
    // A private font map and context, each released through its own deleter, so the check does not
    // depend on any shared default font map.
    std::unique_ptr<PangoFontMap, decltype(&g_object_unref)> map(pango_cairo_font_map_new(),
                                                                 g_object_unref);
    std::unique_ptr<PangoContext, decltype(&g_object_unref)> context(
        pango_font_map_create_context(map.get()), g_object_unref);
    std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(
        pango_font_description_new(), pango_font_description_free);
    pango_font_description_set_family(font.get(), tq::chart_font_family);
    // 13 pixels as an absolute size, which Pango takes in PANGO_SCALE units.
    pango_font_description_set_absolute_size(font.get(), 13 * PANGO_SCALE);

    std::unique_ptr<PangoFont, decltype(&g_object_unref)> loaded(
        pango_font_map_load_font(map.get(), context.get(), font.get()), g_object_unref);
    // A missing family would make Pango substitute another font, so the family of the font
    // actually loaded is compared with the one the chart asks for.
    ASSERT_NE(loaded, nullptr);
    std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> used(
        pango_font_describe(loaded.get()), pango_font_description_free);
    EXPECT_STREQ(pango_font_description_get_family(used.get()), tq::chart_font_family);

    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_layout_new(context.get()),
                                                                   g_object_unref);
    pango_layout_set_font_description(layout.get(), font.get());
    // Every upper- and lower-case Polish letter, a no-break space inside a number, and a plain
    // word.
    const std::string letters = "ĄĆĘŁŃÓŚŹŻ ąćęłńóśźż 12\u00A0345 próbek";
    pango_layout_set_text(layout.get(), letters.c_str(), -1);
    // Characters with no glyph are counted as unknown glyphs, the ones drawn as boxes; none is
    // allowed.
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout.get()), 0);
}

}  // namespace
