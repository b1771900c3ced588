// Test support for tqwykres: running the program, and the checks of a drawn
// chart. A picture is read back with cairo (PNG) or
// first parsed with libxml2 and rendered with rsvg-convert (SVG); the bars
// are then measured in pixels of the category colours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"

namespace tqtest::chart {

std::string tqwykres_path();

// Runs tqwykres in cwd with input on standard input, its pango objects in
// plain malloc so that LeakSanitizer sees them. LeakSanitizer's list of the
// suppressions it used is kept off standard error, so that a run without
// messages has an empty one under the sanitizers too.
tqtest::run_result tqwykres(const std::string &cwd, const std::vector<std::string> &args,
                            const std::string &input = "");

// The names in dir, sorted.
std::vector<std::string> names_in(const std::string &dir);

// Pixels as 0xRRGGBB, row by row.
struct picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

// A PNG read with cairo; an empty picture when it cannot be read.
picture load_png(const std::string &path);

// The SVG parsed as XML (its root must be an svg element whose width and
// height are whole pixels) and rendered to a PNG with rsvg-convert. Empty
// when either fails; the reason is added to the test's failures.
picture render_svg(const std::string &svg_path);

// One stretch of a category colour along a pixel row.
struct colour_run {
    std::size_t category;
    int x, length;
    std::uint32_t colour;  // as found, not as expected
};

// Stretches of pixel rows that hold category colours, top to bottom: the
// legend line(s), then one per bar that is drawn. Runs are taken along the
// middle row of each stretch.
struct colour_band {
    int top, bottom;
    std::vector<colour_run> runs;
};
std::vector<colour_band> colour_bands(const picture &p, std::size_t categories);

// Checks a chart against the counts of its rows (report order): a legend of
// one square per category in index order; a bar per row with a non-zero
// total, starting at one x, its segments contiguous in category order and
// each as long as its count on one scale for all rows, within 2 pixels; each
// segment in its legend square's colour.
void expect_chart(const picture &p, const std::vector<std::vector<std::uint32_t>> &rows,
                  std::size_t categories);

}  // namespace tqtest::chart
