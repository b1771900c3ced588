// Benchmark of tqweb's month page under load: wrk with CONNECTIONS
// connections for SECONDS against /month/2026-03 of the plant benchmark's
// month (tqraport_plant_bench: 16 workstations sampled every second, imported
// through tqwl2db), and side by side in the same run nginx serving the same
// bytes as a static file.
//
//   tqweb_bench [DBDIR [SECONDS [CONNECTIONS]]]
//
// DBDIR (default /work/benchdata/plant) is the plant benchmark's database,
// made by running tqraport_plant_bench first; its server is started when it
// is not running and left as it was found, the bench account removed.
// SECONDS 20 and CONNECTIONS 50 by default. Figures: requests per second of
// both and their ratio, tqweb's latency percentiles, and its peak resident
// memory.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "database.h"
#include "files.h"
#include "process.h"

namespace {

const std::string tools = tqtest::tqdb_local_path();

void check(const tqtest::run_result &r, const char *what)
{
    if (r.status != 0) {
        std::fprintf(stderr, "tqweb_bench: %s failed (status %d): %s\n", what, r.status,
                     r.err.c_str());
        std::exit(1);
    }
}

// True when DIR's server runs (its pid file names a live process).
bool server_running(const std::string &dir)
{
    std::optional<std::string> pid = tqtest::read_file(dir + "/mysqld.pid");
    return pid && std::atoi(pid->c_str()) > 0 && kill(std::atoi(pid->c_str()), 0) == 0;
}

// A loopback port the kernel hands out as free (it may be taken again
// before nginx binds it; the run then stops at nginx's start).
int free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

struct wrk_figures {
    double rps = 0;
    std::string p50, p90, p99;
    std::string text;
};

wrk_figures run_wrk(const std::string &url, const std::string &cookie, int seconds, int connections)
{
    std::vector<std::string> argv{"wrk",
                                  "-t2",
                                  "-c" + std::to_string(connections),
                                  "-d" + std::to_string(seconds) + "s",
                                  "--latency",
                                  "--timeout",
                                  "60s"};
    if (!cookie.empty()) {
        argv.push_back("-H");
        argv.push_back("Cookie: " + cookie);
    }
    argv.push_back(url);
    auto r = tqtest::run(argv, {.time_limit = std::chrono::seconds(seconds + 120)});
    check(r, "wrk");
    wrk_figures f;
    f.text = r.out;
    std::smatch m;
    if (std::regex_search(r.out, m, std::regex("Requests/sec:\\s+([0-9.]+)")))
        f.rps = std::atof(m[1].str().c_str());
    for (auto [label, out] :
         {std::pair{"50%", &f.p50}, std::pair{"90%", &f.p90}, std::pair{"99%", &f.p99}})
        if (std::regex_search(r.out, m,
                              std::regex(std::string("\\s") + label + "\\s+([0-9.]+[a-z]+)")))
            *out = m[1];
    if (r.out.find("Non-2xx") != std::string::npos) {
        std::fprintf(stderr, "tqweb_bench: answers other than 200:\n%s", r.out.c_str());
        std::exit(1);
    }
    return f;
}

long peak_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string db_dir = argc > 1 ? argv[1] : "/work/benchdata/plant";
    int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    int connections = argc > 3 ? std::max(1, std::atoi(argv[3])) : 50;
    std::string work = db_dir + "/web", static_root = db_dir + "/web/static";

    std::optional<std::string> size = tqtest::read_file(db_dir + "/plant.done");
    if (!size) {
        std::fprintf(stderr,
                     "tqweb_bench: %s holds no plant month; run tqraport_plant_bench first\n",
                     db_dir.c_str());
        return 1;
    }
    bool was_running = server_running(db_dir);
    check(tqtest::run({tools, "start", db_dir}), "tqdb-local start");
    check(tqtest::run({"/bin/mkdir", "-p", work, static_root + "/month"}), "mkdir");
    check(tqtest::run(
              {"/bin/cp", tqtest::source_path("report/tqraport.ini"), db_dir + "/tqdb.ini", work}),
          "cp");
    tqtest::write_file(work + "/tqweb.ini", "[web]\nlisten = 127.0.0.1:0\n");
    std::printf("data: %s", size->c_str());

