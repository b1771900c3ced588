// Files of tests and benchmarks: one temporary directory class, whole-file
// reads and writes, and a snapshot of a directory tree to compare.
//
// Set-up that cannot be done (a directory that cannot be made, a file that
// cannot be written) throws std::runtime_error naming the path: the test
// fails there and then instead of later, for a reason that is not the one
// it checks. Reads never throw; a file that is not there reads as nullopt,
// as a test polling for it expects.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tqtest {

namespace fs = std::filesystem;

// A fresh directory /tmp/TAG-XXXXXX, removed with everything in it when the
// object dies.
class temp_dir {
public:
    explicit temp_dir(const std::string &tag = "tqtest");
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const fs::path &path() const { return path_; }
    fs::path operator/(const fs::path &relative) const { return path_ / relative; }

private:
    fs::path path_;
};

// The whole content; nullopt when the file cannot be opened or read.
std::optional<std::string> read_file(const fs::path &path);
// Creates or truncates the file, making its parent directories first.
void write_file(const fs::path &path, const std::string &content);
// Something is at path (a link counts by what it points to).
bool file_exists(const fs::path &path);

// The lines of text, without their line feeds.
std::vector<std::string> lines_of(const std::string &text);

// Every entry below a root by its path relative to the root: a file by its
// content, a directory as "<dir>", a symbolic link as "<link:TARGET>".
using tree = std::map<std::string, std::string>;

// The tree below root, empty when root does not exist; entries whose
// relative path is in skip are left out.
tree snapshot(const fs::path &root, const std::vector<std::string> &skip = {});

}  // namespace tqtest
