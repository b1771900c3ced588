/*
 * Implements the database library's calls over the one in-memory db, recording outcomes for the
 * fuzz target to check. TQdb_insert_wl or TQdb_reopen_wl opens a worklog transaction that gathers
 * samples until a later call commits it through commit_worklog; a forced reset failure or
 * TQdb_rollback drops it. TQdb_begin copies plans into plans_pending, where plans_in_use sends
 * shift edits until TQdb_commit copies them back. Queries make no result sets and return 1, and
 * per-function counters force a failure on a chosen call.
 */
#include "fake_tqdb.h"

#include "transfer_dir.h"

#include "handles.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

void tq::result_freer::operator()(st_mysql_res *r) const
{
    mysql_free_result(r);
}

void tq::stmt_closer::operator()(st_mysql_stmt *s) const
{
    mysql_stmt_close(s);
}

namespace tqtest::fake {

// Shared by every function below and read by the fuzz target after each input.
database db;

void reset(const faults &f)
{
    // Assigning a fresh database clears every counter, record and transaction, so faults count
    // from the first call of each input.
    db = database{};
    db.fail = f;
}

namespace {

// With nth 2, the first call returns false, the second true and marks forced_failure_hit, later
// ones false again; nth 0 never fires.
bool hits(int nth, int &calls)
{
    ++calls;
    if (nth == 0 || calls != nth)
        return false;
    db.forced_failure_hit = true;
    return true;
}

// Every call but the sample inserts first commits a worklog's transaction.
void commit_worklog()
{
    if (!db.worklog_open)
        return;
    // The name becomes lasting and its pending samples are appended after any already kept for it.
    db.names.insert(db.worklog_name);
    auto &kept = db.stored[db.worklog_name];
    kept.insert(kept.end(), db.worklog_samples.begin(), db.worklog_samples.end());
    db.worklog_open = false;
    db.worklog_samples.clear();
}

bool valid_name(const char *name)
{
    return name != nullptr && tq::is_worklog_name(name);
}

bool valid_text(const char *text)
{
    std::size_t n = std::strlen(text);
    return n >= 1 && n <= tq::TQdb_name_max && tq::TQdb_valid_text(text) &&
           !tq::TQdb_has_control(text);
}

bool valid_time(const tq::TQs_data &s)
{
    // Only upper bounds are checked: hour 24 or second 60 is refused.
    return s.time.hour <= 23 && s.time.minute <= 59 && s.time.second <= 59;
}

// One sample of name: stored in the open transaction, or at once for a
// name registered before; false when refused.
bool store(int group, const char *name, const tq::TQs_data &s)
{
    bool forced = false;
    // Counted across names and batches: with sample_every 3, the 3rd, 6th and 9th sample handed
    // over are refused whatever they hold.
    if (db.fail.sample_every > 0 && ++db.sample_count % db.fail.sample_every == 0) {
        forced = true;
        db.forced_failure_hit = true;
    }
    // The open transaction takes only its own name's samples; another name must already be
    // committed.
    bool open = db.worklog_open && db.worklog_name == name;
    bool refused = forced || !valid_time(s) || (!open && !db.names.count(name));
    // Refused samples are recorded too, so the target sees each sample handed over.
    db.samples.push_back({group, name, s, refused});
    if (refused)
        return false;
    (open ? db.worklog_samples : db.stored[name]).push_back(s);
    return true;
}

// The plan key of a date text: YYYY-MM-DD of a date that exists, written
// Y-M-D with a four-digit year from 1000 on, or YYYYMMDD; "" for anything
// else (the server reads more forms; the programs write these).
std::string plan_date(const char *text)
{
    if (text == nullptr)
        return "";
    const std::size_t n = std::strlen(text);
    // Only digits and '-' pass, which keeps sscanf from skipping spaces.
    bool read = n >= 8;
    for (std::size_t i = 0; read && i < n; ++i)
        read = text[i] == '-' || (text[i] >= '0' && text[i] <= '9');
    unsigned y = 0, m = 0, d = 0;
    int end = 0;
    // %u accepts a sign, so text[5] != '-' rejects a month read as negative.
    if (read && text[4] == '-')
        read = std::sscanf(text, "%4u-%2u-%2u%n", &y, &m, &d, &end) == 3 && text[5] != '-';
    else
        read = read && std::sscanf(text, "%4u%2u%2u%n", &y, &m, &d, &end) == 3;
    // %n makes trailing text fail. Example: "2024-2-29" reads 2024, 2, 29, is a real day, and
    // becomes "2024-02-29"; "2023-02-29" fails ok().
    if (!read || std::size_t(end) != n || y < 1000 ||
        !std::chrono::year_month_day(std::chrono::year(int(y)), std::chrono::month(m),
                                     std::chrono::day(d))
             .ok())
        return "";
    char iso[36];
    std::snprintf(iso, sizeof iso, "%04u-%02u-%02u", y, m, d);
    return iso;
}

// Workers' texts compare as the server's collation compares them: trailing
// spaces do not count.
bool same_text(const std::string &stored, const char *text)
{
    // Only spaces are trimmed, not tabs: "Ann " matches "Ann".
    std::string_view a = stored, b = text;
    while (!a.empty() && a.back() == ' ')
        a.remove_suffix(1);
    while (!b.empty() && b.back() == ' ')
        b.remove_suffix(1);
    return a == b;
}

std::map<std::string, std::vector<plan_line>> &plans_in_use()
{
    // While TQdb_begin's transaction is open, shift edits go to its copy.
    return db.explicit_open ? db.plans_pending : db.plans;
}

}  // namespace

}  // namespace tqtest::fake

