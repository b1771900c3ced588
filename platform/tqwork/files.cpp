// libtqwork: file utilities of the station.
#include "handles.h"
#include "station_libs.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tq {

namespace {

// A large copy goes to the disk directly (O_DIRECT), in chunks written
// asynchronously while the next chunk is read and digested: the disk works
// beside the digest, and the copy does not pass through the page cache.
// What remains (a tail under one chunk, what a growing file added, a
// position or file system that does not allow it) is written the ordinary
// way.
constexpr std::size_t chunk = 1 << 20;
constexpr int chunks_in_flight = 4;
constexpr off_t direct_alignment = 4096;

// A thread's asynchronous I/O context and the buffers of its writes, made
// at its first direct copy and kept: destroying a context takes long (it
// waits for the kernel's readers to pass). Destroying it waits for writes
// still in flight, so the buffers go after it.
struct direct_state {
    aio_context_t id = 0;
    char *buffers = nullptr;
    // Lost track of its writes: neither it nor its buffers are used again.
    bool broken = false;
    direct_state() = default;
    direct_state(const direct_state &) = delete;
    direct_state &operator=(const direct_state &) = delete;
    ~direct_state()
    {
        if (id != 0)
            ::syscall(SYS_io_destroy, id);
        std::free(buffers);
    }
};

// The calling thread's state, ready for use; null when direct writes cannot
// be had.
direct_state *direct_writes()
{
    thread_local direct_state state;
    if (state.broken)
        return nullptr;
    if (state.buffers == nullptr)
        state.buffers =
            static_cast<char *>(std::aligned_alloc(std::size_t(direct_alignment), chunk * chunks_in_flight));
    if (state.buffers == nullptr)
        return nullptr;
    if (state.id == 0 && ::syscall(SYS_io_setup, chunks_in_flight, &state.id) != 0) {
        state.id = 0;
        return nullptr;
    }
    return &state;
}

// Up to n bytes of in; fewer only at its end. -1 on a read error.
ssize_t read_full(int in, char *p, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(in, p + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += std::size_t(r);
    }
    return ssize_t(got);
}

int digest(evp_md_ctx_st *md5, const char *p, std::size_t n)
{
    return md5 == nullptr || EVP_DigestUpdate(md5, p, n) == 1 ? 0 : 1;
}

// Copies the whole chunks that in holds from its position on to out at its
// (aligned) position, directly and asynchronously, and then the rest of the
// last chunk read. total grows by what was copied; room_end is where the
// room made for the chunks ends (-1: none made). 0 also when the direct way
// is not open here (nothing done); non-zero on a failure.
int copy_direct(int in, int out, evp_md_ctx_st *md5, long long &total, off_t &room_end)
{
    const off_t at = ::lseek(out, 0, SEEK_CUR), from = ::lseek(in, 0, SEEK_CUR);
    struct stat st;
    if (at < 0 || at % direct_alignment != 0 || from < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    const off_t whole = (st.st_size - from) / off_t(chunk) * off_t(chunk);
    if (whole <= 0)
        return 0;
    direct_state *aio = direct_writes();
    const int flags = ::fcntl(out, F_GETFL);
    if (aio == nullptr || flags < 0 || ::fcntl(out, F_SETFL, flags | O_DIRECT) != 0)
        return 0;

    // Writes that extend the file would wait for one another: the room for
    // them is made first.
    bool ok = ::fallocate(out, 0, at, whole) == 0;
    if (!ok && errno == EOPNOTSUPP)
        return ::fcntl(out, F_SETFL, flags) == 0 ? 0 : 1;
    if (ok)
        room_end = at + whole;
    struct iocb requests[chunks_in_flight] = {};
    bool busy[chunks_in_flight] = {};
    int in_flight = 0;
    auto finish_one = [&] {
        struct io_event done {};
        long got;
        while ((got = ::syscall(SYS_io_getevents, aio->id, 1, 1, &done, nullptr)) < 0 && errno == EINTR) {
        }
        if (got != 1) {
            in_flight = 0;
            aio->broken = true;
            return false;
        }
        busy[done.data] = false;
        --in_flight;
        return done.res == long(chunk);
    };
    off_t written = 0;
    ssize_t rest = 0;
    char *rest_at = nullptr;
    for (int k = 0; ok && written < whole; k = (k + 1) % chunks_in_flight) {
        if (busy[k] && !finish_one()) {
            ok = false;
            break;
        }
        char *buf = aio->buffers + std::size_t(k) * chunk;
        ssize_t got = read_full(in, buf, chunk);
        if (got < 0 || digest(md5, buf, std::size_t(got)) != 0) {
            ok = false;
            break;
        }
        if (got < ssize_t(chunk)) {  // the file ended early
            rest = got;
            rest_at = buf;
            break;
        }
        struct iocb *request = &requests[k];
        *request = {};
        request->aio_data = std::uint64_t(k);
        request->aio_lio_opcode = IOCB_CMD_PWRITE;
        request->aio_fildes = std::uint32_t(out);
        request->aio_buf = std::uint64_t(reinterpret_cast<std::uintptr_t>(buf));
        request->aio_nbytes = chunk;
        request->aio_offset = std::int64_t(at + written);
        if (::syscall(SYS_io_submit, aio->id, 1, &request) != 1) {
            ok = false;
            break;
        }
        busy[k] = true;
        ++in_flight;
        written += off_t(chunk);
    }
    while (in_flight > 0)
        ok = finish_one() && ok;
    // Back to ordinary writes, behind what was written.
    ok = ::fcntl(out, F_SETFL, flags) == 0 && ::lseek(out, at + written, SEEK_SET) == at + written && ok;
    ok = ok && write_whole(out, rest_at, std::size_t(rest)) == 0;
    total += written + rest;
    return ok ? 0 : 1;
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
    off_t room_end = -1;
    if (copy_direct(in, out, md5, total, room_end) != 0)
        return 1;
    static thread_local char buf[1 << 17];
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
        total += got;
    }
    // Room made for chunks that never came is given back.
    if (room_end >= 0) {
        const off_t end = ::lseek(out, 0, SEEK_CUR);
        if (end < 0 || (end < room_end && ::ftruncate(out, end) != 0))
            return 1;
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
    if (::stat(dst, &dst_st) == 0 && dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino)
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
