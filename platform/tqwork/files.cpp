// libtqwork: file utilities of the station.
#include "handles.h"
#include "station_libs.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq {

namespace {

// A copy is written in chunks, and the disk is set to work on each chunk as
// soon as it is written (sync_file_range starts the writeback without
// waiting), so that it writes while the next chunk is read and digested; the
// flush that makes the copy durable then finds little left to wait for.
constexpr std::size_t chunk = 1 << 20;

int digest(evp_md_ctx_st *md5, const char *p, std::size_t n)
{
    return md5 == nullptr || EVP_DigestUpdate(md5, p, n) == 1 ? 0 : 1;
}

}  // namespace

int write_whole(int fd, const void *p, std::size_t n)
{
    const char *at = static_cast<const char *>(p);
    while (n > 0) {
        ssize_t w = ::write(fd, at, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return 1;
        at += w;
        n -= std::size_t(w);
    }
    return 0;
}

int copy_digest(int in, int out, evp_md_ctx_st *md5, long long *copied)
{
    long long total = 0;
    const off_t start = ::lseek(out, 0, SEEK_CUR);
    static thread_local char buf[chunk];
    for (;;) {
        ssize_t got = ::read(in, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return 1;
        if (got == 0)
            break;
        if (write_whole(out, buf, std::size_t(got)) != 0 || digest(md5, buf, std::size_t(got)) != 0)
            return 1;
        // Only a start: a file system or file that cannot be written back
        // this way (a pipe, tmpfs) is flushed by the caller all the same.
        if (start >= 0)
            ::sync_file_range(out, start + total, got, SYNC_FILE_RANGE_WRITE);
        total += got;
    }
    if (copied != nullptr)
        *copied = total;
    return 0;
}

int copy(const char *src, const char *dst)
{
    unique_fd in(::open(src, O_RDONLY | O_CLOEXEC));
    if (!in)
        return 1;
    struct stat src_st;
    if (::fstat(in.get(), &src_st) != 0 || S_ISDIR(src_st.st_mode))
        return 1;
    // Opening dst with O_TRUNC would empty src itself when both name one file;
    // that file already holds an exact copy of itself.
    struct stat dst_st;
    if (::stat(dst, &dst_st) == 0 && dst_st.st_dev == src_st.st_dev &&
        dst_st.st_ino == src_st.st_ino)
        return 0;
    // Only a file this call created is removed after a failure: an existing
    // dst may be a device or another owner's file.
    bool created = true;
    unique_fd out(::open(dst, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out && errno == EEXIST) {
        created = false;
        out.reset(::open(dst, O_WRONLY | O_TRUNC | O_CLOEXEC));
    }
    if (!out)
        return 1;
    auto fail = [&] {
        if (created)
            ::unlink(dst);
        return 1;
    };
    if (copy_digest(in.get(), out.get(), nullptr, nullptr) != 0 || ::close(out.release()) != 0)
        return fail();
    return 0;
}

int scode_date(char *out, std::time_t t)
{
    std::snprintf(out, 12, "%010lld", static_cast<long long>(t));
    return 0;
}

}  // namespace tq
