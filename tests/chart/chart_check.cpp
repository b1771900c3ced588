/*
 * Runs tqwykres for the tests and measures the charts it draws. A PNG is read back through cairo
 * into 0xRRGGBB pixels. An SVG is first checked with libxml2 for an svg root with pixel sizes,
 * then rendered to PNG with rsvg-convert and read the same way. colour_bands finds horizontal
 * stripes of category colours and reads coloured runs along each stripe's middle row. expect_chart
 * splits those stripes into legend and bars and compares the bar lengths with the report's counts
 * on one common scale.
 */
#include "chart_check.h"

#include "tqwykres.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include <cairo.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

namespace fs = std::filesystem;

namespace tqtest::chart {

std::string tqwykres_path()
{
    return tqtest::program_path("tqwykres");
}

tqtest::run_result tqwykres(const std::string &cwd, const std::vector<std::string> &args,
                            const std::string &input)
{
    // argv[0] is the program's path; the caller's arguments follow it.
    std::vector<std::string> argv{tqwykres_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    const char *lsan = std::getenv("LSAN_OPTIONS");
    // The option is appended to any LSAN_OPTIONS already in the environment instead of replacing
    // them.
    std::string options = std::string(lsan != nullptr ? lsan : "") + ":print_suppressions=0";
    // GLib's slice allocator hides pango objects from LeakSanitizer; with
    // plain malloc a layout or font map left unreleased is reported.
    return tqtest::run(argv, {.cwd = cwd,
                              .input = input,
                              .env = {{"LSAN_OPTIONS", options}, {"G_SLICE", "always-malloc"}}});
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    // directory_iterator throws when dir cannot be read. Its order is unspecified, which is why
    // the names are sorted.
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

picture load_png(const std::string &path)
{
    picture p;
    // When the file cannot be read, cairo gives an error surface rather than null, so the status
    // test below covers a missing or broken PNG.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> s(
        cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
        return p;
    cairo_format_t format = cairo_image_surface_get_format(s.get());
    // Only the 32-bit formats are read, because each row is taken as whole uint32_t pixels.
    if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32)
        return p;
    // The surface is flushed before its data is read directly.
    cairo_surface_flush(s.get());
    p.width = cairo_image_surface_get_width(s.get());
    p.height = cairo_image_surface_get_height(s.get());
    // A row may be padded beyond width * 4 bytes, so each row is found through the stride.
    const int stride = cairo_image_surface_get_stride(s.get());
    const unsigned char *data = cairo_image_surface_get_data(s.get());
    for (int y = 0; y < p.height; ++y) {
        // Cairo keeps each pixel as a native 32-bit word with alpha in the top byte and red, green
        // and blue below it. Masking with 0xFFFFFF therefore gives 0xRRGGBB.
        const auto *row = reinterpret_cast<const std::uint32_t *>(data + y * stride);
        // The charts are opaque; a transparent pixel would not match any colour.
        for (int x = 0; x < p.width; ++x)
            p.pixels.push_back(format == CAIRO_FORMAT_ARGB32 && (row[x] >> 24) != 0xFF
                                   ? 0xFFFFFFFFu
                                   : row[x] & 0xFFFFFFu);
    }
    return p;
}

namespace {

// "960px" or "960": the whole number of pixels, or -1.
int pixels_of(const xmlChar *value)
{
    // An absent attribute gives -1.
    if (value == nullptr)
        return -1;
    std::string_view v(reinterpret_cast<const char *>(value));
    // Only digits may remain once an optional "px" is removed. "960px" and "960" give 960;
    // "9.5px", "px" and "" give -1.
    if (v.ends_with("px"))
        v.remove_suffix(2);
    if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
    return std::atoi(std::string(v).c_str());
}

}  // namespace

picture render_svg(const std::string &svg_path)
{
    // XML_PARSE_NONET keeps the parser off the network. The two NOERROR and NOWARNING flags keep
    // libxml2 from printing, so a failure shows only through ADD_FAILURE.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadFile(svg_path.c_str(), nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (doc == nullptr) {
        ADD_FAILURE() << svg_path << " is not well-formed XML";
        return {};
    }
    xmlNode *root = xmlDocGetRootElement(doc.get());
    // The root is compared by its element name only.
    if (root == nullptr || xmlStrcmp(root->name, BAD_CAST "svg") != 0) {
        ADD_FAILURE() << svg_path << ": the root element is not svg";
        return {};
    }
    // xmlGetProp returns a copy of the value, or null when the attribute is absent. The unique_ptr
    // frees that copy with xmlFree once it has been parsed.
    auto attribute = [&](const char *name) {
        std::unique_ptr<xmlChar, decltype(xmlFree)> v(xmlGetProp(root, BAD_CAST name), xmlFree);
        return pixels_of(v.get());
    };
    // Either value is -1 when the attribute is missing or not whole pixels, so the size checks
    // below then fail.
    const int width = attribute("width"), height = attribute("height");

    // The PNG is written next to the SVG, under the same name with ".png" added.
    const std::string png_path = svg_path + ".png";
    auto r = tqtest::run({TQ_RSVG_CONVERT, "-o", png_path, svg_path});
    if (r.status != 0) {
        ADD_FAILURE() << "rsvg-convert: " << r.status << " " << r.err;
        return {};
    }
    picture p = load_png(png_path);
    // The rendered size must equal the size the SVG declares.
    EXPECT_EQ(p.width, width) << "width attribute of " << svg_path;
    EXPECT_EQ(p.height, height) << "height attribute of " << svg_path;
    return p;
}

namespace {

// The category whose colour px is, within a rounding of the renderer; or -1.
int category_of(std::uint32_t px, std::size_t categories)
{
    // The channels are split out of 0xRRGGBB.
    const int r = px >> 16 & 0xFF, g = px >> 8 & 0xFF, b = px & 0xFF;
    for (std::size_t k = 0; k < categories; ++k) {
        const tq::rgb c = tq::category_colours[k];
        // Each channel may differ by up to 3 from the category colour: (100,150,200) matches
        // (103,148,200) but not (104,150,200). The first category that matches wins, so the lower
        // index is returned.
        if (std::abs(r - c.r) <= 3 && std::abs(g - c.g) <= 3 && std::abs(b - c.b) <= 3)
            return static_cast<int>(k);
    }
    return -1;
}

}  // namespace

std::vector<colour_band> colour_bands(const picture &p, std::size_t categories)
{
    std::vector<colour_band> bands;
    bool inside = false;
    for (int y = 0; y < p.height; ++y) {
        bool coloured = false;
        // A row counts as coloured as soon as one pixel matches a category.
        for (int x = 0; x < p.width && !coloured; ++x)
            coloured = category_of(p.pixels[y * p.width + x], categories) >= 0;
        // A band opens where a coloured row follows an uncoloured one, and each further coloured
        // row moves its bottom down. For example, rows 10–17 and 30–45 coloured give the bands
        // [10,17] and [30,45].
        if (coloured && !inside)
            bands.push_back({y, y, {}});
        if (coloured)
            bands.back().bottom = y;
        inside = coloured;
    }
    for (auto &band : bands) {
        // Integer middle: (10 + 17) / 2 = 13.
        const int y = (band.top + band.bottom) / 2;
        for (int x = 0; x < p.width; ++x) {
            const std::uint32_t px = p.pixels[y * p.width + x];
            const int k = category_of(px, categories);
            if (k < 0)
                continue;
            auto &runs = band.runs;
            // A pixel extends the last run only when it has the same category and directly follows
            // it. Any gap, even one white pixel, starts a new run, which keeps the colour of its
            // first pixel.
            if (!runs.empty() && runs.back().category == static_cast<std::size_t>(k) &&
                runs.back().x + runs.back().length == x)
                ++runs.back().length;
            else
                runs.push_back({static_cast<std::size_t>(k), x, 1, px});
        }
    }
    return bands;
}

void expect_chart(const picture &p, const std::vector<std::vector<std::uint32_t>> &rows,
                  std::size_t categories)
{
    // An empty picture, as load_png and render_svg give on failure, stops the check here.
    ASSERT_GT(p.width, 0) << "no picture";
    std::vector<std::size_t> drawn;  // rows with a bar
    // A row whose counts are all zero draws no bar, so it has no band.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (std::any_of(rows[i].begin(), rows[i].end(), [](std::uint32_t c) { return c > 0; }))
            drawn.push_back(i);
    const std::vector<colour_band> bands = colour_bands(p, categories);
    // The last drawn.size() bands are the bars, and whatever lies above them is legend. For
    // example, 5 bands and 3 bars mean 2 legend bands.
    ASSERT_GT(bands.size(), drawn.size()) << "no legend above the bars";
    const std::size_t legend_bands = bands.size() - drawn.size();

    // The legend: one square per category, in index order, all of one size.
    std::vector<colour_run> legend;
    // Runs of all legend bands are joined top to bottom, then left to right, so the k-th run must
    // be category k.
    for (std::size_t b = 0; b < legend_bands; ++b)
        legend.insert(legend.end(), bands[b].runs.begin(), bands[b].runs.end());
    ASSERT_EQ(legend.size(), categories) << "legend squares";
    for (std::size_t k = 0; k < categories; ++k) {
        EXPECT_EQ(legend[k].category, k) << "legend entry " << k;
        EXPECT_EQ(legend[k].length, legend[0].length) << "legend square " << k;
        EXPECT_GE(legend[k].length, 8) << "legend square " << k;
    }

    // One scale for all bars, from all of them.
    double pixels = 0, counts = 0;
    // The scale is the total bar length over the total count: 300 pixels for 150 samples gives 2
    // pixels per sample.
    for (std::size_t b = 0; b < drawn.size(); ++b) {
        for (const auto &run : bands[legend_bands + b].runs)
            pixels += run.length;
        for (std::uint32_t c : rows[drawn[b]])
            counts += c;
    }
    // This also fails when no row has a bar. Once it passes, counts is non-zero, because every
    // drawn row has a non-zero count.
    ASSERT_GT(pixels, 0);
    const double scale = pixels / counts;
    // The first bar's left end is the x every other bar must start at.
    const int bar_x = bands[legend_bands].runs.front().x;

    for (std::size_t b = 0; b < drawn.size(); ++b) {
        SCOPED_TRACE("row " + std::to_string(drawn[b]));
        const auto &runs = bands[legend_bands + b].runs;
        const auto &counts_of_row = rows[drawn[b]];
        EXPECT_EQ(runs.front().x, bar_x) << "bars start at one x";
        std::vector<int> lengths(categories, 0);
        for (std::size_t j = 0; j < runs.size(); ++j) {
            if (j > 0) {
                // Touching runs in strictly rising category order mean no gaps and at most one
                // segment per category.
                EXPECT_EQ(runs[j].x, runs[j - 1].x + runs[j - 1].length) << "segments touch";
                EXPECT_GT(runs[j].category, runs[j - 1].category) << "segments in category order";
            }
            lengths[runs[j].category] += runs[j].length;
            // The colour is compared exactly with the legend pixel as found, which is stricter
            // than the ±3 used to classify it.
            EXPECT_EQ(runs[j].colour, legend[runs[j].category].colour)
                << "segment " << runs[j].category << " in its legend colour";
        }
        for (std::size_t k = 0; k < categories; ++k)
            EXPECT_NEAR(lengths[k], counts_of_row[k] * scale, 2.0) << "category " << k;
    }
}

}  // namespace tqtest::chart
