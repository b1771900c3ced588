// The screen of the station terminal: background and header, the score
// table and the event log views.
//
// Everything draws on stdscr at the fixed positions of the layout (rows and
// columns from 0) and never refreshes the screen: the main loop does that
// once a turn. The caller passes the table and the log and keeps owning
// them; nothing here keeps state. Only the main thread calls these, with
// curses set up. (The log itself, add_log, is kept in state.h.)
#pragma once

#include "state.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tq {

// Colour pairs, made by init_colours.
enum colour_pair : short {
    pair_even = 1,       // green on black
    pair_odd = 2,        // yellow on black
    pair_highlight = 3,  // red on white
    pair_unused = 4,     // blue on black
    pair_frame = 5,      // white on black
};
void init_colours();

// Switches the drawing colour (pairs are not mixed: the old one goes off).
void use_pair(short pair);

// Reads the background file into lines as the screen shows it: lines of at
// most 99 characters, a longer one in pieces. The number of lines, or -1
// when the file cannot be opened or read (lines then empty).
int read_background(const char *path, std::vector<std::string> &lines);

// Draws the background lines from row 0, column 1, then the header line at
// row 1, column 3.
void draw_background(const std::vector<std::string> &lines, const char *header);

// Draws at most max bytes of text from (row, column), whole characters only
// (drawable, text.h); the cursor stays after the text.
void draw_text(int row, int column, const char *text, std::size_t max);

// Draws s_view rows of table (rows x categories counts, row-major) from
// offset on, cell (row, category) highlighted; -1, -1: no cell.
void refresh_scores(const std::uint32_t *table, int rows, int categories, int offset, int row,
                    int category);

// Draws l_view entries from offset on, each cut to 50 characters. An entry
// that the cut shortens fills its 50 columns, so that nothing of the entry
// shown there before stays beside a text of fewer columns than bytes.
void refresh_log(const char (*log)[log_line], int offset);

}  // namespace tq
