#include "output.h"

#include "tqwykres.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace tq {

output_file::~output_file()
{
    if (!temp_.empty())
        ::unlink(temp_.c_str());
}

int output_file::fail(int error_number) const
{
    std::fprintf(stderr, "Nie udana próba zapisu wykresu do %s: %s\n", target_.c_str(),
                 std::strerror(error_number));
    return wykres_output_failed;
}

int output_file::open_beside(const std::string &target)
{
    target_ = target;
    std::string name = target + ".XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    fd_.reset(::mkstemp(buf.data()));
    if (!fd_)
        return fail(errno);
    temp_ = buf.data();
    // mkstemp creates 0600; the picture is an ordinary file for its readers.
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_.get(), 0666 & ~mask) != 0)
        return fail(errno);
    return wykres_done;
}

cairo_status_t output_file::write(void *closure, const unsigned char *data, unsigned int length)
{
    auto *self = static_cast<output_file *>(closure);
    while (length > 0) {
        ssize_t n = ::write(self->fd_.get(), data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            self->write_errno_ = errno;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += n;
        length -= static_cast<unsigned int>(n);
    }
    return CAIRO_STATUS_SUCCESS;
}

int output_file::report_write_error() const
{
    return fail(write_errno_ != 0 ? write_errno_ : EIO);
}

int output_file::commit()
{
    if (::fsync(fd_.get()) != 0)
        return fail(errno);
    if (::close(fd_.release()) != 0)
        return fail(errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        return fail(errno);
    temp_.clear();
    return wykres_done;
}

}  // namespace tq
