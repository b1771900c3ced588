// Whole-file replacement beside the target: what a commit leaves, what every
// failure leaves, and the flushes. fsync is wrapped at link time (the test
// links with --wrap=fsync): a flush cannot be made to fail for real, so the
// wrapper fails the descriptor a test names, and records every flush.
#include "files.h"
#include "replace_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <regex>
#include <vector>

extern "C" int __real_fsync(int fd);

namespace {

int failing_fd = -1;
std::vector<int> flushed;

}  // namespace

extern "C" int __wrap_fsync(int fd)
{
    flushed.push_back(fd);
    if (fd == failing_fd) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}

using namespace tq;
using tqtest::read_file;
using tqtest::temp_dir;
using tqtest::write_file;

namespace {

class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_mask_ = ::umask(027);
        failing_fd = -1;
        flushed.clear();
        dir_.reset(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(dir_);
        write_file(dir / "t", "old\n");
    }
    void TearDown() override
    {
        ::umask(old_mask_);
        failing_fd = -1;
    }

    int dirfd() const { return dir_.get(); }

    // The names in the directory, sorted.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto &e : tqtest::fs::directory_iterator(dir.path()))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    temp_dir dir{"tqreplace"};

private:
    unique_fd dir_;
    mode_t old_mask_ = 0;
};

