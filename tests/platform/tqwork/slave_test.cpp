// libtqwork's Modbus path: TQs_init and TQs_data_cycle against tqslave_sim.
#include "slave_sim_fixture.h"
#include "station_libs.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tq;
using tqtest::slave_sim;

TEST(ModbusPath, InitFailsWithoutASlave)
{
    // No one listens on an unused port; after the failed init a cycle reports -2, the
    // communication-failure value.
    std::string nobody = "127.0.0.1:" + std::to_string(tqtest::unused_port());
    EXPECT_NE(TQs_init(nobody.c_str(), 1), 0);
    EXPECT_EQ(TQs_data_cycle(1), -2);
    // Empty, missing or empty port, no host, ports 0 and 65536 out of range, trailing non-digits,
    // and a device path that does not exist.
    for (const char *bad : {"", "127.0.0.1", "127.0.0.1:", ":1502", "127.0.0.1:0",
                            "127.0.0.1:65536", "127.0.0.1:15x", "/nonexistent/tty"})
        EXPECT_NE(TQs_init(bad, 1), 0) << bad;
    EXPECT_NE(TQs_init(nullptr, 1), 0);
}

TEST(ModbusPath, InitFailsForAnotherUnit)
{
    slave_sim sim({"--unit", "1"});
    ASSERT_NE(sim.port(), 0);
    // The simulator answers only unit 1; a host name is accepted as well as an address.
    EXPECT_NE(TQs_init(sim.address().c_str(), 2), 0);
    EXPECT_EQ(TQs_init(sim.address().c_str(), 1), 0);
    EXPECT_EQ(TQs_init(("localhost:" + std::to_string(sim.port())).c_str(), 1), 0);
}

TEST(ModbusPath, CycleGivesTheInputBitsWhenTheCounterMoved)
{
    slave_sim sim({"--fixed", "0x8001", "--period", "10"});
    ASSERT_NE(sim.port(), 0);
    ASSERT_EQ(TQs_init(sim.address().c_str(), 1), 0);
    // The first poll after init returns the bits; later polls give -1 until the slave's counter
    // moves, so it retries for up to 200 × 10 ms.
    EXPECT_EQ(TQs_data_cycle(1), 0x8001);
    // The slave samples every 10 ms; a busy machine may delay it.
    int r = -1;
    for (int i = 0; i < 200 && r == -1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        r = TQs_data_cycle(1);
    }
    EXPECT_EQ(r, 0x8001);
}

TEST(ModbusPath, UnchangedCounterMeansNoNewData)
{
    slave_sim sim({"--fixed", "0x0003", "--stall"});
    ASSERT_NE(sim.port(), 0);
    ASSERT_EQ(TQs_init(sim.address().c_str(), 1), 0);
    EXPECT_EQ(TQs_data_cycle(1), 3);  // the first poll after set-up
    // --stall keeps the counter still, so every poll after the first reports no new data.
    EXPECT_EQ(TQs_data_cycle(1), -1);
    EXPECT_EQ(TQs_data_cycle(1), -1);
}

TEST(ModbusPath, SeededInputsRepeatAndChange)
{
    // A stalled slave holds its first sample, which its seed decides.
    auto first_sample = [](const char *seed) {
        slave_sim sim({"--seed", seed, "--stall"});
        return TQs_init(sim.address().c_str(), 1) == 0 ? TQs_data_cycle(1) : -100;
    };
    int a = first_sample("42");
    EXPECT_GE(a, 0);
    // Same seed, same first sample; another seed gives another.
    EXPECT_EQ(first_sample("42"), a);
    EXPECT_NE(first_sample("43"), a);

    slave_sim sim({"--seed", "42", "--period", "10"});
    ASSERT_EQ(TQs_init(sim.address().c_str(), 1), 0);
    std::vector<int> seen;
    for (int i = 0; i < 200 && seen.size() < 3; ++i) {
        int r = TQs_data_cycle(1);
        // Every result is -1 or a 16-bit value; three distinct successive values show the seeded
        // inputs change over time.
        ASSERT_TRUE(r == -1 || (r >= 0 && r <= 0xFFFF)) << r;
        if (r >= 0 && (seen.empty() || seen.back() != r))
            seen.push_back(r);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(seen.size(), 3u);
}

TEST(ModbusPath, LostSlaveIsACommunicationFailureUntilItReturns)
{
    auto sim =
        std::make_unique<slave_sim>(std::vector<std::string>{"--fixed", "5", "--period", "10"});
    int port = sim->port();
    ASSERT_NE(port, 0);
    ASSERT_EQ(TQs_init(sim->address().c_str(), 1), 0);
    EXPECT_EQ(TQs_data_cycle(1), 5);
    sim.reset();  // killed
    // Destroying the fixture stops the slave; each poll then fails with -2.
    EXPECT_EQ(TQs_data_cycle(1), -2);
    EXPECT_EQ(TQs_data_cycle(1), -2);
    // Back on the same port: the next poll connects afresh.
    slave_sim again({"--port", std::to_string(port), "--fixed", "6"});
    ASSERT_EQ(again.port(), port);
    // No new TQs_init: the next poll reconnects by itself to the same address.
    EXPECT_EQ(TQs_data_cycle(1), 6);
}
