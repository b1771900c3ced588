// The report as tqraport writes it; tqwykres reads the plain text back.
//
// Plain text (LF ends every line, TAB separates the cells):
//
//   Typ raportu: TITLE
//   Data: DATE
//   TAB, then TAB NAME for each category
//   for each row: LABEL, then TAB COUNT for each category (decimal)
//   Plik wygenerowany przez TQmanager
//
// A report that failed halfway stops after a row's label, without its LF,
// and has no closing line.
//
// HTML: report_html_opening, "<h4>" report_title_prefix TITLE ".</h4>",
// "<h4>" report_date_prefix DATE "</h4>" LF, report_html_table, then the
// heading and the rows as table rows, then report_html_closing; the
// whitespace inside the fixed parts is the format's own, byte for byte.
#pragma once

#include <string_view>

namespace tq {

inline constexpr std::string_view report_title_prefix = "Typ raportu: ";
inline constexpr std::string_view report_date_prefix = "Data: ";
inline constexpr std::string_view report_closing_line = "Plik wygenerowany przez TQmanager";

inline constexpr std::string_view report_html_opening =
    "<html>\n<head>\n<title>TQmanager raport\t\t\t\t</title>\n"
    "<meta HTTP-EQUIV=\"Content-type\" \t\t\t\tCONTENT=\"text/html; "
    "charset=utf8\">\n</head>\t\t\t\t\n<body>\n";
inline constexpr std::string_view report_html_table =
    "<table border=\"1\" cellspacing=\"0\" \t\t\t\tcellpadding=\"3\">\n<tr>\n<td  "
    "width=\"200\">\t\t\t\t</td>\n";
inline constexpr std::string_view report_html_closing =
    "</table><br>\n<small>Plik wygenerowany \t\t\tprzez TQmanager</small>\n</body>\n</html>\n";

}  // namespace tq
