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

#include <cstdint>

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

// Draws the background file line by line from row 0, column 1, then the
// header line at row 1, column 3. The number of lines drawn, or -1 when the
// file cannot be opened (nothing drawn).
int load_background(const char *path, const char *header);

// Draws s_view rows of table (rows x categories counts, row-major) from
// offset on, cell (row, category) highlighted; -1, -1: no cell.
void refresh_scores(const std::uint32_t *table, int rows, int categories, int offset, int row,
                    int category);

// Draws l_view entries from offset on, each cut to 50 characters.
void refresh_log(const char (*log)[log_line], int offset);

}  // namespace tq
