// Following the station's files: the station list, the worklog the runner
// writes and the error log. Everything is only read; inotify says when to
// look again.
#include "tqlive.h"

#include "record_format.h"
#include "transfer_dir.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq {

namespace {

constexpr std::uint32_t dir_events =
    IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB;
constexpr std::uint32_t worklog_events = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE;
// What a read of a worklog or the error log takes at once: whole records.
constexpr std::size_t chunk = record_size * 5461;
// What is kept of the error log's last records, to know them again in a
// log that the shipping replaced by its unshipped rest (known_again).
constexpr std::size_t tail_keep = record_size * 1024;
// Later names kept while the runner writes none of them.
constexpr std::size_t upcoming_max = 1024;

enum open_result {
    opened,
    missing,
    not_regular,
    failed
};

// A station file opened for reading only when it is a regular file: a FIFO
// or a device is never opened, let alone waited on.
open_result open_station_file(const std::string &path, unique_fd &out)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? missing : failed;
    if (!S_ISREG(st.st_mode))
        return not_regular;
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT ? missing : failed;
    if (::fstat(fd.get(), &st) != 0)
        return failed;
    if (!S_ISREG(st.st_mode))
        return not_regular;
    out = std::move(fd);
    return opened;
}

std::string worklog_path(const std::string &name)
{
    return worklog_entry(name);
}

// Reads [from, from + n) whole, continuing after short reads; false on an
// error or an early end.
bool read_range(int fd, long long from, std::size_t n, std::string &out)
{
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, out.data() + got, n - got, off_t(from + (long long)got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += std::size_t(r);
    }
    return true;
}

enum list_result {
    list_name,
    list_none,
    list_refused,
    list_failed
};

