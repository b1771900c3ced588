// Ships a station whose worklogs hold MB megabytes in all (default 1024, in
// 16 worklogs) and compares tqwl2dir's wall time with a baseline doing the
// same durable work on the same files: `cp` of the worklogs, `md5sum` of
// them, then `sync` of the copies and their directory, measured in the same
// run (best of ROUNDS, default 3).
//
//   tqwl2dir_bench [MB] [ROUNDS]
//
// The worklogs stay in the page cache for both. The baseline reads every
// byte twice; tqwl2dir reads it once for the copy and its digest. As at a
// station, a runner writes on: a thread of this program appends a record to
// the worklog that the station list's last line names whenever that line
// changes, so that tqwl2dir settles the last worklog as soon as the runner
// has moved on.
#include "files.h"
#include "process.h"
#include "records.h"
#include "transfer_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Wall seconds of one run in cwd, its standard output dropped; a failure
// ends the benchmark.
double run(const fs::path &cwd, const std::vector<std::string> &argv)
{
    auto t0 = std::chrono::steady_clock::now();
    tqtest::run_result r = tqtest::run(
        argv, {.cwd = cwd, .output_file = "/dev/null", .time_limit = std::chrono::hours(1)});
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r.status != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n%s", argv[0].c_str(), r.status, r.err.c_str());
        std::exit(1);
    }
    return s;
}

// A block of 65536 worklog records: time of day, workstation 1..16, input
// bits; first_input sets the first record's input so that files differ.
std::string record_block(std::uint32_t first_input)
{
    std::vector<tq::TQs_data> samples;
    unsigned x = 12345;
    for (int i = 0; i < (1 << 16); ++i) {
        x = x * 1103515245u + 12345u;
        samples.push_back(
            tqtest::sample(i / 3600 % 24, i / 60 % 60, i % 60, 1 + x % 16, x >> 20 & 3));
    }
    samples[0].input = first_input;
    return tqtest::worklog_bytes(samples);
}

// The runner's side: whenever the station list's last line changes, one
// record is appended to the worklog it names.
void follow_the_list(const fs::path &st, const std::atomic<bool> &stop)
{
    std::string last = tqtest::read_file(st / "wl.set").value_or("");
    const std::string record = tqtest::worklog_bytes({tqtest::sample(6, 0, 0, 1, 1)});
    while (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::string list = tqtest::read_file(st / "wl.set").value_or("");
        if (list == last || list.size() < 11)
            continue;
        last = list;
        const std::string name = list.substr(list.size() - 11, 10);
        int fd = ::open(tq::station_entry(st, tq::worklog_entry(name)).c_str(),
                        O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd < 0 || ::write(fd, record.data(), record.size()) != ssize_t(record.size()))
            std::fprintf(stderr, "the runner cannot write worklog %s\n", name.c_str());
        if (fd >= 0)
            ::close(fd);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const long mb = argc > 1 ? std::atol(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int files = 16;
    tqtest::temp_dir scratch("tqwl2dir-bench");
    const fs::path root = scratch.path(), st = root / "station", tr = root / "trans",
                   plain = root / "plain";
    tqtest::write_file(st / "pre-trans.sh", "exit 0\n");
    tqtest::write_file(st / "post-trans.sh", "exit 0\n");

    const long long per_file = mb * (1LL << 20) / files;
    std::string list;
    std::vector<std::string> sources;
    for (int f = 0; f < files; ++f) {
        std::string name = std::to_string(1767571200 + f * 3600);
        list += name + "\n";
        sources.push_back(tq::station_entry(st, tq::worklog_entry(name)));
        const std::string block = record_block(std::uint32_t(f));
        std::string content;
        content.reserve(std::size_t(per_file));
        for (long long left = per_file; left > 0; left -= long(block.size()))
            content.append(block, 0, std::size_t(std::min<long long>(left, long(block.size()))));
        tqtest::write_file(sources.back(), content);
    }
    // Warm the page cache once for both.
    std::vector<std::string> sum{"md5sum", "--"};
    sum.insert(sum.end(), sources.begin(), sources.end());
    run(root, sum);

    double best_base = 1e9, best_ship = 1e9;
    for (int r = 0; r < rounds; ++r) {
        fs::remove_all(plain);
        fs::create_directories(plain);
        std::vector<std::string> cp{"cp", "--"};
        cp.insert(cp.end(), sources.begin(), sources.end());
        cp.push_back(plain.string());
        std::vector<std::string> sync{"sync", "--", plain.string()};
        for (const std::string &src : sources)
            sync.push_back((plain / fs::path(src).filename()).string());
        double base = run(root, cp) + run(root, sum) + run(root, sync);

        fs::remove_all(tr);
        fs::create_directories(tr);
        tqtest::write_file(st / "wl.set", list);
        std::atomic<bool> stop{false};
        std::thread runner([&] { follow_the_list(st, stop); });
        double ship = run(st, {tqtest::program_path("tqwl2dir"), tr.string()});
        stop = true;
        runner.join();
        if (tqtest::read_file(tr / "wl.set") != list) {
            std::fprintf(stderr, "the transfer list lacks worklogs\n");
            return 1;
        }
        std::printf("round %d: cp+md5sum+sync %.3f s, tqwl2dir %.3f s\n", r + 1, base, ship);
        best_base = std::min(best_base, base);
        best_ship = std::min(best_ship, ship);
    }
    double total_mb = double(per_file * files) / (1 << 20);
    std::printf("worklogs: %d files, %.0f MB in all\n", files, total_mb);
    std::printf("cp + md5sum + sync: %.3f s (%.0f MB/s)\n", best_base, total_mb / best_base);
    std::printf("tqwl2dir:           %.3f s (%.0f MB/s)\n", best_ship, total_mb / best_ship);
    std::printf("ratio tqwl2dir / (cp + md5sum + sync): %.2f (target at most 0.90) %s\n",
                best_ship / best_base, best_ship / best_base <= 0.9 ? "OK" : "MISSED");
    return 0;
}
