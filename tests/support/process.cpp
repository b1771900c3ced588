/*
 * Starts programs with posix_spawn and turns every way they end into one status: the exit code,
 * 128 + the signal, or -1. run feeds standard input from an anonymous memory file and captures
 * output into others. It spawns with default signal actions and the merged environment, waits
 * under a deadline in finish, kills the program at the limit, and reads the outputs back from
 * offset 0. child_process keeps pipes to a program that goes on running instead, and buffers its
 * output in pending_ so that read_line can hand out one line at a time. reap and status_of are
 * shared by run, run_in_child and child_process.
 */
#include "process.h"

#include "handles.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

extern char **environ;

namespace tqtest {

namespace {

using clock_type = std::chrono::steady_clock;

// The file actions and attributes of one posix_spawn call.
class spawn_setup {
public:
    // Spawn attributes take effect only when their flag is set, so both the defaults and the mask
    // are named in setflags. Copying is deleted because a copy would destroy the same objects
    // twice.
    spawn_setup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        // Default actions for every signal and an empty mask, whatever the
        // test process ignores or blocks.
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    spawn_setup(const spawn_setup &) = delete;
    spawn_setup &operator=(const spawn_setup &) = delete;
    ~spawn_setup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

// The test's environment with the settings of env put over it.
std::vector<std::string> child_environment(const env_list &env)
{
    std::vector<std::string> out;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto &setting : env)
            replaced = replaced || setting.first == name;
        if (!replaced)
            out.push_back(entry);
    }
    for (const auto &[name, value] : env)
        out.push_back(name + "=" + value);
    return out;
}

// argv for exec: pointers into texts, which must outlive them.
std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> p;
    for (auto &t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

// A SIGKILL gives 128 + 9 = 137. A stopped or any other state gives -1.
int status_of(int wstatus)
{
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return -1;
}

// Waits until pid ends or the deadline passes (none: for as long as it
// takes). True with its wait status (and usage) once it has been reaped.
bool reap(pid_t pid, std::optional<clock_type::time_point> deadline, int &wstatus, rusage *usage)
{
    if (!deadline) {
        for (;;) {
            pid_t r = ::wait4(pid, &wstatus, 0, usage);
            if (r == pid)
                return true;
            if (r < 0 && errno != EINTR)
                return false;
        }
    }
    // A pidfd becomes readable when the process ends; without one, look
    // every 2 ms.
    tq::unique_fd pidfd(int(::syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
        pid_t r = ::wait4(pid, &wstatus, WNOHANG, usage);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock_type::now());
        if (left.count() <= 0)
            return false;
        if (pidfd.get() >= 0) {
            pollfd p{pidfd.get(), POLLIN, 0};
            ::poll(&p, 1, int(left.count()));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(2)));
        }
    }
}

// Waits with a limit; a process still there at the limit is killed.
int finish(pid_t pid, std::chrono::milliseconds limit, bool &timed_out, rusage *usage)
{
    int wstatus = 0;
    timed_out = false;
    if (reap(pid, clock_type::now() + limit, wstatus, usage))
        return status_of(wstatus);
    timed_out = true;
    ::kill(pid, SIGKILL);
    return reap(pid, std::nullopt, wstatus, usage) ? status_of(wstatus) : -1;
}

