// Benchmark of the reports at a plant's scale: WORKSTATIONS workstations
// (default 16) sampled once a second for the 31 days of March 2026, one
// worklog a day, imported once through tqwl2db and kept between runs; 3
// workers per workstation, one per shift, planned on every day. Measured side
// by side, best of 3 in turn after one warm-up each:
//  - tqraport gen_month_raport 2026 3 txt (wall time, peak memory);
//  - the mariadb client fetching the raw rows of the same shifts, with the
//    input queries the database library words for them;
//  - the server's own GROUP BY over those raw rows (per workstation, date,
//    shift and input: one statement);
//  - tqraport gen_range_raport 2026-03-01 2026-03-31 txt.
// Before timing it checks that the month report counts exactly the client's
// rows and that the range report's rows are the month report's.
//
//   tqraport_plant_bench [DBDIR [WORKSTATIONS]]
//
// DBDIR (default /work/benchdata/plant) gets its own private server; the
// import is skipped when DBDIR/plant.done names the same size. A database of
// an older schema version is brought up with tqmanager upgrade_db (timed).
// The server is left running; stop it with "tools/tqdb-local stop DBDIR".
#include "database.h"
#include "month_data.h"
#include "files.h"
#include "process.h"
#include "records.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string tools = tqtest::tqdb_local_path();
constexpr int month_days = 31;
// 2026-03-01 00:00:00 UTC; the programs run with TZ=UTC0.
constexpr std::time_t march_first = 1772323200;

struct timed {
    int status = -1;
    double seconds = 0;
    long peak_kib = 0;
    std::string out;
};

timed run(const std::vector<std::string> &argv, const fs::path &cwd = "/",
          const std::string &input = "", const fs::path &out_path = "/dev/null")
{
    auto start = std::chrono::steady_clock::now();
    tqtest::run_result r = tqtest::run(argv, {.cwd = cwd,
                                              .input = input,
                                              .env = {{"TZ", "UTC0"}},
                                              .output_file = out_path,
                                              .time_limit = std::chrono::hours(3)});
    timed t;
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.status = r.status;
    t.peak_kib = r.peak_rss_kib;
    t.out = r.out;
    std::fputs(r.err.c_str(), stderr);
    return t;
}

void check(const timed &t, const char *what)
{
    if (t.status != 0) {
        std::fprintf(stderr, "tqraport_plant_bench: %s failed (status %d)\n", what, t.status);
        std::exit(1);
    }
}

// One statement through the client; its rows.
std::string sql(const fs::path &db, const std::string &text)
{
    timed t = run({tools, "client", db.string(), "--batch", "--skip-column-names", "-e", text}, "/",
                  "", "");
    check(t, "mariadb");
    return t.out;
}

// Writes the month's worklogs into a transfer directory, imports it with
// tqwl2db and adds the workers and plans; the seconds of the import.
double build(const fs::path &db, int stations)
{
    check(run({tools, "reset", db.string()}), "tqdb-local reset");
    const fs::path tr = db / "trans", mg = db / "manage";
    fs::remove_all(tr);
    fs::create_directories(tr / "worklogs");
    fs::create_directories(mg);
    fs::copy_file(db / "tqdb.ini", mg / "tqdb.ini", fs::copy_options::overwrite_existing);
    tqtest::write_file(mg / "tqwl2db.ini", "[main]\ntrans_dir = " + tr.string() + "\n");
    std::vector<month_data::machine> m;
    for (int w = 0; w < stations; ++w)
        m.emplace_back(1000 + unsigned(w));
    std::string list;
    for (int d = 0; d < month_days; ++d) {
        std::vector<tq::TQs_data> day;
        day.reserve(std::size_t(stations) * 86400);
        for (int t = 0; t < 86400; ++t)
            for (int w = 0; w < stations; ++w) {
                day.push_back(tqtest::sample(t / 3600, t / 60 % 60, t % 60, unsigned(w + 1),
                                             m[std::size_t(w)].input));
                m[std::size_t(w)].step(1);
            }
        const std::string name = tqtest::worklog_name(march_first + std::time_t(d) * 86400);
        tqtest::put_worklog_copy(tr, name, tqtest::worklog_bytes(day));
        list += name + "\n";
    }
    tqtest::write_file(tr / "wl.set", list);
    timed imported = run({tqtest::program_path("tqwl2db"), "0", "1", tr.string()}, mg);
    check(imported, "tqwl2db");
    fs::remove_all(tr);
    std::string plan =
        "INSERT INTO shift_lines (plan_date, first_name, second_name, workstation, shift) VALUES ";
    std::string workers;
    for (int d = 1; d <= month_days; ++d)
        for (int w = 1; w <= stations; ++w)
            for (int s = 1; s <= 3; ++s)
                plan += std::string(d == 1 && w == 1 && s == 1 ? "" : ",") + "('2026-03-" +
                        std::to_string(d) + "','Stanowisko" + std::to_string(w) + "','Zmiana" +
                        std::to_string(s) + "'," + std::to_string(w) + "," + std::to_string(s) +
                        ")";
    for (int w = 1; w <= stations; ++w)
        for (int s = 1; s <= 3; ++s)
            workers += "INSERT INTO workers (first_name, second_name) VALUES ('Stanowisko" +
                       std::to_string(w) + "','Zmiana" + std::to_string(s) + "');";
    sql(db, workers + plan + ";");
    return imported.seconds;
}

