// libtqmanage: the runs of stored samples (sample_runs), counted as the
// samples are stored and written in the same transaction.
#include "session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tq::tqmanage {

namespace {

// A run longer than this is closed and another begun: the count stays far
// from its column's limit.
constexpr unsigned count_max = 1u << 30;

// Compares only year, month and day; the time fields and time_type of either value play no part.
bool same_date(const MYSQL_TIME &a, const MYSQL_TIME &b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

// Whether sample s, dated d, at offset offset, carries run r on.
bool continues(const open_run &r, const TQs_data &s, const MYSQL_TIME &date, int offset,
               std::int64_t instant)
{
    const run_row &w = r.row;
    if (w.input != s.input || w.utc_offset != offset || !same_date(w.date, date) ||
        w.count >= count_max)
        return false;
    // A run of one sample has no spacing yet, so any sample at or after its instant carries it on:
    // first at 1000, next at 1600.
    if (w.count == 1)
        return instant >= r.last;
    // After that, each sample must come exactly spacing seconds after the last: with spacing 600
    // and last 1600, only 2200 continues.
    return instant - r.last == std::int64_t(w.spacing);
}

}  // namespace

void runs_switch(run_book &book, const std::string &name, unsigned records)
{
    // Open runs are closed under the old worklog's name before it changes, so closed may hold rows
    // of several worklogs.
    runs_close_all(book);
    book.worklog = name;
    book.records = records;
}

void runs_add(run_book &book, const TQs_data &s, const dated_sample &d, unsigned seq)
{
    const MYSQL_TIME date = to_mysql_date(d.date);
    const int offset = utc_offset_of(d, s);
    // A workstation code not yet in open gets a value-initialised slot; fresh then skips both the
    // continue test and the closing.
    auto [it, fresh] = book.open.try_emplace(s.code);
    open_run &r = it->second;
    if (!fresh && continues(r, s, date, offset, d.instant)) {
        // A second sample on the same date comes less than a day later.
        if (r.row.count == 1)
            r.row.spacing = unsigned(d.instant - r.last);
        ++r.row.count;
        r.last = d.instant;
        return;
    }
    // The workstation's run ends here: its row is kept for writing and its samples go to the
    // hours, before the new run replaces it.
    if (!fresh) {
        book.closed.push_back(r.row);
        hours_add(book, r.row, r.last);
    }
    run_row w{};
    // At most sizeof w.worklog bytes are copied, with no NUL kept.
    std::memcpy(w.worklog, book.worklog.data(), std::min(book.worklog.size(), sizeof w.worklog));
    w.worklog_length = sizeof w.worklog;
    w.workstation = s.code;
    w.date = date;
    w.seq = seq;
    w.start = tms_to_sec(&s.time);
    w.utc_offset = offset;
    w.spacing = 0;
    w.count = 1;
    w.input = s.input;
    r = open_run{w, d.instant};
}

void runs_close_all(run_book &book)
{
    for (auto &[code, r] : book.open) {
        book.closed.push_back(r.row);
        hours_add(book, r.row, r.last);
    }
    // Cleared only after the loop, which walks open itself; the hours are closed once every run
    // has been added to them.
    book.open.clear();
    hours_close_all(book);
}

int runs_write(run_book &book)
{
    static const char sql[] =
        "INSERT INTO sample_runs (worklog, workstation, sample_date, seq, start_time, utc_offset, "
        "spacing,"
        " sample_count, input) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // With no closed runs the insert is never prepared, yet the hours are still written.
    if (book.closed.empty())
        return hours_write(book);
    if (db.conn == nullptr || prepare_once(db.insert_runs, sql) != 0)
        return 1;
    MYSQL_STMT *stmt = db.insert_runs.get();
    // Each part binds its first row and execute_rows steps by sizeof(run_row); the last part takes
    // whatever remains.
    for (std::size_t done = 0; done < book.closed.size(); done += TQdb_batch_size) {
        const unsigned n = unsigned(std::min(TQdb_batch_size, book.closed.size() - done));
        run_row &r = book.closed[done];
        MYSQL_BIND b[9]{};
        b[0].buffer_type = MYSQL_TYPE_STRING;
        b[0].buffer = r.worklog;
        b[0].buffer_length = sizeof r.worklog;
        b[0].length = &r.worklog_length;
        b[1] = bind_unsigned(&r.workstation);
        b[2].buffer_type = MYSQL_TYPE_DATE;
        b[2].buffer = &r.date;
        b[3] = bind_unsigned(&r.seq);
        b[4].buffer_type = MYSQL_TYPE_LONG;
        b[4].buffer = &r.start;
        b[5].buffer_type = MYSQL_TYPE_LONG;
        b[5].buffer = &r.utc_offset;
        b[6] = bind_unsigned(&r.spacing);
        b[7] = bind_unsigned(&r.count);
        b[8] = bind_unsigned(&r.input);
        // On failure closed keeps every row, including those of parts already sent.
        if (execute_rows(stmt, b, n, sizeof(run_row)) != 0)
            return 1;
    }
    book.closed.clear();
    return hours_write(book);
}

int runs_next_record(const std::string &name, unsigned &out)
{
    if (set_key(name.c_str()) != 0 ||
        run_text(
            "SELECT MAX(seq) + 1 FROM sample_runs WHERE worklog = @tq_key COLLATE utf8mb4_bin") !=
            0)
        return 1;
    result_ptr res(mysql_store_result(db.conn));
    if (!res)
        return 1;
    MYSQL_ROW row = mysql_fetch_row(res.get());
    // MAX over no rows yields NULL, so a worklog without stored runs starts at record 0.
    out = row != nullptr && row[0] != nullptr ? unsigned(std::strtoul(row[0], nullptr, 10)) : 0;
    return 0;
}

}  // namespace tq::tqmanage