// The name on the station list's last line: ten digits, with its line feed
// or, as the last line may be, without. Anything else there names nothing
// yet (a list being written, a line the operator has to mend).
list_result read_list_name(std::string &name)
{
    unique_fd fd;
    switch (open_station_file(TQ_wlset_name, fd)) {
    case missing: return list_none;
    case not_regular: return list_refused;
    case failed: return list_failed;
    case opened: break;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return list_failed;
    const long long size = st.st_size, from = std::max(0LL, size - 64);
    std::string tail;
    if (!read_range(fd.get(), from, std::size_t(size - from), tail))
        return list_failed;
    if (!tail.empty() && tail.back() == '\n')
        tail.pop_back();
    std::size_t nl = tail.rfind('\n');
    if (nl == std::string::npos && from > 0)
        return list_none;
    std::string last = nl == std::string::npos ? tail : tail.substr(nl + 1);
    if (!is_worklog_name(last))
        return list_none;
    name = last;
    return list_name;
}

// The worklogs below worklogs/, by name.
std::vector<std::string> worklog_names()
{
    std::vector<std::string> names;
    DIR *d = ::opendir(worklogs_dir_name);
    if (!d)
        return names;
    while (dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.size() == worklog_name_length + 3 && n.compare(worklog_name_length, 3, ".wl") == 0 &&
            is_worklog_name(n.substr(0, worklog_name_length)))
            names.push_back(n.substr(0, worklog_name_length));
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void add_worklogs_watch(follower &f)
{
    if (f.worklogs_watch < 0)
        f.worklogs_watch =
            ::inotify_add_watch(f.inotify.get(), worklogs_dir_name, worklog_events | IN_ONLYDIR);
}

int read_failure(const std::string &path)
{
    std::fprintf(stderr, "Nie mozna odczytac pliku %s\n", path.c_str());
    return live_read_failed;
}

// Reads the whole records of the current worklog that were not read yet; a
// record still being written is left for the next look.
int read_worklog(follower &f, follower_sink &sink)
{
    if (f.current.empty())
        return 0;
    const std::string path = worklog_path(f.current);
    if (!f.worklog) {
        switch (open_station_file(path, f.worklog)) {
        case missing: return 0;
        case not_regular:
            if (f.refused_worklog != f.current)
                std::fprintf(stderr, "Plik %s nie jest zwyklym plikiem\n", path.c_str());
            f.refused_worklog = f.current;
            return 0;
        case failed: return read_failure(path);
        case opened: break;
        }
    }
    std::string buf;
    for (;;) {
        struct stat st {};
        if (::fstat(f.worklog.get(), &st) != 0)
            return read_failure(path);
        const long long whole =
            (st.st_size - f.offset) / (long long)record_size * (long long)record_size;
        if (whole <= 0)
            return 0;
        const std::size_t n = std::size_t(std::min<long long>(whole, (long long)chunk));
        if (!read_range(f.worklog.get(), f.offset, n, buf))
            return read_failure(path);
        for (std::size_t at = 0; at < n; at += record_size)
            sink.sample(decode_sample(reinterpret_cast<const unsigned char *>(buf.data() + at)));
        f.offset += (long long)n;
    }
}

void keep_tail(follower &f, const std::string &bytes)
{
    f.err_tail += bytes;
    if (f.err_tail.size() > tail_keep)
        f.err_tail.erase(0, f.err_tail.size() - tail_keep);
}

// A record of a log renamed over one read before: the shipping's rest of
// the old log (the records after what it copied, and any the runner added
// to the old file while it was replaced) comes again in it, in order, among
// the runner's new records. The first record of the new log is looked for
// among the last ones read (the latest of equal ones: at worst a record is
// published twice, never lost); from there on, the old records are
// expected again and skipped as they come. A log the runner created afresh
// holds only new records. True when r is one of the old ones.
bool known_again(follower &f, const char *r)
{
    if (f.err_replaced) {
        f.err_replaced = false;
        f.err_known.clear();
        f.err_known_at = 0;
        for (std::size_t at = f.err_tail.size(); at >= record_size; at -= record_size)
            if (f.err_tail.compare(at - record_size, record_size, r, record_size) == 0) {
                f.err_known = f.err_tail.substr(at - record_size);
                break;
            }
    }
    if (f.err_known_at < f.err_known.size() &&
        f.err_known.compare(f.err_known_at, record_size, r, record_size) == 0) {
        f.err_known_at += record_size;
        return true;
    }
    return false;
}

// The whole records of the held error log past err_offset.
int read_errors(follower &f, follower_sink &sink)
{
    std::string buf;
    for (;;) {
        struct stat st {};
        if (::fstat(f.errlog.get(), &st) != 0)
            return read_failure(TQ_errorlog_name);
        const long long whole =
            (st.st_size - f.err_offset) / (long long)record_size * (long long)record_size;
        if (whole <= 0)
            return 0;
        const std::size_t n = std::size_t(std::min<long long>(whole, (long long)chunk));
        if (!read_range(f.errlog.get(), f.err_offset, n, buf))
            return read_failure(TQ_errorlog_name);
        for (std::size_t at = 0; at < n; at += record_size) {
            if (known_again(f, buf.data() + at))
                continue;
            TQr_err e = decode_error(reinterpret_cast<const unsigned char *>(buf.data() + at));
            sink.error(e.time, e.code, e.value);
            keep_tail(f, buf.substr(at, record_size));
        }
        f.err_offset += (long long)n;
    }
}

int follow_error_log(follower &f, follower_sink &sink)
{
    struct stat named {
    }, held{};
    const bool there = ::stat(TQ_errorlog_name, &named) == 0;
    if (f.errlog) {
        if (::fstat(f.errlog.get(), &held) != 0)
            return read_failure(TQ_errorlog_name);
        if (int rc = read_errors(f, sink); rc != 0)
            return rc;
        // Still the same file: a rename seen now was the one that put it
        // there.
        if (there && named.st_ino == held.st_ino && named.st_dev == held.st_dev) {
            f.err_moved_in = false;
            return 0;
        }
        // Removed or replaced: what the old one held has been read.
        f.errlog.reset();
    }
    if (!there)
        return 0;
    unique_fd fd;
    switch (open_station_file(TQ_errorlog_name, fd)) {
    case missing:
    case not_regular: return 0;
    case failed: return read_failure(TQ_errorlog_name);
    case opened: break;
    }
    f.errlog = std::move(fd);
    f.err_offset = 0;
    f.err_replaced = f.err_moved_in && !f.err_tail.empty();
    f.err_moved_in = false;
    return read_errors(f, sink);
}

}  // namespace

int follower_init(follower &f, std::time_t from)
{
    f.inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!f.inotify) {
        std::fputs("Nie mozna obserwowac katalogu stacji\n", stderr);
        return live_watch_failed;
    }
    f.dir_watch = ::inotify_add_watch(f.inotify.get(), ".", dir_events | IN_ONLYDIR);
    if (f.dir_watch < 0) {
        std::fputs("Nie mozna obserwowac katalogu stacji\n", stderr);
        return live_watch_failed;
    }
    add_worklogs_watch(f);

    // The worklogs from the one that holds the period's start to the one the
    // list names.
    std::string listed;
    list_result lr = read_list_name(listed);
    std::vector<std::string> names = worklog_names();
    if (lr == list_name)
        names.erase(std::upper_bound(names.begin(), names.end(), listed), names.end());
    char first[16];
    std::snprintf(first, sizeof first, "%010lld", (long long)from);
    auto start = std::upper_bound(names.begin(), names.end(), std::string(first));
    if (start != names.begin())
        --start;
    std::vector<std::string> chain(start, names.end());
    if (lr == list_name && (chain.empty() || chain.back() != listed))
        chain.push_back(listed);
    if (!chain.empty()) {
        f.current = chain.front();
        f.upcoming.assign(chain.begin() + 1, chain.end());
    }

    // Error records are taken from the log's present end; the last ones are
    // kept to know them again.
    if (open_station_file(TQ_errorlog_name, f.errlog) == opened) {
        struct stat st {};
        if (::fstat(f.errlog.get(), &st) != 0)
            return read_failure(TQ_errorlog_name);
        f.err_offset = st.st_size / (long long)record_size * (long long)record_size;
        const long long keep = std::min<long long>(f.err_offset, (long long)tail_keep);
        std::string tail;
        if (keep > 0 && !read_range(f.errlog.get(), f.err_offset - keep, std::size_t(keep), tail))
            return read_failure(TQ_errorlog_name);
        f.err_tail = tail;
    }
    return 0;
}

