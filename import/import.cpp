// make_trans: the import of one transfer directory (docs/transfer.md).
#include "tqwl2db.h"

#include "handles.h"
#include "progress.h"
#include "record_format.h"
#include "transfer_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tq {

namespace {

// Failed record inserts above this many add the limit message.
const int failure_limit = 3;

// Whole records in the worklog, for the progress line; -1 when the stream
// is no file whose size can be read.
long record_count(std::FILE *worklog)
{
    struct stat st;
    int fd = ::fileno(worklog);
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return long(st.st_size / off_t(record_size));
}

void read_failed(const char *path)
{
    std::fprintf(stderr, "Nie udana próba odczytu danych z %s\n", path);
}

// Opens an input of the transfer directory for reading. Only a regular
// file is kept: anything else is never read and counts as missing. What is
// no regular file is not even opened where that can be seen beforehand
// (opening a device may act: a tape rewinds, a watchdog starts), and the
// open never waits (a FIFO put in the file's place meanwhile). size, when
// given, receives the file's size at open.
file_ptr open_input(const std::string &path, off_t *size = nullptr)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    file_ptr f(::fdopen(fd.get(), "rb"));
    if (!f)
        return nullptr;
    fd.release();
    if (size != nullptr)
        *size = st.st_size;
    return f;
}

// The error-log section; import_done, or import_failed when the copy could
// not be read to its end. Only the records of the file's size at open are
// read, however the file grows meanwhile.
int print_error_log(const std::string &path)
{
    off_t size = 0;
    file_ptr f = open_input(path, &size);
    if (!f)
        return import_done;
    std::fputs("---\n", stdout);
    return print_error_records(f.get(), long(size / off_t(record_size)), path.c_str());
}

// True when the worklog's digest equals the 16 bytes of its digest file. A
// digest that could not be computed never matches.
bool digest_matches(std::FILE *worklog, std::FILE *digest)
{
    unsigned char computed[digest_length], stored[digest_length];
    int failed = md5file(worklog, computed);
    std::size_t got = std::fread(stored, 1, sizeof stored, digest);
    return failed == 0 && got == sizeof stored && std::memcmp(computed, stored, sizeof stored) == 0;
}

