// Files of tests, benchmarks and fuzz targets: one temporary directory
// class, whole-file reads and writes, and a snapshot of a directory tree to
// compare. Written with few system calls: a fuzz target reads and compares
// trees many thousand times a second.
//
// Set-up that cannot be done (a directory that cannot be made, a file that
// cannot be written) throws std::runtime_error naming the path: the test
// fails there and then instead of later, for a reason that is not the one
// it checks. Where failing to write is an outcome to act on (a fuzz input
// naming a file that cannot exist), try_write_file says so instead. Reads
// never throw; a file that is not there reads as nullopt, as a test polling
// for it expects.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tqtest {

namespace fs = std::filesystem;

// A fresh directory BASE/TAG-XXXXXX, removed with everything in it when the
// object dies.
class temp_dir {
public:
    explicit temp_dir(const std::string &tag = "tqtest", const fs::path &base = "/tmp");
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const fs::path &path() const { return path_; }
    fs::path operator/(const fs::path &relative) const { return path_ / relative; }

private:
    fs::path path_;
};

// The whole content of a regular file (a link counts by what it points
// to); nullopt when there is none at path or it cannot be read.
std::optional<std::string> read_file(const fs::path &path);
// Creates or truncates the file, making its parent directories first.
void write_file(const fs::path &path, std::string_view content);
// The same, false instead of an exception when it cannot be written.
bool try_write_file(const fs::path &path, std::string_view content);
// Something is at path (a link counts by what it points to).
bool file_exists(const fs::path &path);
// The names in a directory (no "." or ".."), in no order; none when it
// cannot be read.
std::vector<std::string> entries(const fs::path &dir);

// Makes the directories above path (absolute or relative); false when one
// of them cannot be made.
bool make_parents(const std::string &path);
// The whole file open as fd, read from offset 0 on (up to the first
// error), whatever its offset.
std::string read_fd(int fd);
// "." or "..", which a directory listing gives and a walk passes over.
bool is_dot_entry(const char *name);

// The lines of text, without their line feeds; with last_had_lf, whether
// the last one had one (true for no text).
std::vector<std::string> lines_of(std::string_view text, bool *last_had_lf = nullptr);

// Every entry below a root by its path relative to the root: a regular file
// by its content ("<unreadable>" when it cannot be read), a directory as
// "<dir>", a symbolic link as "<link:TARGET>", anything else as "<other>".
using tree = std::map<std::string, std::string>;

// The tree below root, empty when root is no directory; entries whose
// relative path is in skip are left out (what is below a skipped directory
// is not).
tree snapshot(const fs::path &root, const std::vector<std::string> &skip = {});

}  // namespace tqtest
