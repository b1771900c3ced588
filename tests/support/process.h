// The test kit (tests/support, namespace tqtest): library tq_test_core,
// without GoogleTest, which the benchmarks (tq_add_bench) and the fuzz
// targets link, and tq_test_kit, the core with GoogleTest, which every test
// (tq_add_gtest) links:
//   process.h   running programs, and programs running beside a test
//   files.h     the temporary directory, file reads and writes, snapshots
//   records.h   worklogs, error logs and digests through the record codec
//   database.h  the private MariaDB server of tools/tqdb-local
//   broker.h    a private mosquitto broker
//   faults.h    system calls that fail, or a kill at one, under the kit's
//               tracer
// Fixtures that serve one area stay in its folder, built on the kit: the
// tmux session (tests/terminal), the report data set (tests/report), the
// running tqslave_sim (tests/platform/slave_sim).
//
// This header: running programs from tests and benchmarks, with one rule for
// every way a program can end, the same everywhere.
//
//   status   the exit code (0..255) when the program exited;
//            128 + N when signal N ended it, as the shell reports it;
//            -1 when it could not be started at all (the reason in err).
//
// run() waits for the program; a program still running when its time limit
// (30 s unless given) is up is killed with SIGKILL: status 137 and timed_out
// set. Only that program is killed, not what it started.
//
// A program gets its argv as given, never through a shell: argv[0] is a path,
// or a name looked up in PATH. It starts with every signal at its default
// action and none blocked, whatever the test process set, and inherits the
// test's environment with the run's settings put over it. Nothing is added
// behind the caller's back: a test whose program needs a time zone passes TZ
// in env, at the call site or in its fixture.
//
// child_process is a program that runs alongside the test: its standard
// output read line by line, its standard input written piece by piece,
// signalled and waited for. Whatever is still running when the object dies
// is killed with SIGKILL and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tqtest {

// NAME, VALUE pairs set in a child's environment (replacing the test's).
using env_list = std::vector<std::pair<std::string, std::string>>;

struct run_options {
    std::filesystem::path cwd{};  // working directory; empty: the test's own
    std::string input{};          // all of standard input, then end of file
    env_list env{};
    // Standard error goes into out, interleaved as written; err stays empty.
    bool merge_stderr = false;
    // Standard output (and merged standard error) goes to this file, created
    // or truncated, instead of into out; "/dev/null" drops it.
    std::filesystem::path output_file{};
    std::chrono::milliseconds time_limit{30000};
};

struct run_result {
    int status = -1;  // by the rule above
    bool timed_out = false;
    std::string out;
    std::string err;
    long peak_rss_kib = 0;  // the program's largest resident set
};

run_result run(const std::vector<std::string> &argv, const run_options &options = {});

// Runs body in a forked copy of the test process and returns its status by
// the same rule: body's return value becomes the exit code (body may also
// end the process itself, e.g. with std::exit). For code that must die or
// exit without the test's own clean-up; the time limit is the same as run's.
int run_in_child(const std::function<int()> &body,
                 std::chrono::milliseconds time_limit = std::chrono::milliseconds(30000));

struct start_options {
    std::filesystem::path cwd{};
    env_list env{};
    // Standard input is a pipe fed by write_input() until close_input();
    // otherwise it is /dev/null.
    bool input_pipe = false;
    // Standard output goes to this file instead of the pipe that read_line()
    // and read_all() read. Standard error is always the test's own.
    std::filesystem::path output_file{};
};

class child_process {
public:
    child_process() = default;
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;
    ~child_process();

    // False when the program could not be started.
    bool start(const std::vector<std::string> &argv, const start_options &options = {});

    // The next line of standard output without its line end; false at the
    // end of output or when no whole line came within timeout_ms.
    bool read_line(std::string &line, int timeout_ms);
    // Everything up to the end of standard output, or what came by the
    // deadline.
    std::string read_all(int timeout_ms);

    // False when not all of text could be written (the program has closed
    // its input or ended); the test is not killed by SIGPIPE.
    bool write_input(const std::string &text);
    void close_input();

    // The status by the rule above; -1 while it still runs after timeout_ms.
    int wait(int timeout_ms);
    void signal(int sig);
    // -1 before start and once wait() has reaped it.
    pid_t pid() const { return pid_; }

private:
    bool fill(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int in_fd_ = -1;
    std::string pending_;
};

// Processor time (user and system) a running process has used so far, in
// clock ticks (sysconf(_SC_CLK_TCK) a second); -1 when it cannot be read.
long cpu_ticks(pid_t pid);

// A program of the build (build/bin) and a file of the source tree.
std::string program_path(const std::string &name);
std::string source_path(const std::string &relative);

}  // namespace tqtest
