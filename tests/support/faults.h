// Faults put into a program's system calls: one call fails with an errno
// without being made, the program is killed with SIGKILL at a call, held
// there a while, or sent a signal there. A traced run lists the calls a program makes; a test picks
// calls from that list and runs the program again with a fault at each.
//
// The program runs under the kit's tracer (tq_tracer, ptrace(2)), which
// run() starts: the status, time limit, input and output follow run()'s
// rules (137 when killed). Only the program's own first thread is traced,
// not the threads or processes it starts (hook shells, say), and the
// program dies with the tracer, so with the test. A call is counted from
// the execve that starts the program, which is the first; a call cut short
// by a signal and made again counts twice. A traced run under the
// sanitizers keeps its leak check out of the way (it cannot run under a
// tracer).
#pragma once

#include "process.h"

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace tqtest {

// One system call of a traced run: its name, which call of that name it was
// (from 1), and its line (the name, the arguments with file names quoted as
// "name" and open flags spelt out, and the result: "= 3", "= -1 ENOENT",
// "= ?" when it never returned).
struct system_call {
    std::string name{};
    long occurrence = 0;
    std::string line{};
    bool returned = false;
};

enum class fault_kind {
    none,
    fails,
    killed,
    held,
    signalled
};

// A fault at one call: by name and occurrence, or by its place among all
// calls of the run (name empty, occurrence the place).
struct fault {
    fault_kind kind = fault_kind::none;
    std::string name{};
    long occurrence = 0;
    int error = 0;                     // fails: the errno; signalled: the signal
    std::chrono::milliseconds hold{};  // held: how long
};

// The call fails with errno error; it is never made.
fault fails(const system_call &call, int error);
// The program is killed on entering the call, which is never made.
fault killed_at(const system_call &call);
// The program is killed once its n-th call (any call, the execve first) has
// returned: on entering the call after it.
fault killed_after(long n);
// The program is held on entering the call, then the call is made.
fault held_at(const system_call &call, std::chrono::milliseconds time);
// The program is sent sig on entering the call, then the call is made; the
// program takes the signal when it returns (none taken when it ignores it).
fault signalled_at(const system_call &call, int sig);

// Whether a program can be traced and a call failed here (ptrace allowed,
// a machine the tracer knows); the reason in *why when not.
bool tracing_works(std::string *why);

// argv run under the tracer with the fault (none: only traced).
run_result run_with_fault(const std::vector<std::string> &argv, const fault &f,
                          run_options options = {});

// The calls argv makes, in order, in a traced run without faults; the run
// itself in *run. An empty list when it could not be traced (the reason in
// run->err).
std::vector<system_call> list_calls(const std::vector<std::string> &argv,
                                    const run_options &options, run_result *run = nullptr);

// The calls by which a program reaches files and directories.
const std::set<std::string> &file_system_calls();

// Of calls, those after the first one named after (none: all), whose name
// is in names.
std::vector<system_call> calls_after(const std::vector<system_call> &calls,
                                     const std::string &after, const std::set<std::string> &names);

// The first call whose line holds text, from number from on; nullptr when
// none does.
const system_call *find_call(const std::vector<system_call> &calls, const std::string &text,
                             std::size_t from = 0);

}  // namespace tqtest
