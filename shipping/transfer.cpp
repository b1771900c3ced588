// tqwl2dir: the transfer of the station's worklogs (see docs/transfer.md).
#include "tqwl2dir.h"

#include "entries.h"
#include "error_log.h"
#include "handles.h"
#include "station_libs.h"
#include "station_list.h"
#include "transfer_dir.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

extern char **environ;

namespace tq {

namespace {

const char usage_text[] =
    "tqwl2dir - program transferujacy pliki worklog \t\t\ta katalogu w programu tqrunner do "
    "okreslonego "
    "\t\t\tkatalogu transferowego.\n\t\t\tusage:\n\ttqwl2dir dir_name\n";

const char busy_text[] = "Inny tqwl2dir juz pracuje w tym katalogu stacji\n";

// The worklog the runner was writing is final once the runner has written
// to the fresh one, or once it has stayed unchanged for quiet_ms: the time
// within which the runner finishes a write it began before the station
// list changed (docs/transfer.md). It is looked at after pauses that start
// at first_look_ms and double up to longest_look_ms, so that a runner that
// moves on at once is noticed at once.
constexpr long quiet_ms = 1000;
constexpr long first_look_ms = 10;
constexpr long longest_look_ms = 250;

// The latest time that fits a 10-digit name.
constexpr long long latest_name_time = 9'999'999'999LL;

struct md5_free {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
using md5_ptr = std::unique_ptr<EVP_MD_CTX, md5_free>;

md5_ptr md5_begin()
{
    md5_ptr c(EVP_MD_CTX_new());
    if (c && EVP_DigestInit_ex(c.get(), EVP_md5(), nullptr) != 1)
        c.reset();
    return c;
}

// The digest of what c has seen so far; c itself goes on unchanged.
int md5_now(const EVP_MD_CTX *c, unsigned char d[digest_length])
{
    md5_ptr copy(EVP_MD_CTX_new());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), c) != 1 ||
        EVP_DigestFinal_ex(copy.get(), out, &length) != 1 || length != digest_length)
        return 1;
    std::memcpy(d, out, digest_length);
    return 0;
}

// A shipped worklog's copy held open until it is settled: the station's
// worklog, the copy, the digest file, and the digest state over the bytes
// copied so far (length).
struct open_copy {
    unique_fd worklog, copy, digest;
    md5_ptr md5;
    long long length = 0;
};

// Copies worklog name into wl (the transfer directory's "worklogs") and
// writes its digest, from one read of the station's worklog; put_on_disk
// flushes them later, all together. 0 on success; otherwise what was
// created is removed again. With hold, the files stay open in *hold.
int ship_worklog(int wl, const std::string &name, open_copy *hold)
{
    const std::string copy_name = name + ".wl", digest_name = digest_path(copy_name);
    open_copy c;
    c.worklog = open_regular(AT_FDCWD, worklog_entry(name).c_str(), false);
    if (!c.worklog)
        return 1;
    c.copy = create_entry(wl, copy_name.c_str(), true);
    if (!c.copy)
        return 1;
    c.md5 = md5_begin();
    unsigned char d[digest_length];
    bool ok = c.md5 && copy_digest(c.worklog.get(), c.copy.get(), c.md5.get(), &c.length) == 0 &&
              md5_now(c.md5.get(), d) == 0;
    bool digest_made = false;
    if (ok) {
        c.digest = create_entry(wl, digest_name.c_str(), true);
        digest_made = bool(c.digest);
        ok = digest_made && write_whole(c.digest.get(), d, sizeof d) == 0;
    }
    if (ok && hold == nullptr)
        ok = ::close(c.digest.release()) == 0 && ::close(c.copy.release()) == 0;
    if (!ok) {
        // Unlisted entries are never read: removing them only keeps the
        // directory tidy. A link found in their place is left alone.
        if (digest_made)
            ::unlinkat(wl, digest_name.c_str(), 0);
        ::unlinkat(wl, copy_name.c_str(), 0);
        return 1;
    }
    if (hold != nullptr)
        *hold = std::move(c);
    return 0;
}