struct shift {
    const char *from, *to;
};
const shift shifts[3] = {
    {"06:00:00", "14:00:00"}, {"14:00:00", "22:00:00"}, {"22:00:00", "06:00:00"}};

// The input queries of the month's shifts, as the database library words them.
std::string input_queries(int stations)
{
    std::ostringstream out;
    for (int w = 1; w <= stations; ++w)
        for (int s = 0; s < 3; ++s)
            for (int d = 1; d <= month_days; ++d) {
                char day[16];
                std::snprintf(day, sizeof day, "'2026-03-%02d'", d);
                out << "SELECT input, time_of_day, (TO_DAYS(sample_date) - 719528) * 86400 + "
                       "TIME_TO_SEC(time_of_day) - utc_offset FROM samples WHERE workstation = "
                    << w;
                if (s == 2)
                    out << " AND ((sample_date = " << day << " AND time_of_day >= '"
                        << shifts[s].from << "') OR (sample_date = " << day
                        << " + INTERVAL 1 DAY AND time_of_day < '" << shifts[s].to
                        << "')) ORDER BY sample_date, worklog, id;\n";
                else
                    out << " AND sample_date = " << day << " AND time_of_day >= '" << shifts[s].from
                        << "' AND time_of_day < '" << shifts[s].to << "' ORDER BY worklog, id;\n";
            }
    return out.str();
}

// The server counting the same rows itself: per workstation, shift date,
// shift and input.
const char group_by[] =
    "SELECT workstation, IF(time_of_day < '06:00:00', sample_date - INTERVAL 1 DAY, sample_date) "
    "AS d,"
    " CASE WHEN time_of_day >= '06:00:00' AND time_of_day < '14:00:00' THEN 1"
    " WHEN time_of_day >= '14:00:00' AND time_of_day < '22:00:00' THEN 2 ELSE 3 END AS s, input, "
    "COUNT(*)"
    " FROM samples WHERE sample_date BETWEEN '2026-03-01' AND '2026-04-01'"
    " GROUP BY workstation, d, s, input HAVING d BETWEEN '2026-03-01' AND '2026-03-31'";

