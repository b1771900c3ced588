// libtqwork's file utilities and the shared names and MD5 digest.
#include "files.h"
#include "process.h"
#include "station_libs.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

using namespace tq;
using tqtest::read_file;
using tqtest::temp_dir;
using tqtest::write_file;

namespace {

// Deleter for file_ptr, so a stream opened in a test is closed when it leaves scope; unique_ptr
// calls it only for a non-null pointer, so a failed fopen never reaches fclose.
struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Owns one raw descriptor for a scope; a failed open stores -1, which the destructor skips, so a
// test may open two and assert on both afterwards without leaking either.
struct descriptor {
    int fd;
    explicit descriptor(int d) : fd(d) {}
    ~descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Deterministic filler: each byte is the low bits of one mt19937 output, so the same size and seed
// always give the same content and a failing case can be rerun exactly.
std::string random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = char(rng());
    return s;
}

// Two lowercase hex digits per byte, the form md5sum prints; buf holds the two digits and the
// terminator, e.g. bytes 0x0c 0xa0 give "0ca0".
std::string hex(const unsigned char *d, int n)
{
    std::string s;
    char buf[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", d[i]);
        s += buf;
    }
    return s;
}

// Opens in binary, moves to skip and lets md5file digest from there; the failure strings can never
// equal a 32-digit digest, so a failure shows as a mismatch in the expectation.
std::string md5_of_file(const std::string &path, long skip = 0)
{
    file_ptr f(std::fopen(path.c_str(), "rb"));
    if (!f)
        return "no file";
    std::fseek(f.get(), skip, SEEK_SET);
    unsigned char d[16];
    if (md5file(f.get(), d) != 0)
        return "failed";
    return hex(d, 16);
}

// md5sum(1), a computation independent of ours.
std::string md5sum_of(const std::string &path)
{
    // md5sum prints the digest, then the file name; the first 32 characters are the digest alone,
    // and a failed run yields a string no digest matches.
    tqtest::run_result r = tqtest::run({"/usr/bin/md5sum", path});
    return r.status == 0 ? r.out.substr(0, 32) : "no md5sum";
}

}  // namespace

TEST(Names, AreTheStationFileNames)
{
    EXPECT_STREQ(TQ_wlset_name, "wl.set");
    EXPECT_STREQ(TQ_errorlog_name, "error.log");
}

TEST(ScodeDate, IsTenZeroPaddedDigitsOfEpochSeconds)
{
    struct {
        std::time_t t;
        const char *name;
    } cases[] = {{1178000000, "1178000000"},
                 {0, "0000000000"},
                 {12345, "0000012345"},
                 {2147483647, "2147483647"}};
    for (auto &c : cases) {
        // Twelve bytes hold the ten digits, the terminator and one spare; the 'x' fill makes any
        // byte scode_date leaves unwritten visible, e.g. 12345 must come out as "0000012345".
        char out[12];
        std::memset(out, 'x', sizeof out);
        scode_date(out, c.t);
        EXPECT_STREQ(out, c.name);
    }
}

TEST(Md5file, MatchesTheRfc1321Vectors)
{
    temp_dir dir;
    struct {
        const char *text, *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto &c : cases) {
        std::string path = dir / "vector";
        write_file(path, c.text);
        EXPECT_EQ(md5_of_file(path), c.digest) << '"' << c.text << '"';
    }
}

TEST(Md5file, AgreesWithMd5sumOnLargeBinaryFiles)
{
    temp_dir dir;
    // Sizes around the read buffer and a worklog of 12-byte records.
    for (std::size_t size : {std::size_t(1), std::size_t(65535), std::size_t(65536),
                             std::size_t(65537), std::size_t(12 * 86400), std::size_t(3 << 20)}) {
        // 12 * 86400 is 1,036,800 bytes and 3 << 20 is 3 MiB; the seed is the size, so each file
        // has different content.
        std::string path = dir / ("data" + std::to_string(size));
        write_file(path, random_bytes(size, unsigned(size)));
        EXPECT_EQ(md5_of_file(path), md5sum_of(path)) << size << " bytes";
    }
}

TEST(Md5file, DigestsFromTheCurrentPosition)
{
    temp_dir dir;
    write_file(dir / "f", "xxxabc");
    // Skipping "xxx" leaves "abc", so the digest must equal the "abc" vector: md5file starts at
    // the stream's position rather than rewinding.
    EXPECT_EQ(md5_of_file(dir / "f", 3), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5file, ReportsAStreamItCannotRead)
{
    temp_dir dir;
    write_file(dir / "f", "abc");
    // "ab" opens for appending only, so every read fails.
    file_ptr f(std::fopen((dir / "f").c_str(), "ab"));  // write-only stream
    unsigned char d[16];
    // The 0xAA fill shows that on failure md5file writes a zero digest rather than leaving the
    // buffer as it was.
    std::memset(d, 0xAA, sizeof d);
    EXPECT_NE(md5file(f.get(), d), 0);
    EXPECT_EQ(hex(d, 16), std::string(32, '0'));
    EXPECT_NE(md5file(nullptr, d), 0);
}

TEST(Copy, CopiesEveryByte)
{
    temp_dir dir;
    // Sizes around 128 KiB (131072), plus empty and 2 MiB.
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(131072),
                             std::size_t(131073), std::size_t(1 << 21)}) {
        std::string src = dir / ("src" + std::to_string(size));
        std::string dst = dir / ("dst" + std::to_string(size));
        std::string content = random_bytes(size, 7);
        write_file(src, content);
        ASSERT_EQ(copy(src.c_str(), dst.c_str()), 0) << size;
        // Compared with == so a mismatch reports the size instead of printing megabytes of
        // content.
        EXPECT_TRUE(read_file(dst) == content) << size << " bytes differ";
    }
}