// Loops over short writes and retries after EINTR. A write of 0 or an error gives false, with
// errno as write left it.
bool write_all(int fd, const char *p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

// A write to a pipe whose reader has gone fails with EPIPE instead of ending
// the test with SIGPIPE.
bool write_without_sigpipe(int fd, const std::string &text)
{
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    bool was_pending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    bool ok = write_all(fd, text.data(), text.size());
    if (!ok && errno == EPIPE && !was_pending) {
        timespec none{};
        while (::sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

// Appends what one read gives; its count: 0 at the end, -1 on an error.
ssize_t read_more(int fd, std::string &to)
{
    // Each call makes one read into a 64 KiB buffer; only EINTR is retried.
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0)
            to.append(buf, std::size_t(n));
        return n;
    }
}

std::string read_whole(int fd)
{
    std::string all;
    // The program wrote through the same open file, whose offset now sits at the end, so reading
    // starts again from 0. If the seek fails, the result is empty.
    if (::lseek(fd, 0, SEEK_SET) == 0)
        while (read_more(fd, all) > 0) {
        }
    return all;
}

int open_output(const std::filesystem::path &path)
{
    // O_CLOEXEC keeps this descriptor itself out of the child; only the copy made by dup2 onto
    // standard output reaches it.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

std::string failure(const std::string &what, const std::string &program, int error)
{
    return "tqtest: " + what + " " + program + ": " + std::strerror(error) + "\n";
}

}  // namespace

run_result run(const std::vector<std::string> &argv, const run_options &options)
{
    run_result r;
    // An empty argv cannot be spawned, so the status stays -1 and err says why.
    if (argv.empty()) {
        r.err = "tqtest: no program to run\n";
        return r;
    }
    // Input and captured output live in anonymous memory files: no size
    // limit of a pipe, and nothing to remove afterwards.
    tq::unique_fd in(::memfd_create("tqtest-in", MFD_CLOEXEC));
    // The input is written first, then rewound, so the program reads it from the start and then
    // meets end of file.
    if (in.get() < 0 || !write_all(in.get(), options.input.data(), options.input.size()) ||
        ::lseek(in.get(), 0, SEEK_SET) != 0) {
        r.err = failure("cannot prepare the input of", argv[0], errno);
        return r;
    }
    tq::unique_fd out(options.output_file.empty() ? ::memfd_create("tqtest-out", MFD_CLOEXEC)
                                                  : open_output(options.output_file));
    // With merge_stderr there is no err file. Descriptor 2 becomes a copy of out, so both streams
    // share one offset and interleave in the order they were written.
    tq::unique_fd err(options.merge_stderr ? -1 : ::memfd_create("tqtest-err", MFD_CLOEXEC));
    if (out.get() < 0 || (!options.merge_stderr && err.get() < 0)) {
        r.err = failure("cannot prepare the output of", argv[0], errno);
        return r;
    }

    spawn_setup s;
    posix_spawn_file_actions_adddup2(&s.actions, in.get(), 0);
    posix_spawn_file_actions_adddup2(&s.actions, out.get(), 1);
    posix_spawn_file_actions_adddup2(&s.actions, options.merge_stderr ? out.get() : err.get(), 2);
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&s.actions, options.cwd.c_str());
    // args and env are held here until posix_spawnp returns, because pointers() gives pointers
    // into their strings.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = child_environment(options.env);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0].c_str(), &s.actions, &s.attr, pointers(args).data(),
                            pointers(env).data());
    // posix_spawnp returns its error number instead of setting errno, so rc itself names the
    // reason.
    if (rc != 0) {
        r.err = failure("cannot start", argv[0], rc);
        return r;
    }
    rusage usage{};
    r.status = finish(pid, options.time_limit, r.timed_out, &usage);
    // ru_maxrss is counted in kibibytes on Linux.
    r.peak_rss_kib = usage.ru_maxrss;
    if (options.output_file.empty())
        r.out = read_whole(out.get());
    if (!options.merge_stderr)
        r.err = read_whole(err.get());
    return r;
}

int run_in_child(const std::function<int()> &body, std::chrono::milliseconds time_limit)
{
    // What stdio holds must not be written twice, by the test and its copy.
    std::fflush(nullptr);
    // The child ends with _exit, so the test's atexit handlers and static destructors never run in
    // the copy. The exit status keeps only the low 8 bits of body's value, so 7 stays 7.
    pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        ::_exit(body());
    bool timed_out = false;
    return finish(pid, time_limit, timed_out, nullptr);
}

child_process::~child_process()
{
    // SIGKILL followed by a blocking reap leaves no zombie. The parent's ends of the pipes are
    // closed afterwards.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int wstatus;
        reap(pid_, std::nullopt, wstatus, nullptr);
    }
    if (out_fd_ >= 0)
        ::close(out_fd_);
    if (in_fd_ >= 0)
        ::close(in_fd_);
}

