// Database access library libtqmanage: the configuration handle made from
// "tqdb.ini", the queries and changes of the management programs, and the
// readers of the worklog and error-log files (records: record_format.h).
//
// Contract:
// - Every query and change returns 0 on success, non-zero on any failure
//   (the server gone, a statement refused, a bad argument); none throws.
// - TQdb_store_result() is called at once after a query that returned 0 and
//   gives that query's whole result set: never null, possibly empty. It stays
//   readable across later queries and resets; the caller releases it with
//   mysql_free_result after its last row. Every column read by the programs
//   holds text (no SQL NULL).
// - TQdb_free() is safe in every state, also before or after a failed
//   TQdb_init, and more than once.
// - No text argument is ever spliced into SQL: every text reaches the server
//   as a bound parameter of a prepared statement. Changes are prepared
//   statements; a query's texts are first set into session variables by a
//   prepared statement (a date is read by one), and the query itself, whose
//   only other values are dates and numbers the library formats, runs as a
//   text statement so that its rows can be taken whole with
//   mysql_store_result.
// - Transactions: TQdb_insert_wl opens one transaction for the worklog it
//   registers; the following TQdb_insert_TQs_data and TQdb_insert_TQs_batch
//   calls store their samples in it. A failed sample is reported by the call
//   that stored it and leaves the others in place: a batch reports each of
//   its samples exactly as that many TQdb_insert_TQs_data calls in record
//   order would, and leaves the same rows and dates. The transaction is
//   committed by the next call of any other function of this library
//   (another TQdb_insert_wl included), by TQdb_reset_connection and by
//   TQdb_free; TQdb_rollback drops it. A process killed half-way thus leaves neither the name nor
//   any of its samples in the database. Each stored sample is also counted
//   in the runs of sample_runs in the same transaction, and only a stored
//   one: a failed write of the runs undoes the transaction, fails the
//   call's samples, every later one of the worklog and its commit. Outside
//   a transaction each call's samples and runs are committed together.
//   TQdb_begin opens an explicit
//   transaction instead, which only TQdb_commit makes lasting; TQdb_rollback,
//   TQdb_free and a lost connection drop it.
// - The server is reached through the settings of "tqdb.ini": one server
//   (host, port, socket; the unix socket when host is localhost and socket
//   is set), or a list of servers tried in the order given (servers).
//   TQdb_init takes the first that answers and is ready for queries: a
//   Galera node only while it is synced with the cluster's primary
//   component, any other server always. The session uses utf8mb4, so texts
//   are stored and returned byte for byte. The library never reconnects on
//   its own, nor moves to another server: once the connection is lost every
//   call fails, and the next run's TQdb_init picks a server anew.
// - Every wait for the server is bounded by the timeouts of "tqdb.ini"
//   (connect, read, write; defaults 5, 100 and 100 s; the connect wait is
//   paid for each server of the list that is down): a server that stops
//   answering fails the call that waits, the connection is lost with it, and
//   the server undoes the open transaction. No call blocks for ever.
// - On a Galera node every read (and the start of every transaction) first
//   waits until the node has applied each write the cluster committed before
//   it, and TQdb_init waits so once: a run sees everything committed before
//   it on any node, and what it writes comes after that. A worklog's
//   transaction is one write set, replicated when it is committed; a failed
//   certification shows as a failed commit.
// - Texts that are not well-formed UTF-8 (TQdb_valid_text) never reach the
//   server: a change given one fails, and a query finds nothing for it.
//
// Everything lives in namespace tq, like the station libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <mysql.h>

#include "record_format.h"
#include "station_libs.h"

