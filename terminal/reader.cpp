/*
 * Each thread lives for one line. It waits until the previous line is taken, reads one line, and
 * flags it as a line or as the end. It then writes a byte to the non-blocking wake-up pipe, which
 * makes the main loop's poll return.
 */
#include "reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace tq {

std::FILE *tqr_pipe = nullptr;
char line_pipe[line_size];
std::atomic<int> nl_pipe{0};
std::atomic<int> pipe_ended{0};
int wake_pipe[2] = {-1, -1};

void *read_pipe(void *)
{
    // This covers a reader started before the main thread cleared nl_pipe.
    while (nl_pipe.load())
        usleep(250);
    if (std::fgets(line_pipe, line_size, tqr_pipe) != nullptr)
        nl_pipe.store(1);
    else
        pipe_ended.store(1);  // end of stream or read error: nothing to hand over
    // A failed write (EAGAIN) finds the pipe full: a wake-up is waiting.
    char byte = 1;
    ssize_t ignored = write(wake_pipe[1], &byte, 1);
    (void)ignored;
    return nullptr;
}

void start_reader(reader_thread &r)
{
    sigset_t ending, old;
    sigemptyset(&ending);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&ending, sig);
    // A new thread inherits its creator's signal mask. Blocking here and restoring afterwards
    // gives only the reader the blocked set.
    pthread_sigmask(SIG_BLOCK, &ending, &old);
    r.started = pthread_create(&r.id, nullptr, read_pipe, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void join_reader(reader_thread &r)
{
    pthread_join(r.id, nullptr);
    r.started = false;
}

void stop_reader(reader_thread &r)
{
    if (!r.started)
        return;
    pthread_cancel(r.id);
    pthread_join(r.id, nullptr);
    r.started = false;
}

bool open_wake_pipe()
{
    return pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) == 0;
}

void close_wake_pipe()
{
    for (int &fd : wake_pipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void drain_wake_pipe()
{
    char bytes[64];
    // The pipe is non-blocking, so once it is empty read fails with EAGAIN instead of waiting.
    while (read(wake_pipe[0], bytes, sizeof bytes) > 0) {
    }
}

}  // namespace tq
