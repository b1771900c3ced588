/*
 * Runs a program under ptrace, counts the system calls it completes after its exec, and kills it
 * with SIGKILL when the count reaches kill_after. The forked child redirects its input and output,
 * asks to be traced and stops itself before exec. The parent's loop resumes it with PTRACE_SYSCALL
 * at every stop, passing other signals on, until it ends. A watchdog thread kills it after
 * time_limit.
 */
#include "traced.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

extern char **environ;

namespace mgmt_test {

namespace {

// A traced run that goes on longer than this is killed: a hang is a failure
// of its own, not a reason to stop the suite.
constexpr std::chrono::seconds time_limit{60};

// Status as a shell reports it: a program killed by SIGKILL (9) gives 137; -1 when it neither
// exited nor was killed by a signal.
int exit_status(int wstatus)
{
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return -1;
}

// Set up in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_traced(char *const argv[], char *const envp[], const traced_options &o)
{
    // With no input file the program reads /dev/null and sees end of input at once.
    int in = ::open(o.input.empty() ? "/dev/null" : o.input.c_str(), O_RDONLY);
    int out = ::open(o.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
        (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0))
        ::_exit(126);
    ::close(in);
    ::close(out);
    // The signal mask survives exec, so it is emptied to give the program ordinary delivery.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The self-stop lets the parent set its options before exec; this is the stop the loop treats
    // as first.
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || ::raise(SIGSTOP) != 0)
        ::_exit(126);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

}  // namespace

traced_result run_traced(const std::vector<std::string> &argv, const traced_options &options)
{
    traced_result result;
    std::vector<std::string> args = argv, env;
    // Drops inherited entries whose name options.env sets; matching on name plus '=' means setting
    // TZ removes "TZ=..." but keeps "TZX=1".
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto &setting : options.env)
            replaced = replaced || entry.compare(0, setting.first.size() + 1, setting.first + "=") == 0;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto &[name, value] : options.env)
        env.push_back(name + "=" + value);
    auto pointers = [](std::vector<std::string> &texts) {
        std::vector<char *> p;
        for (auto &t : texts)
            p.push_back(t.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<char *> argp = pointers(args), envp = pointers(env);

    pid_t pid = ::fork();
    if (pid < 0)
        return result;
    if (pid == 0)
        exec_traced(argp.data(), envp.data(), options);

    std::mutex lock;
    std::condition_variable wake;
    bool ended = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> held(lock);
        if (!wake.wait_for(held, time_limit, [&] { return ended; }))
            ::kill(pid, SIGKILL);
    });

    int wstatus = 0;
    bool counting = false;
    for (bool first = true;; first = false) {
        // EINTR retries; any other error leaves the status as it was.
        if (::waitpid(pid, &wstatus, 0) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (!WIFSTOPPED(wstatus)) {
            result.status = exit_status(wstatus);
            break;
        }
        int deliver = 0;
        int sig = WSTOPSIG(wstatus);
        if (first) {
            // The child's own SIGSTOP: tracing starts here; the kill of the
            // test process kills the program too.
            ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                     PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
        } else if (sig == (SIGTRAP | 0x80)) {
            // Only exit stops after exec are counted, so the pre-exec setup is not; with
            // kill_after 3 the third completed call kills the program, giving 137.
            __ptrace_syscall_info info{};
            if (counting && ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_EXIT && ++result.syscalls == options.kill_after)
                ::kill(pid, SIGKILL);
        } else if (sig == SIGTRAP && (wstatus >> 16) == PTRACE_EVENT_EXEC) {
            counting = true;
        } else {
            deliver = sig;  // a signal for the program: passed on
        }
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
    }
    {
        // ended is set under the lock so the watchdog's predicate sees it, then it is woken and
        // joined.
        std::lock_guard<std::mutex> held(lock);
        ended = true;
    }
    wake.notify_one();
    watchdog.join();
    return result;
}

}  // namespace mgmt_test