bool child_process::start(const std::vector<std::string> &argv, const start_options &options)
{
    // A second start is refused while a program still runs. On any early return, the unique_fd
    // holders close whatever pipe ends exist so far.
    if (argv.empty() || pid_ > 0)
        return false;
    spawn_setup s;
    tq::unique_fd out_read, out_write, in_read, in_write;
    int fds[2];
    // Pipes are made with O_CLOEXEC so that only the copies dup2 places on 0 and 1 reach the
    // program. With an output_file, out_read stays empty, so out_fd_ becomes -1 and reads return
    // false.
    if (options.output_file.empty()) {
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        out_read.reset(fds[0]);
        out_write.reset(fds[1]);
    } else {
        out_write.reset(open_output(options.output_file));
        if (out_write.get() < 0)
            return false;
    }
    if (options.input_pipe) {
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        in_read.reset(fds[0]);
        in_write.reset(fds[1]);
        posix_spawn_file_actions_adddup2(&s.actions, in_read.get(), 0);
    } else {
        // Without an input pipe, a read from standard input gets end of file at once.
        posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&s.actions, out_write.get(), 1);
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&s.actions, options.cwd.c_str());
    std::vector<std::string> args = argv;
    std::vector<std::string> env = child_environment(options.env);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0].c_str(), &s.actions, &s.attr, pointers(args).data(),
                       pointers(env).data()) != 0)
        return false;
    // Only the parent's ends are kept. The child's ends close when their holders go out of scope,
    // so the output pipe reaches end of file once the program and its children have closed it.
    pid_ = pid;
    out_fd_ = out_read.release();
    in_fd_ = in_write.release();
    pending_.clear();
    return true;
}

// A line already in pending_ is returned without waiting. Otherwise fill reads more until the
// deadline. A last line without a line feed never comes out here; read_all returns it.
bool child_process::read_line(std::string &line, int timeout_ms)
{
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        if (!fill(deadline))
            return false;
    }
}

// Reads until end of output or the deadline, then returns all that was buffered, including a
// partial line.
std::string child_process::read_all(int timeout_ms)
{
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (fill(deadline)) {
    }
    std::string all = pending_;
    pending_.clear();
    return all;
}

// Makes at most one read per call and returns false at end of output, on an error or at the
// deadline. With 0 ms left it still polls once without waiting.
bool child_process::fill(clock_type::time_point deadline)
{
    if (out_fd_ < 0)
        return false;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now());
        if (left.count() < 0)
            return false;
        pollfd p{out_fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        return read_more(out_fd_, pending_) > 0;
    }
}

bool child_process::write_input(const std::string &text)
{
    return in_fd_ >= 0 && write_without_sigpipe(in_fd_, text);
}

void child_process::close_input()
{
    if (in_fd_ >= 0)
        ::close(in_fd_);
    in_fd_ = -1;
}

// pid_ is cleared only when the process has been reaped, so a wait that timed out can be tried
// again and the destructor still kills the program.
int child_process::wait(int timeout_ms)
{
    if (pid_ <= 0)
        return -1;
    int wstatus = 0;
    if (!reap(pid_, clock_type::now() + std::chrono::milliseconds(timeout_ms), wstatus, nullptr))
        return -1;
    pid_ = -1;
    return status_of(wstatus);
}

void child_process::signal(int sig)
{
    if (pid_ > 0)
        ::kill(pid_, sig);
}

// In "(a b) S …", the text after ") " starts with field 3. The loop skips fields 3 to 13, and then
// utime and stime are read. A process that is not there gives empty text and -1.
long cpu_ticks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name, in parentheses, may hold blanks: fields count from
    // the last ')'. utime and stime are fields 14 and 15.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size())
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i)
        fields >> skip;
    long utime = 0, stime = 0;
    if (!(fields >> utime >> stime))
        return -1;
    return utime + stime;
}

std::string program_path(const std::string &name)
{
    return std::string(TQ_BIN_DIR) + "/" + name;
}

std::string source_path(const std::string &relative)
{
    return std::string(TQ_SOURCE_DIR) + "/" + relative;
}

}  // namespace tqtest
