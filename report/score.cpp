// Scoring of samples per workstation and worker, and the three reports.
#include "tqraport.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "handles.h"
#include "station_libs.h"

namespace tq {

namespace {

// Buffer sizes, terminator included: worker name fields, shift times, the
// month report's date texts and the short report's workstation label.
constexpr std::size_t name_size = TQdb_name_max + 1;
constexpr std::size_t shift_size = shift_time_max + 1;
constexpr std::size_t month_date_size = 11;
constexpr std::size_t label_size = 10;

// The library promises text in every column read; a SQL NULL would still
// read as an empty text rather than crash.
const char *column(MYSQL_ROW row, int i)
{
    return row[i] ? row[i] : "";
}

// One score array per report, cfg.values.size() counters.
int make_score(std::vector<std::uint32_t> &score)
{
    try {
        score.assign(cfg.values.size(), 0);
    } catch (const std::bad_alloc &) {
        std::fputs("Brak pamięci\n", stderr);
        return raport_database_failed;
    }
    return raport_done;
}

void zero_score(std::vector<std::uint32_t> &score)
{
    std::fill(score.begin(), score.end(), 0u);
}

// A text longer than the buffer is cut there, never written past it.
void copy_text(char *dst, std::size_t size, const char *src)
{
    std::snprintf(dst, size, "%s", src);
}

// The text or HTML writers on standard output.
class printed_report : public raport_sink {
public:
    explicit printed_report(rap_format format) : format_(format) {}
    void header(const char *title, const char *date) override
    {
        rap_print_header(format_, title, date);
    }
    void first_row() override { rap_print_first_row(format_); }
    void first_col(const char *left, const char *right) override
    {
        rap_print_first_col(format_, left, right);
    }
    void score_col(const std::uint32_t *score) override { rap_print_score_col(format_, score); }
    void ending() override { rap_print_ending(format_); }

private:
    rap_format format_;
};

// The report as a table in memory.
class collected_report : public raport_sink {
public:
    explicit collected_report(raport_table &table) : table_(table) { table_ = raport_table{}; }
    void header(const char *title, const char *date) override
    {
        table_.title = title;
        table_.date = date;
    }
    void first_row() override { table_.categories.assign(cfg.values.begin(), cfg.values.end()); }
    void first_col(const char *left, const char *right) override
    {
        table_.rows.push_back({std::string(left) + " " + right, {}});
    }
    void score_col(const std::uint32_t *score) override
    {
        table_.rows.back().counts.assign(score, score + cfg.values.size());
    }
    void ending() override { table_.complete = true; }

private:
    raport_table &table_;
};

// The collection allocates; a lack of memory is the status a score array
// without memory has.
template <typename Report>
int collect(Report report)
{
    try {
        return report();
    } catch (const std::bad_alloc &) {
        std::fputs("Brak pamięci\n", stderr);
        return raport_database_failed;
    }
}

// Writes one data row per worker; day(score, first, second) adds that
// worker's counts for the report's date or dates.
template <typename Scorer>
int workers_report(raport_sink &sink, Scorer day)
{
    if (TQdb_get_workers() != 0)
        return raport_database_failed;
    result_ptr workers(TQdb_store_result());
    if (!workers)
        return raport_database_failed;
    std::vector<std::uint32_t> score;
    if (int status = make_score(score))
        return status;
    while (MYSQL_ROW row = mysql_fetch_row(workers.get())) {
        char first[name_size], second[name_size];
        copy_text(first, sizeof first, column(row, 0));
        copy_text(second, sizeof second, column(row, 1));
        sink.first_col(first, second);
        zero_score(score);
        if (int status = day(score.data(), first, second))
            return status;
        sink.score_col(score.data());
    }
    sink.ending();
    return raport_done;
}

// One run of a workstation's samples, as the runs queries give it: its
// samples are start + k * spacing in time of day (k < count).
struct stored_run {
    int day = 0;  // the query's date column: a part or days from a date
    std::uint32_t input = 0;
    long long start = 0;
    long long instant = TQs_no_instant;
    long long spacing = 0;
    long long count = 0;
};

// A run from a query's row: column day_col the date, the input and the rest
// from column input_col on (input, start, instant, spacing, count).
stored_run read_run(MYSQL_ROW row, int day_col, int input_col)
{
    stored_run r;
    r.day = std::atoi(column(row, day_col));
    r.input = static_cast<std::uint32_t>(std::atoi(column(row, input_col)));
    r.start = std::atoll(column(row, input_col + 1));
    r.instant = row[input_col + 2] ? std::atoll(row[input_col + 2]) : TQs_no_instant;
    r.spacing = std::atoll(column(row, input_col + 3));
    r.count = std::atoll(column(row, input_col + 4));
    return r;
}

// Adds n samples of category k; a category the score array has no counter
// for is left out of the counts, and the operator is told once per run.
void add_count(std::uint32_t *score, int k, std::uint32_t n)
{
    static bool told_unknown_category = false;
    if (n == 0)
        return;
    if (k >= 0 && k < static_cast<int>(cfg.values.size())) {
        score[k] += n;
    } else if (!told_unknown_category) {
        told_unknown_category = true;
        std::fprintf(stderr, "Nieznana kategoria #%i, próbka pominięta\n", k);
    }
}

// The samples of run r with times of day in [lo, hi): indices [*k_first, *k_end).
void run_part(const stored_run &r, long long lo, long long hi, long long *k_first, long long *k_end)
{
    *k_first = 0;
    *k_end = r.count;
    if (r.spacing == 0) {
        if (r.start < lo || r.start >= hi)
            *k_end = 0;
    } else {
        if (r.start < lo)
            *k_first = (lo - r.start + r.spacing - 1) / r.spacing;
        *k_end = r.start >= hi ? 0 : std::min(r.count, (hi - r.start + r.spacing - 1) / r.spacing);
    }
}

// Classifies and counts the samples of run r that fall in [lo, hi), seconds
// of its date, continuing the analysis state of the samples before them.
void count_run(const stored_run &r, long long lo, long long hi, int workstation,
               std::uint32_t *score)
{
    long long k_first, k_end;
    run_part(r, lo, hi, &k_first, &k_end);
    if (k_end <= k_first)
        return;
    const long long t = r.start + k_first * r.spacing;
    TQs_run run{};
    run.time = tms{static_cast<std::uint8_t>(t / 3600), static_cast<std::uint8_t>(t / 60 % 60),
                   static_cast<std::uint8_t>(t % 60)};
    run.code = static_cast<std::uint32_t>(workstation);
    run.input = r.input;
    run.instant = r.instant != TQs_no_instant ? r.instant + k_first * r.spacing : TQs_no_instant;
    run.spacing = static_cast<std::uint32_t>(r.spacing);
    run.count = static_cast<std::uint32_t>(k_end - k_first);
    int k_one = 0, k_rest = 0;
    if (TQs_run_analis(&run, &k_one, &k_rest) != 0)
        return;
    add_count(score, k_one, 1);
    add_count(score, k_rest, run.count - 1);
}

// The interval of shift number shift in the configuration; false for a
// shift other than 1, 2 or 3.
bool shift_times(int shift, char *start, char *end)
{
    const char *s = nullptr, *e = nullptr;
    switch (shift) {
    case 1:
        s = cfg.first_start;
        e = cfg.first_end;
        break;
    case 2:
        s = cfg.second_start;
        e = cfg.second_end;
        break;
    case 3:
        s = cfg.third_start;
        e = cfg.third_end;
        break;
    default: return false;
    }
    copy_text(start, shift_size, s);
    copy_text(end, shift_size, e);
    return true;
}

// ---- reports over many dates ---------------------------------------------------

using days_t = std::chrono::sys_days;

std::string iso_text(days_t d)
{
    const std::chrono::year_month_day ymd(d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return buf;
}

// A date YYYY-MM-DD as TQdb_read_date gives it.
days_t iso_days(const char *iso)
{
    using namespace std::chrono;
    return sys_days(year_month_day{year(std::atoi(iso)), month(unsigned(std::atoi(iso + 5))),
                                   day(unsigned(std::atoi(iso + 8)))});
}

// The dates a report counts: first..last, or only those of listed (sorted)
// when it is not empty.
struct date_span {
    days_t first, last;
    std::vector<days_t> listed;
    bool counts(days_t d) const
    {
        return d >= first && d <= last &&
               (listed.empty() || std::binary_search(listed.begin(), listed.end(), d));
    }
};

struct plan_line {
    int day;  // days from the span's first date
    int workstation;
    int shift;
};

struct span_worker {
    char first[name_size], second[name_size];
    std::vector<plan_line> lines;  // of counted dates, up to an unknown shift
    int unknown_shift = -1;        // the first line of another shift, or -1
    std::vector<std::uint32_t> score;
};

// Where a run or an hour stands in record order: worklog name (ten
// digits), the run's index in it, the sample's index in the run.
struct record_key {
    unsigned long long worklog = 0;
    long long seq = 0, k = 0;
    bool operator<(const record_key &o) const
    {
        return worklog != o.worklog ? worklog < o.worklog : seq != o.seq ? seq < o.seq : k < o.k;
    }
};

// A run with its place in record order.
struct span_run {
    stored_run run;
    unsigned long long worklog = 0;
    long long seq = 0;
};

// A stretch of samples of one date and hour of the day, counted at import
// after its first sample (TQdb_get_hours_span).
struct stored_hour {
    int day = 0;
    record_key key;
    int hour = 0;
    TQs_data first{}, last{};
    std::uint32_t rest[4] = {};
};

// The runs and the hours of one workstation over a part of the span, by
// date, each date's in record order.
struct station_runs {
    std::vector<span_run> runs;          // day: days from the part's first date
    std::vector<std::size_t> day_begin;  // runs of day d: [day_begin[d], day_begin[d + 1])
    std::vector<stored_hour> hours;
    std::vector<std::size_t> hour_begin;  // the same for the hours
};

// Seconds of the day [from, to).
struct day_window {
    int from, to;
};

// The whole hours of the day in [lo, hi): [*h_first, *h_end).
void whole_hours(int lo, int hi, int *h_first, int *h_end)
{
    *h_first = (lo + 3599) / 3600;
    *h_end = std::max(*h_first, hi / 3600);
}

// The parts of [lo, hi) outside its whole hours, which the runs count.
int part_windows(int lo, int hi, day_window out[2])
{
    int h_first, h_end;
    whole_hours(lo, hi, &h_first, &h_end);
    if (h_first == h_end) {
        out[0] = {lo, hi};
        return lo < hi ? 1 : 0;
    }
    int n = 0;
    if (lo < h_first * 3600)
        out[n++] = {lo, h_first * 3600};
    if (h_end * 3600 < hi)
        out[n++] = {h_end * 3600, hi};
    return n;
}

// Counts an hour's samples after the state of the samples before them.
void count_hour(const stored_hour &h, std::uint32_t *score)
{
    int k = 0;
    TQs_stretch_analis(&h.first, &h.last, &k);
    add_count(score, k, 1);
    for (int c = 0; c < 4; ++c)
        add_count(score, c, h.rest[c]);
}

// Counts the samples of day d of st with times of day in [lo, hi), in
// record order: the whole hours from the hours, the rest from the runs.
void count_window(const station_runs &st, int d, int lo, int hi, int workstation,
                  std::uint32_t *score)
{
    int h_first, h_end;
    whole_hours(lo, hi, &h_first, &h_end);
    const stored_hour *h = st.hours.data() + st.hour_begin[d];
    const stored_hour *h_stop = st.hours.data() + st.hour_begin[d + 1];
    auto hours_before = [&](const record_key &key) {
        for (; h != h_stop && (h->key < key); ++h)
            if (h->hour >= h_first && h->hour < h_end)
                count_hour(*h, score);
    };
    day_window parts[2];
    const int n = part_windows(lo, hi, parts);
    for (std::size_t i = st.day_begin[d]; i < st.day_begin[d + 1]; ++i) {
        const span_run &r = st.runs[i];
        for (int p = 0; p < n; ++p) {
            long long k_first, k_end;
            run_part(r.run, parts[p].from, parts[p].to, &k_first, &k_end);
            if (k_end <= k_first)
                continue;
            hours_before(record_key{r.worklog, r.seq, k_first});
            count_run(r.run, parts[p].from, parts[p].to, workstation, score);
        }
    }
    hours_before(record_key{~0ull, 0, 0});
}

// Counts the lines of worker w on days [part_first, part_last] (days from
// the span's first date) from the part's runs and hours, starting at
// part_first.
void count_lines(span_worker &w, int part_first, int part_last,
                 const std::map<int, station_runs> &runs, const int bounds[4][2])
{
    for (const plan_line &line : w.lines) {
        if (line.day < part_first || line.day > part_last)
            continue;
        const auto found = runs.find(line.workstation);
        const int from = bounds[line.shift][0], to = bounds[line.shift][1];
        TQs_analis_reset();
        if (found == runs.end())
            continue;
        const station_runs &st = found->second;
        const int d = line.day - part_first;
        if (to < from) {
            count_window(st, d, from, 86400, line.workstation, w.score.data());
            count_window(st, d + 1, 0, to, line.workstation, w.score.data());
        } else {
            count_window(st, d, from, to, line.workstation, w.score.data());
        }
    }
}

// The hours of the day the shifts cut, whose runs are read, and those
// read from the hours (bit h: hour h).
struct day_reading {
    std::uint32_t cut = 0;
    std::uint32_t hours = 0;
};

day_reading reading_of(const int bounds[4][2])
{
    day_reading r;
    auto add = [&r](int lo, int hi) {
        day_window parts[2];
        const int n = part_windows(lo, hi, parts);
        for (int p = 0; p < n; ++p)
            for (int h = parts[p].from / 3600; h <= (parts[p].to - 1) / 3600; ++h)
                r.cut |= 1u << h;
        int h_first, h_end;
        whole_hours(lo, hi, &h_first, &h_end);
        for (int h = h_first; h < h_end; ++h)
            r.hours |= 1u << h;
    };
    for (int shift = 1; shift <= 3; ++shift) {
        const int from = bounds[shift][0], to = bounds[shift][1];
        if (to < from) {
            add(from, 86400);
            add(0, to);
        } else {
            add(from, to);
        }
    }
    return r;
}

unsigned long long worklog_number(const char *text)
{
    return std::strtoull(text, nullptr, 10);
}

// Reads the runs and the hours of workstations codes on dates a..b (part_days
// of them) into runs; false when either query failed.
bool read_part(const std::string &a, const std::string &b, const std::vector<unsigned> &codes,
               int part_days, const day_reading &reading, std::map<int, station_runs> &runs)
{
    auto station = [&](int code) -> station_runs & {
        station_runs &st = runs[code];
        if (st.day_begin.empty()) {
            st.day_begin.assign(static_cast<std::size_t>(part_days) + 1, 0);
            st.hour_begin.assign(static_cast<std::size_t>(part_days) + 1, 0);
        }
        return st;
    };
    // Shifts on whole hours cut none: no run is read.
    if (reading.cut != 0) {
        TQdb_reset_connection(cfg.db_cfg);
        result_ptr rows;
        if (TQdb_get_runs_span(a.c_str(), b.c_str(), codes.data(), codes.size(), reading.cut) == 0)
            rows.reset(TQdb_store_result());
        if (!rows)
            return false;
        station_runs *st = nullptr;
        int st_code = -1;
        while (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
            const int code = std::atoi(column(row, 0));
            if (st == nullptr || code != st_code) {
                st = &station(code);
                st_code = code;
            }
            span_run r{read_run(row, 1, 4), worklog_number(column(row, 2)),
                       std::atoll(column(row, 3))};
            if (r.run.day < 0 || r.run.day >= part_days)
                continue;
            st->runs.push_back(r);
            ++st->day_begin[static_cast<std::size_t>(r.run.day) + 1];
        }
    }
    if (reading.hours != 0) {
        TQdb_reset_connection(cfg.db_cfg);
        result_ptr rows;
        if (TQdb_get_hours_span(a.c_str(), b.c_str(), codes.data(), codes.size(), reading.hours) ==
            0)
            rows.reset(TQdb_store_result());
        if (!rows)
            return false;
        // Instants from the dates: days since 1970 of the part's first date.
        const long long day0 = iso_days(a.c_str()).time_since_epoch().count();
        station_runs *st = nullptr;
        int st_code = -1;
        while (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
            const int code = std::atoi(column(row, 0));
            if (st == nullptr || code != st_code) {
                st = &station(code);
                st_code = code;
            }
            stored_hour h;
            h.day = std::atoi(column(row, 1));
            if (h.day < 0 || h.day >= part_days)
                continue;
            h.key = record_key{worklog_number(column(row, 2)), std::atoll(column(row, 3)),
                               std::atoll(column(row, 4))};
            h.hour = std::atoi(column(row, 5));
            auto sample = [&](int col, TQs_data &s) {
                const int t = std::atoi(column(row, col));
                s.time =
                    tms{static_cast<std::uint8_t>(t / 3600), static_cast<std::uint8_t>(t / 60 % 60),
                        static_cast<std::uint8_t>(t % 60)};
                s.code = static_cast<std::uint32_t>(code);
                s.input =
                    static_cast<std::uint32_t>(std::strtoul(column(row, col + 2), nullptr, 10));
                s.instant = (day0 + h.day) * 86400 + t - std::atoll(column(row, col + 1));
            };
            sample(6, h.first);
            sample(9, h.last);
            for (int c = 0; c < 4; ++c)
                h.rest[c] =
                    static_cast<std::uint32_t>(std::strtoul(column(row, 12 + c), nullptr, 10));
            st->hours.push_back(h);
            ++st->hour_begin[static_cast<std::size_t>(h.day) + 1];
        }
    }
    for (auto &[code, st] : runs)
        for (std::size_t d = 1; d < st.day_begin.size(); ++d) {
            st.day_begin[d] += st.day_begin[d - 1];
            st.hour_begin[d] += st.hour_begin[d - 1];
        }
    return true;
}

// The workers' rows of a report over the dates of span: every worker's
// counts from one query of the plans and one query of the runs per part of
// at most span_part days, counted here; the rows, the unknown shift and its
// message as the reports counting day by day give them.
constexpr int span_part = 31;

int span_report(raport_sink &sink, const date_span &span)
{
    TQdb_reset_connection(cfg.db_cfg);
    if (TQdb_get_workers() != 0)
        return raport_database_failed;
    std::vector<span_worker> workers;
    std::map<std::pair<std::string, std::string>, std::size_t> by_name;
    {
        result_ptr rows(TQdb_store_result());
        if (!rows)
            return raport_database_failed;
        while (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
            span_worker &w = workers.emplace_back();
            copy_text(w.first, sizeof w.first, column(row, 0));
            copy_text(w.second, sizeof w.second, column(row, 1));
            by_name.emplace(std::pair<std::string, std::string>(column(row, 0), column(row, 1)),
                            workers.size() - 1);
        }
    }
    if (workers.empty()) {
        sink.ending();
        return raport_done;
    }
    for (span_worker &w : workers)
        if (int status = make_score(w.score))
            return status;
    const std::string first_iso = iso_text(span.first), last_iso = iso_text(span.last);
    TQdb_reset_connection(cfg.db_cfg);
    if (TQdb_get_work_span(first_iso.c_str(), last_iso.c_str()) != 0) {
        // Day by day, the first worker's work query would have failed.
        sink.first_col(workers[0].first, workers[0].second);
        return raport_database_failed;
    }
    {
        result_ptr rows(TQdb_store_result());
        if (!rows) {
            sink.first_col(workers[0].first, workers[0].second);
            return raport_database_failed;
        }
        while (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
            const auto found =
                by_name.find(std::pair<std::string, std::string>(column(row, 0), column(row, 1)));
            if (found == by_name.end())
                continue;  // a worker added since the list was read
            span_worker &w = workers[found->second];
            const int day = std::atoi(column(row, 2));
            if (w.unknown_shift >= 0 || !span.counts(span.first + std::chrono::days(day)))
                continue;
            const int shift = std::atoi(column(row, 4));
            if (shift < 1 || shift > 3) {
                w.unknown_shift = shift;
                continue;
            }
            w.lines.push_back({day, std::atoi(column(row, 3)), shift});
        }
    }
    // Workers after the first with an unknown shift are never reached.
    std::size_t counted = 0;
    while (counted < workers.size() && workers[counted].unknown_shift < 0)
        ++counted;
    if (counted < workers.size())
        ++counted;

    // Seconds of the day of each shift's bounds, checked at start-up.
    int bounds[4][2] = {};
    for (int shift = 1; shift <= 3; ++shift) {
        char start[shift_size], end[shift_size];
        shift_times(shift, start, end);
        bounds[shift][0] = TQdb_time_bound(start, false);
        bounds[shift][1] = TQdb_time_bound(end, true);
    }

    const day_reading reading = reading_of(bounds);

    // The days with lines, in parts of at most span_part days; a part whose
    // runs cannot be read fails the lines from its first day on.
    std::vector<int> days;
    for (std::size_t i = 0; i < counted; ++i)
        for (const plan_line &l : workers[i].lines)
            days.push_back(l.day);
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    int failed_from = INT_MAX;
    for (std::size_t p = 0; p < days.size();) {
        const int part_first = days[p];
        std::size_t q = p;
        while (q < days.size() && days[q] < part_first + span_part)
            ++q;
        const int part_last = days[q - 1];
        p = q;
        std::vector<unsigned> codes;
        for (std::size_t i = 0; i < counted; ++i)
            for (const plan_line &l : workers[i].lines)
                if (l.day >= part_first && l.day <= part_last)
                    codes.push_back(static_cast<unsigned>(l.workstation));
        std::sort(codes.begin(), codes.end());
        codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
        // A night shift reaches into the day after the part's last.
        const std::string a = iso_text(span.first + std::chrono::days(part_first));
        const std::string b = iso_text(span.first + std::chrono::days(part_last + 1));
        std::map<int, station_runs> runs;
        if (!read_part(a, b, codes, part_last - part_first + 2, reading, runs)) {
            failed_from = part_first;
            break;
        }
        for (std::size_t i = 0; i < counted; ++i)
            count_lines(workers[i], part_first, part_last, runs, bounds);
    }

    // Written in order up to the first worker whose counting failed: a line
    // whose runs could not be read (status 2), else an unknown shift after
    // its lines (status 5).
    for (std::size_t i = 0; i < counted; ++i) {
        span_worker &w = workers[i];
        sink.first_col(w.first, w.second);
        for (const plan_line &l : w.lines)
            if (l.day >= failed_from)
                return raport_database_failed;
        if (w.unknown_shift >= 0) {
            std::fprintf(stderr, "Nieznana zmiana #%u\n", static_cast<unsigned>(w.unknown_shift));
            return raport_unknown_shift;
        }
        sink.score_col(w.score.data());
    }
    sink.ending();
    return raport_done;
}

int span_workers_report(raport_sink &sink, const date_span &span)
{
    try {
        return span_report(sink, span);
    } catch (const std::bad_alloc &) {
        std::fputs("Brak pamięci\n", stderr);
        return raport_database_failed;
    }
}

}  // namespace

int gen_workstation_score(const char *date, const char *start, const char *end, int workstation,
                          std::uint32_t *score)
{
    TQdb_reset_connection(cfg.db_cfg);
    if (TQdb_get_runs(date, start, end, workstation) != 0)
        return raport_database_failed;
    result_ptr runs(TQdb_store_result());
    if (!runs)
        return raport_database_failed;
    // The query has checked both bounds.
    const int from = TQdb_time_bound(start, false), to = TQdb_time_bound(end, true);
    const bool night = to < from;
    TQs_analis_reset();
    while (MYSQL_ROW row = mysql_fetch_row(runs.get())) {
        // The part of the interval on the run's date.
        const bool next_day = std::atoi(column(row, 0)) != 0;
        const int lo = night ? (next_day ? 0 : from) : from;
        const int hi = night ? (next_day ? to : 86400) : to;
        count_run(read_run(row, 0, 1), lo, hi, workstation, score);
    }
    return raport_done;
}

int gen_workers_day_score(const char *date, const char *left, const char *right,
                          std::uint32_t *score)
{
    TQdb_reset_connection(cfg.db_cfg);
    if (TQdb_get_work(left, right, date) != 0)
        return raport_database_failed;
    result_ptr work(TQdb_store_result());
    if (!work)
        return raport_database_failed;
    while (MYSQL_ROW row = mysql_fetch_row(work.get())) {
        char start[shift_size], end[shift_size];
        const int shift = std::atoi(column(row, 1));
        if (!shift_times(shift, start, end)) {
            std::fprintf(stderr, "Nieznana zmiana #%u\n", static_cast<unsigned>(shift));
            return raport_unknown_shift;
        }
        int workstation = std::atoi(column(row, 0));
        if (int status = gen_workstation_score(date, start, end, workstation, score))
            return status;
    }
    return raport_done;
}

int day_raport(raport_sink &sink, const char *date)
{
    sink.header("Pracownicy - pojedynczy dzien", date);
    sink.first_row();
    // A date that does not exist has no plan: every worker counts 0.
    bool exists = false;
    char iso[11];
    TQdb_reset_connection(cfg.db_cfg);
    if (TQdb_read_date(date, &exists, iso) != 0)
        return raport_database_failed;
    if (!exists)
        return workers_report(sink, [](std::uint32_t *, const char *, const char *) { return 0; });
    const days_t day = iso_days(iso);
    return span_workers_report(sink, date_span{day, day, {}});
}

int month_raport(raport_sink &sink, int year, int month)
{
    // Day 31 gives the longest day text; a year or month whose texts do not
    // fit the 10 characters is refused before any output, never cut.
    char header_date[month_date_size], day_date[month_date_size];
    int header_len = std::snprintf(header_date, sizeof header_date, "%i-%i", year, month);
    int day_len = std::snprintf(day_date, sizeof day_date, "%u-%u-%u", static_cast<unsigned>(year),
                                static_cast<unsigned>(month), 31u);
    if (header_len >= static_cast<int>(month_date_size) ||
        day_len >= static_cast<int>(month_date_size)) {
        std::fprintf(stderr, "Nieprawidłowy rok lub miesiąc: %i-%i\n", year, month);
        return raport_refused;
    }
    sink.header("Pracownicy - pojedynczy miesiac", header_date);
    sink.first_row();
    // The dates of the texts Y-M-1 to Y-M-31 as the server reads them. A
    // year of four digits and a month 1 to 12 are read as written; the
    // server is asked about any other (it reads a two-digit year as 20YY).
    std::vector<days_t> listed;
    using namespace std::chrono;
    if (year >= 1000 && year <= 9999 && month >= 1 && month <= 12) {
        const year_month ym{std::chrono::year(year), std::chrono::month(unsigned(month))};
        const days_t first = sys_days(ym / 1), last = sys_days(ym / std::chrono::last);
        return span_workers_report(sink, date_span{first, last, {}});
    }
    TQdb_reset_connection(cfg.db_cfg);
    for (unsigned day = 1; day <= 31; ++day) {
        std::snprintf(day_date, sizeof day_date, "%u-%u-%u", static_cast<unsigned>(year),
                      static_cast<unsigned>(month), day);
        bool exists = false;
        char iso[11];
        if (TQdb_read_date(day_date, &exists, iso) != 0)
            return raport_database_failed;
        if (exists)
            listed.push_back(iso_days(iso));
    }
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    if (listed.empty())
        return workers_report(sink, [](std::uint32_t *, const char *, const char *) { return 0; });
    const days_t first = listed.front(), last = listed.back();
    return span_workers_report(sink, date_span{first, last, std::move(listed)});
}

int range_raport(raport_sink &sink, const char *from, const char *to)
{
    bool from_exists = false, to_exists = false;
    char from_iso[11], to_iso[11];
    TQdb_reset_connection(cfg.db_cfg);
    if (TQdb_read_date(from, &from_exists, from_iso) != 0 ||
        TQdb_read_date(to, &to_exists, to_iso) != 0)
        return raport_database_failed;
    // Refused before any output.
    if (!from_exists || !to_exists) {
        std::fprintf(stderr, "Nieprawidłowa data: %s\n", from_exists ? to : from);
        return raport_refused;
    }
    const days_t first = iso_days(from_iso), last = iso_days(to_iso);
    if (first > last) {
        std::fprintf(stderr, "Początek zakresu dat po jego końcu: %s %s\n", from_iso, to_iso);
        return raport_refused;
    }
    const std::string header_date = std::string(from_iso) + " - " + to_iso;
    sink.header("Pracownicy - zakres dat", header_date.c_str());
    sink.first_row();
    return span_workers_report(sink, date_span{first, last, {}});
}

int short_raport(raport_sink &sink, const char *date, const char *start, const char *end,
                 int workstation)
{
    char label[label_size];
    if (std::snprintf(label, sizeof label, "%i", workstation) >= static_cast<int>(label_size)) {
        std::fprintf(stderr, "Nieprawidłowy numer stanowiska: %i\n", workstation);
        return raport_refused;
    }
    // Refused before any output, as the query would refuse them after it.
    if (TQdb_time_bound(start, false) < 0) {
        std::fprintf(stderr, "Nieprawidłowy początek przedziału: %s\n", start);
        return raport_refused;
    }
    if (TQdb_time_bound(end, true) < 0) {
        std::fprintf(stderr, "Nieprawidłowy koniec przedziału: %s\n", end);
        return raport_refused;
    }
    sink.header("Stanowisko - krotki przedzial czasu", date);
    sink.first_row();
    std::vector<std::uint32_t> score;
    if (int status = make_score(score))
        return status;
    if (int status = gen_workstation_score(date, start, end, workstation, score.data()))
        return status;
    sink.first_col("Stanowisko nr", label);
    sink.score_col(score.data());
    sink.ending();
    return raport_done;
}

int generate_day_raport(const char *date, const char *format_text)
{
    rap_format format;
    if (int status = rap_select_format(format_text, &format))
        return status;
    printed_report sink(format);
    return day_raport(sink, date);
}

int generate_month_raport(int year, int month, const char *format_text)
{
    rap_format format;
    if (int status = rap_select_format(format_text, &format))
        return status;
    printed_report sink(format);
    return month_raport(sink, year, month);
}

int generate_short_raport(const char *date, const char *start, const char *end, int workstation,
                          const char *format_text)
{
    rap_format format;
    if (int status = rap_select_format(format_text, &format))
        return status;
    printed_report sink(format);
    return short_raport(sink, date, start, end, workstation);
}

int generate_range_raport(const char *from, const char *to, const char *format_text)
{
    rap_format format;
    if (int status = rap_select_format(format_text, &format))
        return status;
    printed_report sink(format);
    return range_raport(sink, from, to);
}

int collect_range_raport(const char *from, const char *to, raport_table &table)
{
    return collect([&] {
        collected_report sink(table);
        return range_raport(sink, from, to);
    });
}

int collect_day_raport(const char *date, raport_table &table)
{
    return collect([&] {
        collected_report sink(table);
        return day_raport(sink, date);
    });
}

int collect_month_raport(int year, int month, raport_table &table)
{
    return collect([&] {
        collected_report sink(table);
        return month_raport(sink, year, month);
    });
}

int collect_short_raport(const char *date, const char *start, const char *end, int workstation,
                         raport_table &table)
{
    return collect([&] {
        collected_report sink(table);
        return short_raport(sink, date, start, end, workstation);
    });
}

}  // namespace tq
