// The reader: one thread at a time reads one line of the runner's stream
// and hands it over to the main loop.
//
// Hand-over: the reader writes line_pipe, then sets nl_pipe, then writes a
// byte into the wake-up pipe and ends. The main thread uses line_pipe only
// after it has seen nl_pipe set and has joined the reader (join_reader), and
// clears nl_pipe before it starts the next one. When the read gives no line
// (the stream's end or a read error) the reader sets pipe_ended instead and
// hands nothing over. No lock is used.
//
// The main thread owns tqr_pipe: it opens it and reads the header and the
// start-up section before the first reader starts, and closes it only after
// stop_reader. It also owns the wake-up pipe (open_wake_pipe,
// close_wake_pipe). Readers run with SIGTERM, SIGINT and SIGHUP blocked, so
// these signals always reach the main thread and never cut a read short.
#pragma once

#include "stream.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>

namespace tq {

extern std::FILE *tqr_pipe;          // the runner's stream
extern char line_pipe[line_size];    // the line read last
extern std::atomic<int> nl_pipe;     // 1 while line_pipe waits to be taken
extern std::atomic<int> pipe_ended;  // the stream has nothing more to give
extern int wake_pipe[2];             // read end [0] for the main loop's poll

// The reader of the moment, held by the main loop.
struct reader_thread {
    pthread_t id{};
    bool started = false;  // running, or ended and not yet joined
};

// The thread body: waits (250 us steps) while a line is still waiting, then
// reads one line into line_pipe. The argument is unused.
void *read_pipe(void *);

// Starts a reader; r.started tells whether that worked (a failed start is
// the caller's to try again).
void start_reader(reader_thread &r);

// Waits for a reader that has set nl_pipe or pipe_ended.
void join_reader(reader_thread &r);

// Ends the reader at shut-down: it may be blocked in a read of the stream,
// so it is cancelled, never waited for. Nothing when none was started.
void stop_reader(reader_thread &r);

// A non-blocking, close-on-exec wake-up pipe; false when it cannot be made.
bool open_wake_pipe();
void close_wake_pipe();

// Empties the wake-up pipe after a poll saw it readable.
void drain_wake_pipe();

}  // namespace tq
