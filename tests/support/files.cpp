#include "files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tqtest {

temp_dir::temp_dir(const std::string &tag)
{
    std::string pattern = "/tmp/" + tag + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("tqtest: cannot make " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

temp_dir::~temp_dir()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::optional<std::string> read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return s.str();
}

void write_file(const fs::path &path, const std::string &content)
{
    std::error_code ec;
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    out.close();
    if (!out)
        throw std::runtime_error("tqtest: cannot write " + path.string());
}

bool file_exists(const fs::path &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

tree snapshot(const fs::path &root, const std::vector<std::string> &skip)
{
    tree t;
    if (!fs::exists(fs::symlink_status(root)))
        return t;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Lexically: a link is listed under its own name, not its target's.
        std::string rel = it->path().lexically_relative(root).string();
        bool skipped = false;
        for (const auto &s : skip)
            skipped = skipped || rel == s;
        if (skipped)
            continue;
        if (it->is_symlink())
            t[rel] = "<link:" + fs::read_symlink(it->path()).string() + ">";
        else if (it->is_directory())
            t[rel] = "<dir>";
        else
            t[rel] = read_file(it->path()).value_or("<unreadable>");
    }
    return t;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

}  // namespace tqtest
