// tq_tracer: the kit's tracer (faults.h). Runs a program under ptrace(2),
// lists its system calls and puts one fault into them; ends the way the
// program ended, so that run() reports the program's status.
//
//   tq_tracer [--list FILE] [--fail NAME N ERRNO | --kill NAME N | --hold NAME N MS |
//              --signal NAME N SIGNAL] -- PROGRAM ARGS...
//
// NAME N is the N-th call of that name, or with NAME "*" the N-th call of
// any name; the execve that starts the program is the first. --signal sends
// the signal on entering the call, which is then made: the program takes it
// when the call returns, unless it ignores it. The list has
// one call a line: name, occurrence, 1 when it returned, and its line,
// separated by tabs. Status 125 and a message when the tracing itself fails.
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__aarch64__)
#include <elf.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int tracer_failed = 125;

// The calls the tracer knows by name, with how their arguments are shown:
// d a directory descriptor, p a file name, o open flags, a AT_ flags,
// m a mode, n a number, x an address.
struct known_call {
    long nr;
    const char *name;
    const char *args;
};

const known_call known[] = {
    {SYS_execve, "execve", "pxx"},
    {SYS_openat, "openat", "dpom"},
#ifdef SYS_open
    {SYS_open, "open", "pom"},
    {SYS_creat, "creat", "pm"},
    {SYS_stat, "stat", "px"},
    {SYS_lstat, "lstat", "px"},
    {SYS_rename, "rename", "pp"},
    {SYS_unlink, "unlink", "p"},
    {SYS_mkdir, "mkdir", "pm"},
    {SYS_rmdir, "rmdir", "p"},
    {SYS_access, "access", "pn"},
    {SYS_fork, "fork", ""},
    {SYS_vfork, "vfork", ""},
    {SYS_renameat, "renameat", "dpdp"},
#endif
    {SYS_read, "read", "nxn"},
    {SYS_pread64, "pread64", "nxnn"},
    {SYS_write, "write", "nxn"},
    {SYS_pwrite64, "pwrite64", "nxnn"},
    {SYS_close, "close", "n"},
    {SYS_fstat, "fstat", "nx"},
    {SYS_newfstatat, "newfstatat", "dpxa"},
    {SYS_statx, "statx", "dpanx"},
    {SYS_fsync, "fsync", "n"},
    {SYS_fdatasync, "fdatasync", "n"},
    {SYS_sync_file_range, "sync_file_range", "nnnn"},
    {SYS_renameat2, "renameat2", "dpdpn"},
    {SYS_unlinkat, "unlinkat", "dpa"},
    {SYS_mkdirat, "mkdirat", "dpm"},
    {SYS_faccessat, "faccessat", "dpn"},
    {SYS_ftruncate, "ftruncate", "nn"},
    {SYS_lseek, "lseek", "nnn"},
    {SYS_getdents64, "getdents64", "nxn"},
    {SYS_fcntl, "fcntl", "nnn"},
    {SYS_flock, "flock", "nn"},
    {SYS_fallocate, "fallocate", "nnnn"},
    {SYS_io_setup, "io_setup", "nx"},
    {SYS_io_submit, "io_submit", "nnx"},
    {SYS_io_getevents, "io_getevents", "nnnxx"},
    {SYS_io_destroy, "io_destroy", "n"},
    {SYS_wait4, "wait4", "nxnx"},
    {SYS_clone, "clone", "xxxxx"},
    {SYS_clone3, "clone3", "xn"},
    {SYS_exit_group, "exit_group", "n"},
    {SYS_getpid, "getpid", ""},
    {SYS_kill, "kill", "nn"},
    {SYS_nanosleep, "nanosleep", "xx"},
    {SYS_clock_nanosleep, "clock_nanosleep", "nnxx"},
    {SYS_socket, "socket", "nnn"},
    {SYS_connect, "connect", "nxn"},
    {SYS_sendto, "sendto", "nxnnxn"},
    {SYS_recvfrom, "recvfrom", "nxnnxx"},
    {SYS_poll, "poll", "xnn"},
    {SYS_ppoll, "ppoll", "xnxxn"},
};

const known_call *by_number(long nr)
{
    for (const known_call &k : known)
        if (k.nr == nr)
            return &k;
    return nullptr;
}

long number_of(const std::string &name)
{
    for (const known_call &k : known)
        if (name == k.name)
            return k.nr;
    if (name.rfind("syscall_", 0) == 0)
        return std::atol(name.c_str() + 8);
    return -1;
}

