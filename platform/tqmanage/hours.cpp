// libtqmanage: the samples counted per hour of the day (sample_hours), made
// of the runs as they close and written with them, so that a report over
// many dates reads one row per workstation and hour.
#include "session.h"
#include "station_libs.h"

#include <algorithm>
#include <cstring>

namespace tq::tqmanage {

// Table filled by hours_write with one row per hour piece. The key adds the run's worklog, seq and
// the sample index (part) where the hour began, so two runs in one hour give two rows. Times are
// seconds of the day; offsets are signed.
const char hours_table_sql[] =
    "CREATE TABLE IF NOT EXISTS sample_hours ("
    " workstation INT UNSIGNED NOT NULL, sample_date DATE NOT NULL, worklog CHAR(10) NOT NULL,"
    " seq INT UNSIGNED NOT NULL, part INT UNSIGNED NOT NULL, hour TINYINT UNSIGNED NOT NULL,"
    " first_time MEDIUMINT UNSIGNED NOT NULL, first_offset MEDIUMINT NOT NULL, first_input INT "
    "UNSIGNED NOT NULL,"
    " last_time MEDIUMINT UNSIGNED NOT NULL, last_offset MEDIUMINT NOT NULL, last_input INT "
    "UNSIGNED NOT NULL,"
    " rest_0 INT UNSIGNED NOT NULL, rest_1 INT UNSIGNED NOT NULL, rest_2 INT UNSIGNED NOT NULL,"
    " rest_3 INT UNSIGNED NOT NULL, PRIMARY KEY (workstation, sample_date, worklog, seq, part),"
    " KEY by_worklog (worklog)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin";

namespace {

// Only the calendar fields are compared; any time fields in MYSQL_TIME are ignored.
bool same_date(const MYSQL_TIME &a, const MYSQL_TIME &b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

// A category outside 0..hour_categories-1, such as the initial -1, is dropped instead of indexing
// past rest.
void count(hour_row &h, int category, unsigned n)
{
    if (category >= 0 && category < hour_categories)
        h.rest[category] += n;
}

}  // namespace

void hours_add(run_book &book, const run_row &r, std::int64_t last)
{
    // Instant of the run's first sample, traced back from the last one: last 1000, spacing 10,
    // count 5 gives 960.
    const std::int64_t first_instant = last - std::int64_t(r.spacing) * (r.count - 1);
    // The run's samples hour by hour: each piece goes on its workstation's
    // open hour, or closes it and opens the next. The rule's state follows
    // the workstation's samples; a piece's first sample is classified after
    // the sample before it, so only an hour's first sample is left for the
    // report to classify in its own state.
    for (unsigned k = 0; k < r.count;) {
        const int t = r.start + int(k * r.spacing);
        const unsigned hour = unsigned(t / 3600);
        // end is the first sample index at or after the next hour boundary, by ceiling division.
        // With start 3590, spacing 4 and count 10, the hour is 0 and end = ceil(10/4) = 3. Samples
        // at 3590, 3594 and 3598 form this piece, and k=3 (3602) begins hour 1. Spacing 0 keeps
        // the whole run in one piece and never divides.
        unsigned end = r.count;
        if (r.spacing > 0)
            end = std::min<unsigned>(
                r.count,
                unsigned(((int(hour) + 1) * 3600 - r.start + int(r.spacing) - 1) / int(r.spacing)));
        TQs_run piece{};
        piece.time = tms{std::uint8_t(t / 3600), std::uint8_t(t / 60 % 60), std::uint8_t(t % 60)};
        piece.code = r.workstation;
        piece.input = r.input;
        piece.instant = first_instant + std::int64_t(k) * r.spacing;
        piece.spacing = r.spacing;
        piece.count = end - k;
        int first = -1, rest = -1;
        TQs_run_analis(&piece, &first, &rest);
        // fresh means the workstation had no open hour, so there is nothing to close.
        auto [it, fresh] = book.open_hours.try_emplace(r.workstation);
        hour_row &h = it->second;
        if (!fresh && same_date(h.date, r.date) && h.hour == hour) {
            count(h, first, 1);
        } else {
            // The finished hour is copied to closed_hours before h is reset for the new one.
            if (!fresh)
                book.closed_hours.push_back(h);
            h = hour_row{};
            h.workstation = r.workstation;
            h.date = r.date;
            std::memcpy(h.worklog, r.worklog, sizeof h.worklog);
            h.worklog_length = r.worklog_length;
            h.seq = r.seq;
            // The run index where this row starts, which keeps the key distinct when one run spans
            // several hours.
            h.part = k;
            h.hour = hour;
            h.first_time = t;
            h.first_offset = r.utc_offset;
            h.first_input = r.input;
        }
        // The piece's other count-1 samples all take the single rest category from the analysis.
        count(h, rest, piece.count - 1);
        h.last_time = t + int((piece.count - 1) * r.spacing);
        h.last_offset = r.utc_offset;
        h.last_input = r.input;
        k = end;
    }
}

// Must run before hours_write for open hours to be written. It leaves no open hour, so the next
// run on any workstation starts a new row.
void hours_close_all(run_book &book)
{
    for (auto &[code, h] : book.open_hours)
        book.closed_hours.push_back(h);
    book.open_hours.clear();
}

int hours_write(run_book &book)
{
    static const char sql[] =
        "INSERT INTO sample_hours (workstation, sample_date, worklog, seq, part, hour, first_time, "
        "first_offset,"
        " first_input, last_time, last_offset, last_input, rest_0, rest_1, rest_2, rest_3)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // Skips the prepare and the round trip when nothing has closed.
    if (book.closed_hours.empty())
        return 0;
    if (db.conn == nullptr || prepare_once(db.insert_hours, sql) != 0)
        return 1;
    MYSQL_STMT *stmt = db.insert_hours.get();
    // Sends batches of at most TQdb_batch_size rows; with a size of 100, 250 rows go as 100, 100
    // and 50.
    for (std::size_t done = 0; done < book.closed_hours.size(); done += TQdb_batch_size) {
        const unsigned n = unsigned(std::min(TQdb_batch_size, book.closed_hours.size() - done));
        hour_row &h = book.closed_hours[done];
        // The binds point at the batch's first row, and execute_rows steps each buffer by
        // sizeof(hour_row) for the rows after it.
        MYSQL_BIND b[16]{};
        b[0] = bind_unsigned(&h.workstation);
        b[1].buffer_type = MYSQL_TYPE_DATE;
        b[1].buffer = &h.date;
        b[2].buffer_type = MYSQL_TYPE_STRING;
        b[2].buffer = h.worklog;
        b[2].buffer_length = sizeof h.worklog;
        b[2].length = &h.worklog_length;
        b[3] = bind_unsigned(&h.seq);
        b[4] = bind_unsigned(&h.part);
        b[5] = bind_unsigned(&h.hour);
        b[6].buffer_type = MYSQL_TYPE_LONG;
        b[6].buffer = &h.first_time;
        b[7].buffer_type = MYSQL_TYPE_LONG;
        b[7].buffer = &h.first_offset;
        b[8] = bind_unsigned(&h.first_input);
        b[9].buffer_type = MYSQL_TYPE_LONG;
        b[9].buffer = &h.last_time;
        b[10].buffer_type = MYSQL_TYPE_LONG;
        b[10].buffer = &h.last_offset;
        b[11] = bind_unsigned(&h.last_input);
        for (int c = 0; c < hour_categories; ++c)
            b[12 + c] = bind_unsigned(&h.rest[c]);
        // Fails unless the server reports exactly n rows inserted; closed_hours is then left as it
        // was.
        if (execute_rows(stmt, b, n, sizeof(hour_row)) != 0)
            return 1;
    }
    // Cleared only after every batch has succeeded.
    book.closed_hours.clear();
    return 0;
}

}  // namespace tq::tqmanage
