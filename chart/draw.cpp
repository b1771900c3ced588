// The bar chart of a report: one drawing code on cairo's PNG (image) and SVG
// surfaces, texts through pango. Units are pixels; the SVG document is in
// pixels too, so both formats have the same geometry.
#include "output.h"
#include "tqwykres.h"

#include <cairo-svg.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

namespace tq {

// The first four in the order of the shipped tqraport.ini: work, machine
// off, idle, start of work.
const rgb category_colours[report_categories_max] = {
    {0x00, 0x9E, 0x73},  // bluish green
    {0xD5, 0x5E, 0x00},  // vermillion
    {0xE6, 0x9F, 0x00},  // orange
    {0x56, 0xB4, 0xE9},  // sky blue
    {0x00, 0x72, 0xB2},  // blue
    {0xCC, 0x79, 0xA7},  // reddish purple
    {0xF0, 0xE4, 0x42},  // yellow
    {0x00, 0x00, 0x00},  // black
};

namespace {

// Holds one overload per cairo object kind, so each unique_ptr alias below picks the matching
// destroy call from its pointer type.
struct cairo_release {
    void operator()(cairo_t *cr) const { cairo_destroy(cr); }
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
    void operator()(cairo_font_options_t *o) const { cairo_font_options_destroy(o); }
};
using cairo_ptr = std::unique_ptr<cairo_t, cairo_release>;
using surface_ptr = std::unique_ptr<cairo_surface_t, cairo_release>;
using font_options_ptr = std::unique_ptr<cairo_font_options_t, cairo_release>;

// Takes void* so this one deleter serves any GObject type; each pointer gives up one reference
// when it goes out of scope.
struct gobject_release {
    void operator()(void *object) const { g_object_unref(object); }
};
template <class T>
using gobject_ptr = std::unique_ptr<T, gobject_release>;

struct font_release {
    void operator()(PangoFontDescription *f) const { pango_font_description_free(f); }
};
using font_ptr = std::unique_ptr<PangoFontDescription, font_release>;

// ---- geometry (pixels) ----

constexpr int margin = 24;
// Distance between the tops of two chart rows; the bar is centred inside it, (28 - 18) / 2 = 5
// pixels above and below.
constexpr int row_pitch = 28;
constexpr int bar_height = 18;
constexpr int swatch = 14;      // legend square
constexpr int swatch_gap = 6;   // between a square and its name
constexpr int legend_gap = 22;  // between two legend entries
constexpr int label_gap = 12;   // between the label column and the bars
constexpr int total_gap = 6;    // between a bar's end and its total
constexpr int tick_length = 4;
// With width 960 the content width is 912, so labels get at most 912 * 35 / 100 = 319 pixels;
// longer ones are ellipsized.
constexpr int label_share = 35;  // the label column's most, in % of the content width

constexpr rgb white{0xFF, 0xFF, 0xFF};
constexpr rgb ink{0x22, 0x22, 0x22};
constexpr rgb muted{0x66, 0x66, 0x66};
constexpr rgb rule{0x99, 0x99, 0x99};
// The grid is drawn at every tick behind the bars, and the stripe shades every second row.
constexpr rgb grid{0xDD, 0xDD, 0xDD};
constexpr rgb stripe{0xF4, 0xF4, 0xF4};

// px is an absolute pixel size, turned into pango units in typesetter::layout, so a style measures
// the same on either surface.
struct text_style {
    int px;
    PangoWeight weight;
    PangoStyle slant;
    rgb colour;
};

constexpr text_style title_style{20, PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL, ink};
constexpr text_style date_style{14, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL, muted};
constexpr text_style legend_style{13, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL, ink};
constexpr text_style label_style{13, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL, ink};
constexpr text_style total_style{12, PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL, ink};
constexpr text_style tick_style{11, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL, muted};
constexpr text_style note_style{14, PANGO_WEIGHT_NORMAL, PANGO_STYLE_ITALIC, muted};

constexpr const char *empty_note = "Raport nie zawiera wierszy danych";
constexpr const char *axis_caption = "liczba próbek";

// Report texts are bytes; pango takes UTF-8 only, so anything else is drawn
// with replacement characters.
std::string utf8(const std::string &bytes)
{
    // Valid text is returned as it is; only invalid input pays for the copy below.
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
        return bytes;
    // g_utf8_make_valid returns a newly allocated string, which is copied into out and then freed
    // with g_free.
    gchar *valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

// Thousands grouped by no-break spaces, as Polish writes numbers from 10 000.
std::string grouped(std::uint64_t v)
{
    // For 1234567 a space goes before the digits at i = 1 and i = 4, giving "1 234 567"; 9999 has
    // four digits and stays as it is, while 10000 becomes "10 000".
    std::string digits = std::to_string(v);
    if (digits.size() < 5)
        return digits;
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += "\u00A0";
        out += digits[i];
    }
    return out;
}

void set_colour(cairo_t *cr, rgb c)
{
    // Scales the 0..255 bytes to cairo's 0.0..1.0 range.
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

void fill_rect(cairo_t *cr, int x, int y, int w, int h, rgb c)
{
    set_colour(cr, c);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// One font map and context for measuring and drawing alike. Metrics are not
// hinted, so a text measures the same on the image and the SVG surface.
class typesetter {
public:
    // Members are initialised in declaration order, map_ before context_, which the context needs
    // because it is made from the map.
    typesetter()
        : map_(pango_cairo_font_map_new()),
          context_(pango_font_map_create_context(map_.get())),
          options_(cairo_font_options_create())
    {
        // With metrics unhinted, glyph advances are not rounded per glyph, so widths measured here
        // match the drawn text on both surfaces.
        cairo_font_options_set_hint_metrics(options_.get(), CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options_.get(), CAIRO_HINT_STYLE_SLIGHT);
        cairo_font_options_set_antialias(options_.get(), CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(context_.get(), options_.get());
    }

    // Only the options object's status is checked; a failed cairo_font_options_create leaves it in
    // an error state that write_chart and chart_svg turn into a drawing failure.
    bool ok() const { return cairo_font_options_status(options_.get()) == CAIRO_STATUS_SUCCESS; }

    // Must run once for each new cairo context before anything is shown on it; draw_chart calls it
    // first.
    void bind(cairo_t *cr) { pango_cairo_update_context(cr, context_.get()); }

    // A one-line layout of text; max_width > 0 ellipsizes it at that width.
    gobject_ptr<PangoLayout> layout(const std::string &text, const text_style &style,
                                    int max_width = 0)
    {
        // Each call makes a fresh layout; the font description is freed at the end of the call,
        // after the layout has taken it over.
        gobject_ptr<PangoLayout> l(pango_layout_new(context_.get()));
        font_ptr font(pango_font_description_new());
        pango_font_description_set_family(font.get(), chart_font_family);
        pango_font_description_set_absolute_size(font.get(), style.px * PANGO_SCALE);
        pango_font_description_set_weight(font.get(), style.weight);
        pango_font_description_set_style(font.get(), style.slant);
        pango_layout_set_font_description(l.get(), font.get());
        // Newlines in report texts then do not break the layout, so every text stays on one line.
        pango_layout_set_single_paragraph_mode(l.get(), TRUE);
        // max_width is in pixels and pango works in PANGO_SCALE units; with ellipsizing, a wider
        // text is cut and ends in an ellipsis.
        if (max_width > 0) {
            pango_layout_set_width(l.get(), max_width * PANGO_SCALE);
            pango_layout_set_ellipsize(l.get(), PANGO_ELLIPSIZE_END);
        }
        std::string valid = utf8(text);
        pango_layout_set_text(l.get(), valid.data(), static_cast<int>(valid.size()));
        return l;
    }

    int width(const std::string &text, const text_style &style)
    {
        int w = 0;
        // No max_width is passed, so this is the full width before any ellipsizing.
        pango_layout_get_pixel_size(layout(text, style).get(), &w, nullptr);
        return w;
    }

    // The height of a line in style: accents above capitals, a descender.
    int height(const text_style &style)
    {
        int h = 0;
        // The height of this fixed sample, with a tall accented capital and a descender, stands
        // for any text in the style, so rows and lines get a height that does not depend on their
        // contents.
        pango_layout_get_pixel_size(layout("ĄŻg", style).get(), nullptr, &h);
        return h;
    }

private:
    gobject_ptr<PangoFontMap> map_;
    gobject_ptr<PangoContext> context_;
    font_options_ptr options_;
};

struct legend_entry {
    int x, y;  // top left of the entry's line
};

// Filled by plan_chart before any surface exists and only read while drawing; width and height set
// the surface size.
struct chart_plan {
    int width = 0, height = 0;
    int content_width = 0;
    int title_y = 0, date_y = 0;
    std::vector<legend_entry> legend;
    int legend_line = 0;      // height of a legend line
    int legend_name_max = 0;  // a longer name is ellipsized
    int rows_top = 0;
    int label_width = 0;
    int bar_x = 0;    // where every bar starts
    int bar_max = 0;  // pixels of the largest total
    std::uint64_t total_max = 0;
    std::uint64_t tick_step = 0;  // 0: the axis shows 0 only
    int axis_y = 0;               // the axis line, below the last row
    int caption_y = 0;
};

std::uint64_t row_total(const report_row &row)
{
    // Summed in 64 bits so that a row of many 32-bit counts cannot wrap.
    std::uint64_t sum = 0;
    for (std::uint32_t c : row.counts)
        sum += c;
    return sum;
}

// Pixels from the bar start for a count on the shared scale, rounded; every
// segment boundary is placed by its cumulative count, so each segment is
// within a pixel of its exact length.
int bar_px(const chart_plan &p, std::uint64_t count)
{
    // An all-zero report has nothing to scale, and returning early keeps the division below from
    // dividing by zero.
    if (p.total_max == 0)
        return 0;
    // Rounded to nearest: with bar_max 600 and total_max 1000, a count of 333 gives (199800 + 500)
    // / 1000 = 200 pixels, and total_max itself gives exactly bar_max.
    return static_cast<int>((count * static_cast<std::uint64_t>(p.bar_max) + p.total_max / 2) /
                            p.total_max);
}

// 1, 2 or 5 times a power of ten, so that no two tick labels of tick_width
// pixels come closer than a gap.
std::uint64_t tick_step(std::uint64_t total_max, int bar_max, int tick_width)
{
    if (total_max == 0)
        return 0;
    // Each label needs its width plus 24 pixels; max keeps at least one slot on a narrow chart.
    // Example: bar_max 600 and tick_width 40 give 600 / 64 = 9 slots.
    std::uint64_t slots = std::max(1, bar_max / (tick_width + 24));
    // Ceiling division; with total_max 1000 and 9 slots the step must be at least 112, so the loop
    // passes 1, 2, 5, 10, 20, 50 and 100 and returns 200.
    std::uint64_t least = (total_max + slots - 1) / slots;
    for (std::uint64_t power = 1;; power *= 10)
        for (std::uint64_t m : {1, 2, 5})
            if (m * power >= least)
                return m * power;
}

chart_plan plan_chart(const chart_report &report, int width, typesetter &ts)
{
    chart_plan p;
    p.width = width;
    p.content_width = width - 2 * margin;

    // The plan walks y down from the top margin, reserving in turn the title, the date line, the
    // legend, the rows and the axis with its caption.
    int y = margin;
    p.title_y = y;
    y += ts.height(title_style) + 4;
    p.date_y = y;
    y += ts.height(date_style) + 16;

    // Legend entries left to right, a new line when the next one would not fit.
    p.legend_line = std::max(swatch, ts.height(legend_style));
    // The widest name an entry may show, so that one entry always fits a line on its own.
    p.legend_name_max = p.content_width - swatch - swatch_gap;
    int x = margin;
    for (const std::string &name : report.categories) {
        int w = swatch + swatch_gap + std::min(ts.width(name, legend_style), p.legend_name_max);
        // Only an entry that is not first on its line wraps, so an entry as wide as the content
        // still gets placed.
        if (x > margin && x + w > width - margin) {
            x = margin;
            y += p.legend_line + 6;
        }
        p.legend.push_back({x, y});
        x += w + legend_gap;
    }
    y += p.legend_line + 18;
    p.rows_top = y;

    // Without rows only the note's line is reserved; the bar geometry stays zero and draw_chart
    // returns before it would use it.
    if (report.rows.empty()) {
        y += ts.height(note_style);
        p.height = y + margin;
        return p;
    }

    int total_width = 0;
    for (const report_row &row : report.rows) {
        p.label_width = std::max(p.label_width, ts.width(row.label, label_style));
        p.total_max = std::max(p.total_max, row_total(row));
        // The widest total is reserved right of the bars, so the longest bar's total still fits
        // inside the margin.
        total_width = std::max(total_width, ts.width(grouped(row_total(row)), total_style));
    }
    p.label_width = std::min(p.label_width, p.content_width * label_share / 100);
    p.bar_x = margin + p.label_width + label_gap;
    // Example: width 960, label column 319 and totals 50 wide give bar_x = 24 + 319 + 12 = 355 and
    // bar_max = 960 - 24 - 6 - 50 - 355 = 525.
    p.bar_max = width - margin - total_gap - total_width - p.bar_x;
    // Ticks never exceed total_max, so its label has the most digits of any tick label and sets
    // the spacing.
    p.tick_step = tick_step(p.total_max, p.bar_max, ts.width(grouped(p.total_max), tick_style));

    y += static_cast<int>(report.rows.size()) * row_pitch;
    p.axis_y = y;
    // Below the axis line come the tick marks, a 2-pixel gap, the tick labels and another 2-pixel
    // gap before the caption.
    y += tick_length + 2 + ts.height(tick_style) + 2;
    p.caption_y = y;
    y += ts.height(tick_style);
    p.height = y + margin;
    return p;
}

void show(cairo_t *cr, typesetter &ts, const std::string &text, const text_style &style, int x,
          int y, int max_width = 0)
{
    // The layout is drawn with its top left corner at the current point set below.
    auto layout = ts.layout(text, style, max_width);
    set_colour(cr, style.colour);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.get());
}

// A text centred on x, or ending at x.
void show_at(cairo_t *cr, typesetter &ts, const std::string &text, const text_style &style, int x,
             int y, bool centred)
{
    int w = ts.width(text, style);
    // Halving uses integer division, so an odd width leans one pixel to the left.
    show(cr, ts, text, style, centred ? x - w / 2 : x - w, y);
}

void draw_axis(cairo_t *cr, typesetter &ts, const chart_plan &p)
{
    // Starts a pixel left of bar_x to meet the vertical rule that draw_rows puts there.
    fill_rect(cr, p.bar_x - 1, p.axis_y, p.bar_max + 2, 1, rule);
    // The zero tick is always drawn, on the rule at bar_x - 1; a step of 0 stops after it.
    // Otherwise, with step 200 and total_max 1000, ticks fall at 0, 200, ... 1000.
    for (std::uint64_t t = 0;; t += p.tick_step) {
        int x = t == 0 ? p.bar_x - 1 : p.bar_x + bar_px(p, t);
        fill_rect(cr, x, p.axis_y, 1, tick_length, rule);
        show_at(cr, ts, grouped(t), tick_style, x, p.axis_y + tick_length + 2, true);
        if (p.tick_step == 0 || t + p.tick_step > p.total_max)
            break;
    }
    // The caption ends where the scale ends, right-aligned under the last tick area.
    show_at(cr, ts, axis_caption, tick_style, p.bar_x + p.bar_max, p.caption_y, false);
}

void draw_rows(cairo_t *cr, typesetter &ts, const chart_report &report, const chart_plan &p)
{
    const int rows = static_cast<int>(report.rows.size());
    const int rows_height = rows * row_pitch;
    // Stripes go first so that grid lines, the rule and the bars paint over them.
    for (int r = 1; r < rows; r += 2)
        fill_rect(cr, margin, p.rows_top + r * row_pitch, p.content_width, row_pitch, stripe);
    // Gridlines use the same bar_px positions as the ticks in draw_axis, so the two line up.
    for (std::uint64_t t = p.tick_step; p.tick_step != 0 && t <= p.total_max; t += p.tick_step)
        fill_rect(cr, p.bar_x + bar_px(p, t), p.rows_top, 1, rows_height, grid);
    fill_rect(cr, p.bar_x - 1, p.rows_top, 1, rows_height, rule);

    const int label_height = ts.height(label_style);
    const int total_height = ts.height(total_style);
    for (int r = 0; r < rows; ++r) {
        const report_row &row = report.rows[static_cast<std::size_t>(r)];
        const int top = p.rows_top + r * row_pitch;
        // Segment ends come from the running sum; a zero count or one shorter than half a pixel
        // gives to == from and draws nothing.
        std::uint64_t cumulative = 0;
        for (std::size_t k = 0; k < row.counts.size(); ++k) {
            int from = bar_px(p, cumulative);
            cumulative += row.counts[k];
            int to = bar_px(p, cumulative);
            if (to > from)
                fill_rect(cr, p.bar_x + from, top + (row_pitch - bar_height) / 2, to - from,
                          bar_height, category_colours[k]);
        }
        // After the loop, cumulative is the row's total, so the number sits total_gap pixels past
        // the bar's end.
        show(cr, ts, grouped(cumulative), total_style, p.bar_x + bar_px(p, cumulative) + total_gap,
             top + (row_pitch - total_height) / 2);
        show(cr, ts, row.label, label_style, margin, top + (row_pitch - label_height) / 2,
             p.label_width);
    }
}

void draw_chart(cairo_t *cr, typesetter &ts, const chart_report &report, const chart_plan &p)
{
    // Binds the shared pango context to this surface, then paints the background white before any
    // text or bars.
    ts.bind(cr);
    set_colour(cr, white);
    cairo_paint(cr);

    show(cr, ts, report.title, title_style, margin, p.title_y, p.content_width);
    show(cr, ts, "Data: " + report.date, date_style, margin, p.date_y, p.content_width);

    // Centres the name vertically when the square is taller than the text.
    const int name_offset = (p.legend_line - ts.height(legend_style)) / 2;
    for (std::size_t k = 0; k < report.categories.size(); ++k) {
        // plan_chart pushed one entry per category in the same order, so the plan must come from
        // this same report.
        const legend_entry &e = p.legend[k];
        fill_rect(cr, e.x, e.y + (p.legend_line - swatch) / 2, swatch, swatch, category_colours[k]);
        show(cr, ts, report.categories[k], legend_style, e.x + swatch + swatch_gap,
             e.y + name_offset, p.legend_name_max);
    }

    if (report.rows.empty()) {
        show(cr, ts, empty_note, note_style, margin, p.rows_top);
        return;
    }
    draw_rows(cr, ts, report, p);
    draw_axis(cr, ts, p);
}

int draw_failed(cairo_status_t status)
{
    std::fprintf(stderr, "Błąd rysowania wykresu: %s\n", cairo_status_to_string(status));
    return wykres_draw_failed;
}

int write_png(const chart_report &report, const chart_plan &p, typesetter &ts, output_file &out)
{
    // RGB24 has no alpha; the white paint in draw_chart covers every pixel.
    surface_ptr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.width, p.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return draw_failed(cairo_surface_status(surface.get()));
    {
        // The context is destroyed at the end of this block, before the surface is encoded.
        cairo_ptr cr(cairo_create(surface.get()));
        draw_chart(cr.get(), ts, report, p);
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            return draw_failed(cairo_status(cr.get()));
    }
    cairo_status_t status =
        cairo_surface_write_to_png_stream(surface.get(), output_file::write, &out);
    // A failed write is left to output_file to report as an output failure; any other status is a
    // drawing failure.
    if (status == CAIRO_STATUS_WRITE_ERROR)
        return out.report_write_error();
    if (status != CAIRO_STATUS_SUCCESS)
        return draw_failed(status);
    return wykres_done;
}

// Draws the SVG document and hands its bytes to write(closure, ...); the
// status of the drawing or of the first failed write.
cairo_status_t draw_svg(const chart_report &report, const chart_plan &p, typesetter &ts,
                        cairo_write_func_t write, void *closure)
{
    // The document's bytes go to write(closure, ...) as cairo emits them, at the latest when the
    // surface is finished below.
    surface_ptr surface(cairo_svg_surface_create_for_stream(write, closure, p.width, p.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return cairo_surface_status(surface.get());
    cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PX);
    {
        cairo_ptr cr(cairo_create(surface.get()));
        draw_chart(cr.get(), ts, report, p);
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            return cairo_status(cr.get());
    }
    // The document is written out here.
    cairo_surface_finish(surface.get());
    // Finishing is where the stream is flushed, so a failed write first shows up in this status.
    return cairo_surface_status(surface.get());
}

int write_svg(const chart_report &report, const chart_plan &p, typesetter &ts, output_file &out)
{
    cairo_status_t status = draw_svg(report, p, ts, output_file::write, &out);
    if (status == CAIRO_STATUS_WRITE_ERROR)
        return out.report_write_error();
    if (status != CAIRO_STATUS_SUCCESS)
        return draw_failed(status);
    return wykres_done;
}

cairo_status_t append_to_string(void *closure, const unsigned char *data, unsigned int length)
{
    // An exception must not pass back through cairo's C code, so running out of memory becomes
    // cairo's NO_MEMORY status.
    try {
        static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    } catch (const std::bad_alloc &) {
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool chart_format_of(std::string_view path, chart_format &out)
{
    auto ends_with = [&](std::string_view ext) {
        if (path.size() < ext.size())
            return false;
        std::string_view tail = path.substr(path.size() - ext.size());
        // Only the path's letters are lowered and the extensions are lowercase, so "CHART.PNG" and
        // "chart.Svg" are both accepted.
        return std::equal(tail.begin(), tail.end(), ext.begin(),
                          [](char a, char b) { return g_ascii_tolower(a) == b; });
    };
    if (ends_with(".png")) {
        out = CHART_PNG;
        return true;
    }
    if (ends_with(".svg")) {
        out = CHART_SVG;
        return true;
    }
    return false;
}

int write_chart(const chart_report &report, chart_format format, int width, const std::string &path)
{
    typesetter ts;
    if (!ts.ok())
        return draw_failed(CAIRO_STATUS_NO_MEMORY);
    // The plan is made before the output is opened, and commit only runs after a write that
    // succeeded.
    chart_plan plan = plan_chart(report, width, ts);
    output_file out;
    if (int status = out.open_beside(path))
        return status;
    int status =
        format == CHART_PNG ? write_png(report, plan, ts, out) : write_svg(report, plan, ts, out);
    if (status != wykres_done)
        return status;
    return out.commit();
}

}  // namespace tq

namespace tq {

int chart_svg(const chart_report &report, int width, std::string &svg)
{
    // The string is empty on entry and again after any failure, so a caller never holds a partial
    // document.
    svg.clear();
    typesetter ts;
    if (!ts.ok())
        return draw_failed(CAIRO_STATUS_NO_MEMORY);
    chart_plan plan = plan_chart(report, width, ts);
    cairo_status_t status = draw_svg(report, plan, ts, append_to_string, &svg);
    if (status != CAIRO_STATUS_SUCCESS) {
        svg.clear();
        return draw_failed(status);
    }
    return wykres_done;
}

}  // namespace tq
