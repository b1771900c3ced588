// tqlive: the station's live counts over MQTT. It follows the worklog the
// runner writes (by the runner's rule for the station list), classifies each
// sample as the terminal does, and publishes per workstation the current
// category, the last sample and the counts since the last reset time; the
// error log's records go out as events.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "handles.h"
#include "station_libs.h"
#include "worklog_dating.h"

namespace tq {

// Exit statuses.
enum tqlive_status {
    live_ok = 0,            // ended on SIGTERM (or SIGINT)
    live_bad_config = 1,    // tqlive.ini missing, incomplete or wrong
    live_broker_setup = 2,  // the MQTT client could not be set up
    live_watch_failed = 3,  // the station directory cannot be watched
    live_read_failed = 4,   // a station file could not be read
};

inline constexpr char live_config_name[] = "tqlive.ini";
inline constexpr int live_workstations = 16;

struct live_config {
    std::string host;
    int port = 0;
    std::string cafile;    // empty: no TLS
    std::string user;      // empty: no account
    std::string password;  // the first line of password_file
    std::string name;      // the station
    std::string prefix;
    std::vector<int> resets;  // seconds of the day, ascending, no repeats
};

// Reads tqlive.ini of the working directory into cfg. 0, or live_bad_config
// after a message on standard error.
int read_live_config(const char *path, live_config &cfg);

// ---- the counts -------------------------------------------------------------

// A sample's local date and time.
struct stamp {
    std::int32_t day = 0;     // days since 1970-01-01 (a civil date)
    std::int32_t second = 0;  // of the day
};

// "YYYY-MM-DD HH:MM:SS".
std::string stamp_text(const stamp &s);

struct workstation_state {
    bool seen = false;
    int category = -1;
    stamp since, last;
    std::vector<unsigned long> counts;
    bool dirty = false;  // changed since published
    std::chrono::steady_clock::time_point
        changed{};  // when it became dirty (noted by the publisher)
    std::chrono::steady_clock::time_point published{};
};

struct tally {
    std::vector<int> resets;                      // seconds of the day
    std::time_t period_start = 0;                 // samples from here on are counted
    std::time_t next_reset = 0;                   // 0: none
    workstation_state ws[live_workstations + 1];  // by code, 0 unused
    worklog_dates dates;
};

// Counts from the last reset at or before now, or, without resets, from now.
void tally_init(tally &t, const std::vector<int> &resets, std::time_t now);
// The wall clock passed a reset time: the counts start again. True when so.
bool tally_clock(tally &t, std::time_t now);
// The following samples come from worklog name.
void tally_worklog(tally &t, const std::string &name);
// One sample, classified in the order read.
void tally_sample(tally &t, const TQs_data &s, std::time_t now);
// The retained state of a workstation.
std::string workstation_json(const workstation_state &w);
// An error-log record as an event.
std::string error_json(std::time_t when, std::int32_t code, std::uint32_t value);
// The start of the period that holds t; when resets is empty, none (0).
std::time_t reset_before(const std::vector<int> &resets, std::time_t t);
std::time_t reset_after(const std::vector<int> &resets, std::time_t t);

// ---- the station's files ----------------------------------------------------

struct follower {
    unique_fd inotify;
    int dir_watch = -1;
    int worklogs_watch = -1;
    std::string current;  // the worklog being read; empty: none yet
    unique_fd worklog;
    long long offset = 0;
    std::deque<std::string> upcoming;  // later worklogs, oldest first
    unique_fd errlog;
    long long err_offset = 0;
    std::string err_tail;          // the last records read of the error log
    bool err_moved_in = false;     // a file was renamed to the error log's name
    bool err_replaced = false;     // the log now held replaced one read before
    std::string err_known;         // records of the old log still to come again
    std::size_t err_known_at = 0;  // the next of them
    bool list_refused = false;     // said once while it lasts
    std::string refused_worklog;
};

// What the follower found, handed to the caller.
struct follower_sink {
    virtual ~follower_sink() = default;
    virtual void worklog(const std::string &name) = 0;
    virtual void sample(const TQs_data &s) = 0;
    virtual void error(std::time_t when, std::int32_t code, std::uint32_t value) = 0;
};

// Watches the working directory and picks the worklogs to read: from the
// latest one named at or before from (the period's start) on to the one the
// station list names. Error-log records are taken from the log's present
// end. 0, or live_watch_failed after a message.
int follower_init(follower &f, std::time_t from);
// Reads what the station's files hold now that was not read yet. 0, or
// live_read_failed after a message.
int follower_catch_up(follower &f, follower_sink &sink);
// Takes the pending inotify events; true when there were any.
bool follower_drain_events(follower &f);

// ---- the daemon ---------------------------------------------------------------

// Runs in the station's working directory until SIGTERM or SIGINT.
int run_live(const live_config &cfg);
// main: reads tqlive.ini and runs.
int tqlive_main(int argc, char **argv);

}  // namespace tq
