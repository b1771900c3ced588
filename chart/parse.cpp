// Reading a plain-text report of tqraport and checking it line by line.
#include "tqwykres.h"

#include "handles.h"
#include "report_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tq {

namespace {

// One line of the text: its bytes without the LF, and whether the LF was there.
struct line_cursor {
    std::string_view text;
    std::size_t pos = 0;
    std::size_t number = 0;  // of the line last taken

    bool at_end() const { return pos >= text.size(); }

    // The next line; false at the end of the text.
    bool next(std::string_view &line, bool &terminated)
    {
        if (at_end())
            return false;
        ++number;
        // When the text ends with an LF, pos lands exactly on text.size(), so no empty last line
        // is produced. For "a\nb" this yields "a" terminated, then "b" unterminated.
        std::size_t lf = text.find('\n', pos);
        terminated = lf != std::string_view::npos;
        std::size_t end = terminated ? lf : text.size();
        line = text.substr(pos, end - pos);
        pos = terminated ? lf + 1 : end;
        return true;
    }
};

// Always returns wykres_bad_report, so callers can return its result directly; error keeps only
// the latest line and reason.
int refuse(report_error &error, std::size_t line, std::string reason)
{
    error.line = line;
    error.reason = std::move(reason);
    return wykres_bad_report;
}

constexpr const char *cut_off = "raport urwany, brak końca wiersza";

// Every line is checked for these before its meaning.
int check_line(std::string_view line, std::size_t number, report_error &error)
{
    if (line.size() > report_line_max)
        return refuse(error, number,
                      "za długi wiersz (najwyżej " + std::to_string(report_line_max) + " bajtów)");
    if (line.find('\0') != std::string_view::npos)
        return refuse(error, number, "bajt zerowy w wierszu");
    return wykres_done;
}

// One of the three lines that open a report, which begins with prefix; rest
// is what follows it. A missing prefix says "not a report" before a missing
// LF says "cut off".
int opening_line(line_cursor &in, std::string_view prefix, const std::string &missing,
                 std::string_view &rest, report_error &error)
{
    std::string_view line;
    bool terminated = false;
    // Taken before next() so that a text with no more lines is reported one past its last line, as
    // report_error documents.
    std::size_t number = in.number + 1;
    if (!in.next(line, terminated))
        return refuse(error, number, missing);
    if (int status = check_line(line, number, error))
        return status;
    // The prefix is checked before the LF, so an unterminated line that is not the expected one
    // says "missing" rather than "cut off".
    if (!line.starts_with(prefix))
        return refuse(error, number, missing);
    if (!terminated)
        return refuse(error, number, cut_off);
    rest = line.substr(prefix.size());
    return wykres_done;
}

// Always returns at least one part: "" gives one empty part and "a\t" gives "a" and "". Empty
// parts are kept, not merged.
std::vector<std::string_view> split_tabs(std::string_view s)
{
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t tab = s.find('\t');
        parts.push_back(s.substr(0, tab));
        if (tab == std::string_view::npos)
            return parts;
        s.remove_prefix(tab + 1);
    }
}

// A count as tqraport writes it: decimal digits only, at most 2^32 - 1.
bool parse_count(std::string_view field, std::uint32_t &out)
{
    if (field.empty())
        return false;
    // A 64-bit sum checked after each digit cannot overflow, since it never exceeds UINT32_MAX *
    // 10 + 9. "4294967296" fails on its last digit. Leading zeros pass, and a sign or space fails.
    std::uint64_t v = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > UINT32_MAX)
            return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

int parse_row(std::string_view line, std::size_t number, std::size_t categories, report_row &row,
              report_error &error)
{
    // With no TAB the whole line is the label and there are zero fields. Because the heading
    // always yields at least one category, such a row is refused. For example, "x\t3\t4" against
    // two categories gives counts 3 and 4.
    std::size_t tab = line.find('\t');
    row.label = std::string(line.substr(0, tab));
    std::vector<std::string_view> fields;
    if (tab != std::string_view::npos)
        fields = split_tabs(line.substr(tab + 1));
    if (fields.size() != categories)
        return refuse(error, number,
                      "liczb w wierszu: " + std::to_string(fields.size()) +
                          ", kategorii w nagłówku: " + std::to_string(categories));
    row.counts.resize(categories);
    for (std::size_t i = 0; i < categories; ++i)
        if (!parse_count(fields[i], row.counts[i]))
            return refuse(error, number, "nieprawidłowa liczba \"" + std::string(fields[i]) + "\"");
    return wykres_done;
}

}  // namespace

