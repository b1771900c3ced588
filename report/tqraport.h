// tqraport: the report generator of the management side.
//
// One run writes one report (day, month or short) to standard output, as
// plain text or as an HTML page; messages go to standard error and the
// outcome is the exit status (raport_status). Every operation returns such a
// status; the first non-zero one is passed up unchanged.
//
// Ownership: `cfg` is filled once by init_cfg_and_TQdb and lives until the
// process ends; its texts belong to the ini dictionary or to the module's own
// storage. Result sets are released by the operation that took them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <iniparser/iniparser.h>

#include "database_lib.h"
#include "management_status.h"

namespace tq {

enum raport_status {
    raport_done = mgmt_done,
    // configuration unusable, or a refused argument value (format, too long
    // date or label, an interval bound that is no time)
    raport_refused = mgmt_config_unusable,
    raport_database_failed = mgmt_database_failed,  // also: no memory
    raport_argument_count = mgmt_argument_count,
    raport_unknown_option = mgmt_unknown_option,
    raport_unknown_shift = 5,  // a work record names no shift 1 to 3
    raport_output_failed = mgmt_output_failed,
    raport_schema_unknown = mgmt_schema_unknown,
};

struct raport_cfg {
    dictionary *dict = nullptr;
    // Shift times, each at most 8 characters: a time of day H:M:S, an end
    // also 24:00:00 (TQdb_time_bound); owned by dict.
    const char *first_start = nullptr;
    const char *first_end = nullptr;
    const char *second_start = nullptr;
    const char *second_end = nullptr;
    const char *third_start = nullptr;
    const char *third_end = nullptr;
    // Category names, TQ_score_numb of them, index order; empty until start-up
    // reaches them.
    std::vector<const char *> values;
    TQdb_cfg *db_cfg = nullptr;
};

extern raport_cfg cfg;

// Longest shift time text: the interval buffers hold 9 characters.
constexpr int shift_time_max = 8;

// raport_done when ready; raport_refused when "tqraport.ini" is unusable, a
// shift key absent, too long or no time, no handle from "tqdb.ini" or no
// memory; raport_database_failed when TQdb_init failed. Writes no message of
// its own except for a shift time it refuses and a lack of memory.
int init_cfg_and_TQdb();
// Exit handler: releases the dictionary, calls TQdb_free, flushes stdout.
void free_cfg_and_TQdb();

// ---- rendering --------------------------------------------------------------

enum rap_format {
    RAP_TXT = 0,
    RAP_HTML = 1
};

// "txt" or "html", whole and case-sensitive; otherwise "Nieznany format\n"
// on stderr and raport_refused.
int rap_select_format(const char *text, rap_format *out);

// Texts are written byte for byte, without escaping; counts and names are
// cfg.values.size() long.
void rap_print_header(rap_format format, const char *title, const char *date);
void rap_print_first_row(rap_format format);
void rap_print_first_col(rap_format format, const char *left, const char *right);
void rap_print_score_col(rap_format format, const std::uint32_t *score);
void rap_print_ending(rap_format format);

// Where a report goes, writer by writer, in the calling order of the
// writers above: the text or HTML writers on standard output, or a table
// collected for another program (raport_table).
class raport_sink {
public:
    virtual ~raport_sink() = default;
    virtual void header(const char *title, const char *date) = 0;
    virtual void first_row() = 0;
    virtual void first_col(const char *left, const char *right) = 0;
    virtual void score_col(const std::uint32_t *score) = 0;
    virtual void ending() = 0;
};

// A report's table as the writers would print it: the category names of
// cfg.values, one row per data row, its label the two texts joined by one
// space. complete once the ending was reached.
struct raport_row {
    std::string label;
    std::vector<std::uint32_t> counts;
};
struct raport_table {
    std::string title;
    std::string date;
    std::vector<std::string> categories;
    std::vector<raport_row> rows;
    bool complete = false;
};

// ---- scoring and reports ------------------------------------------------------

// score has cfg.values.size() counters; both only add to it. The short
// report counts with gen_workstation_score; the day, month and range
// reports read the plans and runs of all their dates at once and count
// them in memory, with the same counts, order and statuses as
// gen_workers_day_score date by date.
int gen_workstation_score(const char *date, const char *start, const char *end, int workstation,
                          std::uint32_t *score);
int gen_workers_day_score(const char *date, const char *left, const char *right,
                          std::uint32_t *score);

int generate_day_raport(const char *date, const char *format);
int generate_month_raport(int year, int month, const char *format);
int generate_short_raport(const char *date, const char *start, const char *end, int workstation,
                          const char *format);
// Every worker's counts summed over the dates from..to (any text the server
// reads as a date, as the day report's); the header's date is
// "YYYY-MM-DD - YYYY-MM-DD". A date that does not exist, or from after to,
// is refused with a message and raport_refused before any output.
int generate_range_raport(const char *from, const char *to, const char *format);

// The three reports into any sink, with the statuses of the generate_
// functions but for the format, which the sink decides.
int day_raport(raport_sink &sink, const char *date);
int month_raport(raport_sink &sink, int year, int month);
int short_raport(raport_sink &sink, const char *date, const char *start, const char *end,
                 int workstation);
int range_raport(raport_sink &sink, const char *from, const char *to);

// The same reports collected into table (emptied first); the same
// statuses, the same messages on standard error, nothing on standard
// output. On a non-zero status table holds what was written before it.
int collect_day_raport(const char *date, raport_table &table);
int collect_month_raport(int year, int month, raport_table &table);
int collect_short_raport(const char *date, const char *start, const char *end, int workstation,
                         raport_table &table);
int collect_range_raport(const char *from, const char *to, raport_table &table);

// The whole program: start-up, the option word, the report; the exit
// status. Registers free_cfg_and_TQdb at exit before anything else, so call
// it once per process.
int tqraport_main(int argc, char **argv);

}  // namespace tq
