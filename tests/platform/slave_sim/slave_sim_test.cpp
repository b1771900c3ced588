// tqslave_sim, the stand-in for the station's data acquisition slave, read
// by mbpoll, a Modbus client written elsewhere; its signals and command line.
#include "slave_sim_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

using tqtest::child_process;
using tqtest::slave_sim;

namespace {

// mbpoll's whole output for one read; "-0" makes its references 0-based.
std::string mbpoll(const std::vector<std::string> &options, int port)
{
    // Each call polls once over Modbus TCP with a one-second timeout. The caller's options come
    // before the host, which must be the last argument.
    std::vector<std::string> argv{"/usr/bin/mbpoll",   "-m", "tcp", "-0", "-1", "-o", "1", "-p",
                                  std::to_string(port)};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("127.0.0.1");
    // Only standard output is kept and the exit status is ignored, so a read the simulator refuses
    // shows up as no values rather than an error.
    return tqtest::run(argv, {.time_limit = std::chrono::seconds(15)}).out;
}

// The values mbpoll printed, "[ref]: value" per line, in order.
std::vector<long> mbpoll_values(const std::string &out)
{
    std::vector<long> values;
    // Group 1 (the reference) is matched but not used, and lines of any other form, such as
    // headers or error text, produce nothing.
    std::regex line(R"(\[(\d+)\]:\s+(-?\d+))");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        values.push_back(std::stol((*it)[2]));
    return values;
}

}  // namespace

TEST(SlaveSim, InputsReadByMbpollAreItsFixedValue)
{
    slave_sim sim({"--fixed", "0xA5C3", "--period", "50"});
    ASSERT_NE(sim.port(), 0);
    std::vector<long> bits =
        mbpoll_values(mbpoll({"-a", "1", "-t", "1", "-r", "0", "-c", "16"}, sim.port()));
    ASSERT_EQ(bits.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bits[std::size_t(i)], (0xA5C3 >> i) & 1) << "discrete input " << i;
}

TEST(SlaveSim, CounterAdvancesAndServesManyClients)
{
    slave_sim sim({"--period", "20"});
    ASSERT_NE(sim.port(), 0);
    std::vector<long> first =
        mbpoll_values(mbpoll({"-a", "1", "-t", "3", "-r", "0", "-c", "1"}, sim.port()));
    // With a 20 ms period, 100 ms leaves room for several ticks, so the second read must see a
    // larger value.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<long> second =
        mbpoll_values(mbpoll({"-a", "1", "-t", "3", "-r", "0", "-c", "1"}, sim.port()));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_GT(second[0], first[0]);
}

TEST(SlaveSim, StalledCounterStaysPut)
{
    slave_sim sim({"--period", "10", "--stall"});
    ASSERT_NE(sim.port(), 0);
    // These reads pass no -a, so they rely on the simulator answering mbpoll's default unit.
    std::vector<long> first = mbpoll_values(mbpoll({"-t", "3", "-r", "0", "-c", "1"}, sim.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    std::vector<long> second = mbpoll_values(mbpoll({"-t", "3", "-r", "0", "-c", "1"}, sim.port()));
    // With --stall, both reads must show 1, even after 60 ms, which is six 10 ms periods.
    EXPECT_EQ(first, std::vector<long>{1});
    EXPECT_EQ(second, std::vector<long>{1});
}

TEST(SlaveSim, AnswersOnlyItsOwnUnit)
{
    slave_sim sim({"--unit", "7", "--fixed", "1"});
    ASSERT_NE(sim.port(), 0);
    EXPECT_EQ(mbpoll_values(mbpoll({"-a", "7", "-t", "1", "-r", "0", "-c", "1"}, sim.port())),
              std::vector<long>{1});
    // A request to another unit gets no reply, so mbpoll prints no values.
    EXPECT_TRUE(
        mbpoll_values(mbpoll({"-a", "1", "-t", "1", "-r", "0", "-c", "1"}, sim.port())).empty());
}

TEST(SlaveSim, EndsCleanlyOnTermAndInt)
{
    for (int sig : {SIGTERM, SIGINT}) {
        // Each signal gets a fresh simulator, because the first one has exited.
        slave_sim sim({});
        ASSERT_NE(sim.port(), 0);
        sim.process().signal(sig);
        EXPECT_EQ(sim.process().wait(5000), 0) << "signal " << sig;
    }
}

TEST(SlaveSim, CommandLine)
{
    child_process help;
    ASSERT_TRUE(help.start({tqtest::program_path("tqslave_sim"), "--help"}));
    EXPECT_NE(help.read_all(5000).find("--fixed"), std::string::npos);
    EXPECT_EQ(help.wait(5000), 0);
    // Each command line must exit with status 1: a port above 65535, a value wider than 16 bits, a
    // zero period, a non-numeric unit, an unknown option and a stray argument.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--port", "70000"},
                                         {"--fixed", "0x10000"},
                                         {"--period", "0"},
                                         {"--unit", "x"},
                                         {"--bogus"},
                                         {"extra"}}) {
        bad.insert(bad.begin(), tqtest::program_path("tqslave_sim"));
        child_process p;
        ASSERT_TRUE(p.start(bad));
        // bad[1] is the first argument after the program path inserted above, and it names the
        // failing case.
        EXPECT_EQ(p.wait(5000), 1) << bad[1];
    }
}
