#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tqtest {

namespace {

// Adds what is below the directory open as fd (closed here) to t, by their
// paths relative to the snapshot's root, prefix being that of fd.
void walk(int fd, const std::string &prefix, const std::vector<std::string> &skip, tree &t)
{
    DIR *d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent *e = ::readdir(d)) {
        if (is_dot_entry(e->d_name))
            continue;
        const std::string rel = prefix + e->d_name;
        const bool listed = std::find(skip.begin(), skip.end(), rel) == skip.end();
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (listed)
                t[rel] = "<other>";
        } else if (S_ISREG(st.st_mode)) {
            if (!listed)
                continue;
            int file =
                ::openat(::dirfd(d), e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            t[rel] = file >= 0 ? read_fd(file) : "<unreadable>";
            if (file >= 0)
                ::close(file);
        } else if (S_ISDIR(st.st_mode)) {
            if (listed)
                t[rel] = "<dir>";
            int sub =
                ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                walk(sub, rel + "/", skip, t);
        } else if (S_ISLNK(st.st_mode)) {
            if (!listed)
                continue;
            std::string target(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
            ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target.data(), target.size());
            target.resize(n > 0 ? std::size_t(n) : 0);
            t[rel] = "<link:" + target + ">";
        } else if (listed) {
            t[rel] = "<other>";
        }
    }
    ::closedir(d);
}

}  // namespace

bool make_parents(const std::string &path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

std::string read_fd(int fd)
{
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
        ssize_t got = ::pread(fd, buf, sizeof buf, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return text;
        text.append(buf, std::size_t(got));
        at += got;
    }
}

bool is_dot_entry(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

temp_dir::temp_dir(const std::string &tag, const fs::path &base)
{
    std::string pattern = (base / (tag + "-XXXXXX")).string();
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
    // Not blocking on a FIFO: only a regular file is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        text = read_fd(fd);
    ::close(fd);
    return text;
}

bool try_write_file(const fs::path &path, std::string_view content)
{
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0 && errno == ENOENT && make_parents(path.string()))
        fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0)
        return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < content.size();) {
        ssize_t w = ::write(fd, content.data() + done, content.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        ok = w > 0;
        if (ok)
            done += std::size_t(w);
    }
    return ::close(fd) == 0 && ok;
}

void write_file(const fs::path &path, std::string_view content)
{
    if (!try_write_file(path, content))
        throw std::runtime_error("tqtest: cannot write " + path.string());
}

bool file_exists(const fs::path &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> entries(const fs::path &dir)
{
    std::vector<std::string> names;
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const dirent *e = ::readdir(d))
        if (!is_dot_entry(e->d_name))
            names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

tree snapshot(const fs::path &root, const std::vector<std::string> &skip)
{
    tree t;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        walk(fd, "", skip, t);
    return t;
}

std::vector<std::string> lines_of(std::string_view text, bool *last_had_lf)
{
    std::vector<std::string> lines;
    lines.reserve(std::size_t(std::count(text.begin(), text.end(), '\n')) + 1);
    bool lf = true;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        lf = end != std::string_view::npos;
        lines.emplace_back(text.substr(at, lf ? end - at : std::string_view::npos));
        at = lf ? end + 1 : text.size();
    }
    if (last_had_lf)
        *last_had_lf = lf;
    return lines;
}

}  // namespace tqtest
