// tqrunner_sim: stand-in for the station runner TQrunner.
//
// It writes the runner's text stream (runner_stream.h: header with its own
// pid, start-up lines, the marker, event lines with DATA samples of
// workstations 1..16, the end line) and, given a station working directory,
// appends each sample to the current worklog and now and then a record to the
// error log (record_format.h; station_writer.h). Its machines follow
// machine_model.h.
// The caller passes the command line; every status is a runner_sim_status
// and becomes the exit status.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "record_format.h"

namespace tq {

// Statuses, the exit statuses.
enum runner_sim_status : int {
    runner_sim_ok = 0,      // done (--help too)
    sim_bad_usage = 1,      // wrong command line: usage on standard error
    sim_no_stream = 2,      // the stream cannot be opened
    sim_station_files = 3,  // the station directory's files cannot be written
    sim_reader_gone = 4,    // the reader of the stream went away
};

struct sim_options {
    std::string out;           // stream path; empty: standard output
    bool out_is_file = false;  // --file: a plain file instead of a named pipe
    std::string station_dir;   // empty: no worklog, no error log
    std::string counts;        // --counts FILE; empty: standard error only
    std::uint32_t seed = 1;
    double rate = 1.0;   // samples per second per workstation (real time)
    double speed = 1.0;  // station seconds per real second (real time)
    long duration = 0;   // station seconds; 0: until SIGTERM
    long period = 1;     // station seconds between two samples of one workstation
    bool fast = false;   // no waiting: station time runs as fast as possible
    bool start_given = false;
    std::time_t start = 0;  // station clock at the first sample
    int error_every = 600;  // mean station seconds between error records
};

// Error codes written to the error log.
enum sim_error_code : std::int32_t {
    sim_err_slave_timeout = TQr_slave_timeout,  // value: slave unit id
    sim_err_crc = TQr_crc_error,                // value: bad frames in a row
    sim_err_input_overrun = TQr_input_overrun,  // value: workstation code
};

// The usage text: the options, the stream, the records, the statuses.
const char *runner_sim_usage();

// runner_sim_ok (with help set for --help) or sim_bad_usage.
int parse_sim_options(int argc, char **argv, sim_options &opt, bool &help);
// Runs until SIGTERM/SIGINT or --duration; any status.
int run_sim(const sim_options &opt);

}  // namespace tq