// Flushes the copies and digests of names in wl to disk. One after the
// other they cost one journal commit, not one each.
int put_on_disk(int wl, const std::vector<std::string> &names)
{
    for (const std::string &name : names)
        for (const std::string &entry : {name + ".wl", digest_path(name + ".wl")}) {
            unique_fd f(
                ::openat(wl, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!f || sync_close(f) != 0)
                return 1;
        }
    return 0;
}

// Appends the name's line to the transfer list (open with O_APPEND), which
// holds length bytes. A failed write is taken back, so the list never ends
// in part of a line: 0 appended, 1 not appended, 2 not taken back.
int append_line(int list, long long &length, const std::string &name)
{
    const std::string line = name + "\n";
    if (write_whole(list, line.data(), line.size()) == 0) {
        length += static_cast<long long>(line.size());
        return 0;
    }
    return ::ftruncate(list, off_t(length)) == 0 ? 1 : 2;
}

bool same_state(const struct stat &a, const struct stat &b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Brings the held copy of the worklog the runner was writing up to that
// worklog's final length and redoes its digest, both on disk. The worklog
// is final once the fresh worklog exists (fresh_entry; unless it existed
// before the switch) or once it stayed unchanged for the quiet time.
int settle(open_copy &c, const std::string &fresh_entry, bool fresh_existed)
{
    struct stat was, now;
    if (::fstat(c.worklog.get(), &was) != 0)
        return 1;
    for (long still_ms = 0, look_ms = first_look_ms; still_ms < quiet_ms;) {
        struct timespec pause {
            look_ms / 1000, look_ms % 1000 * 1'000'000
        };
        while (::nanosleep(&pause, &pause) != 0)
            if (errno != EINTR)
                return 1;
        if (!fresh_existed) {
            if (::lstat(fresh_entry.c_str(), &now) == 0)
                break;
            if (errno != ENOENT)
                return 1;
        }
        if (::fstat(c.worklog.get(), &now) != 0)
            return 1;
        if (same_state(now, was)) {
            still_ms += look_ms;
            look_ms = std::min(2 * look_ms, longest_look_ms);
        } else {
            still_ms = 0;
            look_ms = first_look_ms;
        }
        was = now;
    }
    // A worklog shorter than its copy was replaced or cut: the copy can no
    // longer be vouched for.
    if (::fstat(c.worklog.get(), &now) != 0 || now.st_size < c.length)
        return 1;
    long long more = 0;
    unsigned char d[digest_length];
    if (copy_digest(c.worklog.get(), c.copy.get(), c.md5.get(), &more) != 0 ||
        sync_close(c.copy) != 0)
        return 1;
    if (more > 0 && (md5_now(c.md5.get(), d) != 0 ||
                     ::pwrite(c.digest.get(), d, sizeof d, 0) != ssize_t(sizeof d)))
        return 1;
    return sync_close(c.digest);
}

}  // namespace

namespace {

// One run's open directories and files.
struct transfer {
    unique_fd dir, list, worklogs;  // the transfer directory's
    unique_fd here;                 // the station's directory
    replacement next;               // "wl.set.new" there
};

// Steps up to the empty transfer list: 0, or the status that stops here.
int open_directory(const char *dir, transfer &t)
{
    // An empty argument names no directory.
    if (*dir == '\0')
        return marker_not_created;
    t.dir.reset(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!t.dir)
        return marker_not_created;
    if (unique_fd probe{
            ::openat(t.dir.get(), transfer_list_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC)})
        return transfer_list_exists;
    {
        // On disk before anything it guards.
        unique_fd marker(create_entry(t.dir.get(), transfer_marker_name, true));
        if (!marker || sync_close(marker) != 0 || ::fsync(t.dir.get()) != 0)
            return marker_not_created;
    }
    t.list = create_entry(t.dir.get(), transfer_list_name, false, O_APPEND);
    // Whether made here or there before, it is used only when it opens as a
    // directory of its own (no link); otherwise every copy fails.
    ::mkdirat(t.dir.get(), worklogs_dir_name, 0755);
    t.worklogs.reset(
        ::openat(t.dir.get(), worklogs_dir_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return t.list ? 0 : transfer_list_not_created;
}

// What shipping the names of the station list left.
struct shipment {
    std::vector<std::string> shipped;
    std::string rest;      // the new station list, without a fresh name
    bool failed = false;   // a name failed to ship
    long long latest = 0;  // the latest name listed
    open_copy held;        // the worklog the runner writes, when shipped
};

// Ships the names of lines in order, until one fails. 0, or non-zero when
// the transfer list could not be mended after a failed line.
int ship_names(transfer &t, const std::vector<list_line> &lines, shipment &out)
{
    // The runner writes to the worklog that the last line names.
    const std::string writing =
        !lines.empty() && is_name(lines.back()) ? lines.back().text : std::string();
    std::unordered_set<std::string> shipped;
    long long list_length = 0;
    for (const list_line &l : lines) {
        const bool name = is_name(l);
        if (name)
            out.latest = std::max(out.latest, std::stoll(l.text));
        // A name listed again is dropped, so that no later run ships it twice;
        // so is one cut before its line feed, which would be shipped next.
        if (shipped.count(l.text))
            continue;
        if (name && !out.failed) {
            open_copy *hold = l.text == writing ? &out.held : nullptr;
            int rc = ship_worklog(t.worklogs.get(), l.text, hold);
            if (rc == 0)
                rc = append_line(t.list.get(), list_length, l.text);
            if (rc == 0) {
                shipped.insert(l.text);
                out.shipped.push_back(l.text);
                continue;
            }
            if (hold != nullptr)
                out.held = open_copy();
            if (rc == 2)
                return 1;
            out.failed = true;
        }
        out.rest += l.text;
        out.rest += '\n';
    }
    return 0;
}

// After the switch to the fresh worklog (fresh_entry): settles the held
// copy, ships the error log, removes the marker and then what the station
// no longer needs. A status.
int complete(transfer &t, shipment &s, const std::string &fresh_entry, bool fresh_existed)
{
    // A failure before the marker goes leaves "oldwl.set" for the next
    // run's repair.
    if (s.held.worklog && settle(s.held, fresh_entry, fresh_existed) != 0)
        return transfer_not_completed;
    shipped_log log;
    if (ship_error_log(t.here.get(), t.dir.get(), log) != 0 || ::fsync(t.dir.get()) != 0)
        return transfer_not_completed;
    if (::unlinkat(t.dir.get(), transfer_marker_name, 0) != 0)
        return transfer_not_completed;
    // Complete. Only once that is on disk may the station forget what it
    // shipped.
    if (::fsync(t.dir.get()) != 0)
        return station_not_finished;
    // Gone already (removed by hand) is as good as removed.
    bool finished = ::unlinkat(t.here.get(), old_list_name, 0) == 0 || errno == ENOENT;
    if (log.file)
        finished = finish_error_log(t.here.get(), log) == 0 && finished;
    finished = ::fsync(t.here.get()) == 0 && finished;
    return finished ? transfer_done : station_not_finished;
}

}  // namespace

int make_transfer(const char *dir)
{
    // A run that did not finish is repaired before anything else; while
    // that is impossible the saved list must not be overwritten.
    if (recover_station_list(dir) != 0 || recover_error_log(dir) != 0)
        return station_copy_unreadable;
    transfer t;
    if (int status = open_directory(dir, t); status != 0)
        return status;

    t.here.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string listed;
    if (!t.here || read_regular(AT_FDCWD, TQ_wlset_name, false, listed) != 0)
        return station_copy_unreadable;
    // Until the directory is complete, "oldwl.set" keeps the list as it was,
    // for the repair above. Before the switch it equals the station list,
    // so one left behind by a failed removal repairs to the same list.
    if (int rc = replace_entry(t.here.get(), old_list_name, listed); rc != replaced) {
        if (rc == replaced_not_flushed)
            ::unlinkat(t.here.get(), old_list_name, 0);
        return station_copy_unreadable;
    }
    // The station list is replaced by a rename of "wl.set.new"; the list
    // itself must still be writable, as a rewrite needs it to be.
    bool opened = false;
    if (unique_fd writable{::open(TQ_wlset_name, O_WRONLY | O_NONBLOCK | O_CLOEXEC)})
        opened = open_replacement(t.next, t.here.get(), TQ_wlset_name) == 0;
    // Stops before the switch: the station list stays as it was, and so
    // would a copy of it that cannot be removed. Without a replacement of
    // its own, a stale "wl.set.new" goes all the same.
    auto stop = [&](int status) {
        if (opened)
            t.next.abandon();
        else
            ::unlinkat(t.here.get(), (std::string(TQ_wlset_name) + replacement_suffix).c_str(), 0);
        ::unlinkat(t.here.get(), old_list_name, 0);
        return status;
    };
    if (!opened)
        return stop(station_list_not_rewritten);

    shipment s;
    if (ship_names(t, split_lines(listed), s) != 0)
        return stop(transfer_not_completed);
    std::string fresh_entry;
    bool fresh_existed = true;
    if (!s.failed) {
        // Later than the clock and than every name listed: a run in the
        // same second as the one before takes the next second.
        const long long when = std::max<long long>(std::time(nullptr), s.latest + 1);
        if (when > latest_name_time)
            return stop(station_list_not_rewritten);
        char fresh[16];
        scode_date(fresh, std::time_t(when));
        s.rest += fresh;
        s.rest += '\n';
        fresh_entry = worklog_entry(fresh);
        struct stat st;
        fresh_existed = ::lstat(fresh_entry.c_str(), &st) == 0 || errno != ENOENT;
    }
    // Everything listed is on disk before its name leaves the station list.
    if (put_on_disk(t.worklogs.get(), s.shipped) != 0 || sync_close(t.list) != 0 ||
        (t.worklogs && ::fsync(t.worklogs.get()) != 0) || ::fsync(t.dir.get()) != 0)
        return stop(transfer_not_completed);

    switch (t.next.write(s.rest.data(), s.rest.size()) == 0 ? t.next.commit() : not_replaced) {
    case not_replaced:
        t.next.abandon();  // after a failed write; a failed commit removed it already
        ::unlinkat(t.here.get(), old_list_name, 0);
        return station_list_not_rewritten;
    case replaced_not_flushed: return transfer_not_completed;
    }
    return complete(t, s, fresh_entry, fresh_existed);
}

int run_hook(const char *script, const char *dir)
{
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>(script), const_cast<char *>(dir),
                    nullptr};
    std::fflush(nullptr);
    pid_t pid;
    if (::posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) != 0)
        return 1;
    int ws;
    while (::waitpid(pid, &ws, 0) < 0)
        if (errno != EINTR)
            return 1;
    return WIFEXITED(ws) && WEXITSTATUS(ws) == 0 ? 0 : 1;
}

int lock_station(unique_fd &lock)
{
    lock.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock)
        return station_copy_unreadable;
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR)
            return errno == EWOULDBLOCK ? station_busy : station_copy_unreadable;
    return 0;
}

int tqwl2dir_main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs(usage_text, stdout);
        std::fputc('\n', stdout);
        return transfer_usage;
    }
    // One run at a time per station, hooks included: a second run would take
    // the first one's "oldwl.set" for a list left by a run that died.
    unique_fd lock;
    if (int status = lock_station(lock); status != 0) {
        if (status == station_busy)
            std::fputs(busy_text, stderr);
        return status;
    }
    if (run_hook("pre-trans.sh", argv[1]) != 0)
        return hook_failed;
    int status = make_transfer(argv[1]);
    int post = run_hook("post-trans.sh", argv[1]);
    if (status != transfer_done)
        return status;
    return post != 0 ? hook_failed : transfer_done;
}

}  // namespace tq
