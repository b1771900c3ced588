// What the fuzz targets share beyond the test kit's core (tests/support:
// files, digests, lines): the process's working directory, inputs made of
// named sections, the output of one call, and the oracles' verdicts.
//
// A sectioned input describes files (and settings) in plain text that a
// fuzzer can still cut and splice:
//
//   text before the first section (its name is "")
//   --- NAME
//   the section's bytes, up to the newline before the next "--- " line
//
// so a section ends without its last newline; one that must end with a
// newline has an empty line after it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "records.h"

namespace tqtest::fuzz {

// The kit's files and digests, by its rules.
using tqtest::entries;
using tqtest::lines_of;
using tqtest::md5_digest;
using tqtest::read_file;
using tqtest::snapshot;
using tqtest::try_write_file;

// A fresh private directory for the process's files (a temp_dir): under
// $TMPDIR, else /dev/shm (in memory: the targets flush files often), else
// /tmp. Made at the first call, removed with everything in it when the
// process exits.
const std::string &work_dir();

// Works in dir while the object lives, then goes back: libFuzzer keeps its
// relative paths (corpus, artifacts) in the directory it started in.
class in_directory {
public:
    explicit in_directory(const std::string &dir);
    ~in_directory();
    in_directory(const in_directory &) = delete;
    in_directory &operator=(const in_directory &) = delete;

private:
    int saved_;
};

// Makes path an empty directory (removing whatever is below it; a directory
// there already is emptied in place).
void empty_dir(const std::string &path);

// Makes the directories dirs, then the files (name to content) below root,
// names relative to root; what cannot be made (a name under a file, one
// too long) is taken out of dirs and files, and a file named like a
// directory is not made.
void make_tree(const std::string &root, std::map<std::string, std::string> &files,
               std::set<std::string> &dirs);

struct section {
    std::string name;
    std::string body;
};
std::vector<section> sections(std::string_view input);

// A section's name that may become a file below a directory: plain path
// components (no "", ".", ".." or NUL, at most 255 bytes), at most depth of
// them.
bool safe_relative(const std::string &name, int depth);

// What one call writes on standard output and standard error: both go to
// private files while the object lives. Sanitizer reports keep going to
// the real standard error.
class captured_output {
public:
    captured_output();
    ~captured_output();
    captured_output(const captured_output &) = delete;
    captured_output &operator=(const captured_output &) = delete;

    // Ends the capture (flushing stdio) and gives what was written.
    void finish();
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

private:
    int saved_[2] = {-1, -1};
    bool finished_ = false;
    std::string out_, err_;
};

// With TQ_FUZZ_TRACE set, writes text and a newline to the real standard
// error: what an input did, for reading a corpus.
void trace(const std::string &text);

// An oracle's verdict: prints what failed, goes back to the directory the
// process started in, and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const std::string &what);
inline void check(bool holds, const std::string &what)
{
    if (!holds)
        fail(what);
}
// The same for a fixed text, made into a string only when it fails: the
// targets check millions of times.
inline void check(bool holds, const char *what)
{
    if (!holds)
        fail(what);
}

}  // namespace tqtest::fuzz
