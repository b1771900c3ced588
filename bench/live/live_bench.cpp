// tqlive at 16 stations of 16 workstations on this machine: every station
// gets one batch of 16 records a second (one append, as the runner writes),
// the stations spread over the second. A subscriber of the bench's own
// takes every workstation's message and matches it, by its "last" time, to
// the batch that caused it: the latency from the write to the message. The
// baseline is the broker alone: at each write the bench also publishes a
// message of its own and takes it back. tqlive's processor time per station
// from /proc over the measured seconds, against the broker's.
//
// The board: tqweb, on a private database of its own (tools/tqdb-local in
// DBDIR), subscribes to the same broker; the bench reads its event stream
// (/board/events) and matches each tile's "last" to its batch the same way:
// the latency from the write to the board's Server-Sent Event.
//
//   live_bench [seconds] [stations] [DBDIR]   (default 60, 16, /tmp/tqdb-bench-live)
#include "broker.h"
#include "database.h"
#include "files.h"
#include "process.h"
#include "record_format.h"
#include "station_libs.h"

#include <fcntl.h>
#include <httplib.h>
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace tqtest;

namespace {

constexpr int workstations = 16;

long long now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return (long long)t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

void sleep_until_ns(long long at)
{
    timespec t{time_t(at / 1'000'000'000LL), long(at % 1'000'000'000LL)};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

struct received {
    int station;  // -1: the bench's own message; for the board, its station
    int ws = 0;   // the board's tiles only
    int tick;
    long long at;
};

struct inbox {
    std::mutex m;
    std::vector<received> got;
    int first_second = 0;  // second of the day of tick 0
};

// "bench/sK/ws/N" {"... "last": "YYYY-MM-DD HH:MM:SS" ...}, or
// "bench/direct/K" "TICK".
void on_message(mosquitto *, void *obj, const mosquitto_message *msg)
{
    const long long at = now_ns();
    auto &box = *static_cast<inbox *>(obj);
    std::string topic = msg->topic;
    std::string payload(static_cast<const char *>(msg->payload), std::size_t(msg->payloadlen));
    received r{};
    r.at = at;
    if (topic.rfind("bench/direct/", 0) == 0) {
        r.station = -1 - std::atoi(topic.c_str() + 13);
        r.tick = std::atoi(payload.c_str());
    } else {
        r.station = std::atoi(topic.c_str() + 7);
        std::size_t l = payload.find("\"last\": \"");
        int h = 0, m = 0, s = 0;
        if (l == std::string::npos ||
            std::sscanf(payload.c_str() + l + 9 + 11, "%d:%d:%d", &h, &m, &s) != 3)
            return;
        int sec = h * 3600 + m * 60 + s;
        r.tick = ((sec - box.first_second) % 86400 + 86400) % 86400;
    }
    std::lock_guard<std::mutex> lock(box.m);
    box.got.push_back(r);
}

// The board's events as they come: "data: {...,"tiles":[{"station":"sK",
// "ws":N,...,"last":"YYYY-MM-DD HH:MM:SS",...},...]}" lines.
struct board_reader {
    std::mutex m;
    std::vector<received> got;
    std::string pending;
    int first_second = 0;
    std::atomic<bool> stop{false};

    void take(const char *data, std::size_t n, long long at)
    {
        pending.append(data, n);
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;
             pending.erase(0, nl + 1)) {
            const std::string line = pending.substr(0, nl);
            if (line.rfind("data: ", 0) != 0)
                continue;
            for (std::size_t at_tile = line.find("{\"station\":\"s"); at_tile != std::string::npos;
                 at_tile = line.find("{\"station\":\"s", at_tile + 1)) {
                received r{};
                r.at = at;
                r.station = std::atoi(line.c_str() + at_tile + 13);
                std::size_t ws = line.find("\"ws\":", at_tile),
                            last = line.find("\"last\":\"", at_tile);
                int h = 0, mi = 0, se = 0;
                if (ws == std::string::npos || last == std::string::npos ||
                    std::sscanf(line.c_str() + last + 8 + 11, "%d:%d:%d", &h, &mi, &se) != 3)
                    continue;
                r.ws = std::atoi(line.c_str() + ws + 5);
                const int sec = h * 3600 + mi * 60 + se;
                r.tick = ((sec - first_second) % 86400 + 86400) % 86400;
                std::lock_guard<std::mutex> lock(m);
                got.push_back(r);
            }
        }
    }
};

// Nanoseconds a process has run on a processor, all its threads (the
// client library's too): /proc/PID/task/*/schedstat, finer than the clock
// ticks of /proc/PID/stat, which the few microseconds a sample costs would
// round to nothing.
long long cpu_ns(pid_t pid)
{
    long long sum = 0;
    std::error_code ec;
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        long long ns = 0;
        if (std::FILE *f = std::fopen((task.path() / "schedstat").c_str(), "r")) {
            if (std::fscanf(f, "%lld", &ns) != 1)
                ns = 0;
            std::fclose(f);
        }
        sum += ns;
    }
    return ec ? -1 : sum;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

}  // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int stations = argc > 2 ? std::atoi(argv[2]) : 16;
    const std::string db_dir = argc > 3 ? argv[3] : "/tmp/tqdb-bench-live";
    if (seconds < 10 || stations < 1 || stations > 64) {
        std::fprintf(stderr, "usage: live_bench [seconds >= 10] [stations 1..64] [DBDIR]\n");
        return 1;
    }
    temp_dir root("tqlive-bench");
    private_broker broker(root.path());
    if (!broker.start()) {
        std::fprintf(stderr, "live_bench: mosquitto did not start\n");
        return 1;
    }

    // The board: tqweb on a database of its own, subscribed to the broker;
    // started before the clock of the batches is set.
    if (tqdb_local("start", db_dir).status != 0 || tqdb_local("reset", db_dir).status != 0) {
        std::fprintf(stderr, "live_bench: tools/tqdb-local could not start a server in %s\n",
                     db_dir.c_str());
        return 1;
    }
    const fs::path web_dir = root / "web";
    fs::create_directories(web_dir);
    fs::copy_file(source_path("report/tqraport.ini"), web_dir / "tqraport.ini");
    fs::copy_file(ini_path(db_dir), web_dir / "tqdb.ini");
    const std::string board_token = "bench-board-token-0123456789";
    write_file(web_dir / "tqweb.ini",
               "[web]\nlisten = 127.0.0.1:0\n[broker]\nhost = 127.0.0.1\nport = " +
                   std::to_string(broker.port()) +
                   "\n[board]\nprefix = bench\ntoken = " + board_token + "\n");
    child_process web;
    std::string web_line;
    if (!web.start({program_path("tqweb"), "serve"}, {.cwd = web_dir}) ||
        !web.read_line(web_line, 20000)) {
        std::fprintf(stderr, "live_bench: tqweb did not start\n");
        return 1;
    }
    // Stations: a list naming a worklog begun now, no samples yet.
    const std::time_t start = std::time(nullptr) + 3;
    char name[16];
    std::snprintf(name, sizeof name, "%010lld", (long long)start - 3);
    std::vector<fs::path> worklog(static_cast<std::size_t>(stations));
    std::vector<std::unique_ptr<child_process>> live;
    for (int s = 0; s < stations; ++s) {
        const fs::path dir = root / ("s" + std::to_string(s));
        fs::create_directories(dir / "worklogs");
        write_file(dir / "wl.set", std::string(name) + "\n");
        write_file(dir / "tqlive.ini", broker.live_ini("s" + std::to_string(s), "bench"));
        worklog[std::size_t(s)] = dir / "worklogs" / (std::string(name) + ".wl");
        live.push_back(std::make_unique<child_process>());
        if (!live.back()->start({program_path("tqlive")},
                                {.cwd = dir, .output_file = "/dev/null"})) {
            std::fprintf(stderr, "live_bench: tqlive did not start\n");
            return 1;
        }
    }

    inbox box;
    {
        std::tm tm{};
        localtime_r(&start, &tm);
        box.first_second = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    }

    const int web_port = std::atoi(web_line.c_str() + web_line.rfind(':') + 1);
    board_reader board;
    board.first_second = box.first_second;
    httplib::Client board_client("127.0.0.1", web_port);
    board_client.set_read_timeout(60, 0);
    std::thread board_thread([&] {
        board_client.Get("/board/events?token=" + board_token,
                         [&](const char *data, std::size_t n) {
                             board.take(data, n, now_ns());
                             return !board.stop.load();
                         });
    });
    mosquitto_lib_init();
    mosquitto *m = mosquitto_new(nullptr, true, &box);
    mosquitto_message_callback_set(m, on_message);
    if (mosquitto_connect(m, "127.0.0.1", broker.port(), 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe(m, nullptr, "bench/+/ws/+", 1) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe(m, nullptr, "bench/direct/+", 1) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "live_bench: the subscriber could not connect\n");
        return 1;
    }

    // Tick k of station s is written at start + k s + s/stations s.
    std::vector<std::vector<long long>> written(
        static_cast<std::size_t>(stations),
        std::vector<long long>(static_cast<std::size_t>(seconds)));
    const long long t0 = (long long)start * 1'000'000'000LL;
    const int warmup = 5;
    std::vector<long long> ticks0(static_cast<std::size_t>(stations));
    long long broker0 = 0, web0 = 0;
    long long measured_from = 0;
    unsigned char records[workstations * tq::record_size];
    for (int k = 0; k < seconds; ++k) {
        if (k == warmup) {
            for (int s = 0; s < stations; ++s)
                ticks0[std::size_t(s)] = cpu_ns(live[std::size_t(s)]->pid());
            broker0 = cpu_ns(broker.pid());
            web0 = cpu_ns(web.pid());
            measured_from = now_ns();
        }
        const int sec = box.first_second + k;
        for (int s = 0; s < stations; ++s) {
            sleep_until_ns(t0 + (long long)k * 1'000'000'000LL +
                           (long long)s * 1'000'000'000LL / stations);
            for (int c = 0; c < workstations; ++c) {
                tq::TQs_data d{{std::uint8_t(sec / 3600 % 24), std::uint8_t(sec / 60 % 60),
                                std::uint8_t(sec % 60)},
                               std::uint32_t(c + 1),
                               (k / 7 + c) % 3 == 0 ? 1u : 3u};
                tq::encode_sample(d, records + c * tq::record_size);
            }
            const long long at = now_ns();
            int fd = ::open(worklog[std::size_t(s)].c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, records, sizeof records) != ssize_t(sizeof records) ||
                ::close(fd) != 0) {
                std::fprintf(stderr, "live_bench: cannot write %s\n",
                             worklog[std::size_t(s)].c_str());
                return 1;
            }
            written[std::size_t(s)][std::size_t(k)] = at;
            const std::string tick = std::to_string(k);
            mosquitto_publish(m, nullptr, ("bench/direct/" + std::to_string(s)).c_str(),
                              int(tick.size()), tick.data(), 1, false);
        }
    }
    const long long measured_to = now_ns();
    std::vector<double> cpu(static_cast<std::size_t>(stations));
    for (int s = 0; s < stations; ++s)
        cpu[std::size_t(s)] = 100.0 *
                              double(cpu_ns(live[std::size_t(s)]->pid()) - ticks0[std::size_t(s)]) /
                              double(measured_to - measured_from);
    const double broker_cpu =
        100.0 * double(cpu_ns(broker.pid()) - broker0) / double(measured_to - measured_from);
    const double web_cpu =
        100.0 * double(cpu_ns(web.pid()) - web0) / double(measured_to - measured_from);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    board.stop = true;
    board_client.stop();
    board_thread.join();
    web.signal(SIGTERM);
    web.wait(20000);
    tqdb_local("stop", db_dir);
    mosquitto_loop_stop(m, true);
    mosquitto_destroy(m);
    mosquitto_lib_cleanup();

    // The first message of each workstation per tick, after the warm-up.
    std::map<std::tuple<int, int, int>, bool> seen;  // station, workstation slot, tick
    std::vector<double> lat, base;
    long messages = 0;
    std::map<std::pair<int, int>, int> per_tick;  // station, tick -> messages
    for (const received &r : box.got) {
        if (r.tick < warmup || r.tick >= seconds)
            continue;
        if (r.station < 0) {
            const int s = -1 - r.station;
            base.push_back(double(r.at - written[std::size_t(s)][std::size_t(r.tick)]) / 1e6);
            continue;
        }
        ++messages;
        lat.push_back(double(r.at - written[std::size_t(r.station)][std::size_t(r.tick)]) / 1e6);
        ++per_tick[{r.station, r.tick}];
    }
    // The first event of each tile per tick, after the warm-up.
    std::vector<double> to_board;
    {
        std::map<std::tuple<int, int, int>, bool> first;
        for (const received &r : board.got) {
            if (r.tick < warmup || r.tick >= seconds || r.station < 0 || r.station >= stations ||
                !first.emplace(std::make_tuple(r.station, r.ws, r.tick), true).second)
                continue;
            to_board.push_back(double(r.at - written[std::size_t(r.station)][std::size_t(r.tick)]) /
                               1e6);
        }
    }
    const long expected = long(stations) * workstations * (seconds - warmup);
    const double mean_cpu = [&] {
        double sum = 0;
        for (double c : cpu)
            sum += c;
        return sum / double(cpu.size());
    }();
    const double max_cpu = *std::max_element(cpu.begin(), cpu.end());

    std::printf("stations %d x %d workstations, %d s measured (after %d s warm-up)\n", stations,
                workstations, seconds - warmup, warmup);
    std::printf("workstation messages   %ld of %ld samples' batches (%.1f %%)\n", messages,
                expected, 100.0 * double(messages) / double(expected));
    std::printf(
        "write -> MQTT, tqlive  p50 %.1f ms  p99 %.1f ms  max %.1f ms   (target p99 <= 100 ms)\n",
        percentile(lat, 0.5), percentile(lat, 0.99), percentile(lat, 1.0));
    std::printf("board events           %zu of %ld samples' batches (%.1f %%)\n", to_board.size(),
                expected, 100.0 * double(to_board.size()) / double(expected));
    std::printf(
        "write -> board event   p50 %.1f ms  p99 %.1f ms  max %.1f ms   (target <= 1000 ms)\n",
        percentile(to_board, 0.5), percentile(to_board, 0.99), percentile(to_board, 1.0));
    std::printf("ratio board / MQTT     p50 %.1f  p99 %.1f\n",
                percentile(to_board, 0.5) / percentile(lat, 0.5),
                percentile(to_board, 0.99) / percentile(lat, 0.99));
    std::printf("broker alone, baseline p50 %.1f ms  p99 %.1f ms  max %.1f ms\n",
                percentile(base, 0.5), percentile(base, 0.99), percentile(base, 1.0));
    std::printf("ratio tqlive / broker  p50 %.1f  p99 %.1f\n",
                percentile(lat, 0.5) / percentile(base, 0.5),
                percentile(lat, 0.99) / percentile(base, 0.99));
    std::printf("tqlive CPU per station mean %.2f %%  max %.2f %% of a core   (target <= 1 %%)\n",
                mean_cpu, max_cpu);
    std::printf("broker CPU             %.2f %% of a core for all stations (%.2f %% per station)\n",
                broker_cpu, broker_cpu / stations);
    std::printf("ratio tqlive / broker CPU per station %.2f\n", mean_cpu / (broker_cpu / stations));
    std::printf("tqweb CPU (board)      %.2f %% of a core for all stations, one event stream\n",
                web_cpu);
    for (auto &l : live)
        l->signal(SIGTERM);
    for (auto &l : live)
        l->wait(10000);
    return 0;
}
