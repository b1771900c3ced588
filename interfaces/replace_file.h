// Replacing a whole file so that a reader, a crash or a power cut finds
// either the old file or the complete new one: the new content is written to
// a temporary file beside the target, flushed (fsync), renamed over the
// target, and the directory is flushed. Used by tqwl2dir (the station list,
// its copy and the error log aside), tqwykres (the picture) and tqslave_sim
// (its port file).
//
// The temporary file's name is the target's name and a suffix:
// - a fixed suffix (".new"): a stale regular file of that name, left by a
//   run that died, is replaced; anything else of that name (a link, a FIFO,
//   a directory) makes the creation fail;
// - a suffix ending in "XXXXXX" (".XXXXXX"): those six characters become
//   random letters and digits, a name no other file has (mkstemp).
// Either is created with O_EXCL, never through a symbolic link, with the
// mode given less the umask.
//
// A replacement removes its temporary file on every way out but a commit:
// a failed step, abandon(), destruction. Functions that can fail return 0
// or an errno value; commit() a replace_result, its errno in error().
#pragma once

#include "handles.h"

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tq {

enum replace_result : int {
    replaced = 0,
    // The target is as it was; the temporary file is gone.
    not_replaced = 1,
    // The target holds the new content; the rename may not survive a power
    // loss.
    replaced_not_flushed = 2,
};

class replacement {
public:
    replacement() = default;
    replacement(const replacement &) = delete;
    replacement &operator=(const replacement &) = delete;
    ~replacement() { abandon(); }

    // Creates the temporary file beside name, a plain name in the open
    // directory dirfd (borrowed: it must stay open until the end; never
    // AT_FDCWD). 0 or an errno value.
    int open(int dirfd, const std::string &name, const char *suffix, mode_t mode);
    // The same beside the file at path: its directory is opened and held
    // (one that may be written but not read is not flushed at the commit).
    int open(const std::string &path, const char *suffix, mode_t mode);

    // The open temporary file, for a writer of its own; -1 when none.
    int fd() const { return fd_.get(); }
    // Where the temporary file is (a name in dir_fd()), also after a commit,
    // until the replacement is opened again or destroyed: a signal handler
    // may unlink it by these (unlinkat is async-signal-safe).
    int dir_fd() const { return dir_; }
    const char *temp_name() const { return temp_.c_str(); }

    // n bytes appended whole (an interrupted write is resumed). 0 or an
    // errno value; after a failed write, commit() only removes the file.
    int write(const void *data, std::size_t n);

    // Flushes and closes the file, renames it over the target, flushes the
    // directory: a replace_result. A failed write before, or any step up to
    // the rename failing, closes and removes the file (not_replaced).
    int commit();
    // The errno value of the last failure of open, write or commit.
    int error() const { return error_; }

    // Closes and removes the temporary file, unless it was committed or
    // never created. The removal is not checked: a stale fixed-suffix file
    // is replaced by the next replacement of the same target.
    void abandon();

private:
    int fail(int error_number);

    unique_fd own_dir_;  // the directory opened by open(path)
    int dir_ = -1;
    std::string target_;
    std::string temp_;
    unique_fd fd_;
    bool pending_ = false;  // the temporary file exists and is ours to remove
    bool write_failed_ = false;
    bool dir_unreadable_ = false;  // open(path) could only reach the directory, not read it
    int error_ = 0;
};

// name in dirfd created for writing (O_CREAT | O_EXCL | O_NOFOLLOW, flags
// added, mode less the umask). With replace_stale, an existing regular file
// of that name is removed first; anything else of that name makes the
// creation fail (EEXIST). Empty, with errno set, on failure.
unique_fd create_file(int dirfd, const char *name, bool replace_stale, int flags, mode_t mode);

// The whole of content put in place of name in dirfd through a replacement
// with suffix and mode: a replace_result.
int replace_file(int dirfd, const char *name, const char *suffix, mode_t mode,
                 const std::string &content);

}  // namespace tq
