#include "faults.h"

#include "files.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace tqtest {

namespace {

// The leak check stops the process with ptrace, which a traced program
// cannot be: it is turned off, whatever else ASAN_OPTIONS says.
void without_leak_check(env_list &env)
{
    for (auto &[name, value] : env)
        if (name == "ASAN_OPTIONS") {
            value += ":detect_leaks=0";
            return;
        }
    const char *asan = std::getenv("ASAN_OPTIONS");
    env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
}

std::vector<std::string> fault_arguments(const fault &f)
{
    const std::string name = f.name.empty() ? "*" : f.name;
    const std::string n = std::to_string(f.occurrence);
    switch (f.kind) {
    case fault_kind::fails: return {"--fail", name, n, std::to_string(f.error)};
    case fault_kind::killed: return {"--kill", name, n};
    case fault_kind::held: return {"--hold", name, n, std::to_string(f.hold.count())};
    case fault_kind::signalled: return {"--signal", name, n, std::to_string(f.error)};
    case fault_kind::none: break;
    }
    return {};
}

run_result traced(const std::vector<std::string> &argv, const fault &f, const std::string &list,
                  run_options options)
{
    std::vector<std::string> args{program_path("tq_tracer")};
    if (!list.empty())
        args.insert(args.end(), {"--list", list});
    const std::vector<std::string> action = fault_arguments(f);
    args.insert(args.end(), action.begin(), action.end());
    args.emplace_back("--");
    args.insert(args.end(), argv.begin(), argv.end());
    without_leak_check(options.env);
    return run(args, options);
}

}  // namespace

fault fails(const system_call &call, int error)
{
    return {.kind = fault_kind::fails,
            .name = call.name,
            .occurrence = call.occurrence,
            .error = error};
}

fault killed_at(const system_call &call)
{
    return {.kind = fault_kind::killed, .name = call.name, .occurrence = call.occurrence};
}

fault killed_after(long n)
{
    return {.kind = fault_kind::killed, .name = "", .occurrence = n + 1};
}

fault held_at(const system_call &call, std::chrono::milliseconds time)
{
    return {
        .kind = fault_kind::held, .name = call.name, .occurrence = call.occurrence, .hold = time};
}

fault signalled_at(const system_call &call, int sig)
{
    return {.kind = fault_kind::signalled,
            .name = call.name,
            .occurrence = call.occurrence,
            .error = sig};
}

bool tracing_works(std::string *why)
{
    const run_result r = traced({"true"}, fails({.name = "getpid", .occurrence = 1}, EIO), "", {});
    if (r.status == 0)
        return true;
    if (why != nullptr)
        *why = "cannot trace here (status " + std::to_string(r.status) + "): " + r.err;
    return false;
}

run_result run_with_fault(const std::vector<std::string> &argv, const fault &f, run_options options)
{
    return traced(argv, f, "", std::move(options));
}

std::vector<system_call> list_calls(const std::vector<std::string> &argv,
                                    const run_options &options, run_result *run)
{
    temp_dir scratch("tqtrace");
    const std::string list = (scratch / "calls").string();
    run_result r = traced(argv, {}, list, options);
    std::vector<system_call> calls;
    std::istringstream in(read_file(list).value_or(""));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        system_call c;
        int returned = 0;
        if (std::getline(fields, c.name, '\t') && fields >> c.occurrence >> returned &&
            fields.get() == '\t' && std::getline(fields, c.line)) {
            c.returned = returned != 0;
            calls.push_back(c);
        }
    }
    if (calls.empty() && r.err.empty())
        r.err = "no calls were traced\n";
    if (run != nullptr)
        *run = std::move(r);
    return calls;
}

const std::set<std::string> &file_system_calls()
{
    static const std::set<std::string> names = {
        "openat",          "open",      "creat",     "read",      "pread64",
        "write",           "pwrite64",  "close",     "fstat",     "newfstatat",
        "statx",           "lstat",     "stat",      "fsync",     "fdatasync",
        "sync_file_range", "rename",    "renameat",  "renameat2", "unlink",
        "unlinkat",        "mkdir",     "mkdirat",   "ftruncate", "lseek",
        "getdents64",      "fcntl",     "fallocate", "io_setup",  "io_submit",
        "io_getevents",    "io_destroy"};
    return names;
}

std::vector<system_call> calls_after(const std::vector<system_call> &calls,
                                     const std::string &after, const std::set<std::string> &names)
{
    std::vector<system_call> out;
    bool past = after.empty();
    for (const system_call &c : calls) {
        if (!past) {
            past = c.name == after;
            continue;
        }
        if (names.count(c.name) != 0)
            out.push_back(c);
    }
    return out;
}

const system_call *find_call(const std::vector<system_call> &calls, const std::string &text,
                             std::size_t from)
{
    for (std::size_t i = from; i < calls.size(); ++i)
        if (calls[i].line.find(text) != std::string::npos)
            return &calls[i];
    return nullptr;
}

}  // namespace tqtest