// The sum of the counts of a report's data rows, and the rows themselves.
long report_counts(const fs::path &path, std::string &rows)
{
    std::ifstream in(path);
    long counted = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Stanowisko", 0) != 0)
            continue;
        rows += line + "\n";
        std::istringstream cells(line.substr(line.find('\t')));
        for (long v; cells >> v;)
            counted += v;
    }
    return counted;
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const fs::path db = argc > 1 ? argv[1] : "/work/benchdata/plant";
    const int stations = std::max(1, argc > 2 ? std::atoi(argv[2]) : 16);
    fs::create_directories(db.parent_path());
    check(run({tools, "start", db.string()}), "tqdb-local start");
    const fs::path work = db / "work";
    fs::create_directories(work);
    fs::copy_file(tqtest::source_path("report/tqraport.ini"), work / "tqraport.ini",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(db / "tqdb.ini", work / "tqdb.ini", fs::copy_options::overwrite_existing);

    const fs::path done = db / "plant.done";
    const std::string size =
        std::to_string(stations) + " workstations, " + std::to_string(month_days) + " days\n";
    if (tqtest::read_file(done).value_or("") != size) {
        fs::remove(done);
        const double s = build(db, stations);
        const long n = long(stations) * 86400 * month_days;
        std::printf("imported %ld samples through tqwl2db in %.1f s (%.0f /s)\n", n, s,
                    double(n) / s);
        tqtest::write_file(done, size);
    } else {
        std::printf("kept database: %s", size.c_str());
    }
    // A database of an older version is brought up as an operator would.
    // Its ALTER TABLE copies the samples: the wait for its answer is that
    // of the upgrade's own tqdb.ini.
    const fs::path upgrade = db / "upgrade";
    fs::create_directories(upgrade);
    tqtest::write_file(upgrade / "tqdb.ini",
                       tqtest::read_file(db / "tqdb.ini").value_or("") + "read_timeout = 86400\n");
    const std::string version = sql(db, "SELECT version FROM schema_version");
    timed up = run({tqtest::program_path("tqmanager"), "upgrade_db"}, upgrade);
    check(up, "tqmanager upgrade_db");
    if (version != sql(db, "SELECT version FROM schema_version"))
        std::printf("upgraded from version %s in %.1f s\n",
                    version.substr(0, version.size() - 1).c_str(), up.seconds);
    std::printf("samples %s", sql(db, "SELECT COUNT(*) FROM samples").c_str());
    std::printf("runs %s", sql(db, "SELECT COUNT(*) FROM sample_runs").c_str());
    std::printf("hours %s", sql(db, "SELECT COUNT(*) FROM sample_hours").c_str());
    std::printf(
        "on disk (table, bytes, rows, bytes per row):\n%s",
        sql(db,
            "SELECT t.table_name, t.data_length + t.index_length, n.c,"
            " ROUND((t.data_length + t.index_length) / n.c, 1) FROM"
            " (SELECT table_name, SUM(data_length) data_length, SUM(index_length) index_length"
            "  FROM information_schema.partitions WHERE table_schema = DATABASE()"
            "  AND table_name IN ('samples', 'sample_runs', 'sample_hours') GROUP BY table_name) t "
            "JOIN"
            " (SELECT 'samples' table_name, COUNT(*) c FROM samples UNION ALL"
            "  SELECT 'sample_runs', COUNT(*) FROM sample_runs UNION ALL"
            "  SELECT 'sample_hours', COUNT(*) FROM sample_hours) n USING (table_name)")
            .c_str());

    const std::vector<std::string> month{tqtest::program_path("tqraport"), "gen_month_raport",
                                         "2026", "3", "txt"};
    const std::vector<std::string> range{tqtest::program_path("tqraport"), "gen_range_raport",
                                         "2026-03-01", "2026-03-31", "txt"};
    const std::vector<std::string> client{tools, "client", db.string(), "--batch",
                                          "--skip-column-names"};
    const std::vector<std::string> grouped{
        tools, "client", db.string(), "--batch", "--skip-column-names", "-e", group_by};
    const std::string queries = input_queries(stations);

    // Warm-up and checks: the report counts every fetched row, the range
    // report has the month report's rows.
    check(run(month, work, "", work / "month.txt"), "month report");
    check(run(range, work, "", work / "range.txt"), "range report");
    check(run(client, "/", queries, work / "client.txt"), "client fetch");
    check(run(grouped, "/", "", work / "grouped.txt"), "GROUP BY");
    std::string month_rows, range_rows;
    const long counted = report_counts(work / "month.txt", month_rows);
    report_counts(work / "range.txt", range_rows);
    long fetched = 0, grouped_sum = 0;
    {
        std::ifstream in(work / "client.txt");
        for (std::string line; std::getline(in, line);)
            ++fetched;
        std::ifstream g(work / "grouped.txt");
        for (std::string line; std::getline(g, line);)
            grouped_sum += std::atol(line.substr(line.rfind('\t') + 1).c_str());
    }
    std::printf("rows: month report %ld, client %ld, GROUP BY %ld; range rows %s the month's\n",
                counted, fetched, grouped_sum,
                range_rows == month_rows ? "equal to" : "DIFFERENT FROM");
    if (counted != fetched || grouped_sum != fetched || range_rows != month_rows)
        return 1;

    struct way {
        const char *name;
        std::vector<std::string> argv;
        std::string input;
        timed best;
    } ways[] = {{"month report", month, "", {}},
                {"client fetch of the raw rows", client, queries, {}},
                {"server GROUP BY of the raw rows", grouped, "", {}},
                {"range report over the month", range, "", {}}};
    for (way &w : ways)
        w.best.seconds = 1e30;
    for (int round = 0; round < 3; ++round)
        for (way &w : ways) {
            timed t = run(w.argv, w.argv[0] == tools ? fs::path("/") : work, w.input);
            check(t, w.name);
            const long peak = std::max(w.best.peak_kib, t.peak_kib);
            if (t.seconds < w.best.seconds)
                w.best = t;
            w.best.peak_kib = peak;
        }
    for (const way &w : ways)
        std::printf("%-34s %9.3f s  peak %7ld KiB\n", w.name, w.best.seconds, w.best.peak_kib);
    const double report = ways[0].best.seconds;
    std::printf("month report / client fetch %.4f (target <= 0.01)\n",
                report / ways[1].best.seconds);
    std::printf("month report / GROUP BY     %.4f (target <= 0.1)\n",
                report / ways[2].best.seconds);
    std::printf("range report / month report %.2f (target <= 2)\n", ways[3].best.seconds / report);
    return 0;
}
