// Station support libraries: the sample and time-of-day records and the
// functions of libtqanalis (classification), libtqwork (hardware, slave,
// file utilities) and libkelstdc (text and time-of-day utilities).
//
// Everything lives in namespace tq, so our tms never meets the POSIX
// struct tms of <sys/times.h>. Programs write `using namespace tq;` in their
// own source files, never in headers.
//
// Ownership: texts and tms records returned by itoab, atotms and difftms are
// owned by the library, stay valid and unchanged for the whole process and
// are never released by callers (see docs/libraries.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// OpenSSL's EVP_MD_CTX, so that this header needs no <openssl/evp.h>.
struct evp_md_ctx_st;

namespace tq {

// A time of day; each field an unsigned byte, stored without range tests.
struct tms {
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
};

// TQs_data::instant of a sample known only by its time of day.
inline constexpr std::int64_t TQs_no_instant = INT64_MIN;

// One sample of one workstation.
struct TQs_data {
    tms time;
    std::uint32_t code;    // workstation number, 1..16 at a station
    std::uint32_t input;   // input bits, bit 0 the lowest
    std::uint8_t day = 0;  // days since the worklog's start date, mod 256 (worklog records only)
    // Seconds since 1970 (UTC) of the station clock's reading, where the
    // sample's date and UTC offset are known (stored samples); the time of
    // day alone cannot tell the two passes of an hour the clock goes back.
    std::int64_t instant = TQs_no_instant;
};

// ---- libtqanalis ----------------------------------------------------------

// Number of sample categories; one value (4) for the whole run.
extern int TQ_score_numb;

// Readies the classifier; 0 when ready.
int TQs_analis_init();
// Clears the state of every workstation; always 0.
int TQs_analis_reset();
// Category of one sample, 0..TQ_score_numb-1:
//   1 machine off (bit 0 clear), 2 idle (bit 0 set, bit 1 clear),
//   0 work continuing (bits 0 and 1 set, the same workstation's previous
//     sample had bit 1 set and came at most 5 seconds earlier),
//   3 start of work (bits 0 and 1 set otherwise).
// State is kept per workstation code. "Earlier" is the difference of the two
// instants when both samples have one, so that neither change of the clock
// between summer and winter time breaks a run; a difference below zero is
// the clock set back, and the run goes on. Without instants it is the
// difference of the times of day, across midnight.
int TQs_data_analis(const TQs_data *s);

// A run of count samples of one workstation with the same input: the first
// at time of day time and instant instant (or TQs_no_instant), each next one
// spacing seconds after the one before it, on the same date.
struct TQs_run {
    tms time;
    std::uint32_t code;
    std::uint32_t input;
    std::int64_t instant = TQs_no_instant;
    std::uint32_t spacing = 0;  // below a day
    std::uint32_t count = 0;
};
// The categories TQs_data_analis would give the run's samples one by one,
// in the same state: *first for the first sample, *rest for each of the
// other count - 1. The state moves on to the run's last sample, so both
// forms may be mixed; TQs_analis_reset clears it for both. 0, or 1 for a
// run of no samples (nothing classified, the state unchanged).
int TQs_run_analis(const TQs_run *r, int *first, int *rest);
// A stretch of one workstation's samples whose samples after the first
// were classified and counted before, each after the one before it (the
// hours the import keeps): *category is the category of its first sample,
// first, in the current state; the state then moves on to its last
// sample, last (first again for a stretch of one). Always 0.
int TQs_stretch_analis(const TQs_data *first, const TQs_data *last, int *category);

// ---- libtqwork -------------------------------------------------------------

// Plain file names of the worklog list ("wl.set") and of the error log
// ("error.log").
extern const char *TQ_wlset_name;
extern const char *TQ_errorlog_name;

// Station hardware set-up; 0 when ready.
int TQ_hard_init();
// Connects to the data acquisition slave: "HOST:PORT" for Modbus TCP or a
// device path beginning with '/' for Modbus RTU; n is the unit id.
// 0 when the slave answered.
int TQs_init(const char *slave, int n);
// One poll of the slave: its 16 input bits, -2 when the read failed, -1 when
// the slave has no new data since the previous poll.
int TQs_data_cycle(int n);
// 0 when dst holds an exact byte copy of src; non-zero on any failure.
int copy(const char *src, const char *dst);
// Copies descriptor in to descriptor out, each from its current position,
// until in's end, and feeds the same bytes to md5 (an EVP_MD_CTX set up for
// MD5; null: no digest), so that the data is read once. The written data is
// handed to the disk as it goes; making it durable (fsync) is the caller's.
// 0 when every byte read was written; *copied, when not null, then holds
// the number of bytes copied.
int copy_digest(int in, int out, evp_md_ctx_st *md5, long long *copied);
// Writes all n bytes at p to fd, continuing after short writes; 0 when all
// were written.
int write_whole(int fd, const void *p, std::size_t n);
// Worklog name for t into out (room for 12): t as 10 decimal digits,
// zero-padded. Always 0.
int scode_date(char *out, std::time_t t);
// MD5 of f's content from its position to its end, 16 raw bytes into d.
// 0 on success, non-zero on a read or digest failure (d is then zeroed).
int md5file(std::FILE *f, unsigned char d[16]);

// ---- libkelstdc -------------------------------------------------------------

// Value of the n binary digits at bits, most significant first; '1' is a one
// bit, any other character a zero bit. n above 32 keeps the low 32 bits.
std::uint32_t abtoi(const char *bits, int n);
// Text of n binary digits of value, most significant first (library-owned).
const char *itoab(int value, int n);
// Parses "H:M:S", each field one or two digits, hour < 24, minute and
// second < 60, nothing else; null when the text is no time (library-owned).
const tms *atotms(const char *text);
// The same parse into out; 0 on success, non-zero (out untouched) otherwise.
int atotms2(const char *text, tms *out);
// Absolute difference of a and b, no wrap-around over midnight
// (library-owned).
const tms *difftms(const tms *a, const tms *b);
// Non-zero when hour, minute and second are all equal.
int tms_equal(const tms *a, const tms *b);
// hour*3600 + minute*60 + second.
int tms_to_sec(const tms *t);
// Makes s end with c: appends c unless s already ends with it. s must have
// room for one more character. Always 0.
int strcatch(char *s, int c);

}  // namespace tq
