// Faults injected into a program's file-system calls with strace, for the
// shipping tests: one traced run lists the calls, then each chosen call is
// made to fail, or the program is killed at it, in a run of its own.
//
// Only the program's own process is traced, not the hook shells it starts,
// and only the calls after the first child it waited for (the pre hook), so
// that the dynamic loader's start-up is left out. A run under the sanitizers
// keeps its own leak check out of the way (it cannot run under a tracer).
#pragma once

#include "process.h"

#include <string>
#include <vector>

namespace shiptest {

// One file-system call of a traced run: its name, which call of that name
// it was (from 1, counted from the program's start), and strace's line.
struct call_site {
    std::string name;
    int occurrence = 0;
    std::string line;
};

// Whether strace can trace and inject here (ptrace allowed); the reason in
// *why when not.
bool tracing_works(std::string *why);

// The file-system calls that argv makes after its pre hook, in order; an
// empty list when strace cannot run (the reason in *why).
std::vector<call_site> file_calls(const std::vector<std::string> &argv, const tqtest::run_options &options,
                                  std::string *why = nullptr);

// argv run with site's call failing with EIO ("error=EIO") or the program
// killed on entering it ("signal=KILL"): strace's inject action.
tqtest::run_result run_with_fault(const std::vector<std::string> &argv, const call_site &site,
                                  const std::string &action, tqtest::run_options options);

// The first site whose strace line holds text, after site number from.
const call_site *find_call(const std::vector<call_site> &calls, const std::string &text, std::size_t from = 0);

}  // namespace shiptest
