/*
 * Supplies the shared fuzz helpers: a private work directory, moving into it while an input runs,
 * emptying and filling directory trees, splitting sectioned inputs, capturing one call's standard
 * output and error, and verdicts that abort. Three pieces of process state tie them together: a
 * duplicate of the real standard error (report_fd), the directory the process started in
 * (start_dir), and the capture now running (active_capture). captured_output points descriptors 1
 * and 2 at memory files until finish puts them back. fail ends any running capture, returns to
 * start_dir and writes its verdict to the duplicate before aborting.
 */
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace tqtest::fuzz {

namespace {

// The real standard error, for verdicts and sanitizer reports while a call's
// output is captured.
int report_fd()
{
    // Made once, at descriptor 3 or above and close-on-exec, so redirecting descriptor 2 never
    // hides sanitizer reports or verdicts; on failure it stays -1 and callers fall back to 2.
    static const int fd = [] {
        int d = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (d >= 0)
            __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<std::intptr_t>(d)));
        return d;
    }();
    return fd;
}

// Taken before libFuzzer may close the standard error (-close_fd_mask).
[[maybe_unused]] const int report_at_start = report_fd();

// The directory the process started in.
const int start_dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

// Set while a capture is running, so fail can put descriptors 1 and 2 back before aborting; null
// otherwise.
captured_output *active_capture = nullptr;

// The memory files that take a call's output, made once.
int capture_file(int which)
{
    // Index 0 is standard output's file and 1 is standard error's; each is made on first use and
    // reused by every later capture.
    static int files[2] = {-1, -1};
    if (files[which] < 0) {
        files[which] = ::memfd_create(which == 0 ? "tqfuzz-out" : "tqfuzz-err", MFD_CLOEXEC);
        if (files[which] < 0)
            fail("no memory file for the output");
    }
    return files[which];
}

// Removes everything below the directory open as fd, and closes it; false
// when something stays. An entry goes as soon as readdir gives it: what
// readdir has not given yet it still gives.
bool clear_below(int fd)
{
    DIR *d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (const dirent *e = ::readdir(d)) {
        if (tqtest::is_dot_entry(e->d_name))
            continue;
        // Anything readdir does not report as a directory is first tried with a plain unlink,
        // which is the only call a file needs.
        if (e->d_type != DT_DIR && ::unlinkat(::dirfd(d), e->d_name, 0) == 0)
            continue;
        // A non-directory that still cannot be removed counts as a failure; an unknown type, or
        // EISDIR, goes on to be opened as a directory.
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN && errno != EISDIR) {
            ok = false;
            continue;
        }
        int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The recursion closes sub itself, and ok is tested last so one failure does not stop the
        // clearing of the other entries.
        ok = sub >= 0 && clear_below(sub) && ::unlinkat(::dirfd(d), e->d_name, AT_REMOVEDIR) == 0 &&
             ok;
    }
    ::closedir(d);
    return ok;
}

// Makes the directory path and those above it; true when it is a directory
// afterwards (one that was there already included).
bool make_dir(const std::string &path)
{
    // ENOENT means a parent is missing: the parents are made and mkdir runs again; any other error
    // is accepted only if a directory is already there.
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    if (errno == ENOENT && tqtest::make_parents(path) && ::mkdir(path.c_str(), 0777) == 0)
        return true;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const std::string &work_dir()
{
    static const std::string path = [] {
        // Takes the standard error duplicate before any capture can redirect descriptor 2.
        report_fd();
        const char *tmp = std::getenv("TMPDIR");
        std::string base = tmp != nullptr && *tmp != '\0'    ? tmp
                           : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                             : "/tmp";
        try {
            // Removed with the statics when the process exits.
            static const tqtest::temp_dir work("tqfuzz", base);
            return work.path().string();
        } catch (const std::exception &e) {
            fail(e.what());
        }
    }();
    return path;
}

in_directory::in_directory(const std::string &dir)
    : saved_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (saved_ < 0 || ::chdir(dir.c_str()) != 0)
        fail("cannot enter " + dir);
}

in_directory::~in_directory()
{
    if (::fchdir(saved_) != 0)
        fail("cannot go back to the directory the input began in");
    ::close(saved_);
}

void empty_dir(const std::string &path)
{
    // Emptied in place, with as few system calls as the entries need: the
    // targets do this twice an input.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // If the path cannot be opened as a directory or something stays inside it, the path is
    // removed and made again; create_directories returns false when the directory exists, so
    // is_directory decides.
    if (fd >= 0 && clear_below(fd))
        return;
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!fs::create_directories(path, ec) && !fs::is_directory(path, ec))
        fail("cannot make " + path);
}

