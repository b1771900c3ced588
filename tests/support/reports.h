// tqraport's report text as the tests expect it: built from the fixed parts
// of interfaces/report_text.h and the layout its comment describes, never by
// the writer's code, so that a change to either shows as a difference. The
// tests of tqraport, tqwykres and tqweb build and read reports only here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tqtest {

// The titles of the four reports.
inline const std::string day_report_title = "Pracownicy - pojedynczy dzien";
inline const std::string month_report_title = "Pracownicy - pojedynczy miesiac";
inline const std::string short_report_title = "Stanowisko - krotki przedzial czasu";
inline const std::string range_report_title = "Pracownicy - zakres dat";

// The category names of the shipped tqraport.ini.
inline const std::vector<std::string> default_categories = {"Praca", "Maszyna wyłączona", "Postój",
                                                            "Rozpoczęcie pracy"};

// A report's text piece by piece, in plain text or HTML.
struct report_layout {
    bool html;

    // The title and date lines, up to the heading's first cell.
    std::string header(const std::string &title, const std::string &date) const;
    // The heading: one cell per category name, then the line's end.
    std::string heading(const std::vector<std::string> &names) const;
    // A row's label: where a report that failed inside a row stops.
    std::string label(const std::string &text) const;
    std::string row(const std::string &text, std::span<const std::uint32_t> counts) const;
    std::string ending() const;
    // The format word of tqraport's command line: "txt" or "html".
    std::string format() const;
};

struct report_row {
    std::string label;
    std::vector<std::uint32_t> counts;
};

// A whole report.
std::string report_text(const report_layout &layout, const std::string &title,
                        const std::string &date, const std::vector<std::string> &names,
                        const std::vector<report_row> &rows);

// A plain-text report read back cell by cell, the counts as written.
struct read_report {
    std::string title, date;
    std::vector<std::string> categories;
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    // Title, date, heading and closing line were all there.
    bool complete = false;
};

read_report read_report_text(const std::string &text);

}  // namespace tqtest
