#include "output.h"

#include "tqwykres.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tq {

namespace {

// SIGTERM, SIGINT and SIGHUP remove the temporary file, then end the
// program as they would have (the status shows the signal).
constexpr int ending_signals[] = {SIGTERM, SIGINT, SIGHUP};

// The temporary file while one exists, for the handler: its name in its
// directory; set and cleared with the ending signals blocked.
volatile int pending_dir = -1;
const char *volatile pending_temp = nullptr;

extern "C" void remove_temp_and_end(int sig)
{
    if (const char *name = pending_temp)
        ::unlinkat(pending_dir, name, 0);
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
    // The handler lets go of the file before it is removed.
    if (noted_)
        forget_temp();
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
    if (int error_number = catch_ending(); error_number != 0)
        return fail(error_number);
    // A signal between the file's creation and its name noted for the
    // handler waits until both are done. The picture is an ordinary file
    // for its readers: 0666 less the umask, as a new file gets.
    block_ending(true);
    const int error_number = file_.open(target, ".XXXXXX", 0666);
    if (error_number == 0) {
        pending_dir = file_.dir_fd();
        pending_temp = file_.temp_name();
        noted_ = true;
    }
    block_ending(false);
    return error_number == 0 ? wykres_done : fail(error_number);
}

cairo_status_t output_file::write(void *closure, const unsigned char *data, unsigned int length)
{
    auto *self = static_cast<output_file *>(closure);
    if (int error_number = self->file_.write(data, length); error_number != 0) {
        self->write_errno_ = error_number;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

int output_file::report_write_error() const
{
    return fail(write_errno_ != 0 ? write_errno_ : EIO);
}

int output_file::commit()
{
    // A picture renamed into place but not flushed with its directory
    // fails too: it may not survive a power loss.
    if (file_.commit() != replaced)
        return fail(file_.error());
    forget_temp();
    noted_ = false;
    return wykres_done;
}

}  // namespace tq