    const std::string password = "bench-password-1";
    tqtest::run({tqtest::program_path("tqweb"), "user", "remove", "bench"}, {.cwd = work});
    check(tqtest::run({tqtest::program_path("tqweb"), "user", "add", "bench", "viewer"},
                      {.cwd = work, .input = password + "\n"}),
          "tqweb user add");
    tqtest::child_process web;
    if (!web.start({tqtest::program_path("tqweb"), "serve"}, {.cwd = work})) {
        std::fputs("tqweb_bench: tqweb did not start\n", stderr);
        return 1;
    }
    std::string line;
    if (!web.read_line(line, 30000)) {
        std::fputs("tqweb_bench: tqweb gave no address\n", stderr);
        return 1;
    }
    std::string base = line.substr(line.find("http://"));
    if (!base.empty() && base.back() == '/')
        base.pop_back();

    // Signed in as a browser would be: the form's token, then the post.
    std::string jar = work + "/cookies";
    auto form = tqtest::run({"curl", "-s", "-c", jar, base + "/login"});
    check(form, "curl /login");
    std::smatch m;
    std::regex_search(form.out, m, std::regex("name=\"csrf\" value=\"([0-9a-f]{64})\""));
    check(tqtest::run({"curl", "-s", "-b", jar, "-c", jar, "-H", "Origin: " + base,
                       "--data-urlencode", "user=bench", "--data-urlencode", "password=" + password,
                       "--data-urlencode", "csrf=" + m[1].str(), base + "/login"}),
          "curl POST /login");
    std::string cookie;
    {
        std::ifstream in(jar);
        for (std::string l; std::getline(in, l);)
            if (l.find("tqweb_session") != std::string::npos)
                cookie = "tqweb_session=" + l.substr(l.rfind('\t') + 1);
    }
    if (cookie.empty()) {
        std::fputs("tqweb_bench: no session\n", stderr);
        return 1;
    }

    // The page once, timed, and its bytes for nginx.
    auto started = std::chrono::steady_clock::now();
    auto page =
        tqtest::run({"curl", "-s", "-f", "-H", "Cookie: " + cookie, base + "/month/2026-03"},
                    {.time_limit = std::chrono::minutes(10)});
    check(page, "curl /month/2026-03");
    double one = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    tqtest::write_file(static_root + "/month/2026-03", page.out);
    std::printf("month page: %zu bytes, %.2f s alone\n", page.out.size(), one);

    // nginx on another loopback port, the same bytes as a static file.
    int nginx_port = free_port();
    if (nginx_port <= 0) {
        std::fputs("tqweb_bench: no free port\n", stderr);
        return 1;
    }
    std::string conf = work + "/nginx.conf";
    tqtest::write_file(
        conf, "daemon off;\nworker_processes 1;\npid " + work + "/nginx.pid;\nerror_log " + work +
                  "/nginx.err;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
                  "  default_type text/html;\n  server {\n    listen 127.0.0.1:" +
                  std::to_string(nginx_port) + ";\n    root " + static_root + ";\n  }\n}\n");
    tqtest::child_process nginx;
    if (!nginx.start({"/usr/sbin/nginx", "-c", conf, "-p", work})) {
        std::fputs("tqweb_bench: nginx did not start\n", stderr);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::string static_url = "http://127.0.0.1:" + std::to_string(nginx_port) + "/month/2026-03";
    auto check_static = tqtest::run({"curl", "-s", "-f", static_url});
    check(check_static, "curl nginx");
    if (check_static.out != page.out) {
        std::fputs("tqweb_bench: nginx serves other bytes\n", stderr);
        return 1;
    }

    wrk_figures web_f = run_wrk(base + "/month/2026-03", cookie, seconds, connections);
    long web_peak = peak_kib(web.pid());
    wrk_figures nginx_f = run_wrk(static_url, "", seconds, connections);

    std::printf("wrk -c%d -d%ds:\n", connections, seconds);
    std::printf(
        "  tqweb  %10.1f requests/s  latency 50%% %s 90%% %s 99%% %s  peak memory %ld KiB\n",
        web_f.rps, web_f.p50.c_str(), web_f.p90.c_str(), web_f.p99.c_str(), web_peak);
    std::printf("  nginx  %10.1f requests/s  latency 50%% %s 90%% %s 99%% %s\n", nginx_f.rps,
                nginx_f.p50.c_str(), nginx_f.p90.c_str(), nginx_f.p99.c_str());
    std::printf(
        "  ratio tqweb/nginx %.4f (target at least 0.25), 99%% latency target at most 50 ms\n",
        nginx_f.rps > 0 ? web_f.rps / nginx_f.rps : 0.0);

    nginx.signal(SIGQUIT);
    nginx.wait(10000);
    web.signal(SIGTERM);
    web.wait(20000);
    tqtest::run({tqtest::program_path("tqweb"), "user", "remove", "bench"}, {.cwd = work});
    if (!was_running)
        tqtest::run({tools, "stop", db_dir});
    return 0;
}
