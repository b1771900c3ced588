// tqwl2db and tqraport on a three-node Galera cluster of tools/tqdb-local
// against one private server, on the same data, in one run:
//  - the import: DAYS daily worklogs of March 2026 (default 31) of a
//    16-workstation station, SAMPLES samples in all (default 1 000 000),
//    imported through node 1 of the cluster; best of ROUNDS (default 3)
//    rounds on emptied databases, one server and cluster in turn;
//  - then the month report "gen_month_raport 2026 3 txt" of 48 workers (one
//    per workstation and shift, planned on every day of the month), from
//    node 2 of the cluster; best of 3 alternating runs after a warm-up of
//    each, whose outputs must be equal.
// It prints the times, the rates and the ratios cluster / one server, how
// long after the import node 2 had applied the last worklog, and the bytes
// node 1 replicated per imported sample: the write set a worklog makes.
// Every program reaches its server through the unix socket.
//
//   cluster_bench [SAMPLES] [DIR] [ROUNDS] [DAYS]
//
// DIR (default /tmp/tqdb-bench-cluster) holds single/ and cluster/, started
// here when they are not running and stopped at the end.
#include "database.h"
#include "files.h"
#include "process.h"
#include "records.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string tools = tqtest::tqdb_local_path();
constexpr int workstations = 16;
// 2026-03-01 00:00:00 UTC; the programs run with TZ=UTC.
constexpr long march_first = 1772323200;

struct timed {
    int status = -1;
    double seconds = 0;
};

// Runs argv in cwd with TZ=UTC, standard output to out_path; its messages
// are shown.
timed run(const std::vector<std::string> &argv, const fs::path &cwd = "/",
          const fs::path &out_path = "/dev/null")
{
    auto start = std::chrono::steady_clock::now();
    tqtest::run_result r = tqtest::run(argv, {.cwd = cwd,
                                              .env = {{"TZ", "UTC"}},
                                              .output_file = out_path,
                                              .time_limit = std::chrono::hours(2)});
    timed t;
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.status = r.status;
    std::fputs(r.err.c_str(), stderr);
    return t;
}

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "cluster_bench: %s failed\n", what);
        std::exit(1);
    }
}

// SQL as the administrator of the server (or first synced node) in dir;
// its reads wait for what the cluster committed.
std::string sql(const fs::path &dir, const std::string &text)
{
    std::string out = tqtest::admin_sql("SET SESSION wsrep_sync_wait=1; " + text, dir);
    check(out.rfind("ERROR", 0) != 0, text.c_str());
    return out;
}

long long number(const std::string &text)
{
    std::size_t tab = text.rfind('\t');
    return std::atoll(text.c_str() + (tab == std::string::npos ? 0 : tab + 1));
}

// DAYS worklogs of March, one a day from midnight, the workstations sampled
// in turn evenly over the day.
long write_transfer(const fs::path &trans, long samples, int days)
{
    std::string list;
    long per_day = samples / days, all = 0;
    for (int d = 0; d < days; ++d) {
        std::vector<tq::TQs_data> day;
        day.reserve(std::size_t(per_day));
        for (long i = 0; i < per_day; ++i) {
            long sec = long(double(i) * 86400.0 / double(per_day));
            day.push_back(tqtest::sample(int(sec / 3600), int(sec / 60 % 60), int(sec % 60),
                                         unsigned(1 + i % workstations),
                                         unsigned((i / workstations + d) % 4)));
        }
        std::string name = tqtest::worklog_name(march_first + 86400L * d);
        tqtest::put_worklog_copy(trans, name, tqtest::worklog_bytes(day));
        list += name + "\n";
        all += per_day;
    }
    tqtest::write_file(trans / "wl.set", list);
    return all;
}

// 48 workers, workstation W in shift S named "StanowiskoW ZmianaS", planned
// on every day of March.
std::string people_sql()
{
    std::string s;
    for (int w = 1; w <= workstations; ++w)
        for (int z = 1; z <= 3; ++z)
            s += "INSERT INTO workers (first_name, second_name) VALUES ('Stanowisko" +
                 std::to_string(w) + "', 'Zmiana" + std::to_string(z) + "');";
    s += "INSERT INTO shift_lines (plan_date, first_name, second_name, workstation, shift) VALUES ";
    for (int d = 1; d <= 31; ++d)
        for (int w = 1; w <= workstations; ++w)
            for (int z = 1; z <= 3; ++z)
                s += std::string(d + w + z == 3 ? "" : ",") + "('2026-03-" + std::to_string(d) +
                     "', 'Stanowisko" + std::to_string(w) + "', 'Zmiana" + std::to_string(z) +
                     "', " + std::to_string(w) + ", " + std::to_string(z) + ")";
    return s + ";";
}

// A working directory of the programs with the tqdb.ini given.
fs::path place(const fs::path &root, const std::string &name, const fs::path &ini,
               const fs::path &trans)
{
    fs::path dir = root / name;
    fs::create_directories(dir);
    fs::copy_file(ini, dir / "tqdb.ini", fs::copy_options::overwrite_existing);
    fs::copy_file(tqtest::source_path("report/tqraport.ini"), dir / "tqraport.ini",
                  fs::copy_options::overwrite_existing);
    tqtest::write_file(dir / "tqwl2db.ini", "[main]\ntrans_dir = " + trans.string() + "\n");
    return dir;
}

// Processor seconds the server whose pid file is given has used so far.
double server_cpu(const fs::path &pid_file)
{
    long pid = std::atol(tqtest::read_file(pid_file).value_or("0").c_str());
    long ticks = pid > 0 ? tqtest::cpu_ticks(pid_t(pid)) : -1;
    return ticks < 0 ? 0 : double(ticks) / double(sysconf(_SC_CLK_TCK));
}

