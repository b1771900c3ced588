/*
 * Feeds stream lines into the terminal state. A line that parses as a sample in range is counted
 * in the row-major score table, and every line is pushed onto the event log.
 */
#include "state.h"

#include "station_libs.h"

#include <cstdio>
#include <cstring>

namespace tq {

void make_scores(terminal_state &t, int categories)
{
    t.categories = categories;
    t.scores.assign(std::size_t(score_rows) * std::size_t(categories), 0);
}

namespace {

bool count_sample(terminal_state &t, const TQs_data &s)
{
    // Samples outside the table are logged, never counted.
    if (s.code < 1 || s.code > score_rows)
        return false;
    int category = TQs_data_analis(&s);
    // This rejects any category the table has no column for, which keeps the index below inside
    // scores.
    if (category < 0 || category >= t.categories)
        return false;
    t.last_row = int(s.code) - 1;
    t.last_cat = category;
    // With 5 categories, code 3 and category 2 give row 2 and index 2*5+2 = 12.
    ++t.scores[std::size_t(t.last_row) * std::size_t(t.categories) + std::size_t(category)];
    return true;
}

}  // namespace

bool enter_line(terminal_state &t, const char *line)
{
    bool counted = false;
    if (const TQs_data *s = get_data(line))
        counted = count_sample(t, *s);
    add_log(line, t.event_log, log_numb);
    return counted;
}

void add_log(const char *line, char (*log)[log_line], int entries)
{
    // Copying from the end means each entry is moved before it is overwritten. snprintf then cuts
    // the new line to 99 characters and terminates it.
    for (int k = entries - 1; k > 0; --k)
        std::memcpy(log[k], log[k - 1], log_line);
    std::snprintf(log[0], log_line, "%s", line);
}

}  // namespace tq
