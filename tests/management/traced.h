// A program run under ptrace(2) that is killed with SIGKILL right after
// one chosen system call of its own returns: the kill a power cut or the
// OOM killer deals, put at every step of a run in turn.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace mgmt_test {

struct traced_options {
    std::filesystem::path cwd;
    std::filesystem::path input;   // standard input; empty: /dev/null
    std::filesystem::path output;  // standard output, created or truncated
    tqtest::env_list env;
    // 0: never killed. n: killed once its n-th system call (counted from the
    // return of execve, which is the first) has returned.
    long kill_after = 0;
};

struct traced_result {
    int status = -1;    // as tqtest::run reports it: 137 when killed
    long syscalls = 0;  // system calls that returned, execve included
};

// Standard error is the test's own. Only the program's first thread is
// traced, and the program is killed with the test should the test die.
traced_result run_traced(const std::vector<std::string> &argv, const traced_options &options);

}  // namespace mgmt_test
