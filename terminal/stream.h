// Reading the runner's stream (runner_stream.h): the header, the start-up
// section and event lines.
//
// Lines are read with a 100-character buffer (at most 99 characters, newline
// included when it fitted); longer lines arrive as pieces, each a line of its
// own. Nothing here draws or keeps program state.
#pragma once

#include "handles.h"
#include "runner_stream.h"
#include "station_libs.h"

#include <cstdio>
#include <sys/types.h>

namespace tq {

constexpr int line_size = 100;  // 99 characters and the terminator

// The runner's pid from a header line, or 0 when the line is no header or
// its pid cannot be a process of its own (0, negative or beyond pid_t): such
// a pid is never signalled.
pid_t header_pid(const char *header);

// A fresh private start-up file, open for writing and reading, that has no
// name in the file system: nothing of it outlives the process, however the
// process ends. Null when none can be made.
file_ptr make_start_file();

// Copies the start-up lines of stream (positioned after the header) into
// copy as read, and flushes it; with copy null the lines are only dropped.
// True once the marker line was read (the marker is not copied); false when
// the end line came first (it is copied as the last line) or the stream
// ended or failed before the marker.
bool save_start(std::FILE *copy, std::FILE *stream);

// Parses one event line. Gives the sample, held in a record owned here and
// overwritten by the next call, or null when the line is no sample: fewer than
// six fields, a type word other than "DATA:", or a type word over 23 or an
// input word over 31 characters.
const TQs_data *get_data(const char *line);

}  // namespace tq