namespace tq {

// Opaque configuration handle; made once per run, never released.
struct TQdb_cfg;

// Longest worker name text (first or second), in bytes: the report keeps
// each in a 40-byte field.
inline constexpr std::size_t TQdb_name_max = 39;

// The version of the tables this library reads and writes (docs/schema.md).
inline constexpr int TQdb_schema_current = 5;
// TQdb_init's result for a server that answered with a database of another
// version: the connection is kept for TQdb_upgrade alone, and every other
// query and change fails.
inline constexpr int TQdb_init_schema = 3;

// Reads the ini file at path (section database: host, port, socket, or
// servers instead of those three; user, password, name; the waits in
// seconds connect_timeout, read_timeout, write_timeout); null when it cannot
// be loaded, lacks name or user, holds a servers entry that is no socket path
// nor HOST[:PORT], names servers together with host, port or socket, or
// gives a wait that is not a whole number of seconds from 1 to 86400.
TQdb_cfg *make_TQdb_cfg(const char *path);
// Connects to the first server of the configuration that answers and is
// ready; 0 when the database is ready for queries, TQdb_init_schema when its
// version is not TQdb_schema_current, another non-zero value otherwise.
int TQdb_init(TQdb_cfg *cfg);
// The version of the connected database's tables: 1 for tables from before
// versions were kept (or an upgrade that has not finished); 0 before
// TQdb_init found one.
int TQdb_schema_version();
// Brings the connected database of an older version up to
// TQdb_schema_current, after TQdb_init gave TQdb_init_schema: each step
// checks what is done already, so an upgrade that failed or was killed is
// run again, and one run on a current database changes nothing. Needs
// ALTER, CREATE and INDEX on the database besides the programs' rights, and
// the import's time zone (samples are dated again). 0 when the database is
// current (then the connection is ready for every call), non-zero on any
// failure, also for a version newer than this library's.
int TQdb_upgrade();
// Readies the connection for the next query: commits a worklog's
// transaction and drops a result that was never taken. 0 when the
// connection still answers; result may be ignored.
int TQdb_reset_connection(TQdb_cfg *cfg);
// Commits a worklog's transaction, closes the connection and releases the
// client library (mysql_library_end); result ignored.
int TQdb_free();
// Explicit transaction around several changes (tqmanager's plan
// replacement); 0 on success.
int TQdb_begin();
int TQdb_commit();
int TQdb_rollback();
// The result set of the query that just returned 0.
MYSQL_RES *TQdb_store_result();

// True when text is well-formed UTF-8 (RFC 3629: no overlong form, no
// surrogate, nothing above U+10FFFF), the texts the server stores unchanged.
bool TQdb_valid_text(const char *text);
// True when text holds a control character: a byte 0x01..0x1F or 0x7F, or
// the two-byte UTF-8 form of U+0080..U+009F. A terminal acts on these
// (escape sequences, the bell) instead of showing them; no name is stored
// with one.
bool TQdb_has_control(const char *text);

// Seconds of the day of an interval bound of TQdb_get_input: a time of day
// H:M:S as atotms2 reads it (0..86399), or for an end bound also 24:00:00,
// the end of the day (86400); -1 for anything else.
int TQdb_time_bound(const char *text, bool end);

// Queries (columns as the callers read them):
// workers: 0 first text, 1 second text, in the order they were added.
int TQdb_get_workers();
// (workstation, shift) of that worker in that date's plan, insertion order.
int TQdb_get_work(const char *first, const char *second, const char *date);
// 0 input bits (decimal), 1 time of day "HH:MM:SS", 2 the sample's instant
// (seconds since 1970, decimal); samples of workstation code on date with
// from <= time < to (local times: both passes of an hour the clock goes
// back), in the order the station recorded them.
// When to < from: from..end of date, then the next day before to; to may be
// 24:00:00, the end of date. Fails for a bound TQdb_time_bound refuses.
// A date that does not exist gives an empty result. The reports read
// TQdb_get_runs; this query of the samples themselves is their reference.
int TQdb_get_input(const char *date, const char *from, const char *to, int code);
// The runs of stored samples (sample_runs, docs/schema.md) that hold the
// samples TQdb_get_input gives for the same arguments, and possibly others
// of the same date: 0 part (0 date, 1 the next day, of an interval with
// to < from), 1 input bits, 2 time of day of the first sample in seconds,
// 3 its instant, 4 spacing in seconds, 5 count; in record order. The samples
// of a run are start + k * spacing (k < count) in time of day, the instant
// moving with it; those within the interval's part are the samples
// TQdb_get_input gives, in its order. Fails as TQdb_get_input does.
int TQdb_get_runs(const char *date, const char *from, const char *to, int code);
// The server's reading of a date text, as the queries read it ("2007-5-3",
// "2007-05-03", "20070503"): *exists set, and iso the date as YYYY-MM-DD
// (empty when it does not exist); 0 when the server could tell.
int TQdb_read_date(const char *text, bool *exists, char iso[11]);
// The queries of reports over many dates, with dates first and last
// written YYYY-MM-DD (as TQdb_read_date gives them); a date written
// otherwise, or one that does not exist, makes the span empty.
// The lines of the plans of dates first..last that name a worker (compared
// as TQdb_get_work compares): 0 and 1 the worker's texts as TQdb_get_workers
// gives them, 2 days from first to the plan's date, 3 workstation, 4 shift;
// by worker in the order of TQdb_get_workers, then by date, then in
// insertion order.
int TQdb_get_work_span(const char *first, const char *last);
// Every hour of the day, as the hour masks below name them (bit h: hour h).
inline constexpr std::uint32_t TQdb_all_hours = 0xFFFFFFu;
// The runs (sample_runs) of workstations codes[0..n) on dates first..last
// that may hold a sample in an hour of the day h with bit h set in hours
// (every run for TQdb_all_hours): 0 workstation, 1 days from first to the
// run's date, 2 its worklog, 3 its seq, 4 input bits, 5 time of day of the
// first sample in seconds, 6 its instant, 7 spacing, 8 count; by
// workstation, date, then in record order (as TQdb_get_runs gives the runs
// of one date). n = 0 or no hour gives an empty result.
int TQdb_get_runs_span(const char *first, const char *last, const unsigned *codes, std::size_t n,
                       std::uint32_t hours = TQdb_all_hours);
// The hours (sample_hours, docs/schema.md) of workstations codes[0..n) on
// dates first..last whose hour of the day h has bit h set in hours: 0
// workstation, 1 days from first to the date, 2 worklog, 3 seq, 4 part,
// 5 hour, then of the first sample and of the last 6 and 9 time of day in
// seconds, 7 and 10 UTC offset in seconds, 8 and 11 input bits, and
// 12..15 the samples after the first of categories 0..3; by workstation,
// date, then in record order (worklog, seq, part). n = 0 or no hour gives an
// empty result.
int TQdb_get_hours_span(const char *first, const char *last, const unsigned *codes, std::size_t n,
                        std::uint32_t hours);
// 0: names of the worklogs whose name time (local time) falls in month b of
// year a, ascending. A month outside 1..12 or a year outside 1000..9999 gives
// an empty result.
int TQdb_get_wls(int a, int b);
// 0: the distinct dates (YYYY-MM-DD) of month b of year a that have a plan,
// ascending; the same ranges as TQdb_get_wls.
int TQdb_get_planed_shift(int a, int b);
// 0..3: first text, second text, workstation, shift of each line of the
// plan of key (a date), in insertion order.
int TQdb_get_shift(const char *key);

// Changes:
// A worker exists once; inserting the same pair again fails. Each text is
// 1 to TQdb_name_max bytes, without a control character (TQdb_has_control;
// the same holds for the two texts of a plan line). A worker stored with one
// before can still be deleted.
int TQdb_insert_worker(const char *first, const char *second);
// Fails when no such worker exists, without asking the server for a name
// that could never be stored.
int TQdb_delete_worker(const char *first, const char *second);
// Appends one line (first text, second text, workstation, shift) to the plan
// of key, a date in any form MariaDB reads (2007-5-3, 2007-05-03); fails for
// a date that does not exist.
int TQdb_insert_shift(const char *key, const char *text1, const char *text2, unsigned number1,
                      unsigned number2);
// Removes every line of the plan of key; 0 also when there was none.
int TQdb_delete_shift(const char *key);
// Drops the stored samples of every month before the month keep months
// before the current one (local time; keep 0 keeps the current month
// only), whole partitions at a time, after splitting the months up to two
// ahead off the catch-all partition (p_later). The runs stay: every report
// still counts those months. Needs ALTER on the database, like
// TQdb_upgrade. 0 with *dropped the number of partitions dropped (may be
// null); non-zero on any failure, also in a worklog's transaction.
int TQdb_drop_sample_months(int keep, int *dropped);
// Removes the registration of worklog key, every sample imported from it and
// their runs, in one transaction, so that it can be imported again; fails when key is not
// registered.
int TQdb_delete_alldata(const char *key);
// Registers a worklog name (10 decimal digits: seconds since 1970) and opens
// its transaction; fails when already registered.
int TQdb_insert_wl(const char *name);
// What the database holds of a worklog, as an import that resumes needs to
// know: a worklog's registration and its samples are committed together, so
// a registered worklog without samples is one whose files failed their
// checks (or one without records). Both are told by the worklog's runs,
// which stay when old months of samples are dropped.
enum TQdb_wl_state {
    TQdb_wl_absent = 0,  // not registered
    TQdb_wl_empty = 1,   // registered without samples
    TQdb_wl_stored = 2,  // registered with samples
};
// 0 with *state set; non-zero when the server could not tell, or for a name
// that is no worklog name.
int TQdb_get_wl_state(const char *name, TQdb_wl_state *state);
// Opens the transaction of worklog name, registered without samples, as
// TQdb_insert_wl opens a new one: its samples then follow in it. The
// registration stays as it was when nothing is stored. Fails when the name
// is not registered or already has samples.
int TQdb_reopen_wl(const char *name);
// Stores one sample of worklog name for production group group, with its
// local date and UTC offset, dated from the name's time, the record's day
// count and the samples stored before it (docs/formats.md, "The day").
// A time of day that is no valid time (hour > 23, minute or second > 59)
// fails, as does a name that is not registered.
int TQdb_insert_TQs_data(int group, const char *name, const TQs_data *s);
// Samples that TQdb_insert_TQs_batch sends to the server in one round trip.
inline constexpr std::size_t TQdb_batch_size = 1000;
// Stores samples s[0..n) of worklog name, in record order, with the outcome
// of n calls of TQdb_insert_TQs_data: failed[i] becomes 0 when s[i] was
// stored and 1 when it was refused (by the library's checks or by the
// server), and the stored ones are dated as those calls would date them.
// The samples go in parts of TQdb_batch_size, each executed at once inside
// the worklog's transaction; a part the server refuses is undone to a
// savepoint and stored again one sample at a time within the same
// transaction, so that exactly the samples the server refuses are marked.
// A connection lost during a part fails all of its samples, also those the
// server had stored before (they go with the transaction anyway). Outside a
// transaction each sample is its own statement. failed holds n
// entries; 0 when every sample was stored, non-zero otherwise (also when
// failed is null, which reports nothing).
int TQdb_insert_TQs_batch(int group, const char *name, const TQs_data *s, std::size_t n,
                          unsigned char *failed);

// Accounts, sessions and the audit of tqweb. An account is a name of 1 to
// TQdb_name_max bytes, a role ("viewer" or "planner") and a password hash
// (libsodium's crypto_pwhash_str text). A session is kept by the SHA-256 of
// its token (64 hex digits), with its account, the CSRF token of its forms
// and its end in seconds since 1970; it goes with its account. The audit
// keeps every change made through tqweb: the server's time, the account
// and what was changed, a text of up to 65535 bytes.
// Fails when an account of that name exists, or for a role that is none of
// the two.
int TQdb_insert_account(const char *name, const char *role, const char *hash);
// Fails when no such account exists.
int TQdb_delete_account(const char *name);
// 0 name, 1 role, by name.
int TQdb_get_accounts();
// 0 role, 1 hash of the account name; no row when there is none.
int TQdb_get_account(const char *name);
int TQdb_insert_session(const char *token_hash, const char *account, const char *csrf,
                        long long expires);
// Of the n sessions named by their token hashes, those whose end is after
// now, read in one query with the data version (TQdb_get_data_version):
// 0 the version, 1 token hash, 2 account, 3 role, 4 CSRF token, 5 end
// (seconds since 1970); one row a session, or one row whose columns 1 to 5
// are NULL when there is none.
int TQdb_get_sessions(const char *const *token_hashes, unsigned n, long long now);
// 0 also when there was no such session.
int TQdb_delete_session(const char *token_hash);
// Removes the sessions that ended at or before now.
int TQdb_delete_expired_sessions(long long now);
int TQdb_insert_audit(const char *account, const char *what);
// 0 time "YYYY-MM-DD HH:MM:SS", 1 account, 2 what, of the latest limit
// entries, newest first.
int TQdb_get_audit(unsigned limit);
// One row, column 0: a text that changes whenever a worker, a plan line, a
// worklog registration or a sample is added or removed (what every report
// is made from), so that a report kept with it may be shown again while it
// is the same. Costs a few index look-ups, not a scan of the samples.
int TQdb_get_data_version();

// File readers:
// 0 when one 12-byte worklog record was read into out, non-zero otherwise
// (at the end of the file the stream's end-of-file indicator is set).
int TQs_data_fread(std::FILE *f, TQs_data *out);
// One 12-byte error-log record into out; a read that sets end-of-file
// yields no record. 0 when a record was read.
int TQr_err_fread(std::FILE *f, TQr_err *out);
// Constant Polish text for an error code of the runner's error log (1 slave
// timeout, 2 CRC error, 3 input overrun; "Nieznany błąd" for any other);
// never released.
const char *TQr_err_to_str(int code);

}  // namespace tq
