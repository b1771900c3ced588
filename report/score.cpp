// Scoring of samples per workstation and worker, and the three reports.
#include "tqraport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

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
    void header(const char *title, const char *date) override { rap_print_header(format_, title, date); }
    void first_row() override { rap_print_first_row(format_); }
    void first_col(const char *left, const char *right) override { rap_print_first_col(format_, left, right); }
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

}  // namespace

int gen_workstation_score(const char *date, const char *start, const char *end,
                          int workstation, std::uint32_t *score)
{
    // A category the score array has no counter for is left out of the counts;
    // the operator is told once per run.
    static bool told_unknown_category = false;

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
    const int categories = static_cast<int>(cfg.values.size());
    auto add = [&](int k, std::uint32_t n) {
        if (n == 0)
            return;
        if (k >= 0 && k < categories) {
            score[k] += n;
        } else if (!told_unknown_category) {
            told_unknown_category = true;
            std::fprintf(stderr, "Nieznana kategoria #%i, próbka pominięta\n", k);
        }
    };
    while (MYSQL_ROW row = mysql_fetch_row(runs.get())) {
        // The part of the interval on the run's date: [lo, hi) in seconds of
        // the day.
        const bool next_day = std::atoi(column(row, 0)) != 0;
        const long long lo = night ? (next_day ? 0 : from) : from;
        const long long hi = night ? (next_day ? to : 86400) : to;
        const long long first = std::atoll(column(row, 2));
        const long long spacing = std::atoll(column(row, 4));
        const long long count = std::atoll(column(row, 5));
        // The run's samples first + k * spacing that fall in [lo, hi).
        long long k_first = 0, k_end = count;
        if (spacing == 0) {
            if (first < lo || first >= hi)
                k_end = 0;
        } else {
            if (first < lo)
                k_first = (lo - first + spacing - 1) / spacing;
            k_end = first >= hi ? 0 : std::min(count, (hi - first + spacing - 1) / spacing);
        }
        if (k_end <= k_first)
            continue;
        const long long t = first + k_first * spacing;
        TQs_run run{};
        run.time = tms{static_cast<std::uint8_t>(t / 3600), static_cast<std::uint8_t>(t / 60 % 60),
                       static_cast<std::uint8_t>(t % 60)};
        run.code = static_cast<std::uint32_t>(workstation);
        run.input = static_cast<std::uint32_t>(std::atoi(column(row, 1)));
        run.instant = row[3] ? std::atoll(row[3]) + k_first * spacing : TQs_no_instant;
        run.spacing = static_cast<std::uint32_t>(spacing);
        run.count = static_cast<std::uint32_t>(k_end - k_first);
        int k_one = 0, k_rest = 0;
        if (TQs_run_analis(&run, &k_one, &k_rest) != 0)
            continue;
        add(k_one, 1);
        add(k_rest, run.count - 1);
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
        int shift = std::atoi(column(row, 1));
        switch (shift) {
        case 1:
            copy_text(start, sizeof start, cfg.first_start);
            copy_text(end, sizeof end, cfg.first_end);
            break;
        case 2:
            copy_text(start, sizeof start, cfg.second_start);
            copy_text(end, sizeof end, cfg.second_end);
            break;
        case 3:
            copy_text(start, sizeof start, cfg.third_start);
            copy_text(end, sizeof end, cfg.third_end);
            break;
        default:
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
    return workers_report(sink, [date](std::uint32_t *score, const char *first,
                                         const char *second) {
        return gen_workers_day_score(date, first, second, score);
    });
}

int month_raport(raport_sink &sink, int year, int month)
{
    // Day 31 gives the longest day text; a year or month whose texts do not
    // fit the 10 characters is refused before any output, never cut.
    char header_date[month_date_size], day_date[month_date_size];
    int header_len = std::snprintf(header_date, sizeof header_date, "%i-%i", year, month);
    int day_len = std::snprintf(day_date, sizeof day_date, "%u-%u-%u",
                                static_cast<unsigned>(year), static_cast<unsigned>(month), 31u);
    if (header_len >= static_cast<int>(month_date_size) ||
        day_len >= static_cast<int>(month_date_size)) {
        std::fprintf(stderr, "Nieprawidłowy rok lub miesiąc: %i-%i\n", year, month);
        return raport_refused;
    }
    sink.header("Pracownicy - pojedynczy miesiac", header_date);
    sink.first_row();
    return workers_report(sink, [year, month](std::uint32_t *score, const char *first,
                                                const char *second) -> int {
        char date[month_date_size];
        for (unsigned day = 1; day <= 31; ++day) {
            std::snprintf(date, sizeof date, "%u-%u-%u", static_cast<unsigned>(year),
                          static_cast<unsigned>(month), day);
            if (int status = gen_workers_day_score(date, first, second, score))
                return status;
        }
        return raport_done;
    });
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

int generate_short_raport(const char *date, const char *start, const char *end,
                          int workstation, const char *format_text)
{
    rap_format format;
    if (int status = rap_select_format(format_text, &format))
        return status;
    printed_report sink(format);
    return short_raport(sink, date, start, end, workstation);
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