std::string name_of(long nr)
{
    const known_call *k = by_number(nr);
    return k != nullptr ? k->name : "syscall_" + std::to_string(nr);
}

// A string of the program's memory, as C would write it.
std::string read_text(pid_t pid, unsigned long address)
{
    std::string text;
    constexpr std::size_t most = 4096;
    while (text.size() < most) {
        errno = 0;
        long word = ::ptrace(PTRACE_PEEKDATA, pid, address + text.size(), nullptr);
        if (errno != 0)
            break;
        const char *bytes = reinterpret_cast<const char *>(&word);
        std::size_t i = 0;
        for (; i < sizeof word && bytes[i] != '\0'; ++i)
            text += bytes[i];
        if (i < sizeof word)
            break;
    }
    std::string quoted = "\"";
    for (unsigned char c : text) {
        char hex[8];
        if (c == '"' || c == '\\')
            quoted += std::string("\\") + char(c);
        else if (c >= 0x20 && c < 0x7f)
            quoted += char(c);
        else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            quoted += hex;
        }
    }
    return quoted + "\"";
}

std::string flag_names(unsigned long value,
                       const std::vector<std::pair<unsigned long, const char *>> &names,
                       std::string text)
{
    for (const auto &[bit, name] : names)
        if (bit != 0 && (value & bit) == bit) {
            text += (text.empty() ? "" : "|") + std::string(name);
            value &= ~bit;
        }
    if (value != 0) {
        char rest[24];
        std::snprintf(rest, sizeof rest, "%#lo", value);
        text += (text.empty() ? "" : "|") + std::string(rest);
    }
    return text.empty() ? "0" : text;
}

std::string argument(pid_t pid, char kind, unsigned long value)
{
    char buf[32];
    switch (kind) {
    case 'd':
        if (int(value) == AT_FDCWD)
            return "AT_FDCWD";
        return std::to_string(int(value));
    case 'p': return value == 0 ? "NULL" : read_text(pid, value);
    case 'o': {
        const unsigned long mode = value & O_ACCMODE;
        return flag_names(value & ~O_ACCMODE,
                          {{O_TMPFILE, "O_TMPFILE"},
                           {O_SYNC, "O_SYNC"},
                           {O_CREAT, "O_CREAT"},
                           {O_EXCL, "O_EXCL"},
                           {O_NOCTTY, "O_NOCTTY"},
                           {O_TRUNC, "O_TRUNC"},
                           {O_APPEND, "O_APPEND"},
                           {O_NONBLOCK, "O_NONBLOCK"},
                           {O_DSYNC, "O_DSYNC"},
                           {O_DIRECTORY, "O_DIRECTORY"},
                           {O_NOFOLLOW, "O_NOFOLLOW"},
                           {O_NOATIME, "O_NOATIME"},
                           {O_CLOEXEC, "O_CLOEXEC"},
                           {O_PATH, "O_PATH"}},
                          mode == O_WRONLY ? "O_WRONLY"
                          : mode == O_RDWR ? "O_RDWR"
                                           : "O_RDONLY");
    }
    case 'a':
        return flag_names(value,
                          {{AT_REMOVEDIR, "AT_REMOVEDIR"},
                           {AT_SYMLINK_NOFOLLOW, "AT_SYMLINK_NOFOLLOW"},
                           {AT_EMPTY_PATH, "AT_EMPTY_PATH"},
                           {AT_NO_AUTOMOUNT, "AT_NO_AUTOMOUNT"}},
                          "");
    case 'm': std::snprintf(buf, sizeof buf, "%#lo", value); return buf;
    case 'x': std::snprintf(buf, sizeof buf, "%#lx", value); return value == 0 ? "NULL" : buf;
    default:
        // An int argument comes with its upper half clear.
        if ((value >> 32) == 0)
            return std::to_string(int(value));
        return std::to_string(long(value));
    }
}

std::string call_line(pid_t pid, const __ptrace_syscall_info &info)
{
    const known_call *k = by_number(long(info.entry.nr));
    std::string line = name_of(long(info.entry.nr)) + "(";
    if (k != nullptr)
        for (std::size_t i = 0; k->args[i] != '\0' && i < 6; ++i)
            line += (i > 0 ? ", " : "") + argument(pid, k->args[i], info.entry.args[i]);
    return line + ")";
}

std::string result_text(const __ptrace_syscall_info &info)
{
    if (info.exit.is_error) {
        const char *name = ::strerrorname_np(int(-info.exit.rval));
        return " = -1 " + std::string(name != nullptr ? name : std::to_string(-info.exit.rval));
    }
    return " = " + std::to_string(info.exit.rval);
}

