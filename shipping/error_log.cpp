// The station's error log into a transfer, each record once (error_log.h).
#include "error_log.h"

#include "entries.h"
#include "station_libs.h"
#include "transfer_dir.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tq {

namespace {

// The error log's shipped records, until the transfer holding them is
// complete.
constexpr char aside_name[] = "olderror.log";

// The transfer goes on without the error log, which waits at the station.
constexpr char not_copied[] =
    "Nie mozna skopiowac pliku error.log do katalogu transferu, zostaje na stacji\n";

// Puts the log aside back under its name, unless the runner has begun a new
// one there: then it stays aside and ships with the next transfer.
void put_back(int here)
{
    ::renameat2(here, aside_name, here, TQ_errorlog_name, RENAME_NOREPLACE);
}

}  // namespace

int ship_error_log(int here, int dir, shipped_log &log)
{
    // A log aside that a run left is shipped first; the runner's newer
    // records wait in "error.log" for the next transfer.
    struct stat st;
    if (::fstatat(here, TQ_errorlog_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        if (::renameat2(here, TQ_errorlog_name, here, aside_name, RENAME_NOREPLACE) == 0) {
            // Moved, on disk before the marker can go: else a power cut could
            // bring the log back whole beside a complete transfer.
            if (::fsync(here) != 0)
                return 1;
        } else if (errno != EEXIST) {
            return 0;
        }
    }
    unique_fd file(open_regular(here, aside_name, true));
    if (!file)
        return 0;
    unique_fd copy(create_entry(dir, TQ_errorlog_name, true));
    if (!copy) {
        put_back(here);
        std::fputs(not_copied, stderr);
        return 0;
    }
    long long length = 0;
    if (copy_digest(file.get(), copy.get(), nullptr, &length) == 0 && sync_close(copy) == 0) {
        log.file = std::move(file);
        log.length = length;
        return 0;
    }
    copy.reset();
    if (::unlinkat(dir, TQ_errorlog_name, 0) != 0)
        return 1;
    put_back(here);
    std::fputs(not_copied, stderr);
    return 0;
}

int finish_error_log(int here, const shipped_log &log)
{
    struct stat held, named;
    if (::fstat(log.file.get(), &held) != 0)
        return 1;
    if (::fstatat(here, aside_name, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : 1;
    // Another file under the name holds nothing that was shipped.
    if (named.st_ino != held.st_ino || named.st_dev != held.st_dev)
        return 0;
    const long long seen = held.st_size;
    if (seen < log.length)
        return 1;
    if (seen == log.length)
        return ::unlinkat(here, aside_name, 0) == 0 ? 0 : 1;
    // Records the runner appended after the copy (it opened the log before
    // it was moved) stay aside, for the next transfer.
    std::string rest;
    if (read_range(log.file.get(), log.length, seen, rest) != 0 ||
        replace_entry(here, aside_name, rest) != replaced)
        return 1;
    if (::fstat(log.file.get(), &held) != 0)
        return 1;
    if (held.st_size == seen)
        return 0;
    std::string late;
    if (read_range(log.file.get(), seen, held.st_size, late) != 0)
        return 1;
    unique_fd out(
        ::openat(here, aside_name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out || write_whole(out.get(), late.data(), late.size()) != 0)
        return 1;
    return sync_close(out);
}

int recover_error_log(const char *dir)
{
    std::string aside;
    int rc = read_regular(AT_FDCWD, aside_name, true, aside);
    if (rc == ENOENT)
        return 0;
    if (rc != 0)
        return 1;
    // Only a complete transfer (a list, no marker) delivered anything.
    unique_fd d;
    if (open_unmarked_transfer(dir, d) != 0)
        return 1;
    if (!d)
        return 0;
    struct stat st;
    if (::fstatat(d.get(), transfer_list_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : 1;
    std::string copy;
    rc = read_regular(d.get(), TQ_errorlog_name, true, copy);
    if (rc == ENOENT)
        return 0;
    if (rc != 0)
        return 1;
    // The copy is of the log aside, and nothing but that log's own first
    // bytes can match it: the runner's later records bear later times.
    if (copy.size() > aside.size() || aside.compare(0, copy.size(), copy) != 0 ||
        (copy.empty() && !aside.empty()))
        return 0;
    unique_fd here(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!here)
        return 1;
    if (copy.size() == aside.size()
            ? ::unlinkat(here.get(), aside_name, 0) != 0
            : replace_entry(here.get(), aside_name, aside.substr(copy.size())) != replaced)
        return 1;
    return ::fsync(here.get()) == 0 ? 0 : 1;
}

}  // namespace tq
