// tqlive.ini: what tqlive takes, and what it refuses with status 1 and a
// message before it touches the station or the broker.
#include "files.h"
#include "process.h"
#include "tqlive.h"

#include <gtest/gtest.h>

using namespace tqtest;

namespace {

// A minimal valid broker section. Cases that test the station section append good_station to it,
// so the key under test is the only thing wrong.
const std::string good_broker = "[broker]\nhost = 127.0.0.1\nport = 1883\n";
// A minimal valid station section. Its prefix has two levels, with no wildcard and no empty level,
// both of which the cases below refuse.
const std::string good_station = "[station]\nname = st1\nprefix = tq/plant\n";

TEST(LiveConfig, BadFilesAreRefusedWithAMessage)
{
    temp_dir dir("tqlive");
    // A password file with content. The "password without user" case uses it, so the missing user
    // is what gets reported, not the file.
    write_file(dir / "pw", "secret\n");
    // An existing but empty file. The cases expect it to be refused as a bad password_file value.
    write_file(dir / "empty", "");
    struct {
        const char *what;
        std::string ini;  // empty: no file
        // The exact stderr text expected, trailing newline included.
        std::string message;
    } cases[] = {
        {"no file", "", "Brak pliku tqlive.ini\n"},
        {"no host", "[broker]\nport = 1883\n" + good_station,
         "Plik tqlive.ini nie zawiera niezbednych danych: broker:host\n"},
        {"no port", "[broker]\nhost = h\n" + good_station,
         "Plik tqlive.ini nie zawiera niezbednych danych: broker:port\n"},
        {"port 0", "[broker]\nhost = h\nport = 0\n" + good_station,
         "Zla wartosc broker:port w pliku tqlive.ini: 0\n"},
        {"port too big", "[broker]\nhost = h\nport = 65536\n" + good_station,
         "Zla wartosc broker:port w pliku tqlive.ini: 65536\n"},
        {"port text", "[broker]\nhost = h\nport = 18x\n" + good_station,
         "Zla wartosc broker:port w pliku tqlive.ini: 18x\n"},
        {"cafile missing", good_broker + "cafile = /nonexistent/ca.pem\n" + good_station,
         "Zla wartosc broker:cafile w pliku tqlive.ini: /nonexistent/ca.pem\n"},
        {"password without user",
         good_broker + "password_file = " + (dir / "pw").string() + "\n" + good_station,
         "Plik tqlive.ini nie zawiera niezbednych danych: broker:user\n"},
        {"password file missing",
         good_broker + "user = u\npassword_file = " + (dir / "none").string() + "\n" + good_station,
         "Zla wartosc broker:password_file w pliku tqlive.ini: " + (dir / "none").string() + "\n"},
        {"password file empty",
         good_broker + "user = u\npassword_file = " + (dir / "empty").string() + "\n" +
             good_station,
         "Zla wartosc broker:password_file w pliku tqlive.ini: " + (dir / "empty").string() + "\n"},
        {"no name", good_broker + "[station]\nprefix = tq\n",
         "Plik tqlive.ini nie zawiera niezbednych danych: station:name\n"},
        {"name with a level", good_broker + "[station]\nname = a/b\nprefix = tq\n",
         "Zla wartosc station:name w pliku tqlive.ini: a/b\n"},
        {"no prefix", good_broker + "[station]\nname = a\n",
         "Plik tqlive.ini nie zawiera niezbednych danych: station:prefix\n"},
        {"prefix with a wildcard", good_broker + "[station]\nname = a\nprefix = tq/+\n",
         "Zla wartosc station:prefix w pliku tqlive.ini: tq/+\n"},
        {"prefix with an empty level", good_broker + "[station]\nname = a\nprefix = tq//x\n",
         "Zla wartosc station:prefix w pliku tqlive.ini: tq//x\n"},
        {"reset no time", good_broker + good_station + "resets = 06:00:00, 25:00:00\n",
         "Zla wartosc station:resets w pliku tqlive.ini: 06:00:00, 25:00:00\n"},
        {"reset words", good_broker + good_station + "resets = shift\n",
         "Zla wartosc station:resets w pliku tqlive.ini: shift\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the file on every pass keeps one case's ini from leaking into the next.
        fs::remove(dir / "tqlive.ini");
        if (!c.ini.empty())
            write_file(dir / "tqlive.ini", c.ini);
        // The time limit keeps a tqlive that waited on the station or broker from hanging the
        // test. With a bad file it has to exit before reaching either.
        run_result r = run({program_path("tqlive")},
                           {.cwd = dir.path(), .time_limit = std::chrono::seconds(10)});
        // Every refused file gives the same status, so only the message tells the cases apart.
        EXPECT_EQ(r.status, tq::live_bad_config);
        EXPECT_EQ(r.err, c.message);
        // A refusal writes nothing to stdout.
        EXPECT_EQ(r.out, "");
    }
    // A FIFO in its place is not waited on.
    fs::remove(dir / "tqlive.ini");
    // Opening a FIFO for reading would block without a writer. tqlive must reject it within the
    // limit and report it the same way as a missing file.
    ASSERT_EQ(::mkfifo((dir / "tqlive.ini").c_str(), 0644), 0);
    run_result r =
        run({program_path("tqlive")}, {.cwd = dir.path(), .time_limit = std::chrono::seconds(10)});
    EXPECT_EQ(r.status, tq::live_bad_config);
    EXPECT_EQ(r.err, "Brak pliku tqlive.ini\n");
    // An argument is no part of its command line.
    r = run({program_path("tqlive"), "x"}, {.cwd = dir.path()});
    // Only the status is checked here, and the run has no time limit, so a tqlive that went on
    // past the extra argument would hang the test.
    EXPECT_EQ(r.status, tq::live_bad_config);
}

TEST(LiveConfig, AGoodFileWithEveryKey)
{
    temp_dir dir("tqlive");
    write_file(dir / "pw", "s3cret\r\nignored\n");
    write_file(dir / "ca.pem", "x");
    write_file(dir / "tqlive.ini",
               "[broker]\nhost = broker.site \nport = 8883\ncafile = " + (dir / "ca.pem").string() +
                   "\nuser = station1\npassword_file = " + (dir / "pw").string() +
                   "\n\n[station]\nname = st1\nprefix = tq/plant\nresets = 22:00:00, 6:00:00 "
                   "14:00:00,6:00:00\n");
    tq::live_config cfg;
    // The parser is called directly rather than through the program; 0 means the file was
    // accepted.
    ASSERT_EQ(tq::read_live_config((dir / "tqlive.ini").c_str(), cfg), 0);
    EXPECT_EQ(cfg.host, "broker.site");
    EXPECT_EQ(cfg.port, 8883);
    EXPECT_EQ(cfg.cafile, (dir / "ca.pem").string());
    EXPECT_EQ(cfg.user, "station1");
    EXPECT_EQ(cfg.password, "s3cret");
    EXPECT_EQ(cfg.name, "st1");
    EXPECT_EQ(cfg.prefix, "tq/plant");
    // Resets come out sorted, without the duplicate, as seconds of the day: 6:00:00 is 21600 and
    // 22:00:00 is 79200.
    EXPECT_EQ(cfg.resets, (std::vector<int>{6 * 3600, 14 * 3600, 22 * 3600}));
}

}  // namespace