// The call entered is not made, and the result the program sees is set at
// its exit.
#if defined(__x86_64__)
bool skip_call(pid_t pid)
{
    return ::ptrace(PTRACE_POKEUSER, pid, offsetof(user_regs_struct, orig_rax), -1L) == 0;
}
bool set_result(pid_t pid, long value)
{
    return ::ptrace(PTRACE_POKEUSER, pid, offsetof(user_regs_struct, rax), value) == 0;
}
constexpr bool can_fail = true;
#elif defined(__aarch64__)
bool skip_call(pid_t pid)
{
    int nr = -1;
    iovec io{&nr, sizeof nr};
    return ::ptrace(PTRACE_SETREGSET, pid, NT_ARM_SYSTEM_CALL, &io) == 0;
}
bool set_result(pid_t pid, long value)
{
    user_regs_struct regs{};
    iovec io{&regs, sizeof regs};
    if (::ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &io) != 0)
        return false;
    regs.regs[0] = static_cast<unsigned long long>(value);
    return ::ptrace(PTRACE_SETREGSET, pid, NT_PRSTATUS, &io) == 0;
}
constexpr bool can_fail = true;
#else
bool skip_call(pid_t)
{
    return false;
}
bool set_result(pid_t, long)
{
    return false;
}
constexpr bool can_fail = false;
#endif

enum class action {
    none,
    fail,
    kill,
    hold,
    signal
};

struct options {
    std::string list;
    action what = action::none;
    long nr = -1;  // -1: any call
    long occurrence = 0;
    long value = 0;  // the errno, the hold in ms or the signal
    char **argv = nullptr;
};

int usage()
{
    std::fputs(
        "usage: tq_tracer [--list FILE] [--fail NAME N ERRNO | --kill NAME N | --hold NAME N MS |\n"
        "                 --signal NAME N SIGNAL] -- PROGRAM ARGS...\n",
        stderr);
    return tracer_failed;
}

bool parse(int argc, char **argv, options &o)
{
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string opt = argv[i];
        if (opt == "--list" && i + 1 < argc) {
            o.list = argv[++i];
            continue;
        }
        static const struct {
            const char *opt;
            action what;
            int values;
        } actions[] = {{"--fail", action::fail, 3},
                       {"--kill", action::kill, 2},
                       {"--hold", action::hold, 3},
                       {"--signal", action::signal, 3}};
        int values = 0;
        for (const auto &a : actions)
            if (opt == a.opt) {
                o.what = a.what;
                values = a.values;
            }
        if (values == 0 || i + values >= argc)
            return false;
        const std::string name = argv[i + 1];
        o.nr = name == "*" ? -1 : number_of(name);
        o.occurrence = std::atol(argv[i + 2]);
        o.value = values == 3 ? std::atol(argv[i + 3]) : 0;
        if ((name != "*" && o.nr < 0) || o.occurrence < 1) {
            std::fprintf(stderr, "tq_tracer: no call %s %s\n", name.c_str(), argv[i + 2]);
            return false;
        }
        if (o.what == action::signal && (o.value < 1 || o.value >= NSIG)) {
            std::fprintf(stderr, "tq_tracer: no signal %s\n", argv[i + 3]);
            return false;
        }
        if (o.what == action::fail && !can_fail) {
            std::fputs("tq_tracer: cannot fail a call on this machine\n", stderr);
            return false;
        }
        i += values;
    }
    if (i + 1 >= argc)
        return false;
    o.argv = argv + i + 1;
    return true;
}

// In the child between fork and exec.
[[noreturn]] void exec_traced(char **argv)
{
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || ::raise(SIGSTOP) != 0) {
        std::fprintf(stderr, "tq_tracer: cannot be traced: %s\n", std::strerror(errno));
        ::_exit(tracer_failed);
    }
    ::execvp(argv[0], argv);
    std::fprintf(stderr, "tq_tracer: cannot start %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
}

struct listed {
    long nr;
    long occurrence;
    std::string line;
    bool returned = false;
};

// Ends the tracer the way the program ended.
[[noreturn]] void end_as(int wstatus)
{
    if (WIFEXITED(wstatus))
        std::exit(WEXITSTATUS(wstatus));
    const int sig = WTERMSIG(wstatus);
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    std::fprintf(stderr, "tq_tracer: the program ended by signal %d\n", sig);
    std::exit(tracer_failed);
}

}  // namespace

