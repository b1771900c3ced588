/*
 * Builds tqraport's report text in plain text or HTML from fixed phrases and the caller's title,
 * date, category names and rows, and reads plain-text reports back into cells. The pieces come out
 * in the order header, heading, rows and ending, and report_text joins them in that order.
 * read_report_text undoes only the plain-text form. It relies on the header's trailing tab and the
 * heading's leading tab, which together give the empty corner cell.
 */
#include "reports.h"

#include "files.h"
#include "report_text.h"

namespace tqtest {

namespace {

// Turns the string_view constants into strings so that + can join them with the other pieces.
std::string text_of(std::string_view s)
{
    return std::string(s);
}

// Keeps empty fields: "a\t\tb" gives "a", "", "b", and an empty string gives one empty field.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        std::size_t e = s.find(sep, at);
        // When no separator is left, e is npos, so substr takes the rest of the string.
        out.push_back(s.substr(at, e - at));
        if (e == std::string::npos)
            return out;
        at = e + 1;
    }
}

}  // namespace

std::string report_layout::header(const std::string &title, const std::string &date) const
{
    if (!html)
        return text_of(tq::report_title_prefix) + title + "\n" + text_of(tq::report_date_prefix) +
               date + "\n\t";
    return text_of(tq::report_html_opening) + "<h4>" + text_of(tq::report_title_prefix) + title +
           ".</h4><h4>" + text_of(tq::report_date_prefix) + date + "</h4>\n" +
           text_of(tq::report_html_table);
}

std::string report_layout::heading(const std::vector<std::string> &names) const
{
    std::string s;
    // Each name is an HTML cell or a tab-led plain cell, so the plain heading starts with a tab.
    for (const auto &n : names)
        s += html ? "<td  width=\"60\">" + n + "</td>" : "\t" + n;
    return s + (html ? "\n</tr>\n" : "\n");
}

std::string report_layout::label(const std::string &text) const
{
    // In HTML the label also opens the row, so a report that stops after it leaves an unclosed
    // row.
    return html ? "<tr>\n<td>" + text + "</td>" : text;
}

std::string report_layout::row(const std::string &text, std::span<const std::uint32_t> counts) const
{
    std::string s = label(text);
    for (auto v : counts)
        s += html ? "<td>" + std::to_string(v) + "</td>" : "\t" + std::to_string(v);
    return s + (html ? "\n\t\t</tr>\n" : "\n");
}

std::string report_layout::ending() const
{
    return html ? text_of(tq::report_html_closing) : text_of(tq::report_closing_line) + "\n";
}

std::string report_layout::format() const
{
    return html ? "html" : "txt";
}

std::string report_text(const report_layout &layout, const std::string &title,
                        const std::string &date, const std::vector<std::string> &names,
                        const std::vector<report_row> &rows)
{
    std::string s = layout.header(title, date) + layout.heading(names);
    for (const auto &r : rows)
        s += layout.row(r.label, r.counts);
    return s + layout.ending();
}

read_report read_report_text(const std::string &text)
{
    read_report r;
    auto lines = lines_of(text);
    // Fewer than four lines cannot hold a title, date, heading and closing line, so an empty
    // result with complete false comes back.
    if (lines.size() < 4)
        return r;
    const bool titled = lines[0].starts_with(tq::report_title_prefix);
    const bool dated = lines[1].starts_with(tq::report_date_prefix);
    if (titled)
        r.title = lines[0].substr(tq::report_title_prefix.size());
    if (dated)
        r.date = lines[1].substr(tq::report_date_prefix.size());
    // The heading begins with two tabs: an empty corner cell before them.
    auto heading = split(lines[2], '\t');
    const bool headed = heading.size() >= 2 && heading[0].empty() && heading[1].empty();
    if (headed)
        r.categories.assign(heading.begin() + 2, heading.end());
    for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
        auto cells = split(lines[i], '\t');
        r.rows.push_back({cells[0], {cells.begin() + 1, cells.end()}});
    }
    r.complete = titled && dated && headed && lines.back() == tq::report_closing_line;
    return r;
}

}  // namespace tqtest
