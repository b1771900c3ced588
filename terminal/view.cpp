/*
 * Draws the station screen on stdscr: the colour pairs, the background lines read from a file with
 * the header over them, the score table and the log view. All text goes through draw_text, which
 * passes it through drawable, so a byte limit never draws half a character. Rows take one of two
 * colour pairs by their index in the table or the log, not by their screen row, so a row keeps its
 * colour while the view scrolls. init_colours has to run before use_pair can give any colour.
 */
#include "view.h"

#include "handles.h"
#include "stream.h"
#include "text.h"

#include <curses.h>

#include <cstdio>
#include <cstring>

namespace tq {

namespace {

// Layout: view row i sits at screen row table_top + i, its label at column 8, and category j at
// column 13 + 7j. For example, category 2 starts at column 27.
constexpr int table_top = 5;
constexpr int label_column = 8;
constexpr int cell_column = 13;
constexpr int cell_step = 7;
constexpr int log_top = 16;
constexpr int log_column = 3;
constexpr std::size_t log_cut = 50;  // bytes of an entry shown

void use_row_pair(int index)
{
    // Index 0 gives pair_even (green), index 1 pair_odd (yellow), and so on alternately.
    use_pair(index % 2 ? pair_odd : pair_even);
}

}  // namespace

void init_colours()
{
    start_color();
    init_pair(pair_even, COLOR_GREEN, COLOR_BLACK);
    init_pair(pair_odd, COLOR_YELLOW, COLOR_BLACK);
    init_pair(pair_highlight, COLOR_RED, COLOR_WHITE);
    init_pair(pair_unused, COLOR_BLUE, COLOR_BLACK);
    init_pair(pair_frame, COLOR_WHITE, COLOR_BLACK);
}

void use_pair(short pair)
{
    // The colour bits are cleared first so that the new pair replaces the old one instead of being
    // OR-ed into it.
    wattr_off(stdscr, A_COLOR, nullptr);
    wattr_on(stdscr, COLOR_PAIR(pair), nullptr);
}

int read_background(const char *path, std::vector<std::string> &lines)
{
    lines.clear();
    file_ptr f(std::fopen(path, "r"));
    if (!f)
        return -1;
    // fgets stops at sizeof line - 1 bytes, so a longer file line comes back as several entries,
    // one screen line each.
    char line[line_size];
    while (std::fgets(line, sizeof line, f.get()) != nullptr)
        lines.emplace_back(line);
    // On a read error the lines read so far are dropped, so -1 always comes with empty lines.
    if (std::ferror(f.get())) {
        lines.clear();
        return -1;
    }
    return int(lines.size());
}

void draw_background(const std::vector<std::string> &lines, const char *header)
{
    use_pair(pair_frame);
    int n = 0;
    for (const std::string &line : lines)
        draw_text(n++, 1, line.c_str(), line_size);
    // The header is drawn after the background, so it overwrites row 1 from column 3.
    draw_text(1, 3, header, line_size);
}

void draw_text(int row, int column, const char *text, std::size_t max)
{
    mvwaddstr(stdscr, row, column, drawable(text, max).c_str());
}

void refresh_scores(const std::uint32_t *table, int /*rows*/, int categories, int offset, int row,
                    int category)
{
    for (int i = 0; i < s_view; ++i) {
        int r = offset + i;
        use_row_pair(r);
        // The label is the 1-based row number, right-aligned in two columns.
        mvprintw(table_top + i, label_column, "%2u", unsigned(r + 1));
        for (int j = 0; j < categories; ++j) {
            // Only the one matching cell is lit; the row's own pair is set again right after it,
            // so the cells to its right keep the row colour.
            bool lit = r == row && j == category;
            if (lit)
                use_pair(pair_highlight);
            // Cells are read row-major: row r, category j is table[r * categories + j]. The rows
            // from offset to offset + s_view - 1 are read.
            mvprintw(table_top + i, cell_column + cell_step * j, "%4u",
                     unsigned(table[r * categories + j]));
            if (lit)
                use_row_pair(r);
        }
    }
}

void refresh_log(const char (*log)[log_line], int offset)
{
    for (int i = 0; i < l_view; ++i) {
        int k = offset + i;
        use_row_pair(k);
        draw_text(log_top + i, log_column, log[k], log_cut);
        // An entry of at least 50 bytes with no newline in them may draw in fewer than 50 columns,
        // because drawable drops a cut character and a multi-byte character takes one column.
        // Spaces then fill up to column 53. For example, 50 bytes of two-byte letters draw 25
        // columns, and 25 spaces follow. The loop also stops when waddch fails, for example at the
        // right edge.
        if (std::strlen(log[k]) >= log_cut && std::memchr(log[k], '\n', log_cut) == nullptr)
            while (getcurx(stdscr) < log_column + int(log_cut) && waddch(stdscr, ' ') != ERR) {
            }
    }
}

}  // namespace tq