int parse_report(std::string_view text, chart_report &out, report_error &error)
{
    // Both outputs are reset first, so on failure out holds only what was read in this call.
    out = chart_report{};
    error = report_error{};
    line_cursor in{text};
    std::string_view rest;

    const std::string no_title = "brak \"" + std::string(report_title_prefix) + "\"";
    if (int status = opening_line(in, report_title_prefix, no_title, rest, error))
        return status;
    out.title = rest;
    const std::string no_date = "brak \"" + std::string(report_date_prefix) + "\"";
    if (int status = opening_line(in, report_date_prefix, no_date, rest, error))
        return status;
    out.date = rest;
    // The heading: the empty corner cell, then a TAB before each name.
    if (int status = opening_line(in, "\t\t", "brak nagłówka kategorii", rest, error))
        return status;
    // split_tabs gives at least one name, so categories is never empty. Names may be empty
    // strings.
    for (std::string_view name : split_tabs(rest))
        out.categories.emplace_back(name);
    // in.number is the heading line here, since the last opening_line took it.
    if (out.categories.size() > report_categories_max)
        return refuse(error, in.number,
                      "za dużo kategorii (najwyżej " + std::to_string(report_categories_max) + ")");

    std::string_view line;
    bool terminated = false;
    for (;;) {
        if (!in.next(line, terminated))
            return refuse(
                error, in.number + 1,
                "raport urwany, brak wiersza \"" + std::string(report_closing_line) + "\"");
        // Length and NUL are checked before the LF and before comparing with the closing line, so
        // an over-long unterminated line is refused as too long.
        if (int status = check_line(line, in.number, error))
            return status;
        // A report that failed halfway ends after a row's label, without its LF.
        if (!terminated)
            return refuse(error, in.number, cut_off);
        if (line == report_closing_line)
            break;
        // Checked before parsing, so the row after the thousandth is refused at its own line even
        // if it is well formed.
        if (out.rows.size() == report_rows_max)
            return refuse(
                error, in.number,
                "za dużo wierszy danych (najwyżej " + std::to_string(report_rows_max) + ")");
        report_row row;
        if (int status = parse_row(line, in.number, out.categories.size(), row, error))
            return status;
        out.rows.push_back(std::move(row));
    }
    // Anything after the terminated closing line is refused, even a single extra LF, because it
    // leaves pos short of the end.
    if (!in.at_end())
        return refuse(error, in.number + 1,
                      "tekst po wierszu \"" + std::string(report_closing_line) + "\"");
    return wykres_done;
}

int read_report(const char *path, std::string &text)
{
    const std::string from =
        path != nullptr ? std::string("z ") + path : "ze standardowego wejścia";
    auto unreadable = [&](int error_number) {
        std::fprintf(stderr, "Nie udana próba odczytu raportu %s: %s\n", from.c_str(),
                     std::strerror(error_number));
        return wykres_input_unreadable;
    };
    unique_fd owned;
    int fd = STDIN_FILENO;
    if (path != nullptr) {
        // O_CLOEXEC keeps the descriptor from passing to any program started later.
        owned.reset(::open(path, O_RDONLY | O_CLOEXEC));
        if (!owned)
            return unreadable(errno);
        fd = owned.get();
    }

    text.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried rather than reported as unreadable.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return unreadable(errno);
        if (n == 0)
            return wykres_done;
        // Checked before appending, so text never grows past report_bytes_max. A text of exactly
        // that size is still accepted.
        if (text.size() + static_cast<std::size_t>(n) > report_bytes_max) {
            std::fprintf(stderr, "Błędny raport: dłuższy niż %zu bajtów\n", report_bytes_max);
            return wykres_bad_report;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace tq
