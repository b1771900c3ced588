#include "output.h"

#include "tqwykres.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace tq {

namespace {

// SIGTERM, SIGINT and SIGHUP remove the temporary file, then end the
// program as they would have (the status shows the signal).
constexpr int ending_signals[] = {SIGTERM, SIGINT, SIGHUP};

// The temporary file's name while one exists, for the handler; set and
// cleared with the ending signals blocked.
const char *volatile pending_temp = nullptr;

extern "C" void remove_temp_and_end(int sig)
{
    if (const char *name = pending_temp)
        ::unlink(name);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// The ending signals, blocked (block) or unblocked again.
void block_ending(bool block)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ending_signals)
        sigaddset(&set, sig);
    sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// The handler for each ending signal that is not ignored (nohup's SIGHUP
// stays ignored). 0, or the errno of a failed sigaction.
int catch_ending()
{
    struct sigaction sa {};
    sa.sa_handler = remove_temp_and_end;
    sigfillset(&sa.sa_mask);
    for (int sig : ending_signals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0)
            return errno;
        if (old.sa_handler != SIG_IGN && ::sigaction(sig, &sa, nullptr) != 0)
            return errno;
    }
    return 0;
}

void forget_temp()
{
    block_ending(true);
    pending_temp = nullptr;
    block_ending(false);
}

}  // namespace

output_file::~output_file()
{
    if (!temp_.empty()) {
        forget_temp();
        ::unlink(temp_.c_str());
    }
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
    if (int error_number = catch_ending(); error_number != 0)
        return fail(error_number);
    // A signal between the file's creation and its name noted for the
    // handler waits until both are done.
    block_ending(true);
    fd_.reset(::mkstemp(buf.data()));
    const int error_number = errno;
    if (fd_) {
        temp_ = buf.data();
        pending_temp = temp_.c_str();
    }
    block_ending(false);
    if (!fd_)
        return fail(error_number);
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
    forget_temp();
    temp_.clear();
    return wykres_done;
}

}  // namespace tq