bool follower_drain_events(follower &f)
{
    alignas(inotify_event) char buf[16384];
    bool any = false;
    for (;;) {
        ssize_t n = ::read(f.inotify.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return any;
        any = true;
        for (char *p = buf; p < buf + n;) {
            auto *e = reinterpret_cast<inotify_event *>(p);
            // worklogs/ went away: watched again once it is back.
            if (e->wd == f.worklogs_watch && (e->mask & IN_IGNORED))
                f.worklogs_watch = -1;
            // The shipping puts the unshipped rest of the error log in place
            // by a rename; the runner makes a fresh log by creating it.
            if (e->wd == f.dir_watch && (e->mask & IN_MOVED_TO) && e->len > 0 &&
                std::strcmp(e->name, TQ_errorlog_name) == 0)
                f.err_moved_in = true;
            p += sizeof(inotify_event) + e->len;
        }
    }
}

int follower_catch_up(follower &f, follower_sink &sink)
{
    add_worklogs_watch(f);

    std::string listed;
    switch (read_list_name(listed)) {
    case list_refused:
        if (!f.list_refused)
            std::fprintf(stderr, "Plik %s nie jest zwyklym plikiem\n", TQ_wlset_name);
        f.list_refused = true;
        break;
    case list_failed: return read_failure(TQ_wlset_name);
    case list_name: {
        f.list_refused = false;
        const std::string &latest = f.upcoming.empty() ? f.current : f.upcoming.back();
        if (f.current.empty()) {
            f.current = listed;
            sink.worklog(f.current);
        } else if (listed > latest) {
            f.upcoming.push_back(listed);
            if (f.upcoming.size() > upcoming_max)
                f.upcoming.pop_front();
        }
        break;
    }
    case list_none: f.list_refused = false; break;
    }

    for (;;) {
        // The latest later worklog already there: the runner has left the
        // current one, so what it wrote there is complete once read now.
        std::size_t later = 0;
        for (std::size_t i = f.upcoming.size(); i > 0; --i) {
            struct stat st {};
            if (::stat(worklog_path(f.upcoming[i - 1]).c_str(), &st) == 0) {
                later = i;
                break;
            }
        }
        if (int rc = read_worklog(f, sink); rc != 0)
            return rc;
        if (later == 0)
            break;
        // The worklogs between were left too; one that is missing was never
        // written.
        f.current = f.upcoming.front();
        f.upcoming.pop_front();
        f.worklog.reset();
        f.offset = 0;
        sink.worklog(f.current);
    }
    return follow_error_log(f, sink);
}

}  // namespace tq
