// Ships a station whose worklogs hold MB megabytes in all (default 1024, in
// 16 worklogs) and compares tqwl2dir's wall time with `cp` plus `md5sum` of
// the same files, measured in the same run (best of ROUNDS, default 3).
//
//   tqwl2dir_bench [MB] [ROUNDS]
//
// The worklogs stay in the page cache for both, so the figure is the cost of
// the program itself: two reads and one write per byte, as for the baseline.
#include "files.h"
#include "process.h"
#include "records.h"
#include "transfer_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Wall seconds of one run in cwd, its standard output dropped; a failure
// ends the benchmark.
double run(const fs::path &cwd, const std::vector<std::string> &argv)
{
    auto t0 = std::chrono::steady_clock::now();
    tqtest::run_result r =
        tqtest::run(argv, {.cwd = cwd, .output_file = "/dev/null", .time_limit = std::chrono::hours(1)});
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
        samples.push_back(tqtest::sample(i / 3600 % 24, i / 60 % 60, i % 60, 1 + x % 16, x >> 20 & 3));
    }
    samples[0].input = first_input;
    return tqtest::worklog_bytes(samples);
}

}  // namespace

int main(int argc, char **argv)
{
    const long mb = argc > 1 ? std::atol(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int files = 16;
    tqtest::temp_dir scratch("tqwl2dir-bench");
    const fs::path root = scratch.path(), st = root / "station", tr = root / "trans", plain = root / "plain";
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
        double base = run(root, cp) + run(root, sum);

        fs::remove_all(tr);
        fs::create_directories(tr);
        tqtest::write_file(st / "wl.set", list);
        double ship = run(st, {tqtest::program_path("tqwl2dir"), tr.string()});
        if (tqtest::read_file(tr / "wl.set") != list) {
            std::fprintf(stderr, "the transfer list lacks worklogs\n");
            return 1;
        }
        std::printf("round %d: cp+md5sum %.3f s, tqwl2dir %.3f s\n", r + 1, base, ship);
        best_base = std::min(best_base, base);
        best_ship = std::min(best_ship, ship);
    }
    double total_mb = double(per_file * files) / (1 << 20);
    std::printf("worklogs: %d files, %.0f MB in all\n", files, total_mb);
    std::printf("cp + md5sum: %.3f s (%.0f MB/s)\n", best_base, total_mb / best_base);
    std::printf("tqwl2dir:    %.3f s (%.0f MB/s)\n", best_ship, total_mb / best_ship);
    std::printf("ratio tqwl2dir / (cp + md5sum): %.2f (target at most 1.30) %s\n", best_ship / best_base,
                best_ship / best_base <= 1.3 ? "OK" : "MISSED");
    return 0;
}
