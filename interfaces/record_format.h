// The 12-byte records of the station's files: a worklog is a sequence of
// sample records, the error log a sequence of error records. The runner
// writes them, the database library reads them, and both use this one codec
// (libtqfiles), so the layout is written down once:
//
//   sample:  hour, minute, second (one byte each), day (one byte: days
//            since the worklog's start date, mod 256; 0 in older files),
//            workstation code (u32), input bits (u32)
//   error:   time (u32, seconds since 1970), error code (i32), value (u32)
//
// Every multi-byte field is little-endian. A file is read record by record;
// a trailing fragment shorter than a record is no record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "station_libs.h"

namespace tq {

inline constexpr std::size_t record_size = 12;

// The codes of the runner's error log, with what each record's value holds.
enum TQr_err_code : std::int32_t {
    TQr_slave_timeout = 1,  // the slave did not answer: its unit id
    TQr_crc_error = 2,      // frames with a bad checksum: how many in a row
    TQr_input_overrun = 3,  // a workstation's inputs came faster than read: its code
};

// One error-log record.
struct TQr_err {
    std::time_t time;     // seconds since 1970, shown in local time
    std::int32_t code;    // error code
    std::uint32_t value;  // value attached to the error
};

void encode_sample(const TQs_data &s, unsigned char out[record_size]);
TQs_data decode_sample(const unsigned char in[record_size]);

// The time is stored in 32 bits: its low 32 bits are kept, and a stored time
// reads back as an unsigned number of seconds.
void encode_error(const TQr_err &e, unsigned char out[record_size]);
TQr_err decode_error(const unsigned char in[record_size]);

}  // namespace tq