std::string load_average()
{
    std::string text = tqtest::read_file("/proc/loadavg").value_or("?");
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const long wanted = argc > 1 ? std::atol(argv[1]) : 1000000;
    const fs::path dir = argc > 2 ? argv[2] : "/tmp/tqdb-bench-cluster";
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
    const int days = std::clamp(argc > 4 ? std::atoi(argv[4]) : 31, 1, 31);
    const fs::path single = dir / "single", cluster = dir / "cluster";
    std::printf("load average at the start: %s\n", load_average().c_str());

    check(run({tools, "start", single.string()}).status == 0, "tqdb-local start (one server)");
    check(run({tools, "start", cluster.string(), "--nodes", "3"}).status == 0,
          "tqdb-local start (cluster)");

    tqtest::temp_dir scratch("cluster-bench");
    const fs::path trans = scratch.path() / "trans";
    const long samples = write_transfer(trans, wanted, days);
    const fs::path one = place(scratch.path(), "single", single / "tqdb.ini", trans);
    const fs::path node1 = place(scratch.path(), "node-1", cluster / "node-1" / "tqdb.ini", trans);
    const fs::path node2 = place(scratch.path(), "node-2", cluster / "node-2" / "tqdb.ini", trans);
    const std::string import = tqtest::program_path("tqwl2db");

    double best_one = 1e30, best_cluster = 1e30;
    long long replicated = 0;
    double lag = 0;
    for (int r = 0; r < rounds; ++r) {
        check(run({tools, "reset", single.string()}).status == 0, "reset (one server)");
        double cpu = server_cpu(single / "mysqld.pid");
        timed t = run({import, "0", "1", trans.string()}, one);
        check(t.status == 0 && number(sql(single, "SELECT COUNT(*) FROM samples")) == samples,
              "import (one server)");
        best_one = std::min(best_one, t.seconds);
        std::printf("round %d: import one server %.2f s (server CPU %.1f s)", r + 1, t.seconds,
                    server_cpu(single / "mysqld.pid") - cpu);

        check(run({tools, "reset", cluster.string()}).status == 0, "reset (cluster)");
        const std::string bytes = "SHOW GLOBAL STATUS LIKE 'wsrep_replicated_bytes'";
        long long before = number(sql(cluster / "node-1", bytes));
        double node_cpu[3];
        for (int k = 0; k < 3; ++k)
            node_cpu[k] = server_cpu(cluster / ("node-" + std::to_string(k + 1)) / "mysqld.pid");
        t = run({import, "0", "1", trans.string()}, node1);
        check(t.status == 0, "import (cluster)");
        // Node 2 applies the last worklog only once node 1 has committed it.
        auto start = std::chrono::steady_clock::now();
        check(number(sql(cluster / "node-2", "SELECT COUNT(*) FROM samples")) == samples,
              "import (cluster)");
        lag = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        replicated = number(sql(cluster / "node-1", bytes)) - before;
        best_cluster = std::min(best_cluster, t.seconds);
        for (int k = 0; k < 3; ++k)
            node_cpu[k] = server_cpu(cluster / ("node-" + std::to_string(k + 1)) / "mysqld.pid") -
                          node_cpu[k];
        std::printf(
            ", cluster %.2f s (CPU of nodes 1, 2, 3: %.1f, %.1f, %.1f s), node 2 had it all %.2f s "
            "later\n",
            t.seconds, node_cpu[0], node_cpu[1], node_cpu[2], lag);
    }

    sql(single, people_sql());
    sql(cluster, people_sql());
    const std::vector<std::string> report{tqtest::program_path("tqraport"), "gen_month_raport",
                                          "2026", "3", "txt"};
    check(run(report, one, one / "report.txt").status == 0, "tqraport (one server)");
    check(run(report, node2, node2 / "report.txt").status == 0, "tqraport (cluster)");
    check(tqtest::read_file(one / "report.txt") == tqtest::read_file(node2 / "report.txt"),
          "the same report from both");
    double report_one = 1e30, report_cluster = 1e30;
    for (int i = 0; i < 3; ++i) {
        timed a = run(report, one), b = run(report, node2);
        check(a.status == 0 && b.status == 0, "tqraport");
        report_one = std::min(report_one, a.seconds);
        report_cluster = std::min(report_cluster, b.seconds);
    }

    std::printf("samples: %ld in %d daily worklogs of %d workstations; import best of %d rounds\n",
                samples, days, workstations, rounds);
    std::printf("import, one server:           %8.2f s %9.0f samples/s\n", best_one,
                double(samples) / best_one);
    std::printf("import, cluster via node 1:   %8.2f s %9.0f samples/s\n", best_cluster,
                double(samples) / best_cluster);
    std::printf("import rate cluster / one server: %.2f\n", best_one / best_cluster);
    std::printf("node 2 had the last worklog %.2f s after the import ended (last round)\n", lag);
    std::printf("month report, one server:     %8.2f s\n", report_one);
    std::printf("month report, cluster node 2: %8.2f s\n", report_cluster);
    std::printf("month report time cluster / one server: %.2f\n", report_cluster / report_one);
    std::printf(
        "replicated by node 1: %.1f bytes a sample; a day of %d workstations each second "
        "(%d samples) makes a write set of about %.0f MB\n",
        double(replicated) / double(samples), workstations, workstations * 86400,
        double(replicated) / double(samples) * workstations * 86400 / 1e6);
    std::printf("load average at the end: %s\n", load_average().c_str());

    run({tools, "reset", single.string()});
    run({tools, "reset", cluster.string()});
    run({tools, "stop", single.string()});
    run({tools, "stop", cluster.string()});
    return 0;
}
