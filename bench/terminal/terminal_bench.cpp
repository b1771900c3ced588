// tqrunner_tui from a named pipe fed as fast as possible, in tmux at 80x24:
// lines per second, checked through the saved score file (no line lost or
// counted twice), against cat draining the same pipe; and the idle CPU of
// the terminal with the stream open and silent.
//
//   terminal_bench [lines]     (default 200000)
#include "files.h"
#include "harness.h"
#include "process.h"
#include "runner_stream.h"
#include "station_libs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace tqtest::terminal;
using clock_type = std::chrono::steady_clock;

namespace {

double seconds_since(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double idle_percent(pid_t pid, int secs)
{
    long t0 = tqtest::cpu_ticks(pid);
    auto w0 = clock_type::now();
    sleep(unsigned(secs));
    return 100.0 * double(tqtest::cpu_ticks(pid) - t0) / double(sysconf(_SC_CLK_TCK)) /
           seconds_since(w0);
}

// The lines, and the score file the terminal must save after them.
struct workload {
    std::string text;
    std::string scores;
};

workload make_workload(long lines)
{
    workload w;
    w.text.reserve(std::size_t(lines) * 36);
    std::vector<unsigned> counts(std::size_t(16 * tq::TQ_score_numb), 0);
    tq::TQs_analis_reset();
    const char *inputs[] = {"11", "11", "11", "01", "00", "11", "01", "11"};
    char line[64];
    for (long i = 0; i < lines; ++i) {
        unsigned code = unsigned(i % 16) + 1;
        long tick = i / 16;
        const char *input = inputs[(tick / 7 + code) % 8];
        tq::TQs_data d{
            {std::uint8_t(tick / 3600 % 24), std::uint8_t(tick / 60 % 60), std::uint8_t(tick % 60)},
            code,
            tq::abtoi(input, 2)};
        ++counts[std::size_t(int(code - 1) * tq::TQ_score_numb + tq::TQs_data_analis(&d))];
        std::snprintf(line, sizeof line, "%02u:%02u:%02u DATA:\tcode:%u\tinput:%s\n",
                      unsigned(d.time.hour), unsigned(d.time.minute), unsigned(d.time.second), code,
                      input);
        w.text += line;
    }
    w.text += "bench end\n";
    char buf[16];
    w.scores.assign(1, '\t');  // not = "\t": GCC 12 warns falsely (-Wrestrict) once inlined
    for (int c = 0; c < tq::TQ_score_numb; ++c) {
        std::snprintf(buf, sizeof buf, "%5u", unsigned(c));
        w.scores += buf;
    }
    w.scores += "\n";
    for (int r = 0; r < 16; ++r) {
        std::snprintf(buf, sizeof buf, "%2u\t", unsigned(r + 1));
        w.scores += buf;
        for (int c = 0; c < tq::TQ_score_numb; ++c) {
            std::snprintf(buf, sizeof buf, "%5u", counts[std::size_t(r * tq::TQ_score_numb + c)]);
            w.scores += buf;
        }
        w.scores += "\n";
    }
    return w;
}

void write_all(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += std::size_t(n);
    }
}

// Seconds that cat takes to drain text from a named pipe into /dev/null;
// -1 when it could not be measured.
double cat_seconds(const std::string &text)
{
    tqtest::temp_dir d("tqterm-bench");
    std::string fifo = d / "p";
    if (mkfifo(fifo.c_str(), 0600) != 0)
        return -1;
    // cat opens the pipe itself, after it started; the clock runs from the
    // moment both ends are open.
    tqtest::child_process cat;
    if (!cat.start({"cat", fifo}, {.output_file = "/dev/null"}))
        return -1;
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0)
        return -1;
    auto t0 = clock_type::now();
    write_all(fd, text);
    close(fd);
    if (cat.wait(600000) != 0)
        return -1;
    return seconds_since(t0);
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    long lines = argc > 1 ? std::atol(argv[1]) : 200000;
    workload w = make_workload(lines);
    std::printf("terminal_bench: %ld sample lines (%zu bytes)\n", lines, w.text.size());

    terminal_session s;
    s.open_stream();
    s.write(std::string("TQrunner vr:bench pid:0\n") + tq::stream_marker);
    if (!s.wait_row(5, "1")) {
        std::printf("the terminal did not start\n");
        return 1;
    }
    pid_t pid = s.pid();
    double idle = idle_percent(pid, 5);
    std::printf("idle CPU, stream open and silent, 5 s: %.2f %% of a core\n", idle);

    long cpu0 = tqtest::cpu_ticks(pid);
    auto t0 = clock_type::now();
    s.write(w.text);
    double written = seconds_since(t0);
    if (!wait_for([&] { return s.row(16).find("bench end") != std::string::npos; }, 600000)) {
        std::printf("the last line never arrived\n");
        return 1;
    }
    double taken = seconds_since(t0);
    double busy = double(tqtest::cpu_ticks(pid) - cpu0) / double(sysconf(_SC_CLK_TCK));
    s.close_stream();

    std::string path = s.dir() / "scores.txt";
    s.keys("q");
    s.wait_row(10, "Save scores");
    s.keys(path);
    s.key("Enter");
    wait_for([&] { return tqtest::read_file(path).value_or("").size() >= w.scores.size(); });
    bool exact = tqtest::read_file(path) == w.scores;
    s.keys("x");
    int status = s.wait_status();

    double cat = cat_seconds(w.text);
    if (cat < 0) {
        std::printf("cat could not be measured\n");
        return 1;
    }
    double rate = double(lines + 1) / taken;
    double cat_rate = double(lines + 1) / cat;
    std::printf("tqrunner_tui: %.2f s (writer done after %.2f s), %.0f lines/s\n", taken, written,
                rate);
    std::printf("tqrunner_tui CPU while taking them: %.2f s (%.0f %% of a core)\n", busy,
                100.0 * busy / taken);
    std::printf("cat > /dev/null: %.3f s, %.0f lines/s\n", cat, cat_rate);
    std::printf("ratio tqrunner_tui / cat: %.4f\n", rate / cat_rate);
    std::printf("score file matches the lines sent: %s; exit status %d\n", exact ? "yes" : "NO",
                status);
    return exact && status == 0 ? 0 : 1;
}
