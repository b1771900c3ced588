// Handles that close what they hold on every way out: C streams, file
// descriptors, and the database client's result sets and prepared
// statements. A null or negative handle holds nothing.
//
// Where the outcome of closing matters (a written file), release the handle
// and close by hand: std::fclose(f.release()) reports whether everything
// reached the file.
#pragma once

#include <cstdio>
#include <memory>
#include <unistd.h>

// The client library's MYSQL_RES and MYSQL_STMT, so that this header needs
// no <mysql.h>.
struct st_mysql_res;
struct st_mysql_stmt;

namespace tq {

struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Defined in libtqmanage, which links the client library.
struct result_freer {
    void operator()(st_mysql_res *r) const;
};
using result_ptr = std::unique_ptr<st_mysql_res, result_freer>;

struct stmt_closer {
    void operator()(st_mysql_stmt *s) const;
};
using stmt_ptr = std::unique_ptr<st_mysql_stmt, stmt_closer>;

class unique_fd {
public:
    explicit unique_fd(int fd = -1) : fd_(fd) {}
    unique_fd(unique_fd &&o) noexcept : fd_(o.release()) {}
    unique_fd &operator=(unique_fd &&o) noexcept
    {
        reset(o.release());
        return *this;
    }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

}  // namespace tq
