// Opening, writing and replacing the files tqwl2dir touches (entries.h).
#include "entries.h"

#include "transfer_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq {

namespace {

// The mode of every file tqwl2dir creates, less the umask.
constexpr mode_t entry_mode = 0644;

}  // namespace

// O_NONBLOCK lets a FIFO in the name's place open without waiting, so the fstat check can refuse
// it with EINVAL instead of hanging. An open or fstat failure returns an empty descriptor with
// errno left set.
unique_fd open_regular(int dirfd, const char *name, bool nofollow)
{
    unique_fd fd(
        ::openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0)));
    if (!fd)
        return fd;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return unique_fd();
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return unique_fd();
    }
    return fd;
}

int read_regular(int dirfd, const char *name, bool nofollow, std::string &out)
{
    out.clear();
    unique_fd fd(open_regular(dirfd, name, nofollow));
    // Falls back to EIO so a failed open never reports 0.
    if (!fd)
        return errno != 0 ? errno : EIO;
    char buf[4096];
    for (;;) {
        ssize_t got = ::read(fd.get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        out.append(buf, std::size_t(got));
    }
    // A read error returns through unique_fd's close. Only a clean end of file reaches here, where
    // a failed close also fails the read.
    return ::close(fd.release()) == 0 ? 0 : EIO;
}

int open_unmarked_transfer(const char *dir, unique_fd &d)
{
    unique_fd opened(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A missing directory is not an error: 0 with d left empty.
    if (!opened)
        return errno == ENOENT ? 0 : 1;
    struct stat st;
    // Marker found (even a symlink, as fstatat does not follow it): 0, d stays empty.
    if (::fstatat(opened.get(), transfer_marker_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return 0;
    if (errno != ENOENT)
        return 1;
    d = std::move(opened);
    return 0;
}

int read_range(int fd, long long from, long long to, std::string &out)
{
    // to <= from gives an empty range and 0. For example, from 100 and to 150 sizes out to 50
    // bytes, read at offsets 100 onward.
    out.assign(std::size_t(to > from ? to - from : 0), '\0');
    for (std::size_t done = 0; done < out.size();) {
        ssize_t got = ::pread(fd, out.data() + done, out.size() - done,
                              off_t(from + static_cast<long long>(done)));
        if (got < 0 && errno == EINTR)
            continue;
        // End of file before all bytes arrive (got == 0) fails like an error.
        if (got <= 0)
            return 1;
        done += std::size_t(got);
    }
    return 0;
}

unique_fd create_entry(int dirfd, const char *name, bool replace, int flags)
{
    return create_file(dirfd, name, replace, flags, entry_mode);
}

int sync_close(unique_fd &fd)
{
    // The fsync result is kept so the descriptor is still closed when the flush fails.
    bool ok = ::fsync(fd.get()) == 0;
    return ::close(fd.release()) == 0 && ok ? 0 : 1;
}

int open_replacement(replacement &r, int dirfd, const char *name)
{
    return r.open(dirfd, name, replacement_suffix, entry_mode);
}

int replace_entry(int dirfd, const char *name, const std::string &content)
{
    return replace_file(dirfd, name, replacement_suffix, entry_mode, content);
}

}  // namespace tq
