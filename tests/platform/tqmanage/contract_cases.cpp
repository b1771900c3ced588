/*
 * Runs a table of database cases against whichever backend the caller supplies. Each case is a
 * list of steps, and each step is a call plus whether it must fail. run_db_cases gives every case
 * a fresh backend, passes each step to perform, which maps it onto one tq::TQdb_* call or the
 * backend's own reconnect, and checks only whether the status is zero. After the last step it
 * compares the backend's workers and the plans of the listed dates. The step builders keep the
 * table short, and describe labels each step in failure traces.
 */
#include "contract_cases.h"

#include "database_lib.h"
#include "records.h"

#include <gtest/gtest.h>

namespace tqtest {

namespace {

// The order here must match the names array in describe, which indexes that array by int(s.call),
// so a new op needs an entry in both at the same place.
enum class op {
    insert_wl,
    reopen_wl,
    wl_state,
    sample,
    batch,
    reset_connection,
    reconnect,
    begin,
    commit,
    rollback,
    insert_worker,
    delete_worker,
    insert_shift,
    delete_shift,
    delete_alldata,
};

// One call and what it must give: status 0, or (fails) any other.
struct step {
    op call;
    // True means any nonzero status is expected; the exact code is never checked.
    bool fails = false;
    // Which texts an op reads depends on the op: a holds a worklog name or a plan date, while b
    // and c hold a worker's or plan line's two names.
    std::string a{}, b{}, c{};            // a name or date; a worker's or plan line's texts
    unsigned workstation = 0, shift = 0;  // of a plan line
    // A sample step sends only the first element; a batch step sends the whole vector in one call.
    std::vector<tq::TQs_data> samples{};  // sample: the first; batch: all
    // These marks are compared element by element with what the library writes, so there must be
    // one per sample.
    std::vector<unsigned char> failed{};  // batch: each sample's mark
    // This is checked only when the state query itself succeeds.
    tq::TQdb_wl_state state = tq::TQdb_wl_absent;  // wl_state
};

struct db_case {
    const char *what;
    std::vector<step> steps;
    // Both defaults are compared after the steps, so a case that leaves them empty expects no
    // workers, and it checks no plan dates.
    db_workers workers{};
    // Dates (YYYY-MM-DD) and their plans; an empty one has no lines.
    std::map<std::string, std::vector<db_plan_line>> plans{};
};

// Lets the table write the word fails where a step's bool argument goes.
constexpr bool fails = true;

tq::TQs_data at(int h, int m, int s)
{
    // Every sample in the table is built with the same last two arguments, so samples differ only
    // by time of day, and bad times such as 24:00:00 or 10:60:00 are possible.
    return sample(h, m, s, 3, 1);
}

step insert_wl(std::string name, bool f = false)
{
    return {.call = op::insert_wl, .fails = f, .a = name};
}
step reopen_wl(std::string name, bool f = false)
{
    return {.call = op::reopen_wl, .fails = f, .a = name};
}
step wl_state(std::string name, tq::TQdb_wl_state s)
{
    return {.call = op::wl_state, .a = name, .state = s};
}
step wl_state_fails(std::string name)
{
    return {.call = op::wl_state, .fails = true, .a = name};
}
step store(std::string name, tq::TQs_data s, bool f = false)
{
    return {.call = op::sample, .fails = f, .a = name, .samples = {s}};
}
step batch(std::string name, std::vector<tq::TQs_data> s, std::vector<unsigned char> failed)
{
    // A batch is expected to fail as a whole if any sample is marked. For example, marks {0, 1, 0}
    // expect a failing status and {0} expects success.
    bool any = false;
    for (unsigned char f : failed)
        any = any || f != 0;
    return {.call = op::batch, .fails = any, .a = name, .samples = s, .failed = failed};
}
step call(op what, bool f = false)
{
    return {.call = what, .fails = f};
}
step insert_worker(std::string first, std::string second, bool f = false)
{
    return {.call = op::insert_worker, .fails = f, .b = first, .c = second};
}
step delete_worker(std::string first, std::string second, bool f = false)
{
    return {.call = op::delete_worker, .fails = f, .b = first, .c = second};
}
step insert_shift(std::string date, std::string first, std::string second, unsigned ws, unsigned sh,
                  bool f = false)
{
    return {.call = op::insert_shift,
            .fails = f,
            .a = date,
            .b = first,
            .c = second,
            .workstation = ws,
            .shift = sh};
}
step delete_shift(std::string date, bool f = false)
{
    return {.call = op::delete_shift, .fails = f, .a = date};
}
step delete_alldata(std::string name, bool f = false)
{
    return {.call = op::delete_alldata, .fails = f, .a = name};
}

// Worklog names of May 2007.
const std::string n1 = "1178000000", n2 = "1178003600", n3 = "1178007200", n4 = "1178010800";
// These sit exactly at and one byte past the 39-byte text limit that the cases test.
const std::string x39(39, 'x'), x40(40, 'x');

const std::vector<db_case> &cases()
{
    using enum tq::TQdb_wl_state;
    // The table is built once, on the first call. Case order does not matter, because each case
    // starts from a fresh backend.
    static const std::vector<db_case> table{
        {"registration opens the worklog's transaction; each sample's outcome is its own",
         {insert_wl(n1), store(n1, at(10, 0, 0)), store(n1, at(24, 0, 0), fails),
          store(n1, at(10, 60, 0), fails), store(n1, at(10, 0, 60), fails),
          batch(n1, {at(10, 0, 1), at(23, 59, 60), at(10, 0, 2)}, {0, 1, 0}),
          batch(n1, {at(10, 0, 3)}, {0}),
          // Registered already (the call commits the open transaction first).
          insert_wl(n1, fails), wl_state(n1, TQdb_wl_stored), wl_state(n2, TQdb_wl_absent)}},

        {"a name that is no worklog name is refused",
         {insert_wl("117800000", fails), insert_wl("11780000000", fails),
          insert_wl("117800000a", fails), insert_wl("", fails), insert_wl(" 178000000", fails),
          wl_state_fails("117800000"), wl_state_fails("117800000a"),
          store("117800000a", at(10, 0, 0), fails)}},

        {"samples of a name not registered fail; one registered before takes them outside a "
         "transaction",
         {store(n1, at(10, 0, 0), fails), batch(n1, {at(10, 0, 0), at(10, 0, 1)}, {1, 1}),
          insert_wl(n1), call(op::reset_connection), wl_state(n1, TQdb_wl_empty),
          store(n1, at(10, 0, 0)), wl_state(n1, TQdb_wl_stored)}},

        {"a worklog registered without samples is reopened until samples are stored",
         {insert_wl(n1), wl_state(n1, TQdb_wl_empty), reopen_wl(n1),
          batch(n1, {at(10, 0, 0), at(10, 0, 1)}, {0, 0}), reopen_wl(n1, fails),
          wl_state(n1, TQdb_wl_stored), reopen_wl(n2, fails), reopen_wl("x", fails), insert_wl(n2),
          call(op::reset_connection), reopen_wl(n2), call(op::reset_connection),
          wl_state(n2, TQdb_wl_empty)}},

        {"every call but a sample commits the worklog's transaction",
         {insert_wl(n1), store(n1, at(10, 0, 0)), insert_wl(n2), store(n2, at(11, 0, 0)),
          call(op::reconnect), insert_wl(n3), store(n3, at(12, 0, 0)), call(op::begin),
          call(op::rollback), insert_wl(n4), store(n4, at(13, 0, 0)), call(op::reset_connection),
          wl_state(n1, TQdb_wl_stored), wl_state(n2, TQdb_wl_stored), wl_state(n3, TQdb_wl_stored),
          wl_state(n4, TQdb_wl_stored)}},

        {"a rollback drops the worklog's transaction, a reopened one's too",
         {insert_wl(n1), store(n1, at(10, 0, 0)), call(op::rollback), wl_state(n1, TQdb_wl_absent),
          insert_wl(n2), call(op::reset_connection), reopen_wl(n2), store(n2, at(10, 0, 0)),
          call(op::rollback), wl_state(n2, TQdb_wl_empty), call(op::rollback, fails)}},

        {"a registration removed with its samples can be registered again",
         {insert_wl(n1), store(n1, at(10, 0, 0)), delete_alldata(n1), wl_state(n1, TQdb_wl_absent),
          delete_alldata(n1, fails), insert_wl(n1), wl_state(n1, TQdb_wl_empty),
          delete_alldata(n2, fails)}},

        {"no worklog is registered or reopened inside an explicit transaction",
         {call(op::begin), insert_wl(n1, fails), call(op::commit), wl_state(n1, TQdb_wl_absent),
          insert_wl(n2), call(op::begin), reopen_wl(n2, fails), call(op::rollback), reopen_wl(n2),
          store(n2, at(10, 0, 0)), wl_state(n2, TQdb_wl_stored)}},

        {"only a commit keeps an explicit transaction's changes; one is open at a time",
         {call(op::commit, fails), call(op::rollback, fails),
          insert_shift("2007-05-03", "Jan", "Kowalski", 1, 1), call(op::begin),
          call(op::begin, fails), delete_shift("2007-05-03"),
          insert_shift("2007-05-03", "Anna", "Nowak", 2, 3), call(op::rollback),
          call(op::commit, fails), call(op::begin), delete_shift("2007-05-03"),
          insert_shift("2007-05-03", "Anna", "Nowak", 2, 3),
          insert_shift("2007-05-04", "Ewa", "Lis", 4, 1), call(op::commit), call(op::begin),
          delete_shift("2007-05-04"), call(op::reconnect)},
         {},
         {{"2007-05-03", {{"Anna", "Nowak", 2, 3}}}, {"2007-05-04", {{"Ewa", "Lis", 4, 1}}}}},

        {"a plan is kept by its date, a line's texts are 1 to 39 bytes without control characters",
         {insert_shift("2007-5-3", "A", "a", 1, 1), insert_shift("20070503", "B", "b", 2, 2),
          insert_shift("2007-05-03", "C", "c", 3, 3),
          insert_shift("2007-4-31", "D", "d", 1, 1, fails),
          insert_shift("2007-02-29", "D", "d", 1, 1, fails),
          insert_shift("2008-2-29", "E", "e", 5, 1), insert_shift("abc", "D", "d", 1, 1, fails),
          insert_shift("2007-5-3\xa3", "D", "d", 1, 1, fails),
          insert_shift("2007-05-10", "F", "f", 1, 1), delete_shift("2007-5-10"),
          delete_shift("2007-4-31"), delete_shift("abc"),
          insert_shift("2007-05-11", "", "g", 1, 1, fails),
          insert_shift("2007-05-11", x40, "g", 1, 1, fails),
          insert_shift("2007-05-11", "g\tg", "g", 1, 1, fails),
          insert_shift("2007-05-11", "g", "\xff", 1, 1, fails),
          insert_shift("2007-05-11", x39, "g", 7, 2)},
         {},
         {{"2007-05-03", {{"A", "a", 1, 1}, {"B", "b", 2, 2}, {"C", "c", 3, 3}}},
          {"2008-02-29", {{"E", "e", 5, 1}}},
          {"2007-05-10", {}},
          {"2007-05-11", {{x39, "g", 7, 2}}}}},

        {"a worker exists once, in insertion order, with texts of 1 to 39 bytes without control "
         "characters",
         {insert_worker("Jan", "Kowalski"), insert_worker("Jan", "Kowalski", fails),
          insert_worker("Kowalski", "Jan"), insert_worker("Łukasz", "Żółć"),
          insert_worker("jan", "kowalski"),
          // The server's collation: trailing spaces do not count.
          insert_worker("Jan", "Kowalski ", fails), insert_worker("", "x", fails),
          insert_worker(x39, "y"), insert_worker(x40, "y", fails),
          insert_worker("a\tb", "y", fails), insert_worker("a\x7f", "y", fails),
          insert_worker("a\xc2\x85", "y", fails), insert_worker("\xff", "y", fails),
          delete_worker("Kowalski", "Jan"), delete_worker("Kowalski", "Jan", fails),
          delete_worker(x40, "y", fails), delete_worker("Nikt", "Taki", fails)},
         {{"Jan", "Kowalski"}, {"Łukasz", "Żółć"}, {"jan", "kowalski"}, {x39, "y"}}},
    };
    return table;
}

std::string describe(const step &s, std::size_t index)
{
    static const char *const names[] = {
        "insert_wl",     "reopen_wl",     "wl_state",     "sample",       "batch",
        "reset",         "reconnect",     "begin",        "commit",       "rollback",
        "insert_worker", "delete_worker", "insert_shift", "delete_shift", "delete_alldata",
    };
    // Steps are numbered from 1, and b and c are added only when non-empty. For example, the third
    // step insert_worker("Kowalski", "Jan") has an empty a and reads "step 3: insert_worker(,
    // Kowalski, Jan)".
    return "step " + std::to_string(index + 1) + ": " + names[int(s.call)] + "(" + s.a +
           (s.b.empty() ? "" : ", " + s.b) + (s.c.empty() ? "" : ", " + s.c) + ")";
}

int perform(const db_backend &backend, const step &s)
{
    // These pointers stay valid for the whole call, because s outlives it.
    const char *a = s.a.c_str(), *b = s.b.c_str(), *c = s.c.c_str();
    switch (s.call) {
    case op::insert_wl: return tq::TQdb_insert_wl(a);
    case op::reopen_wl: return tq::TQdb_reopen_wl(a);
    case op::wl_state: {
        tq::TQdb_wl_state state = tq::TQdb_wl_state(-1);
        int status = tq::TQdb_get_wl_state(a, &state);
        // A failed query gives no state worth comparing; its failure is judged against s.fails by
        // the caller.
        if (status == 0) {
            EXPECT_EQ(state, s.state);
        }
        return status;
    }
    // Samples always go to workstation 7.
    case op::sample: return tq::TQdb_insert_TQs_data(7, a, &s.samples[0]);
    case op::batch: {
        // The marks are prefilled with 2, which the table never expects, so any mark the library
        // leaves unwritten shows up as a mismatch.
        std::vector<unsigned char> failed(s.samples.size(), 2);
        int status =
            tq::TQdb_insert_TQs_batch(7, a, s.samples.data(), s.samples.size(), failed.data());
        EXPECT_EQ(failed, s.failed);
        return status;
    }
    // The null argument is passed as it stands; the table only checks whether the status is zero.
    case op::reset_connection: return tq::TQdb_reset_connection(nullptr);
    // Reconnecting is backend-specific, so it goes through db_backend rather than the library.
    case op::reconnect: return backend.reconnect();
    case op::begin: return tq::TQdb_begin();
    case op::commit: return tq::TQdb_commit();
    case op::rollback: return tq::TQdb_rollback();
    case op::insert_worker: return tq::TQdb_insert_worker(b, c);
    case op::delete_worker: return tq::TQdb_delete_worker(b, c);
    case op::insert_shift: return tq::TQdb_insert_shift(a, b, c, s.workstation, s.shift);
    case op::delete_shift: return tq::TQdb_delete_shift(a);
    case op::delete_alldata: return tq::TQdb_delete_alldata(a);
    }
    // This is reached only for a value outside the enum, and -1 counts as a failing status.
    return -1;
}

}  // namespace

void run_db_cases(const db_backend &backend)
{
    for (const db_case &c : cases()) {
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh backend. If that setup, or anything earlier in the test,
        // hit a fatal failure, the remaining cases are skipped.
        backend.fresh();
        if (::testing::Test::HasFatalFailure())
            return;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const step &s = c.steps[i];
            // This trace nests under the case's own trace, so a failure names both the case and
            // the step.
            SCOPED_TRACE(describe(s, i));
            int status = perform(backend, s);
            // This compares only zero against nonzero; specific error codes are not part of the
            // contract.
            EXPECT_EQ(status != 0, s.fails) << "status " << status;
        }
        // The worker comparison also checks insertion order.
        EXPECT_EQ(backend.workers(), c.workers);
        // Only dates listed in the case are checked, and an empty line list means that date must
        // have no lines.
        for (const auto &[date, lines] : c.plans)
            EXPECT_EQ(backend.plan(date), lines) << date;
    }
}

}  // namespace tqtest
