/*
 * Lists a program's file-system calls with strace, then reruns it with one listed call faulted.
 * file_calls traces every call named in traced into a log and keeps only those after the first
 * wait4, each with its per-name count from the start. run_with_fault traces just that name and
 * injects at that count, so a site is only meaningful for a run from the same argv and starting
 * state. tracing_works is the check to make before either; find_call picks a site by the text of
 * its strace line.
 */
#include "faults.h"

#include "files.h"

#include <map>
#include <sstream>

namespace shiptest {

namespace {

// The calls by which a program reaches files and directories; wait4 marks
// the end of the pre hook and is never injected.
const char traced[] =
    "openat,open,creat,read,pread64,write,pwrite64,close,fstat,newfstatat,statx,lstat,stat,fsync,fdatasync,"
    "sync_file_range,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,ftruncate,lseek,getdents64,fcntl,"
    "fallocate,io_setup,io_submit,io_getevents,io_destroy,wait4";

// Edits env in place and returns it, so each run sets it on its own copy of the options.
tqtest::env_list &untraced_leak_check(tqtest::env_list &env)
{
    env.emplace_back("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
    return env;
}

// Builds "strace", then options, then argv: options {"-qq"} with argv {"prog", "dir"} gives strace
// -qq prog dir.
std::vector<std::string> under_strace(const std::vector<std::string> &argv, std::vector<std::string> options)
{
    options.insert(options.begin(), "strace");
    options.insert(options.end(), argv.begin(), argv.end());
    return options;
}

}  // namespace

bool tracing_works(std::string *why)
{
    // Exits 0 only when strace could attach to true and inject into its getpid.
    tqtest::run_result r = tqtest::run({"strace", "-qq", "-o", "/dev/null", "-e", "inject=getpid:error=EIO", "true"});
    if (r.status == 0)
        return true;
    if (why != nullptr)
        *why = "strace cannot trace here (status " + std::to_string(r.status) + "): " + r.err;
    return false;
}

std::vector<call_site> file_calls(const std::vector<std::string> &argv, const tqtest::run_options &options,
                                  std::string *why)
{
    tqtest::temp_dir scratch("tqtrace");
    const std::string log = (scratch / "trace").string();
    tqtest::run_options o = options;
    untraced_leak_check(o.env);
    tqtest::run_result r = tqtest::run(under_strace(argv, {"-qq", "-o", log, "-e", std::string("trace=") + traced}), o);
    std::vector<call_site> calls;
    // Only a negative status or 127 counts as strace not starting; any other failing status still
    // has its log read.
    if (r.status < 0 || r.status == 127) {
        if (why != nullptr)
            *why = "strace cannot run: " + r.err;
        return calls;
    }
    std::istringstream in(tqtest::read_file(log).value_or(""));
    std::map<std::string, int> seen;
    bool after_pre_hook = false;
    std::string line;
    while (std::getline(in, line)) {
        std::size_t paren = line.find('(');
        // Lines starting "---" (signals) or "+++" (exit) are skipped.
        if (paren == std::string::npos || line.rfind("---", 0) == 0 || line.rfind("+++", 0) == 0)
            continue;
        const std::string name = line.substr(0, paren);
        // Every call of a name is counted, including those before wait4, to match strace's when=,
        // which counts from the program's start.
        const int occurrence = ++seen[name];
        if (name == "wait4") {
            after_pre_hook = true;
            continue;
        }
        if (after_pre_hook)
            calls.push_back({name, occurrence, line});
    }
    if (calls.empty() && why != nullptr)
        *why = "no file-system calls were traced: " + r.err;
    return calls;
}

tqtest::run_result run_with_fault(const std::vector<std::string> &argv, const call_site &site,
                                  const std::string &action, tqtest::run_options options)
{
    untraced_leak_check(options.env);
    // For site {write, 5} and "error=EIO" this injects write:error=EIO:when=5, so only the fifth
    // write fails.
    return tqtest::run(under_strace(argv, {"-qq", "-o", "/dev/null", "-e", "trace=" + site.name, "-e",
                                           "inject=" + site.name + ":" + action +
                                               ":when=" + std::to_string(site.occurrence)}),
                       options);
}

const call_site *find_call(const std::vector<call_site> &calls, const std::string &text, std::size_t from)
{
    // Returns a pointer into calls, valid while that vector is unchanged.
    for (std::size_t i = from; i < calls.size(); ++i)
        if (calls[i].line.find(text) != std::string::npos)
            return &calls[i];
    return nullptr;
}

}  // namespace shiptest
