// What the fuzz targets share: a private working directory, inputs made of
// named sections, the output of one call, MD5.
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

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tqfuzz {

// A fresh private directory for the process's files: under $TMPDIR, else
// /dev/shm (in memory: the targets flush files often), else /tmp. Made at
// the first call, removed with everything in it when the process exits.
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
void make_tree(const std::string &root, std::map<std::string, std::string> &files, std::set<std::string> &dirs);

// Creates or truncates a file, making its parent directories; false when
// it cannot be written.
bool write_file(const std::string &path, std::string_view data);
// The whole content of a regular file; nullopt when it is missing or no
// regular file.
std::optional<std::string> read_file(const std::string &path);

// Every regular file below root by its path relative to root, with its
// content; a directory as "<dir>", anything else as "<other>".
std::map<std::string, std::string> snapshot(const std::string &root);
// The names in a directory (no "." or ".."); none when it cannot be read.
std::vector<std::string> entries(const std::string &dir);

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

// The raw 16-byte MD5 digest of data.
std::string md5(std::string_view data);

// The lines of text (each without its line feed) and whether the last one
// had one.
std::vector<std::string> lines_of(std::string_view text, bool *last_had_lf = nullptr);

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

}  // namespace tqfuzz
