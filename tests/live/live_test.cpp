// tqlive against a private mosquitto, beside the runner stand-in and the
// shipping: what the retained states say at the end is what the worklogs
// hold, after tqwl2dir ran meanwhile, after the broker was killed and
// started again empty, and after tqlive itself was killed and restarted.
#include "broker.h"
#include "database.h"
#include "files.h"
#include "process.h"
#include "records.h"
#include "runner_stream.h"
#include "tqlive.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <thread>

using namespace tqtest;

namespace {

using counts_table = std::map<int, std::vector<unsigned long>>;  // code -> per category

// The classification of every record of the station's worklogs, in order,
// from a fresh classifier: what tqlive counted when it saw them all.
counts_table classified(const fs::path &station)
{
    // Directory iteration order is unspecified, so the worklogs are sorted by name before
    // classifying; the classifier depends on the records before each one.
    std::vector<fs::path> logs;
    for (const auto &e : fs::directory_iterator(station / "worklogs"))
        logs.push_back(e.path());
    std::sort(logs.begin(), logs.end());
    // Clears the classifier's state so earlier records, from this or a previous test, do not
    // affect the categories computed here.
    tq::TQs_analis_reset();
    counts_table out;
    for (const fs::path &p : logs)
        for (const tq::TQs_data &s : decode_worklog(read_file(p).value_or(""))) {
            // Only codes 1 to 16 are kept, the same range as the 16 workstation topics that
            // published() reads.
            if (s.code < 1 || s.code > 16)
                continue;
            int k = tq::TQs_data_analis(&s);
            // Resizing an existing vector keeps its counts, so only the first record of a code
            // gives it TQ_score_numb zeroed slots; k then indexes the category.
            out[int(s.code)].resize(std::size_t(tq::TQ_score_numb));
            ++out[int(s.code)][std::size_t(k)];
        }
    return out;
}

// The counts of the retained states under PREFIX/STATION/ws/.
counts_table published(const private_broker &b, const std::string &base)
{
    counts_table out;
    // The "+" wildcard matches one workstation topic level, so each retained ws/N state arrives
    // with its own topic.
    for (const auto &[topic, json] : b.retained(base + "ws/+", 16, 2000)) {
        // The code is the last topic segment, e.g. "tq/test/s1/ws/7" gives 7.
        const int code = std::atoi(topic.substr(topic.rfind('/') + 1).c_str());
        // States without a counts array are skipped, not recorded as empty.
        std::size_t at = json.find("\"counts\": [");
        if (at == std::string::npos)
            continue;
        // 11 is the length of "\"counts\": [", so the stream starts at the first number.
        std::istringstream in(json.substr(at + 11));
        std::vector<unsigned long> c;
        // Reads numbers separated by commas until the separator is not a comma. For "2, 0, 0, 0]"
        // it reads 2, 0, 0 and 0, then gets ']' and stops.
        for (unsigned long v; in >> v;) {
            c.push_back(v);
            char sep;
            if (!(in >> sep) || sep != ',')
                break;
        }
        out[code] = c;
    }
    return out;
}

// Waits until the retained counts are those expected (tqlive publishes at
// most once a second per workstation).
counts_table published_when(const private_broker &b, const std::string &base,
                            const counts_table &expected)
{
    counts_table seen;
    // Polls up to 30 times, 300 ms apart (about 9 s). It returns the last read even when it never
    // matched, so the caller's EXPECT shows the difference.
    for (int i = 0; i < 30 && seen != expected; ++i) {
        seen = published(b, base);
        if (seen != expected)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return seen;
}

// Adds up each code's per-category counts, giving the same shape as the runner's record counts per
// code.
std::map<int, long> totals(const counts_table &t)
{
    std::map<int, long> out;
    for (const auto &[code, c] : t)
        for (unsigned long v : c)
            out[code] += long(v);
    return out;
}

std::string status_of(const private_broker &b, const std::string &base)
{
    // Returns an empty string when nothing is retained on the status topic within the wait.
    auto r = b.retained(base + "status", 1, 2000);
    return r.empty() ? "" : r.begin()->second;
}

class Live : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The broker must be started before the ini is written, because the ini is built from that
        // broker. Its name and prefix give the topics under base.
        make_station_dir(st);
        ASSERT_TRUE(broker.start());
        write_file(st / "tqlive.ini", broker.live_ini("s1", "tq/test", hour_ago_reset()));
    }
    // Returns once tqlive is up: connected, so past its start, which takes
    // the error log from its end.
    void start_live()
    {
        // Polls for up to about 10 s. If tqlive never reports online, this does not fail; the
        // later checks do.
        ASSERT_TRUE(live.start({program_path("tqlive")}, {.cwd = st}));
        for (int i = 0; i < 100 && status_of(broker, base) != "online"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // speed: the station clock's pace, for more error records a second.
    void start_runner(const std::string &rate, const std::string &seed, const std::string &speed)
    {
        // The stream file and the counts file under root are read back later: the stream for error
        // records, the counts by stop_runner.
        ASSERT_TRUE(
            runner.start({program_path("tqrunner_sim"), "--station-dir", st.string(), "--rate",
                          rate, "--speed", speed, "--error-every", "1", "--seed", seed, "--file",
                          (root / "stream").string(), "--counts", (root / "counts").string()},
                         {.output_file = "/dev/null"}));
        // Waits up to 5 s for the runner to create wl.set in the station directory before the test
        // goes on.
        for (int i = 0; i < 500 && !fs::exists(st / "wl.set"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void ship()
    {
        // Each shipping gets a fresh directory (trans0, trans1, ...), so none writes into an
        // earlier one's output.
        const fs::path tr = root / ("trans" + std::to_string(shipped++));
        fs::create_directory(tr);
        EXPECT_EQ(run({program_path("tqwl2dir"), tr.string()}, {.cwd = st}).status, 0);
    }
    std::map<int, long> stop_runner()
    {
        // The counts file is read only after the runner has exited with status 0, so it holds the
        // runner's final totals.
        runner.signal(SIGTERM);
        EXPECT_EQ(runner.wait(30000), 0);
        return runner_counts(read_file(root / "counts").value_or(""));
    }

    temp_dir root{"tqlive"};
    const fs::path st = root / "station";
    // The broker keeps its files under the test's temporary directory.
    private_broker broker{root.path()};
    // Must match the station name and prefix given to live_ini in SetUp.
    const std::string base = "tq/test/s1/";
    child_process live, runner;
    int shipped = 0;
};

TEST_F(Live, EverySampleAndErrorOfARunningRunnerIsCountedOnceAcrossShippings)
{
    start_live();
    child_process events, ws1;
    ASSERT_TRUE(subscribe(events, broker.port(), base + "events", base + "events"));
    ASSERT_TRUE(subscribe(ws1, broker.port(), base + "ws/1", base + "ws/1"));
    const auto began = std::chrono::steady_clock::now();
    // 40 records a second on a clock running 10 times as fast, with seed 3.
    start_runner("40", "3", "10");
    // Eight shippings 300 ms apart run while the runner writes, so tqlive reads worklogs that
    // tqwl2dir is moving.
    for (int n = 0; n < 8; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ship();
    }
    const std::map<int, long> written = stop_runner();
    // 40 samples a second of workstation 1, folded into a message a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    int messages = 0;
    for (std::string line; ws1.read_line(line, 200);)
        messages += line.find("\"counts\"") != std::string::npos;
    // At most one message a second is expected. For example, took = 5.8 gives int 5, so 3 to 6
    // messages pass.
    EXPECT_GE(messages, int(took) - 2);
    EXPECT_LE(messages, int(took) + 1);
    // Every one of the 16 codes must have been written for the comparison below to cover them all.
    ASSERT_EQ(written.size(), 16u);

    const counts_table expected = classified(st);
    // The classified station worklogs account for every record the runner counted. The retained
    // states must then match that classification.
    EXPECT_EQ(totals(expected), written);
    EXPECT_EQ(published_when(broker, base, expected), expected);
    EXPECT_EQ(status_of(broker, base), "online");

    // Each error record of the stream once, in order, whatever the shipping
    // took off the error log meanwhile.
    std::vector<std::string> errors_written, errors_published;
    std::istringstream stream(read_file(root / "stream").value_or(""));
    for (std::string line; std::getline(stream, line);) {
        unsigned hour = 0, minute = 0, second = 0, value = 0;
        int code = 0;
        // Only lines matching all five fields of stream_error_scan are error records. Each one is
        // keyed "code/value" so the order can be compared.
        if (std::sscanf(line.c_str(), tq::stream_error_scan, &hour, &minute, &second, &code,
                        &value) == 5)
            errors_written.push_back(std::to_string(code) + "/" + std::to_string(value));
    }
    // At least three errors are needed for the order check to mean something.
    ASSERT_GT(errors_written.size(), 2u);
    // Waits up to 5 s per line while events are still missing, then 1 s, so duplicate events after
    // the last expected one are still read and fail the comparison.
    for (std::string line;
         events.read_line(line, errors_published.size() < errors_written.size() ? 5000 : 1000);) {
        int code = 0;
        unsigned value = 0;
        std::size_t at = line.find("\"code\": ");
        // The JSON is scanned from the "code" key, so the fields before it do not matter.
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "\"code\": %d, \"value\": %u", &code, &value) == 2)
            errors_published.push_back(std::to_string(code) + "/" + std::to_string(value));
    }
    EXPECT_EQ(errors_published, errors_written);

    live.signal(SIGTERM);
    // On SIGTERM tqlive exits with live_ok and leaves "offline" retained as its status.
    EXPECT_EQ(live.wait(10000), tq::live_ok);
    EXPECT_EQ(status_of(broker, base), "offline");
}

TEST_F(Live, TheBrokerAndTqliveKilledMidStreamAndStartedAgain)
{
    start_live();
    // 10 records a second at real clock pace, with seed 8.
    start_runner("10", "8", "1");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Within a second of the runner starting, each of the 16 workstations has a retained state.
    ASSERT_EQ(broker.retained(base + "ws/+", 16, 3000).size(), 16u);

    // The broker dies and comes back with nothing retained; meanwhile the
    // runner writes and the shipping moves the worklog on.
    broker.kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // This shipping moves the worklog while tqlive has no broker to publish to.
    ship();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // The restarted broker has no retained messages. Tqlive must republish all 16 states and its
    // status itself.
    ASSERT_TRUE(broker.start());
    EXPECT_EQ(broker.retained(base + "ws/+", 16, 8000).size(), 16u);
    EXPECT_EQ(status_of(broker, base), "online");

    // tqlive dies: its last will; started again it reads the worklogs from
    // the one that holds the last reset, shipped ones included.
    live.signal(SIGKILL);
    // The SIGKILL gives tqlive no chance to publish offline; only the broker's last will can set
    // it.
    live.wait(10000);
    // Shipped while tqlive is down, so on restart it has to find the reset's worklog among the
    // shipped ones.
    ship();
    std::string will;
    // Polls for up to about 10 s for the broker to publish the will.
    for (int i = 0; i < 100 && will != "offline"; ++i) {
        will = status_of(broker, base);
        if (will != "offline")
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(will, "offline");
    start_live();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Another shipping after the restart, before the runner stops.
    ship();

    const std::map<int, long> written = stop_runner();
    const counts_table expected = classified(st);
    // After both kills, the counts still equal one pass over all the worklogs: nothing is lost or
    // counted twice.
    EXPECT_EQ(totals(expected), written);
    EXPECT_EQ(published_when(broker, base, expected), expected);
    EXPECT_EQ(status_of(broker, base), "online");
    live.signal(SIGTERM);
    EXPECT_EQ(live.wait(10000), tq::live_ok);
}

}  // namespace

namespace {

TEST(LiveAccount, PublishesWithItsAccountAndNothingWithAWrongPassword)
{
    temp_dir root("tqlive");
    // This broker accepts only the account station1 with password s3cret.
    private_broker broker(root.path(), "station1", "s3cret");
    ASSERT_TRUE(broker.start());
    const fs::path st = root / "station";
    fs::create_directories(st / "worklogs");
    // wl.set names the single worklog. It holds one sample: code 5, input 3, at 10:00:00.
    write_file(st / "wl.set", "1797000000\n");
    write_file(st / "worklogs/1797000000.wl", worklog_bytes({sample(10, 0, 0, 5, 3)}));
    write_file(root / "good", "s3cret\n");
    // The bad file differs from the account's password by one character.
    write_file(root / "bad", "secret\n");
    const std::string broker_part =
        "[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
        "\nuser = station1\npassword_file = ";
    // A daily reset at midnight.
    const std::string station_part = "\n[station]\nname = s1\nprefix = tq\nresets = 00:00:00\n";
    const auto retained = [&] {
        // The broker lets only the account read, too.
        run_result r =
            run({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-u",
                 "station1", "-P", "s3cret", "-t", "tq/s1/#", "-v", "--retained-only", "-W", "2"});
        return r.out;
    };

    write_file(st / "tqlive.ini", broker_part + (root / "bad").string() + station_part);
    child_process refused;
    // TZ=UTC fixes the "since" text checked below.
    ASSERT_TRUE(refused.start({program_path("tqlive")}, {.cwd = st, .env = {{"TZ", "UTC"}}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // With the wrong password, nothing at all is retained under tq/s1 after 1.5 s.
    EXPECT_EQ(retained(), "");
    // Refused by the broker it goes on trying: still running, and it stops
    // on SIGTERM as ever.
    EXPECT_EQ(refused.wait(0), -1);
    refused.signal(SIGTERM);
    EXPECT_EQ(refused.wait(10000), tq::live_ok);

    write_file(st / "tqlive.ini", broker_part + (root / "good").string() + station_part);
    child_process live;
    ASSERT_TRUE(live.start({program_path("tqlive")}, {.cwd = st, .env = {{"TZ", "UTC"}}}));
    std::string seen;
    // Up to 20 subscriptions of up to 2 s each, until ws/5 appears.
    for (int i = 0; i < 20 && seen.find("tq/s1/ws/5 ") == std::string::npos; ++i)
        seen = retained();
    EXPECT_NE(seen.find("tq/s1/status online\n"), std::string::npos) << seen;
    // The state of workstation 5 carries category 3 and the time of its only sample.
    EXPECT_NE(seen.find("tq/s1/ws/5 {\"category\": 3, \"since\": \"2026-12-11 10:00:00\""),
              std::string::npos)
        << seen;
    live.signal(SIGTERM);
    EXPECT_EQ(live.wait(10000), tq::live_ok);
}

}  // namespace

namespace {

// A CA and a certificate for 127.0.0.1 signed by it, made with openssl.
void make_ca(const fs::path &dir, const std::string &name, bool server)
{
    // The key and certificate files are named after the CA.
    const std::string key = (dir / (name + ".key")).string(),
                      crt = (dir / (name + ".crt")).string();
    // Creates a self-signed CA certificate without a passphrase, valid for 2 days.
    ASSERT_EQ(run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                   "-subj", "/CN=" + name, "-keyout", key, "-out", crt},
                  {.output_file = "/dev/null"})
                  .status,
              0);
    // Only the site CA signs a server certificate; the other CA exists only to be configured as
    // the wrong one.
    if (!server)
        return;
    const std::string skey = (dir / "server.key").string(), csr = (dir / "server.csr").string();
    write_file(dir / "san.ext", "subjectAltName = IP:127.0.0.1\n");
    ASSERT_EQ(run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                   "-keyout", skey, "-out", csr},
                  {.output_file = "/dev/null"})
                  .status,
              0);
    // The server certificate is signed by this CA and carries the IP from san.ext.
    ASSERT_EQ(run({"openssl", "x509", "-req", "-in", csr, "-CA", crt, "-CAkey", key,
                   "-CAcreateserial", "-days", "2", "-extfile", (dir / "san.ext").string(), "-out",
                   (dir / "server.crt").string()},
                  {.output_file = "/dev/null"})
                  .status,
              0);
}

TEST(LiveTls, PublishesOverTlsToABrokerItsCaVouchesForOnly)
{
    temp_dir root("tqlive");
    // server.crt and server.key come from the site CA, so only site-ca.crt vouches for this
    // broker.
    make_ca(root.path(), "site-ca", true);
    make_ca(root.path(), "other-ca", false);
    // The kit's broker has no TLS: one of the test's own.
    child_process tls_broker;
    const int tls_port = free_loopback_port();
    // When the test runs as root, the broker is told to keep running as root.
    write_file(root / "tls.conf", "listener " + std::to_string(tls_port) + " 127.0.0.1\n" +
                                      "cafile " + (root / "site-ca.crt").string() + "\n" +
                                      "certfile " + (root / "server.crt").string() + "\n" +
                                      "keyfile " + (root / "server.key").string() + "\n" +
                                      "allow_anonymous true\npersistence false\nlog_dest none\n" +
                                      (::geteuid() == 0 ? "user root\n" : ""));
    ASSERT_TRUE(tls_broker.start({"mosquitto", "-c", (root / "tls.conf").string()},
                                 {.output_file = "/dev/null"}));
    // Taking connections once the plain subscriber's TLS handshake works.
    for (int i = 0;
         i < 100 && run({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(tls_port),
                         "--cafile", (root / "site-ca.crt").string(), "-t", "probe", "-m", "x"})
                            .status != 0;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const fs::path st = root / "station";
    fs::create_directories(st / "worklogs");
    write_file(st / "wl.set", "1797000000\n");
    write_file(st / "worklogs/1797000000.wl", worklog_bytes({sample(10, 0, 0, 2, 1)}));
    // The subscriber trusts the site CA, so it can read the broker whichever CA tqlive was given.
    const auto retained = [&] {
        return run({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(tls_port), "--cafile",
                    (root / "site-ca.crt").string(), "-t", "tq/s1/#", "-v", "--retained-only", "-W",
                    "2"})
            .out;
    };
    // This ini has no resets line, unlike the account test's.
    const auto ini = [&](const std::string &ca) {
        return "[broker]\nhost = 127.0.0.1\nport = " + std::to_string(tls_port) +
               "\ncafile = " + (root / ca).string() + "\n\n[station]\nname = s1\nprefix = tq\n";
    };

    // A broker whose certificate the configured CA did not sign: nothing.
    write_file(st / "tqlive.ini", ini("other-ca.crt"));
    {
        child_process live;
        ASSERT_TRUE(live.start({program_path("tqlive")}, {.cwd = st}));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // With a CA that did not sign the broker's certificate, tqlive publishes nothing.
        EXPECT_EQ(retained(), "");
        live.signal(SIGTERM);
        EXPECT_EQ(live.wait(10000), tq::live_ok);
    }
    write_file(st / "tqlive.ini", ini("site-ca.crt"));
    child_process live;
    ASSERT_TRUE(live.start({program_path("tqlive")}, {.cwd = st}));
    std::string seen;
    // Retries until ws/2 appears, at most 20 subscriptions.
    for (int i = 0; i < 20 && seen.find("tq/s1/ws/2 ") == std::string::npos; ++i)
        seen = retained();
    EXPECT_NE(seen.find("tq/s1/status online\n"), std::string::npos) << seen;
    // Sample code 2, input 1 is published with category 2.
    EXPECT_NE(seen.find("tq/s1/ws/2 {\"category\": 2"), std::string::npos) << seen;
    live.signal(SIGTERM);
    EXPECT_EQ(live.wait(10000), tq::live_ok);
}

}  // namespace