TEST(Copy, ReplacesALongerExistingFile)
{
    temp_dir dir;
    write_file(dir / "src", "short");
    write_file(dir / "dst", std::string(10000, 'z'));
    ASSERT_EQ(copy((dir / "src").c_str(), (dir / "dst").c_str()), 0);
    // The destination ends at the source's length: the 9995 trailing bytes of the longer file are
    // gone, not kept after "short".
    EXPECT_EQ(read_file(dir / "dst"), "short");
}

TEST(Copy, OntoItselfKeepsTheContent)
{
    temp_dir dir;
    write_file(dir / "f", "worklog bytes");
    // Source and destination are the same file; the bytes must survive the copy.
    EXPECT_EQ(copy((dir / "f").c_str(), (dir / "f").c_str()), 0);
    EXPECT_EQ(read_file(dir / "f"), "worklog bytes");
}

TEST(Copy, FailuresAreNeverReportedAsSuccess)
{
    temp_dir dir;
    write_file(dir / "src", "data");
    std::filesystem::create_directory(dir.path() / "sub");

    // Missing source: nothing is created.
    EXPECT_NE(copy((dir / "missing").c_str(), (dir / "dst1").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "dst1"));
    // A directory is no file to copy.
    EXPECT_NE(copy((dir / "sub").c_str(), (dir / "dst2").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "dst2"));
    // The destination's directory does not exist, or dst is a directory.
    EXPECT_NE(copy((dir / "src").c_str(), (dir / "nowhere/dst").c_str()), 0);
    EXPECT_NE(copy((dir / "src").c_str(), (dir / "sub").c_str()), 0);
    // A failed copy onto a directory leaves it a directory.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
}

TEST(Copy, AFailedWriteIsReportedAndTheDeviceKept)
{
    // Every write to /dev/full fails with ENOSPC.
    temp_dir dir;
    write_file(dir / "src", "data");
    EXPECT_NE(copy((dir / "src").c_str(), "/dev/full"), 0);
    struct stat st;
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    // Still a character device: the failed copy did not replace the device node with a regular
    // file.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(Copy, UnreadableSourceOrUnwritableDirectoryFails)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads and writes regardless of permissions";
    temp_dir dir;
    write_file(dir / "src", "data");
    std::filesystem::create_directory(dir.path() / "locked");
    ::chmod((dir / "locked").c_str(), 0555);
    // locked is mode 0555, so nothing can be created in it.
    EXPECT_NE(copy((dir / "src").c_str(), (dir / "locked/dst").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "locked/dst"));
    ::chmod((dir / "src").c_str(), 0);
    // Mode 0 makes the source unreadable to a non-root user.
    EXPECT_NE(copy((dir / "src").c_str(), (dir / "dst").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "dst"));
    ::chmod((dir / "locked").c_str(), 0755);
}

// The copy and its digest from one read: sizes around the chunks in which it
// is written, and a second call that appends what the source gained, going
// on with the same digest.
TEST(CopyDigest, CopiesAndDigestsFromOneRead)
{
    temp_dir dir;
    const std::size_t mib = 1 << 20;
    for (std::size_t size :
         {std::size_t(0), std::size_t(12), mib - 1, mib, mib + 1, 3 * mib + 4096, 5 * mib + 5}) {
        std::string content = random_bytes(size, unsigned(size));
        write_file(dir / "src", content);
        std::filesystem::remove(dir / "dst");
        // The earlier remove lets O_EXCL create a fresh destination each round; the sizes straddle
        // 1 MiB and land off its multiples.
        descriptor in(::open((dir / "src").c_str(), O_RDONLY));
        descriptor out(::open((dir / "dst").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
        ASSERT_TRUE(in.fd >= 0 && out.fd >= 0);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        ASSERT_EQ(EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr), 1);
        // Starts at -1 so the check below proves copy_digest set it.
        long long copied = -1;
        ASSERT_EQ(copy_digest(in.fd, out.fd, md5.get(), &copied), 0) << size;
        EXPECT_EQ(copied, (long long)size);

        // The source grows; the copy follows from where it stood.
        const std::string more = random_bytes(size % 7 + 100, 3);
        {
            std::FILE *f = std::fopen((dir / "src").c_str(), "ab");
            ASSERT_NE(f, nullptr);
            std::fwrite(more.data(), 1, more.size(), f);
            std::fclose(f);
        }
        // in.fd still stands at the former end, so this call reads only what was appended, and
        // out.fd continues after the first copy.
        ASSERT_EQ(copy_digest(in.fd, out.fd, md5.get(), &copied), 0) << size;
        // The count is for this call alone, not the running total.
        EXPECT_EQ(copied, (long long)more.size());
        EXPECT_TRUE(read_file(dir / "dst") == content + more) << size << " bytes differ";
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        ASSERT_EQ(EVP_DigestFinal_ex(md5.get(), d, &len), 1);
        // One digest fed across both calls must match md5sum of the whole destination.
        EXPECT_EQ(hex(d, int(len)), md5sum_of(dir / "dst")) << size;
    }
}

TEST(CopyDigest, AFailedWriteIsReported)
{
    temp_dir dir;
    write_file(dir / "src", random_bytes(3 << 20, 1));
    descriptor in(::open((dir / "src").c_str(), O_RDONLY));
    descriptor out(::open("/dev/full", O_WRONLY));
    ASSERT_TRUE(in.fd >= 0 && out.fd >= 0);
    // Several megabytes to /dev/full must fail, even with no digest context and no count asked
    // for.
    EXPECT_NE(copy_digest(in.fd, out.fd, nullptr, nullptr), 0);
}
