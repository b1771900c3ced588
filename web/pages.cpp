// HTML pages, and a report as HTML, CSV, SVG or JSON.
#include "pages.h"

#include "tqwykres.h"

#include <cstdio>

namespace tq {

// Escapes the five characters that matter in text and in quoted attributes: a<b & "c" becomes
// a&lt;b &amp; &quot;c&quot;. Other bytes, UTF-8 included, pass through unchanged.
std::string html_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // < and > too, so that the text is safe inside any HTML as well.
            if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

namespace {

// One CSV cell: quoted when it holds a separator, a quote or a line end; a
// text that a spreadsheet would take for a formula gets a leading '.
std::string csv_cell(std::string_view text)
{
    std::string cell(text);
    if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos)
        cell.insert(cell.begin(), '\'');
    if (cell.find_first_of(";\"\r\n") == std::string::npos)
        return cell;
    std::string out = "\"";
    for (char c : cell) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// cairo writes the drawing's colours as style attributes, which a
// Content-Security-Policy without 'unsafe-inline' refuses; the same
// properties as SVG presentation attributes draw the same. The XML
// declaration has no place inside an HTML page.
std::string svg_for_page(const std::string &svg)
{
    // Rewrites each style="fill:red; stroke-width:1" as fill="red" stroke-width="1". Items without
    // a colon, such as the empty one after a trailing ';', are dropped. Names are copied as they
    // are, and values are escaped for their quoted attribute. A style attribute without a closing
    // quote stops the rewriting, and the rest is copied unchanged.
    std::string out;
    out.reserve(svg.size());
    std::size_t at = 0;
    // Skips the declaration through its "?>" and the line ends that follow it, so the page begins
    // at the svg element.
    if (svg.compare(0, 5, "<?xml") == 0) {
        std::size_t end = svg.find("?>");
        at = end == std::string::npos ? svg.size() : end + 2;
        while (at < svg.size() && (svg[at] == '\n' || svg[at] == '\r'))
            ++at;
    }
    static const std::string open = "style=\"";
    for (;;) {
        std::size_t s = svg.find(open, at);
        if (s == std::string::npos) {
            out.append(svg, at, std::string::npos);
            return out;
        }
        std::size_t e = svg.find('"', s + open.size());
        if (e == std::string::npos) {
            out.append(svg, at, std::string::npos);
            return out;
        }
        out.append(svg, at, s - at);
        std::string_view decl(svg.data() + s + open.size(), e - s - open.size());
        bool first = true;
        while (!decl.empty()) {
            std::size_t semi = decl.find(';');
            std::string_view item = decl.substr(0, semi);
            decl = semi == std::string_view::npos ? std::string_view() : decl.substr(semi + 1);
            std::size_t colon = item.find(':');
            if (colon == std::string_view::npos)
                continue;
            auto trim = [](std::string_view v) {
                while (!v.empty() && v.front() == ' ')
                    v.remove_prefix(1);
                while (!v.empty() && v.back() == ' ')
                    v.remove_suffix(1);
                return v;
            };
            if (!first)
                out += ' ';
            first = false;
            out += trim(item.substr(0, colon));
            out += "=\"";
            out += html_escape(trim(item.substr(colon + 1)));
            out += '"';
        }
        at = e + 1;
    }
}

// Copies the report into the chart library's type: title, date, categories, and each row's label
// and counts in order.
chart_report chart_of(const raport_table &table)
{
    chart_report c;
    c.title = table.title;
    c.date = table.date;
    c.categories = table.categories;
    for (const raport_row &row : table.rows)
        c.rows.push_back({row.label, row.counts});
    return c;
}

}  // namespace

namespace {

// The chart library draws 1 to report_categories_max categories and at
// most report_rows_max rows; an empty SVG when the table has others.
std::string report_chart(const raport_table &table)
{
    if (table.categories.empty() || table.categories.size() > report_categories_max ||
        table.rows.size() > report_rows_max)
        return {};
    std::string svg;
    if (chart_svg(chart_of(table), chart_width_default, svg) != wykres_done)
        return {};
    return svg;
}

}  // namespace

// The main part carries no session data, so the same bytes serve every request and every account.
// page_head with the account and csrf token is added per reply in report_reply. The links append
// to base: "/r/7" gives "/r/7.csv", "/r/7.svg" and "/r/7.json".
report_view make_report_view(raport_table table, const std::string &base)
{
    report_view view;
    view.table = std::move(table);
    view.svg = report_chart(view.table);
    const raport_table &t = view.table;
    std::string body = "<p>Data: " + html_escape(t.date) + "</p>\n<p>Pobierz: <a href=\"" +
                       html_escape(base) + ".csv\">CSV</a> <a href=\"" + html_escape(base) +
                       ".svg\">SVG</a> <a href=\"" + html_escape(base) +
                       ".json\">JSON</a></p>\n<div class=\"scroll\"><table class=\"report\">\n"
                       "<thead><tr><th></th>";
    for (const std::string &c : t.categories)
        body += "<th>" + html_escape(c) + "</th>";
    body += "</tr></thead>\n<tbody>\n";
    for (const raport_row &row : t.rows) {
        body += "<tr><td>" + html_escape(row.label) + "</td>";
        for (std::uint32_t n : row.counts)
            body += "<td>" + std::to_string(n) + "</td>";
        body += "</tr>\n";
    }
    body += "</tbody></table></div>\n";
    if (!view.svg.empty())
        body += "<div class=\"chart\">" + svg_for_page(view.svg) + "</div>\n";
    // A shared pointer to const, so that every reply streaming this report can hold the same bytes
    // while respond sends them.
    view.html = std::make_shared<const std::string>(std::move(body));
    return view;
}

// The only style of the pages. The server's policy allows style-src 'self' and no inline style, so
// the pages link /style.css and carry no style attributes; the report's SVG is rewritten for the
// same reason.
const char *const style_css =
    R"(body{font-family:"DejaVu Sans",Arial,sans-serif;margin:0;color:#222;background:#fff}
header{background:#234;color:#fff;padding:.5em 1em;display:flex;flex-wrap:wrap;gap:.5em 1em;align-items:center}
header a{color:#fff}
header form{margin:0 0 0 auto}
main{padding:1em;max-width:70em}
table{border-collapse:collapse;margin:1em 0}
td,th{border:1px solid #999;padding:.3em .6em;text-align:left;vertical-align:top}
.report td+td,.report th+th{text-align:right}
.scroll{overflow-x:auto}
.chart svg{max-width:100%;height:auto}
.calendar td,.calendar th{text-align:center;min-width:2.5em}
.calendar td.empty{border:none}
form.stack label{display:block;margin:.5em 0}
input,textarea,button{font-size:1em}
textarea{display:block;width:100%;max-width:40em;margin-top:.3em}
.error{color:#a00}
.muted{color:#666}
)";

std::string csrf_field(const web_session &session)
{
    return "<input type=\"hidden\" name=\"csrf\" value=\"" + html_escape(session.csrf) + "\">";
}

// Everything of a page up to its body. The title is escaped for both the title element and the
// heading. The audit link appears for planners only, and logging out is a POST carrying the
// session's csrf field.
std::string page_head(std::string_view title, const web_session *session)
{
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"pl\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    out += html_escape(title);
    out +=
        " - TQ</title>\n<link rel=\"stylesheet\" href=\"/style.css\">\n</head>\n<body>\n<header>";
    if (session) {
        out += "<a href=\"/\">Kalendarz</a> <a href=\"/workers\">Pracownicy</a>";
        if (session->planner())
            out += " <a href=\"/audit\">Dziennik zmian</a>";
        out += "<form method=\"post\" action=\"/logout\">" + csrf_field(*session) + "<span>" +
               html_escape(session->account) +
               "</span> <button type=\"submit\">Wyloguj</button></form>";
    } else {
        out += "<span>TQ</span>";
    }
    out += "</header>\n<main>\n<h1>";
    out += html_escape(title);
    out += "</h1>\n";
    return out;
}

const char *const page_foot = "\n</main>\n</body>\n</html>\n";

// The body goes in as given, so it must already be escaped HTML.
std::string page(std::string_view title, std::string_view body, const web_session *session)
{
    std::string out = page_head(title, session);
    out += body;
    out += page_foot;
    return out;
}

// The message is plain text and is escaped here.
void message_page(web_reply &reply, web_outcome outcome, std::string_view title,
                  std::string_view message, const web_session *session)
{
    reply.outcome = outcome;
    reply.content_type = "text/html; charset=utf-8";
    reply.body = page(title, "<p class=\"error\">" + html_escape(message) + "</p>", session);
}

void report_reply(const report_view &view, report_kind kind, const web_session &session,
                  web_reply &reply)
{
    const raport_table &table = view.table;
    // Set up front for every kind; only the missing-chart case below replaces it with not_found.
    reply.outcome = shown;
    switch (kind) {
    case report_csv: {
        // UTF-8 with its byte order mark, ';' between cells, CRLF: as a
        // Polish spreadsheet opens it.
        std::string out = "\xEF\xBB\xBF";
        // The first header cell names the label column. Counts are written bare, since digits need
        // neither quoting nor the formula prefix.
        out += "Wiersz";
        for (const std::string &c : table.categories)
            out += ";" + csv_cell(c);
        out += "\r\n";
        for (const raport_row &row : table.rows) {
            out += csv_cell(row.label);
            for (std::uint32_t n : row.counts)
                out += ";" + std::to_string(n);
            out += "\r\n";
        }
        reply.content_type = "text/csv; charset=utf-8";
        reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"raport.csv\"");
        reply.body = std::move(out);
        return;
    }
    case report_json: {
        // Produces, for example,
        // {"title":"T","date":"D","categories":["a"],"rows":[{"label":"x","counts":[3]}]}. Each
        // text goes through json_string.
        std::string out = "{\"title\":" + json_string(table.title) +
                          ",\"date\":" + json_string(table.date) + ",\"categories\":[";
        for (std::size_t i = 0; i < table.categories.size(); ++i)
            out += (i ? "," : "") + json_string(table.categories[i]);
        out += "],\"rows\":[";
        for (std::size_t r = 0; r < table.rows.size(); ++r) {
            out += (r ? ",{\"label\":" : "{\"label\":") + json_string(table.rows[r].label) +
                   ",\"counts\":[";
            for (std::size_t i = 0; i < table.rows[r].counts.size(); ++i)
                out += (i ? "," : "") + std::to_string(table.rows[r].counts[i]);
            out += "]}";
        }
        out += "]}\n";
        reply.content_type = "application/json";
        reply.body = std::move(out);
        return;
    }
    case report_svg: {
        if (view.svg.empty()) {
            message_page(reply, not_found, "Brak wykresu", "Tego raportu nie da się narysować.",
                         &session);
            return;
        }
        reply.content_type = "image/svg+xml";
        // The chart document as the library drew it, with its XML declaration and style
        // attributes; only the copy embedded in the HTML page is rewritten.
        reply.body = view.svg;
        return;
    }
    case report_html: break;
    }
    // The main part is the view's own bytes, sent as they are.
    reply.content_type = "text/html; charset=utf-8";
    // Three parts: the per-session head in body, the shared main part, and the foot in after.
    // respond sends them in that order without joining them into one string.
    reply.body = page_head(table.title, &session);
    reply.shared = view.html;
    reply.after = page_foot;
}

}  // namespace tq
