// Imports one day of a 16-workstation station (SAMPLES samples, default one
// million) with tqwl2db and compares its rate with, in the same run and over
// the same socket of the same private server, the same rows into the same
// table:
//  - LOAD DATA LOCAL INFILE, the server's bulk load: the target;
//  - one transaction of prepared single-row INSERTs, each executed at its
//    own call, as tqwl2db stored its records before it sent them in
//    batches.
// tqwl2db must also leave its report intact: the worklog's name on standard
// output, nothing on standard error, every sample stored.
//
//   tqwl2db_bench [SAMPLES] [DBDIR] [ROUNDS] [STRETCH]
//
// ROUNDS (default and least 3): the three in turn, the best time of each
// counts. DBDIR (default /tmp/tqdb-bench) is started with tools/tqdb-local
// when it is not running and emptied before each run; stop it afterwards
// with "tools/tqdb-local stop DBDIR". STRETCH (default 1): samples of one
// workstation in a row with the same input; above 1 the workstations are
// also sampled once a second each, rather than spread evenly over the day.
#include "database.h"
#include "files.h"
#include "process.h"
#include "records.h"

#include <iniparser/iniparser.h>
#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 2026-01-05 00:00:00 UTC; the benchmark runs its programs with TZ=UTC0.
const char worklog_name[] = "1767571200";
const char sample_date[] = "2026-01-05";

