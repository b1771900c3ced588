// Whole-file replacement beside the target (replace_file.h).
#include "replace_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq {

namespace {

// A suffix ending in this mark asks open() for a random temporary name; unique_length counts the
// mark without its terminator, so it is 6.
constexpr char unique_mark[] = "XXXXXX";
constexpr std::size_t unique_length = sizeof unique_mark - 1;
// As many names as mkstemp tries before it gives up would take long on a
// directory that refuses them all for another reason; a hundred fresh random
// names all taken means something else is wrong.
constexpr int unique_tries = 100;

// Checks whether s ends in the mark. "a.tmpXXXXXX" does, and so does "XXXXXX" alone; "XXXXX" is
// shorter than six characters and does not.
bool ends_unique(const std::string &s)
{
    return s.size() >= unique_length &&
           s.compare(s.size() - unique_length, unique_length, unique_mark) == 0;
}

// The last unique_length characters of name replaced by random letters and
// digits. 0 or an errno value.
int randomize(std::string &name)
{
    // Each random byte picks bytes[i] % 62 from these 62 characters. For example, byte 200 gives
    // 200 % 62 = 14, which is 'O'.
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[unique_length];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked, so the loop runs until all six are in; an
    // interrupted call is retried.
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        got += std::size_t(n);
    }
    for (std::size_t i = 0; i < unique_length; ++i)
        name[name.size() - unique_length + i] = alphabet[bytes[i] % (sizeof alphabet - 1)];
    return 0;
}

}  // namespace

// On failure it returns an empty descriptor with errno set. With replace_stale, an existing
// regular file at name is unlinked and creation is tried once more. Any other kind of entry, a
// symlink included, fails with EEXIST.
unique_fd create_file(int dirfd, const char *name, bool replace_stale, int flags, mode_t mode)
{
    const int how = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | flags;
    unique_fd fd(::openat(dirfd, name, how, mode));
    if (fd || errno != EEXIST || !replace_stale)
        return fd;
    struct stat st;
    // AT_SYMLINK_NOFOLLOW examines a symlink itself, so S_ISREG is false for it and it is never
    // unlinked.
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return unique_fd();
    if (!S_ISREG(st.st_mode)) {
        errno = EEXIST;
        return unique_fd();
    }
    if (::unlinkat(dirfd, name, 0) != 0)
        return unique_fd();
    // This open is still O_EXCL, so if the name is recreated between the unlink and here, it fails
    // again with EEXIST.
    return unique_fd(::openat(dirfd, name, how, mode));
}

// Records error_number and returns it, so callers can write return fail(...).
int replacement::fail(int error_number)
{
    error_ = error_number;
    return error_number;
}

// A descriptor passed in here is borrowed, which is why own_dir_ is reset and never closes it. A
// fixed suffix replaces a stale temporary file from an earlier run. A suffix ending in XXXXXX is
// tried with up to 100 random names, and only EEXIST leads to another try.
int replacement::open(int dirfd, const std::string &name, const char *suffix, mode_t mode)
{
    abandon();
    own_dir_.reset();
    dir_unreadable_ = false;
    dir_ = dirfd;
    target_ = name;
    temp_ = name + suffix;
    error_ = 0;
    write_failed_ = false;
    if (!ends_unique(temp_)) {
        fd_ = create_file(dir_, temp_.c_str(), true, 0, mode);
        if (!fd_)
            return fail(errno);
    } else {
        for (int tries = 0; !fd_; ++tries) {
            if (tries == unique_tries)
                return fail(EEXIST);
            // After the first try the X's are gone, but randomize overwrites the last six
            // characters of temp_ again, so each try gets a fresh name.
            if (int rc = randomize(temp_); rc != 0)
                return fail(rc);
            fd_ = create_file(dir_, temp_.c_str(), false, 0, mode);
            if (!fd_ && errno != EEXIST)
                return fail(errno);
        }
    }
    // Marks that the temporary file exists, so abandon() must unlink it.
    pending_ = true;
    return 0;
}

// The path is split at its last slash. "a/b" gives dir "a" and name "b", "/b" gives "/" and "b",
// and "b" gives "." and "b". "a/" fails with EISDIR and "" fails with ENOENT.
int replacement::open(const std::string &path, const char *suffix, mode_t mode)
{
    abandon();
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return fail(path.empty() ? ENOENT : EISDIR);
    unique_fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool unreadable = false;
    // An O_PATH descriptor still serves renameat but cannot be fsynced, so commit() skips the
    // directory flush.
    if (!d && errno == EACCES) {
        // A directory one may write into but not read: the file is still
        // replaced there as it always was, only the directory is not flushed.
        d.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        unreadable = true;
    }
    if (!d)
        return fail(errno);
    if (int rc = open(d.get(), name, suffix, mode); rc != 0) {
        // d is closed when this function returns, so dir_ must not keep its number.
        dir_ = -1;
        return rc;
    }
    // Keeps the directory open for commit()'s renameat and fsync.
    own_dir_ = std::move(d);
    dir_unreadable_ = unreadable;
    return 0;
}

// Repeats partial writes until all n bytes are written. A write returning zero counts as EIO, and
// write_failed_ makes commit() refuse the content.
int replacement::write(const void *data, std::size_t n)
{
    const char *at = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t w = ::write(fd_.get(), at, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            write_failed_ = true;
            return fail(w < 0 ? errno : EIO);
        }
        at += w;
        n -= std::size_t(w);
    }
    return 0;
}

// The file is fsynced and closed before the rename, so the target never names partly written
// content. A failure at any step unlinks the temporary file. The directory is fsynced last, so the
// rename itself lasts.
int replacement::commit()
{
    // Nothing open, or content lost in a failed write: nothing to put in
    // place (error() keeps the write's errno).
    if (!pending_ || !fd_ || write_failed_) {
        if (!write_failed_)
            fail(EBADF);
        abandon();
        return not_replaced;
    }
    int error_number = ::fsync(fd_.get()) == 0 ? 0 : errno;
    // release() keeps fd_ from closing the descriptor a second time. A close error counts only
    // when fsync succeeded.
    if (::close(fd_.release()) != 0 && error_number == 0)
        error_number = errno;
    if (error_number == 0 && ::renameat(dir_, temp_.c_str(), dir_, target_.c_str()) != 0)
        error_number = errno;
    if (error_number != 0) {
        fail(error_number);
        abandon();
        return not_replaced;
    }
    // Cleared before the directory flush: the temporary name is now the target, and abandon() must
    // not unlink it.
    pending_ = false;
    if (dir_unreadable_)
        return replaced;
    if (::fsync(dir_) != 0) {
        fail(errno);
        return replaced_not_flushed;
    }
    return replaced;
}

// errno is saved around the unlink, so a caller reporting the earlier failure still sees its
// errno.
void replacement::abandon()
{
    fd_.reset();
    if (pending_) {
        const int saved = errno;
        ::unlinkat(dir_, temp_.c_str(), 0);
        errno = saved;
        pending_ = false;
    }
}

// Returns not_replaced when open or write fails, and otherwise commit()'s result.
int replace_file(int dirfd, const char *name, const char *suffix, mode_t mode,
                 const std::string &content)
{
    replacement r;
    if (r.open(dirfd, name, suffix, mode) != 0 || r.write(content.data(), content.size()) != 0)
        return not_replaced;
    return r.commit();
}

}  // namespace tq