int main(int argc, char **argv)
{
    options o;
    if (!parse(argc, argv, o))
        return usage();
    // The test that started the tracer dies: the tracer dies, and with it
    // the program (PTRACE_O_EXITKILL).
    const pid_t parent = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        return tracer_failed;

    const pid_t pid = ::fork();
    if (pid < 0) {
        std::fprintf(stderr, "tq_tracer: cannot fork: %s\n", std::strerror(errno));
        return tracer_failed;
    }
    if (pid == 0)
        exec_traced(o.argv);

    std::vector<listed> calls;
    std::map<long, long> seen;
    bool counting = false;
    bool in_call = false;  // between a counted call's entry and exit
    bool failing = false;  // the call in progress is the one failed
    int wstatus = 0;
    for (bool first = true;; first = false) {
        if (::waitpid(pid, &wstatus, 0) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "tq_tracer: cannot wait for the program: %s\n",
                         std::strerror(errno));
            ::kill(pid, SIGKILL);
            return tracer_failed;
        }
        if (!WIFSTOPPED(wstatus))
            break;
        int deliver = 0;
        const int sig = WSTOPSIG(wstatus);
        if (first) {
            // The child's own SIGSTOP: tracing starts here.
            if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                         PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) != 0) {
                std::fprintf(stderr, "tq_tracer: cannot trace: %s\n", std::strerror(errno));
                ::kill(pid, SIGKILL);
                return tracer_failed;
            }
        } else if (sig == SIGTRAP && (wstatus >> 16) == PTRACE_EVENT_EXEC) {
            // The program's execve has been made; its exit is the next stop.
            // An execve of the program's own was counted on entering.
            if (!counting) {
                counting = true;
                in_call = true;
                seen[SYS_execve] = 1;
                calls.push_back({SYS_execve, 1, "execve(\"" + std::string(o.argv[0]) + "\")"});
            }
        } else if (sig == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (!counting || ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
                // Before the execve: the tracer's own child.
            } else if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                const long nr = long(info.entry.nr);
                const long occurrence = ++seen[nr];
                calls.push_back(
                    {nr, occurrence, o.list.empty() ? std::string() : call_line(pid, info)});
                in_call = true;
                const bool chosen =
                    o.what != action::none && (o.nr < 0 ? long(calls.size()) == o.occurrence
                                                        : nr == o.nr && occurrence == o.occurrence);
                if (chosen && o.what == action::kill) {
                    // Killed before the call is made: the kernel skips it.
                    ::kill(pid, SIGKILL);
                } else if (chosen && o.what == action::signal) {
                    // Pending from here; taken when the call returns.
                    if (::kill(pid, int(o.value)) != 0) {
                        std::fprintf(stderr, "tq_tracer: cannot send the signal: %s\n",
                                     std::strerror(errno));
                        ::kill(pid, SIGKILL);
                        return tracer_failed;
                    }
                } else if (chosen && o.what == action::hold) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(o.value));
                } else if (chosen && o.what == action::fail) {
                    if (!skip_call(pid)) {
                        std::fprintf(stderr, "tq_tracer: cannot fail the call: %s\n",
                                     std::strerror(errno));
                        ::kill(pid, SIGKILL);
                        return tracer_failed;
                    }
                    failing = true;
                }
            } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && in_call) {
                if (failing) {
                    failing = false;
                    if (!set_result(pid, -o.value)) {
                        std::fprintf(stderr, "tq_tracer: cannot fail the call: %s\n",
                                     std::strerror(errno));
                        ::kill(pid, SIGKILL);
                        return tracer_failed;
                    }
                    info.exit.is_error = 1;
                    info.exit.rval = -o.value;
                }
                in_call = false;
                calls.back().returned = true;
                if (!o.list.empty())
                    calls.back().line += result_text(info);
            }
        } else {
            deliver = sig;  // a signal for the program: passed on
        }
        // The program may be gone (killed) by now: nothing to resume then.
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
    }

    if (!o.list.empty()) {
        std::ofstream list(o.list, std::ios::trunc);
        for (const listed &c : calls)
            list << name_of(c.nr) << '\t' << c.occurrence << '\t' << (c.returned ? 1 : 0) << '\t'
                 << c.line << (c.returned ? "" : " = ?") << '\n';
        list.flush();
        if (!list) {
            std::fprintf(stderr, "tq_tracer: cannot write %s\n", o.list.c_str());
            return tracer_failed;
        }
    }
    end_as(wstatus);
}