// Runs a program in cwd with TZ=UTC0; its messages are shown.
tqtest::run_result run(const fs::path &cwd, const std::vector<std::string> &argv)
{
    tqtest::run_result r = tqtest::run(
        argv, {.cwd = cwd, .env = {{"TZ", "UTC0"}}, .time_limit = std::chrono::hours(1)});
    std::fputs(r.err.c_str(), stderr);
    return r;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct mysql_closer {
    void operator()(MYSQL *m) const { mysql_close(m); }
};
using conn_ptr = std::unique_ptr<MYSQL, mysql_closer>;

conn_ptr connect(const fs::path &ini)
{
    dictionary *d = iniparser_load(ini.c_str());
    if (!d)
        return nullptr;
    conn_ptr c(mysql_init(nullptr));
    unsigned on = 1;
    mysql_optionsv(c.get(), MYSQL_OPT_LOCAL_INFILE, &on);
    bool ok = mysql_real_connect(c.get(), "localhost", iniparser_getstring(d, "database:user", ""),
                                 iniparser_getstring(d, "database:password", ""),
                                 iniparser_getstring(d, "database:name", ""), 0,
                                 iniparser_getstring(d, "database:socket", nullptr), 0) != nullptr;
    iniparser_freedict(d);
    if (!ok) {
        std::fprintf(stderr, "connect: %s\n", mysql_error(c.get()));
        return nullptr;
    }
    return c;
}

bool query(MYSQL *c, const char *sql)
{
    if (mysql_query(c, sql) == 0)
        return true;
    std::fprintf(stderr, "%s: %s\n", sql, mysql_error(c));
    return false;
}

long long count_samples(const fs::path &ini)
{
    conn_ptr c = connect(ini);
    if (!c || !query(c.get(), "SELECT COUNT(*) FROM samples"))
        return -1;
    MYSQL_RES *r = mysql_store_result(c.get());
    MYSQL_ROW row = r ? mysql_fetch_row(r) : nullptr;
    long long n = row && row[0] ? std::atoll(row[0]) : -1;
    if (r)
        mysql_free_result(r);
    return n;
}

// The one-row loop: prepared single-row INSERTs, one transaction.
bool insert_loop(const fs::path &ini, const std::vector<tq::TQs_data> &samples)
{
    conn_ptr c = connect(ini);
    if (!c || !query(c.get(), "START TRANSACTION"))
        return false;
    std::string reg = std::string("INSERT INTO worklogs (name, name_time) VALUES ('") +
                      worklog_name + "', " + worklog_name + ")";
    if (!query(c.get(), reg.c_str()))
        return false;
    static const char sql[] =
        "INSERT INTO samples (production_group, worklog, sample_date, time_of_day, "
        "utc_offset, workstation, input) VALUES (?, ?, ?, ?, ?, ?, ?)";
    MYSQL_STMT *st = mysql_stmt_init(c.get());
    if (!st || mysql_stmt_prepare(st, sql, sizeof sql - 1) != 0)
        return false;
    int group = 1;
    unsigned long ln = 10;
    MYSQL_TIME d{}, t{};
    d.year = 2026;
    d.month = 1;
    d.day = 5;
    d.time_type = MYSQL_TIMESTAMP_DATE;
    t.time_type = MYSQL_TIMESTAMP_TIME;
    unsigned code = 0, input = 0;
    int utc_offset = 3600;
    MYSQL_BIND b[7]{};
    b[0].buffer_type = MYSQL_TYPE_LONG;
    b[0].buffer = &group;
    b[1].buffer_type = MYSQL_TYPE_STRING;
    b[1].buffer = const_cast<char *>(worklog_name);
    b[1].buffer_length = ln;
    b[1].length = &ln;
    b[2].buffer_type = MYSQL_TYPE_DATE;
    b[2].buffer = &d;
    b[3].buffer_type = MYSQL_TYPE_TIME;
    b[3].buffer = &t;
    b[4].buffer_type = MYSQL_TYPE_LONG;
    b[4].buffer = &code;
    b[4].is_unsigned = 1;
    b[5].buffer_type = MYSQL_TYPE_LONG;
    b[5].buffer = &input;
    b[5].is_unsigned = 1;
    b[6] = b[5];
    b[5] = b[4];
    b[4].buffer = &utc_offset;
    b[4].is_unsigned = 0;
    bool ok = true;
    for (const tq::TQs_data &s : samples) {
        t.hour = s.time.hour;
        t.minute = s.time.minute;
        t.second = s.time.second;
        code = s.code;
        input = s.input;
        if (mysql_stmt_bind_param(st, b) != 0 || mysql_stmt_execute(st) != 0) {
            ok = false;
            break;
        }
    }
    mysql_stmt_close(st);
    return ok && query(c.get(), "COMMIT");
}

bool load_data(const fs::path &ini, const fs::path &tsv)
{
    conn_ptr c = connect(ini);
    if (!c || !query(c.get(), "START TRANSACTION"))
        return false;
    std::string reg = std::string("INSERT INTO worklogs (name, name_time) VALUES ('") +
                      worklog_name + "', " + worklog_name + ")";
    std::string load = "LOAD DATA LOCAL INFILE '" + tsv.string() +
                       "' INTO TABLE samples (production_group, worklog, sample_date, time_of_day, "
                       "utc_offset, workstation, input)";
    return query(c.get(), reg.c_str()) && query(c.get(), load.c_str()) && query(c.get(), "COMMIT");
}

}  // namespace

