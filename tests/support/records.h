// The station's files as tests build and read them: worklogs and error logs
// through the system's own record codec (interfaces/record_format.h), the
// MD5 digests beside worklog copies, and worklog names.
//
// Tests that check the record layout itself keep their literal bytes: the
// codec would only agree with itself.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "record_format.h"
#include "station_libs.h"

namespace tqtest {

tq::TQs_data sample(int hour, int minute, int second, std::uint32_t code, std::uint32_t input);

// A worklog's bytes: one 12-byte record per sample, in order.
std::string worklog_bytes(const std::vector<tq::TQs_data> &samples);
// The samples of a worklog's bytes; a trailing fragment is no record.
std::vector<tq::TQs_data> decode_worklog(const std::string &bytes);

std::string error_log_bytes(const std::vector<tq::TQr_err> &errors);
std::vector<tq::TQr_err> decode_error_log(const std::string &bytes);

// The 16 raw bytes of a digest file.
std::string md5_digest(const std::string &data);

// A worklog's name: its time as 10 zero-padded decimal digits.
std::string worklog_name(std::time_t t);
// A local time of the test process's time zone (mktime, daylight saving
// time as the zone has it on that day).
// dst: 1 or 0 picks the pass of an hour the clock goes back; -1 the zone's
// choice.
std::time_t local_time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                       int dst = -1);

// A worklog copy and its digest, as tqwl2dir leaves them below a transfer
// directory: DIR/worklogs/NAME.wl and DIR/worklogs/NAME.wl.md5.
void put_worklog_copy(const std::filesystem::path &dir, const std::string &name,
                      const std::string &bytes);

// The samples per workstation code that tqrunner_sim wrote, from its
// --counts file ("CODE COUNT" lines); repeated codes add up.
std::map<int, long> runner_counts(const std::string &text);

}  // namespace tqtest
