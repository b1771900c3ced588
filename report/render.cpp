// The five report writers, plain text and HTML, on standard output.
#include "tqraport.h"

#include "report_text.h"
#include "shown.h"

#include <cstdio>
#include <cstring>

namespace tq {

namespace {

// Writes the bytes of text to standard output (a failed write shows in the
// stream's error indicator, which the program checks at its end).
void put(std::string_view text)
{
    // fwrite writes the bytes unformatted, so a '%' in the text is printed as is.
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

// Only the exact, case-sensitive words "txt" and "html" are accepted; "TXT" gets the message and
// raport_refused.
int rap_select_format(const char *text, rap_format *out)
{
    if (std::strcmp(text, "txt") == 0) {
        *out = RAP_TXT;
        return raport_done;
    }
    if (std::strcmp(text, "html") == 0) {
        *out = RAP_HTML;
        return raport_done;
    }
    std::fputs("Nieznany format\n", stderr);
    return raport_refused;
}

// In text mode the trailing tab leaves the first-column cell of the heading row empty before the
// category names.
void rap_print_header(rap_format format, const char *title, const char *date)
{
    if (format == RAP_TXT) {
        put(report_title_prefix);
        std::printf("%s\n", title);
        put(report_date_prefix);
        std::printf("%s\n\t", date);
        return;
    }
    put(report_html_opening);
    put("<h4>");
    put(report_title_prefix);
    std::printf("%s.</h4><h4>", title);
    put(report_date_prefix);
    std::printf("%s</h4>\n", date);
    put(report_html_table);
}

// Writes one cell per entry of cfg.values, the same count that rap_print_score_col writes per row.
void rap_print_first_row(rap_format format)
{
    for (const char *name : cfg.values) {
        if (format == RAP_TXT)
            std::printf("\t%s", name);
        else
            std::printf("<td  width=\"60\">%s</td>", name);
    }
    std::fputs(format == RAP_TXT ? "\n" : "\n</tr>\n", stdout);
}

// In HTML this opens the row and its first cell, which rap_print_score_col's "</tr>" closes; the
// two names are separated by a space.
void rap_print_first_col(rap_format format, const char *left, const char *right)
{
    if (format != RAP_TXT)
        std::fputs("<tr>\n<td>", stdout);
    print_shown(left);
    std::putchar(' ');
    print_shown(right);
    if (format != RAP_TXT)
        std::fputs("</td>", stdout);
}

// score must hold at least cfg.values.size() counters.
void rap_print_score_col(rap_format format, const std::uint32_t *score)
{
    for (std::size_t i = 0; i < cfg.values.size(); ++i) {
        if (format == RAP_TXT)
            std::printf("\t%u", static_cast<unsigned>(score[i]));
        else
            std::printf("<td>%u</td>", static_cast<unsigned>(score[i]));
    }
    std::fputs(format == RAP_TXT ? "\n" : "\n\t\t</tr>\n", stdout);
}

// In text mode the closing line gets its own newline.
void rap_print_ending(rap_format format)
{
    if (format == RAP_TXT) {
        put(report_closing_line);
        std::putchar('\n');
    } else {
        put(report_html_closing);
    }
}

}  // namespace tq