namespace tq {

using namespace tqtest::fake;

struct TQdb_cfg {
    int unused;
};

namespace {
// Every non-null path gets this same object; its field is never read here.
TQdb_cfg the_cfg{};
}

TQdb_cfg *make_TQdb_cfg(const char *path)
{
    return path != nullptr ? &the_cfg : nullptr;
}

int TQdb_init(TQdb_cfg *cfg)
{
    return cfg != nullptr ? 0 : 1;
}

int TQdb_schema_version()
{
    return TQdb_schema_current;
}

int TQdb_upgrade()
{
    return 0;
}

int TQdb_reset_connection(TQdb_cfg *)
{
    // A forced failure drops the worklog as a failed commit would; otherwise the call commits it.
    if (hits(db.fail.reset_connection, db.reset_calls)) {
        // The commit failed: the worklog and its samples are lost.
        if (db.worklog_open)
            db.rolled_back.push_back(db.worklog_name);
        db.worklog_open = false;
        db.worklog_samples.clear();
        return 1;
    }
    commit_worklog();
    return 0;
}

int TQdb_free()
{
    // Ends an explicit transaction without copying plans_pending, so its shift changes are lost.
    commit_worklog();
    db.explicit_open = false;
    return 0;
}

int TQdb_begin()
{
    commit_worklog();
    // The fault counter advances before the open check, so a begin while one is open still counts.
    if (hits(db.fail.begin, db.begin_calls) || db.explicit_open)
        return 1;
    db.explicit_open = true;
    db.plans_pending = db.plans;
    return 0;
}

int TQdb_commit()
{
    commit_worklog();
    // Without an open transaction the fault counter does not move; a forced failure leaves the
    // transaction and its plans open.
    if (!db.explicit_open || hits(db.fail.commit, db.commit_calls))
        return 1;
    db.plans = db.plans_pending;
    db.explicit_open = false;
    return 0;
}

int TQdb_rollback()
{
    // An open worklog is dropped first and the call returns 0, leaving any explicit transaction
    // open for a further rollback.
    if (db.worklog_open) {
        // The worklog's transaction is dropped, not committed.
        db.rolled_back.push_back(db.worklog_name);
        db.worklog_open = false;
        db.worklog_samples.clear();
        return 0;
    }
    if (!db.explicit_open)
        return 1;
    db.explicit_open = false;
    db.plans_pending.clear();
    return 0;
}

MYSQL_RES *TQdb_store_result()
{
    return nullptr;
}

// Each query below commits a pending worklog, then fails with 1.
int TQdb_get_workers()
{
    commit_worklog();
    return 1;
}

int TQdb_get_work(const char *, const char *, const char *)
{
    commit_worklog();
    return 1;
}

int TQdb_get_input(const char *, const char *, const char *, int)
{
    commit_worklog();
    return 1;
}

int TQdb_get_runs(const char *, const char *, const char *, int)
{
    commit_worklog();
    return 1;
}

int TQdb_read_date(const char *, bool *, char[11])
{
    commit_worklog();
    return 1;
}

int TQdb_get_work_span(const char *, const char *)
{
    commit_worklog();
    return 1;
}

int TQdb_get_runs_span(const char *, const char *, const unsigned *, std::size_t, std::uint32_t)
{
    commit_worklog();
    return 1;
}

int TQdb_get_hours_span(const char *, const char *, const unsigned *, std::size_t, std::uint32_t)
{
    commit_worklog();
    return 1;
}

int TQdb_drop_sample_months(int, int *)
{
    commit_worklog();
    return 1;
}

int TQdb_get_wls(int, int)
{
    commit_worklog();
    return 1;
}

int TQdb_get_planed_shift(int, int)
{
    commit_worklog();
    return 1;
}

int TQdb_get_shift(const char *)
{
    commit_worklog();
    return 1;
}

int TQdb_insert_worker(const char *first, const char *second)
{
    commit_worklog();
    // The fault is counted before the texts are checked, so invalid texts still advance it.
    if (hits(db.fail.insert_worker, db.worker_calls) || !valid_text(first) || !valid_text(second))
        return 1;
    for (const auto &w : db.workers)
        if (same_text(w.first, first) && same_text(w.second, second))
            return 1;
    db.workers.emplace_back(first, second);
    return 0;
}

int TQdb_delete_worker(const char *first, const char *second)
{
    commit_worklog();
    // A text that could never be stored names no worker.
    for (const char *text : {first, second})
        if (text == nullptr || !TQdb_valid_text(text) || std::strlen(text) == 0 ||
            std::strlen(text) > TQdb_name_max)
            return 1;
    // Erases only the first match; insert keeps at most one.
    for (auto it = db.workers.begin(); it != db.workers.end(); ++it)
        if (same_text(it->first, first) && same_text(it->second, second)) {
            db.workers.erase(it);
            return 0;
        }
    return 1;
}

int TQdb_insert_shift(const char *key, const char *text1, const char *text2, unsigned number1,
                      unsigned number2)
{
    commit_worklog();
    if (hits(db.fail.insert_shift, db.insert_shift_calls) || !valid_text(text1) ||
        !valid_text(text2))
        return 1;
    // Keys are normalised, so "20240105" and "2024-1-5" share one plan.
    const std::string day = plan_date(key);
    if (day.empty())
        return 1;
    // Lines of a day accumulate in insertion order; repeats are kept.
    plans_in_use()[day].push_back({text1, text2, number1, number2});
    return 0;
}

int TQdb_delete_shift(const char *key)
{
    commit_worklog();
    if (key == nullptr || hits(db.fail.delete_shift, db.delete_shift_calls))
        return 1;
    // A day with no plan, or a key plan_date rejects, still returns 0.
    plans_in_use().erase(plan_date(key));
    return 0;
}

int TQdb_delete_alldata(const char *key)
{
    commit_worklog();
    // The worklog was committed above, so a name just registered can be removed here.
    bool known = db.names.erase(key) > 0;
    db.stored.erase(key);
    return known ? 0 : 1;
}

int TQdb_insert_wl(const char *name)
{
    commit_worklog();
    // Counts every call, valid or not.
    ++db.register_calls;
    bool forced = db.fail.insert_wl != 0 && db.register_calls == db.fail.insert_wl;
    if (forced)
        db.forced_failure_hit = true;
    // A name committed before is refused, including one this call just committed.
    if (forced || !valid_name(name) || db.names.count(name) || db.explicit_open)
        return 1;
    db.worklog_open = true;
    db.worklog_name = name;
    db.registered_ok.push_back(name);
    return 0;
}

int TQdb_get_wl_state(const char *name, TQdb_wl_state *state)
{
    commit_worklog();
    if (state == nullptr || !valid_name(name))
        return 1;
    // A committed name with no samples reads as empty, the only state TQdb_reopen_wl accepts.
    auto kept = db.stored.find(name);
    *state = !db.names.count(name)                             ? TQdb_wl_absent
             : kept == db.stored.end() || kept->second.empty() ? TQdb_wl_empty
                                                               : TQdb_wl_stored;
    return 0;
}

int TQdb_reopen_wl(const char *name)
{
    TQdb_wl_state state;
    // TQdb_get_wl_state has already committed any open worklog; registered_ok is not updated here.
    if (TQdb_get_wl_state(name, &state) != 0 || state != TQdb_wl_empty || db.explicit_open)
        return 1;
    db.worklog_open = true;
    db.worklog_name = name;
    return 0;
}

int TQdb_insert_TQs_data(int group, const char *name, const TQs_data *s)
{
    // A null sample is neither recorded nor counted.
    return s != nullptr && store(group, name, *s) ? 0 : 1;
}

int TQdb_insert_TQs_batch(int group, const char *name, const TQs_data *s, std::size_t n,
                          unsigned char *failed)
{
    int status = 0;
    // Every sample is tried even after a refusal; any refusal makes the status 1, and n 0 gives 0.
    for (std::size_t i = 0; i < n; ++i) {
        bool ok = store(group, name, s[i]);
        if (failed != nullptr)
            failed[i] = ok ? 0 : 1;
        if (!ok)
            status = 1;
    }
    return status;
}

// tqweb's accounts, sessions and audit: none of the targets keeps them; the
// queries fail like the others and the changes are refused.
int TQdb_insert_account(const char *, const char *, const char *)
{
    commit_worklog();
    return 1;
}

int TQdb_delete_account(const char *)
{
    commit_worklog();
    return 1;
}

int TQdb_get_accounts()
{
    commit_worklog();
    return 1;
}

int TQdb_get_account(const char *)
{
    commit_worklog();
    return 1;
}

int TQdb_insert_session(const char *, const char *, const char *, long long)
{
    commit_worklog();
    return 1;
}

int TQdb_get_sessions(const char *const *, unsigned, long long)
{
    commit_worklog();
    return 1;
}

int TQdb_delete_session(const char *)
{
    commit_worklog();
    return 1;
}

int TQdb_delete_expired_sessions(long long)
{
    commit_worklog();
    return 1;
}

int TQdb_insert_audit(const char *, const char *)
{
    commit_worklog();
    return 1;
}

int TQdb_get_audit(unsigned)
{
    commit_worklog();
    return 1;
}

int TQdb_get_data_version()
{
    commit_worklog();
    return 1;
}

}  // namespace tq
