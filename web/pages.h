// The texts tqweb sends: HTML pages in one frame, and a report as an HTML
// page, CSV, SVG or JSON. Every text from the database, the configuration
// or the request is escaped here for where it goes.
#pragma once

#include "tqraport.h"
#include "tqweb.h"

#include <memory>
#include <string>
#include <string_view>

namespace tq {

// The signed-in account, as the pages need it.
struct web_session {
    std::string account;
    std::string role;     // "viewer" or "planner"
    std::string csrf;     // the token every form of the session carries
    std::string version;  // the data version read with the session
    bool planner() const { return role == "planner"; }
};

// A whole page: title (text), body (HTML already escaped), the navigation
// for session (none when session is null).
std::string page(std::string_view title, std::string_view body, const web_session *session);

// A hidden csrf field for a form.
std::string csrf_field(const web_session &session);

// A page with a heading and a message, for the error outcomes.
void message_page(web_reply &reply, web_outcome outcome, std::string_view title,
                  std::string_view message, const web_session *session);

enum report_kind {
    report_html,
    report_csv,
    report_svg,
    report_json
};

// A report as the pages show it: its table and its chart (an SVG document,
// empty when the chart library cannot draw the table). Made once, read by
// any number of requests.
struct report_view {
    raport_table table;
    std::string svg;                          // the document, for .svg
    std::shared_ptr<const std::string> html;  // the page's main part: table and chart
};

// The view of a table: its chart drawn by the chart library of tqwykres,
// and its page's main part with links to base's other kinds.
report_view make_report_view(raport_table table, const std::string &base);

// The report in the kind asked for.
void report_reply(const report_view &view, report_kind kind, const web_session &session,
                  web_reply &reply);

// The style sheet of every page.
extern const char *const style_css;

}  // namespace tq
