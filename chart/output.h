// The picture file of tqwykres: written under a temporary name in the
// target's directory (NAME.XXXXXX, replace_file.h) and renamed over the
// target only when complete.
#pragma once

#include "replace_file.h"

#include <cairo.h>

#include <string>

namespace tq {

class output_file {
public:
    output_file() = default;
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;
    // Removes the temporary file unless commit succeeded.
    ~output_file();

    // Creates the temporary file beside target, with the mode a new file
    // would get (0666 less the umask). wykres_done or wykres_output_failed
    // (message written).
    int open_beside(const std::string &target);

    // Cairo's stream writer: closure is this object. On a failed write it
    // keeps errno for report_write_error and makes cairo stop.
    static cairo_status_t write(void *closure, const unsigned char *data, unsigned int length);

    // The message for a write that cairo reported failed; wykres_output_failed.
    int report_write_error() const;

    // Syncs, closes and renames the file over the target, then syncs its
    // directory. wykres_done or wykres_output_failed (message written).
    int commit();

private:
    int fail(int error_number) const;

    std::string target_;
    replacement file_;
    bool noted_ = false;  // the temporary file is noted for the signal handler
    int write_errno_ = 0;
};

}  // namespace tq