// Each way of naming the temporary file and of giving the directory: while
// open, the file is beside the target under its name, with the mode asked
// less the umask; the commit flushes it, renames it over the target and
// flushes the directory, and leaves the target alone in the directory.
TEST_F(ReplaceFile, CommitPutsTheWholeContentInPlace)
{
    const struct {
        const char *suffix;
        bool by_path;
        mode_t mode;
        const char *temp_pattern;
    } cases[] = {
        {".new", false, 0644, "t\\.new"},
        {".new", true, 0666, "t\\.new"},
        {".XXXXXX", false, 0666, "t\\.[A-Za-z0-9]{6}"},
        {".XXXXXX", true, 0600, "t\\.[A-Za-z0-9]{6}"},
    };
    int round = 0;
    std::string previous = "old\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.suffix) + (c.by_path ? " by path" : " in a directory"));
        const std::string content = "content " + std::to_string(++round) + "\n";
        flushed.clear();
        replacement r;
        ASSERT_EQ(c.by_path ? r.open((dir / "t").string(), c.suffix, c.mode)
                            : r.open(dirfd(), "t", c.suffix, c.mode),
                  0);
        EXPECT_TRUE(std::regex_match(std::string(r.temp_name()), std::regex(c.temp_pattern)))
            << r.temp_name();
        EXPECT_EQ(names(), (std::vector<std::string>{"t", r.temp_name()}));
        struct stat st;
        ASSERT_EQ(::fstat(r.fd(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode & ~mode_t(027));
        ASSERT_EQ(r.write(content.data(), 3), 0);
        ASSERT_EQ(r.write(content.data() + 3, content.size() - 3), 0);
        EXPECT_EQ(read_file(dir / "t"), previous);

        const int file = r.fd();
        EXPECT_EQ(r.commit(), replaced);
        EXPECT_EQ(flushed, (std::vector<int>{file, r.dir_fd()}));
        EXPECT_EQ(read_file(dir / "t"), content);
        EXPECT_EQ(names(), std::vector<std::string>{"t"});
        ASSERT_EQ(::stat((dir / "t").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode & ~mode_t(027));
        previous = content;
    }
    EXPECT_EQ(replace_file(dirfd(), "fresh", ".new", 0644, "x"), replaced);
    EXPECT_EQ(read_file(dir / "fresh"), "x");
}

// A stale fixed-name file, as a run that died leaves it, is replaced;
// anything else of that name is refused and left as it is, a link's target
// never written. Unique names never meet.
TEST_F(ReplaceFile, WhatIsAlreadyBesideTheTarget)
{
    write_file(dir / "t.new", "stale, longer than the new content\n");
    EXPECT_EQ(replace_file(dirfd(), "t", ".new", 0644, "new\n"), replaced);
    EXPECT_EQ(read_file(dir / "t"), "new\n");
    EXPECT_EQ(names(), std::vector<std::string>{"t"});

    write_file(dir / "elsewhere", "kept\n");
    ASSERT_EQ(::symlink("elsewhere", (dir / "t.new").c_str()), 0);
    replacement r;
    EXPECT_EQ(r.open(dirfd(), "t", ".new", 0644), EEXIST);
    EXPECT_EQ(r.error(), EEXIST);
    EXPECT_EQ(replace_file(dirfd(), "t", ".new", 0644, "x"), not_replaced);
    EXPECT_EQ(read_file(dir / "elsewhere"), "kept\n");
    ASSERT_EQ(::unlink((dir / "t.new").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "t.new").c_str(), 0755), 0);
    EXPECT_EQ(r.open(dirfd(), "t", ".new", 0644), EEXIST);
    EXPECT_EQ(read_file(dir / "t"), "new\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"elsewhere", "t", "t.new"}));

    replacement a, b;
    ASSERT_EQ(a.open(dirfd(), "t", ".XXXXXX", 0644), 0);
    ASSERT_EQ(b.open(dirfd(), "t", ".XXXXXX", 0644), 0);
    EXPECT_STRNE(a.temp_name(), b.temp_name());
    ASSERT_EQ(a.write("a", 1), 0);
    ASSERT_EQ(b.write("b", 1), 0);
    EXPECT_EQ(a.commit(), replaced);
    EXPECT_EQ(b.commit(), replaced);
    EXPECT_EQ(read_file(dir / "t"), "b");
}

// Every way out but a commit removes the temporary file and leaves the
// target as it was, with the errno value of the step that failed.
TEST_F(ReplaceFile, EveryFailureRemovesTheTemporaryFile)
{
    const std::vector<std::string> before{"t"};
    {
        replacement r;
        ASSERT_EQ(r.open(dirfd(), "t", ".XXXXXX", 0644), 0);
        ASSERT_EQ(r.write("partial", 7), 0);
    }
    EXPECT_EQ(names(), before);
    {
        replacement r;
        ASSERT_EQ(r.open((dir / "t").string(), ".new", 0644), 0);
        r.abandon();
        EXPECT_EQ(names(), before);
        EXPECT_EQ(r.commit(), not_replaced);
    }

    // The rename fails: the target is a directory that is not empty.
    ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
    write_file(dir / "d" / "inside", "");
    for (const char *suffix : {".new", ".XXXXXX"}) {
        replacement r;
        ASSERT_EQ(r.open(dirfd(), "d", suffix, 0644), 0);
        EXPECT_EQ(r.commit(), not_replaced) << suffix;
        EXPECT_EQ(r.error(), EISDIR) << suffix;
        EXPECT_EQ(names(), (std::vector<std::string>{"d", "t"})) << suffix;
    }
    ASSERT_EQ(::unlink((dir / "d" / "inside").c_str()), 0);
    ASSERT_EQ(::rmdir((dir / "d").c_str()), 0);

    // A write beyond the file-size limit (SIGXFSZ ignored, as tqwykres does),
    // and the commit after it.
    {
        struct rlimit old;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        replacement r;
        int rc = r.open(dirfd(), "t", ".XXXXXX", 0644);
        const std::string big(8192, 'x');
        int written = rc == 0 ? r.write(big.data(), big.size()) : rc;
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(written, EFBIG);
        // What was cut short is never put in place.
        EXPECT_EQ(r.commit(), not_replaced);
        EXPECT_EQ(r.error(), EFBIG);
    }
    EXPECT_EQ(names(), before);

    // The file's flush fails.
    {
        replacement r;
        ASSERT_EQ(r.open(dirfd(), "t", ".new", 0644), 0);
        ASSERT_EQ(r.write("new\n", 4), 0);
        failing_fd = r.fd();
        EXPECT_EQ(r.commit(), not_replaced);
        EXPECT_EQ(r.error(), EIO);
    }
    EXPECT_EQ(names(), before);

    // No such directory; a path that names a directory.
    replacement r;
    EXPECT_EQ(r.open((dir / "missing" / "t").string(), ".XXXXXX", 0644), ENOENT);
    EXPECT_EQ(r.open((dir / "t" / "u").string(), ".XXXXXX", 0644), ENOTDIR);
    EXPECT_EQ(r.open(dir.path().string() + "/", ".tmp", 0644), EISDIR);
    EXPECT_EQ(names(), before);
    EXPECT_EQ(read_file(dir / "t"), "old\n");
}

// The directory's flush fails after the rename: the target holds the new
// content, the temporary file is gone, and the caller learns that the
// rename may not survive a power loss.
TEST_F(ReplaceFile, AFailedDirectoryFlushIsReported)
{
    for (const char *suffix : {".new", ".XXXXXX"}) {
        SCOPED_TRACE(suffix);
        replacement r;
        ASSERT_EQ(r.open(dirfd(), "t", suffix, 0644), 0);
        ASSERT_EQ(r.write(suffix, 4), 0);
        failing_fd = dirfd();
        EXPECT_EQ(r.commit(), replaced_not_flushed);
        EXPECT_EQ(r.error(), EIO);
        failing_fd = -1;
        EXPECT_EQ(read_file(dir / "t"), std::string(suffix, 4));
        EXPECT_EQ(names(), std::vector<std::string>{"t"});
    }
    failing_fd = dirfd();
    EXPECT_EQ(replace_file(dirfd(), "t", ".new", 0644, "last"), replaced_not_flushed);
    EXPECT_EQ(read_file(dir / "t"), "last");
}

// A directory one may write into but not read (mode 0300, as a drop box):
// the target is replaced there as before; only the directory's flush is
// left out, since it cannot be opened for reading.
TEST_F(ReplaceFile, AWriteOnlyDirectoryStillTakesTheReplacement)
{
    const uid_t nobody = 65534;
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    const auto box = dir / "box";
    ASSERT_EQ(::mkdir(box.c_str(), 0300), 0);
    ASSERT_EQ(::chown(box.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), nobody, nobody), 0);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's exit status says which step failed.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(10);
        if (::open(box.c_str(), O_RDONLY | O_DIRECTORY) >= 0 || errno != EACCES)
            ::_exit(11);
        replacement r;
        if (r.open((box / "t").string(), ".XXXXXX", 0644) != 0)
            ::_exit(12);
        if (r.write("new\n", 4) != 0)
            ::_exit(13);
        ::_exit(r.commit() == replaced ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(box / "t"), "new\n");
    std::vector<std::string> left;
    for (const auto &e : tqtest::fs::directory_iterator(box))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"t"});
}

}  // namespace