void make_tree(const std::string &root, std::map<std::string, std::string> &files,
               std::set<std::string> &dirs)
{
    for (auto d = dirs.begin(); d != dirs.end();) {
        // A directory's name is erased from files so no file is written over it; erase returns the
        // next iterator, which keeps the loop valid.
        files.erase(*d);
        d = make_dir(root + "/" + *d) ? std::next(d) : dirs.erase(d);
    }
    for (auto f = files.begin(); f != files.end();)
        f = try_write_file(root + "/" + f->first, f->second) ? std::next(f) : files.erase(f);
}

std::vector<section> sections(std::string_view input)
{
    std::vector<section> out;
    std::string name;
    std::size_t pos = 0;
    auto take_name = [&](std::size_t from) {
        std::size_t eol = input.find('\n', from);
        name = std::string(input.substr(
            from, eol == std::string_view::npos ? std::string_view::npos : eol - from));
        pos = eol == std::string_view::npos ? input.size() : eol + 1;
    };
    // When the input begins with a section line, no unnamed leading section is made.
    if (input.substr(0, 4) == "--- ")
        take_name(4);
    for (;;) {
        std::size_t next = input.find("\n--- ", pos);
        // For "a\n--- x\nbody\n--- y" the sections are {"", "a"}, then {"x", "body"} (the newline
        // before "--- " is dropped), then {"y", ""}, since the name runs to the end of the input.
        out.push_back({name, std::string(input.substr(pos, next == std::string_view::npos
                                                               ? std::string_view::npos
                                                               : next - pos))});
        if (next == std::string_view::npos)
            return out;
        take_name(next + 5);
    }
}

bool safe_relative(const std::string &name, int depth)
{
    if (name.empty() || name.find('\0') != std::string::npos)
        return false;
    int parts = 0;
    for (std::size_t at = 0;;) {
        std::size_t slash = name.find('/', at);
        std::string part =
            name.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        // A trailing or doubled slash gives an empty part and is refused; "a/b" with depth 1 fails
        // when it reaches its second part.
        if (part.empty() || part == "." || part == ".." || part.size() > 255 || ++parts > depth)
            return false;
        if (slash == std::string::npos)
            return true;
        at = slash + 1;
    }
}

captured_output::captured_output()
{
    report_fd();
    // Flushed first so that text buffered before the capture does not end up in the memory files.
    std::fflush(stdout);
    std::fflush(stderr);
    for (int which = 0; which < 2; ++which) {
        int file = capture_file(which);
        // Each capture starts from empty files, since the files are shared by every capture.
        if (::ftruncate(file, 0) != 0 || ::lseek(file, 0, SEEK_SET) != 0)
            fail("cannot empty the output file");
        saved_[which] = ::fcntl(which + 1, F_DUPFD_CLOEXEC, 3);
        if (saved_[which] < 0 || ::dup2(file, which + 1) < 0)
            fail("cannot capture the output");
    }
    active_capture = this;
}

void captured_output::finish()
{
    // finish may run twice, from fail and from the destructor; only the first run restores
    // descriptors.
    if (finished_)
        return;
    finished_ = true;
    // Flushed before the descriptors are put back so buffered stdio output still reaches the
    // memory files.
    std::fflush(stdout);
    std::fflush(stderr);
    for (int which = 0; which < 2; ++which) {
        ::dup2(saved_[which], which + 1);
        ::close(saved_[which]);
    }
    active_capture = nullptr;
    out_ = tqtest::read_fd(capture_file(0));
    err_ = tqtest::read_fd(capture_file(1));
}

captured_output::~captured_output()
{
    finish();
}

void trace(const std::string &text)
{
    static const bool on = std::getenv("TQ_FUZZ_TRACE") != nullptr;
    if (!on)
        return;
    std::string line = text + "\n";
    ssize_t ignored = ::write(report_fd() >= 0 ? report_fd() : 2, line.data(), line.size());
    (void)ignored;
}

void fail(const std::string &what)
{
    if (active_capture != nullptr)
        active_capture->finish();
    // Where that fails, libFuzzer writes the input into the working directory.
    if (start_dir >= 0 && ::fchdir(start_dir) != 0) {
    }
    std::string text = "tqfuzz oracle: " + what + "\n";
    int fd = report_fd() >= 0 ? report_fd() : 2;
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    std::abort();
}

}  // namespace tqtest::fuzz
