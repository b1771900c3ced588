// tqwykres: draws one plain-text report of tqraport (day, month or short) as
// a horizontal stacked bar chart, PNG or SVG by the output name's extension.
//
// The report is read whole from a file or standard input and checked against
// the plain-text layout before anything is drawn: a text that is not a
// complete report is refused with the number of the offending line, and no
// output file is created. The picture is written to a temporary file beside
// the target and renamed over it only when complete, so a failed run leaves
// the target as it was. Messages go to standard error, the outcome is the
// exit status (tqwykres_status).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

enum tqwykres_status {
    wykres_done = 0,              // also after --help and --version
    wykres_usage = 1,             // bad command line; message and usage on stderr
    wykres_input_unreadable = 2,  // the report file cannot be opened or read
    wykres_bad_report = 3,        // not a complete report; the message names the line
    wykres_output_failed = 4,     // the picture could not be written; no file left
    wykres_draw_failed = 5,       // cairo could not draw (no memory)
};

// ---- the report ---------------------------------------------------------------

// Limits of what is read. A report past one is refused at the line that
// breaks it; the whole text is refused before parsing when longer than
// report_bytes_max, which no report within the other limits reaches.
constexpr std::size_t report_line_max = 4096;  // bytes of a line, without its LF
constexpr std::size_t report_rows_max = 1000;
constexpr std::size_t report_categories_max = 8;  // one palette colour each
constexpr std::size_t report_bytes_max = 5u << 20;
static_assert(report_bytes_max > (report_rows_max + 4) * (report_line_max + 1));

struct report_row {
    std::string label;  // everything before the first TAB
    std::vector<std::uint32_t> counts;
};

// Texts as the report holds them, bytes unchanged (not necessarily UTF-8).
struct chart_report {
    std::string title;
    std::string date;
    std::vector<std::string> categories;  // 1 to report_categories_max
    std::vector<report_row> rows;         // each with one count per category
};

struct report_error {
    std::size_t line = 0;  // 1-based; one past the last line when the text ends early
    std::string reason;    // Polish, without a line end
};

// wykres_done with out filled, or wykres_bad_report with error set (out then
// holds what was read before the error).
int parse_report(std::string_view text, chart_report &out, report_error &error);

// Reads the whole report from path, or from standard input when path is
// null. wykres_done, wykres_input_unreadable (message written) or
// wykres_bad_report for a text over report_bytes_max (message written).
int read_report(const char *path, std::string &text);

// ---- the picture ------------------------------------------------------------------

enum chart_format {
    CHART_PNG = 0,
    CHART_SVG = 1
};

// By the extension of path, ".png" or ".svg" in any case; false otherwise.
bool chart_format_of(std::string_view path, chart_format &out);

// Width in pixels; the height follows from the number of rows.
constexpr int chart_width_default = 960;
constexpr int chart_width_min = 480;
constexpr int chart_width_max = 2400;

// Okabe-Ito colours, distinct for colour-blind readers; category i is drawn
// in category_colours[i], in the bars and the legend alike.
struct rgb {
    std::uint8_t r, g, b;
};
extern const rgb category_colours[report_categories_max];

// The font family of every text; fonts-dejavu-core covers Polish letters.
constexpr const char *chart_font_family = "DejaVu Sans";

// Draws report at width pixels (chart_width_min..chart_width_max) and writes
// it to path through a temporary file in the same directory, renamed over
// path at the end; the file gets the mode a new file would (0666 less the
// umask). wykres_done, wykres_output_failed or wykres_draw_failed, each
// failure with its message and with the temporary file removed.
int write_chart(const chart_report &report, chart_format format, int width,
                const std::string &path);

// The same picture as an SVG document in svg, for a caller that sends it on
// (report as write_chart takes it). wykres_done, or wykres_draw_failed with
// its message and svg empty.
int chart_svg(const chart_report &report, int width, std::string &svg);

// ---- the program ------------------------------------------------------------------

// Options, the report, the picture; returns the exit status.
int tqwykres_main(int argc, char **argv);

}  // namespace tq
