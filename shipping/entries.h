// Files of the station's working directory and of the transfer directory as
// tqwl2dir opens, writes and replaces them. Callers pass a directory
// descriptor (AT_FDCWD: the working directory) and a plain name in it.
//
// - A file is read only when it is a regular file, opened without waiting:
//   a FIFO or a device in its place is refused, never read.
// - An entry is created with O_EXCL and never opened through a symbolic
//   link; only an existing regular file may be replaced.
// - A written file counts once it is on disk (fsync); a replaced file once
//   its rename is on disk too.
//
// Every function returns 0 on success; descriptors come in unique_fd, which
// is empty (with errno set) when the file could not be opened.
#pragma once

#include "handles.h"
#include "replace_file.h"

#include <string>

namespace tq {

// name opened for reading; nofollow also refuses a symbolic link.
unique_fd open_regular(int dirfd, const char *name, bool nofollow);

// The whole content of a regular file: 0, ENOENT when there is nothing of
// that name, another errno value when it cannot be read.
int read_regular(int dirfd, const char *name, bool nofollow, std::string &out);

// The transfer directory dir opened into d, when its marker is not there
// (a transfer not being written, nor failed); d stays empty when dir does
// not exist or holds the marker. 0, or non-zero when it cannot be read.
int open_unmarked_transfer(const char *dir, unique_fd &d);

// Bytes [from, to) of an open file; a file that ends before to fails.
int read_range(int fd, long long from, long long to, std::string &out);

// name created for writing, with flags (e.g. O_APPEND) added. With replace,
// an existing regular file of that name is removed first; anything else of
// that name (a link, a FIFO, a directory) makes the creation fail.
unique_fd create_entry(int dirfd, const char *name, bool replace, int flags = 0);

// Flushes a written file to disk and closes it; 0 when both succeeded.
int sync_close(unique_fd &fd);

// Whole-file replacement (replace_file.h): the new content goes to
// "NAME.new" beside the file (a stale regular one is replaced), created as
// create_entry creates, is flushed, renamed over NAME, and the directory is
// flushed; dirfd is an open directory here, never AT_FDCWD.
constexpr char replacement_suffix[] = ".new";
// Opens the replacement r of name, for a commit or an abandon later; 0 or
// an errno value.
int open_replacement(replacement &r, int dirfd, const char *name);
// The whole of content in place of name: a replace_result.
int replace_entry(int dirfd, const char *name, const std::string &content);

}  // namespace tq