// One import of a directory at a time. The lock is the kernel's flock on
// the directory itself, opened for reading: nothing is written into the
// directory, and the lock goes with the process however it ends. lock
// receives the held descriptor. import_done when held; import_running when
// another process holds it; import_failed otherwise (reported).
int lock_transfer_dir(const char *dir, unique_fd &lock)
{
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int open_error = errno;
    lock.reset(fd);
    if (!lock) {
        // No directory there: nothing to import, as the list's message says.
        if (open_error == ENOENT || open_error == ENOTDIR) {
            std::fprintf(stderr, "%c Brak pliku %s\n", import_separator_shown,
                         (import_prefix(dir) + TQ_wlset_name).c_str());
            return import_failed;
        }
    } else {
        int rc;
        while ((rc = ::flock(lock.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (rc == 0)
            return import_done;
        if (errno == EWOULDBLOCK) {
            std::fprintf(stderr, "Import katalogu %s już trwa\n", dir);
            return import_running;
        }
    }
    std::fprintf(stderr, "Nie udana próba zablokowania katalogu %s\n", dir);
    return import_failed;
}

// A worklog copy as one read gave it, up to the size it had at open: bytes
// it gains or changes after that read are never looked at.
struct copy_bytes {
    std::unique_ptr<unsigned char[]> data;  // null: no room for them
    std::size_t size = 0;
    bool read_error = false;
};

copy_bytes read_copy(std::FILE *f, off_t size)
{
    copy_bytes b;
    const std::size_t wanted = size > 0 ? std::size_t(size) : 0;
    b.data.reset(new (std::nothrow) unsigned char[wanted > 0 ? wanted : 1]);
    if (!b.data)
        return b;
    b.size = std::fread(b.data.get(), 1, wanted, f);
    b.read_error = std::ferror(f) != 0;
    return b;
}

}  // namespace

int print_error_records(std::FILE *log, long records, const char *path)
{
    TQr_err rec;
    for (; records > 0; --records) {
        long before = std::ftell(log);
        int got = TQr_err_fread(log, &rec);
        if (std::feof(log))
            break;
        if (got != 0) {
            // A read that neither yields a record nor moves on would repeat
            // for ever.
            if (std::ferror(log) || std::ftell(log) == before) {
                read_failed(path);
                return import_failed;
            }
            continue;
        }
        std::time_t t = rec.time;
        std::tm tm;
        const char *text = TQr_err_to_str(rec.code);
        if (localtime_r(&t, &tm))
            std::printf("%u.%u.%u %u:%u:%u %s %u\n", unsigned(tm.tm_year + 1900),
                        unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday), unsigned(tm.tm_hour),
                        unsigned(tm.tm_min), unsigned(tm.tm_sec), text, unsigned(rec.value));
        else
            std::printf("%lld %s %u\n", static_cast<long long>(rec.time), text,
                        unsigned(rec.value));
    }
    return import_done;
}

int import_records(std::FILE *worklog, const char *name, const char *path, int group, int *failures,
                   long records)
{
    int status = import_done;
    std::vector<TQs_data> batch;
    batch.reserve(TQdb_batch_size);
    unsigned char failed[TQdb_batch_size];
    progress_line progress(name, records >= 0 ? records : record_count(worklog));
    // Each refused record is reported in record order, as if stored alone.
    auto store = [&] {
        if (batch.empty())
            return;
        if (TQdb_insert_TQs_batch(group, name, batch.data(), batch.size(), failed) != 0) {
            progress.erase();
            for (std::size_t i = 0; i < batch.size(); ++i) {
                if (!failed[i])
                    continue;
                std::fprintf(stderr, "Nie udana próba zapisu rekordu danych z %s\n", path);
                status = import_failed;
                if (++*failures > failure_limit)
                    std::fputs("Przekroczono maksymalną ilość nieudanych zapytań SQL\n", stderr);
            }
        }
        progress.advance(long(batch.size()));
        batch.clear();
    };
    TQs_data rec;
    while (!std::feof(worklog)) {
        long before = std::ftell(worklog);
        if (TQs_data_fread(worklog, &rec) != 0) {
            // A short last record is skipped silently; a read that does not
            // advance would repeat for ever.
            if (!std::feof(worklog) && (std::ferror(worklog) || std::ftell(worklog) == before)) {
                store();
                progress.erase();
                read_failed(path);
                return import_failed;
            }
            continue;
        }
        batch.push_back(rec);
        if (batch.size() == TQdb_batch_size)
            store();
    }
    store();
    return status;
}

// Verifies one registered worklog against its digest and imports its
// records. import_done, or import_failed after any error (already
// reported).
static int import_worklog(const std::string &path, const char *name, int group, int *failures)
{
    off_t size = 0;
    file_ptr worklog = open_input(path, &size);
    if (!worklog) {
        std::fprintf(stderr, "Brak pliku %s\n", path.c_str());
        return import_failed;
    }
    const std::string digest_file = digest_path(path);
    file_ptr digest = open_input(digest_file);
    if (!digest) {
        std::fprintf(stderr, "Brak pliku %s\n", digest_file.c_str());
        return import_failed;
    }
    // The digest and the records come from one read of the same bytes.
    const copy_bytes bytes = read_copy(worklog.get(), size);
    worklog.reset();
    file_ptr in_memory;
    if (bytes.data)
        in_memory.reset(::fmemopen(bytes.data.get(), bytes.size, "rb"));
    if (!in_memory) {
        read_failed(path.c_str());
        return import_failed;
    }
    bool match = !bytes.read_error && digest_matches(in_memory.get(), digest.get());
    digest.reset();
    if (!match) {
        std::fprintf(stderr, "Plik %s jest zepsuty\n", path.c_str());
        return import_failed;
    }
    // Out before the worklog's commit: a killed import has printed every
    // name it committed, and only its last name may be uncommitted.
    std::printf("%s\n", name);
    std::fflush(stdout);
    std::rewind(in_memory.get());
    return import_records(in_memory.get(), name, path.c_str(), group, failures,
                          long(bytes.size / record_size));
}

int make_trans(const char *dir, int remove_flag, int group, bool resume)
{
    // An empty path would put every entry in the file-system root.
    if (dir[0] == '\0') {
        std::fputs("Pusta nazwa katalogu transferu\n", stderr);
        return import_failed;
    }
    unique_fd lock;
    if (int rc = lock_transfer_dir(dir, lock); rc != import_done)
        return rc;
    const std::string prefix = import_prefix(dir);

    // Whatever could be opened for reading under the marker's name is the
    // marker. It is never read, so it is not opened either.
    if (::access((prefix + transfer_marker_name).c_str(), R_OK) == 0) {
        std::fputs(
            "Wystąpił krytyczny błąd podczas transferu \t\t\tpo stronie grupy produkcyjnej\n",
            stderr);
        return import_failed;
    }

    const std::string list_path = prefix + TQ_wlset_name;
    file_ptr list = open_input(list_path);
    if (!list) {
        std::fprintf(stderr, "%c Brak pliku %s\n", import_separator_shown, list_path.c_str());
        return import_failed;
    }

    int status = import_done;
    int failures = 0;
    char name[16];
    bool read_some = false;
    // A window of 11: at most 10 characters, up to and including a line feed.
    auto read_name = [&] {
        read_some = std::fgets(name, int(worklog_name_length) + 1, list.get()) != nullptr;
        if (!read_some)
            name[0] = '\0';
    };
    for (read_name(); !std::feof(list.get()); read_name()) {
        // Exactly 10 characters and a line feed; a name that swallowed a line
        // feed (a short line before a blank one) is no name either.
        if (std::getc(list.get()) != '\n' || std::strlen(name) != worklog_name_length ||
            std::strchr(name, '\n')) {
            std::fputs("Plik wl.set jest nie zgodny z formatem\n", stderr);
            return import_failed;
        }
        const std::string path = import_entry(dir, worklog_entry(name));
        int registered = 0;
        if (resume) {
            // A worklog with samples is whole; one registered without them
            // failed its checks (or has no records) and is taken again. The
            // state is asked again when it changed meanwhile (the commit of
            // a run killed a moment ago reaching the server).
            TQdb_wl_state state = TQdb_wl_absent;
            for (int ask = 0; ask < 2; ++ask) {
                registered = TQdb_get_wl_state(name, &state);
                if (registered != 0 || state == TQdb_wl_stored)
                    break;
                registered = state == TQdb_wl_empty ? TQdb_reopen_wl(name) : TQdb_insert_wl(name);
                if (registered == 0)
                    break;
            }
            if (registered == 0 && state == TQdb_wl_stored) {
                std::fprintf(stderr, "Plik %s jest już w bazie danych\n", path.c_str());
                continue;
            }
        } else {
            registered = TQdb_insert_wl(name);
        }
        if (registered != 0) {
            std::fputs("Nie mozna zapisac danych do bazy danych", stderr);
            return import_failed;
        }
        if (import_worklog(path, name, group, &failures) != 0)
            status = import_failed;
        // The worklog's samples last only once its transaction is committed:
        // a failed commit has lost them, whatever the records reported.
        if (TQdb_reset_connection(cfg.db_cfg) != 0) {
            std::fprintf(stderr, "Nie udana próba zatwierdzenia danych z %s\n", path.c_str());
            status = import_failed;
        }
    }

    // A last line cut short before its line feed is a list that does not
    // end where it should, not its end; a read error is no end either.
    if (read_some || std::ferror(list.get())) {
        std::fputs("Plik wl.set jest nie zgodny z formatem\n", stderr);
        return import_failed;
    }

    const std::string errlog_path = import_entry(dir, TQ_errorlog_name);
    if (print_error_log(errlog_path) != 0)
        status = import_failed;
    list.reset();

    // Only an emptied directory goes: nothing the import could not load is
    // ever destroyed. The path is handed over whole, never to a shell.
    if (remove_flag != 0)
        ::rmdir(dir);
    return status;
}

}  // namespace tq