int main(int argc, char **argv)
{
    const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
    const fs::path db = argc > 2 ? argv[2] : "/tmp/tqdb-bench";
    const int rounds = std::max(3, argc > 3 ? std::atoi(argv[3]) : 3);
    // Samples of one workstation in a row with the same input: 1 changes the
    // input at every sample, the worst case for the import's runs (one run
    // per sample).
    const long stretch = std::max(1L, argc > 4 ? std::atol(argv[4]) : 1L);
    if (run("/", {tqtest::tqdb_local_path(), "start", db.string()}).status != 0) {
        std::fprintf(stderr, "the private server in %s does not start\n", db.c_str());
        return 1;
    }
    const fs::path ini = db / "tqdb.ini";
    tqtest::temp_dir scratch("tqwl2db-bench");
    const fs::path root = scratch.path(), tr = root / "trans", mg = root / "manage";
    fs::create_directories(tr / "worklogs");
    fs::create_directories(mg);
    fs::copy_file(ini, mg / "tqdb.ini");
    tqtest::write_file(mg / "tqwl2db.ini", "[main]\ntrans_dir = " + tr.string() + "\n");

    // One day: the 16 workstations sampled in turn, evenly over 24 hours.
    std::vector<tq::TQs_data> samples;
    samples.reserve(static_cast<std::size_t>(n));
    std::string tsv;
    for (long i = 0; i < n; ++i) {
        // Spread evenly over the day; with a stretch, every workstation once
        // a second as a station samples them (the day holds 1 382 400).
        long sec = stretch > 1 ? i / 16 % 86400 : long(i * 86400.0 / double(n));
        tq::TQs_data s = tqtest::sample(int(sec / 3600), int(sec / 60 % 60), int(sec % 60),
                                        unsigned(1 + i % 16), unsigned(i / 16 / stretch % 4));
        samples.push_back(s);
        char line[64];
        std::snprintf(line, sizeof line, "1\t%s\t%s\t%02u:%02u:%02u\t3600\t%u\t%u\n", worklog_name,
                      sample_date, unsigned(s.time.hour), unsigned(s.time.minute),
                      unsigned(s.time.second), unsigned(s.code), unsigned(s.input));
        tsv += line;
    }
    tqtest::write_file(tr / "wl.set", std::string(worklog_name) + "\n");
    tqtest::put_worklog_copy(tr, worklog_name, tqtest::worklog_bytes(samples));
    tqtest::write_file(root / "samples.tsv", tsv);

    auto reset = [&] {
        return run("/", {tqtest::tqdb_local_path(), "reset", db.string()}).status == 0;
    };

    // Each way stores the rows into an emptied table; false when it failed
    // or left other than n samples.
    auto import = [&] {
        tqtest::run_result r = run(mg, {tqtest::program_path("tqwl2db"), "0", "1", tr.string()});
        if (r.status == 0 && r.out == std::string(worklog_name) + "\n" && r.err.empty())
            return true;
        std::fprintf(stderr, "tqwl2db: status %d, output \"%s\"\n", r.status, r.out.c_str());
        return false;
    };
    auto loop = [&] { return insert_loop(ini, samples); };
    auto load = [&] { return load_data(ini, root / "samples.tsv"); };
    struct way {
        const char *name;
        std::function<bool()> store;
        double best = 1e9;
    } ways[] = {{"tqwl2db", import}, {"one-row loop", loop}, {"LOAD DATA", load}};

    // The three in turn, ROUNDS times, each round starting one further on:
    // what a way leaves the server to do (flushing its pages) slows the next
    // one, so each comes in every place. The best time of each counts, as
    // the machine is shared.
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 3; ++k) {
            way &w = ways[(r + k) % 3];
            if (!reset())
                return 1;
            auto t0 = std::chrono::steady_clock::now();
            bool ok = w.store();
            double t = seconds_since(t0);
            long long got = count_samples(ini);
            if (!ok || got != n) {
                std::fprintf(stderr, "%s: %lld of %ld samples\n", w.name, got, n);
                return 1;
            }
            w.best = std::min(w.best, t);
            std::printf("round %d: %-12s %6.2f s\n", r + 1, w.name, t);
            std::fflush(stdout);
        }
    }
    const double t_import = ways[0].best, t_loop = ways[1].best, t_load = ways[2].best;
    reset();

    std::printf("samples: %ld (16 workstations, %s, input changing every %ld), best of %d rounds\n",
                n, stretch > 1 ? "each once a second" : "spread over one day", stretch, rounds);
    std::printf("tqwl2db:                  %8.2f s %9.0f samples/s\n", t_import, n / t_import);
    std::printf("one-row INSERT loop:      %8.2f s %9.0f samples/s\n", t_loop, n / t_loop);
    std::printf("LOAD DATA LOCAL INFILE:   %8.2f s %9.0f samples/s\n", t_load, n / t_load);
    double ratio = t_load / t_import;
    std::printf(
        "tqwl2db rate / LOAD DATA rate: %.2f (target at least 1.0, 0.8 on a noisy machine) %s\n",
        ratio,
        ratio >= 1.0   ? "OK"
        : ratio >= 0.8 ? "OK if noisy"
                       : "MISSED");
    std::printf("tqwl2db rate / one-row loop rate: %.2f\n", t_loop / t_import);
    return 0;
}
