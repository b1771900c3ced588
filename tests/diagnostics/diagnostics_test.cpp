// tqstest, analis_check and tms_check: exact output bytes and exit statuses.
#include "process.h"
#include "slave_sim_fixture.h"

#include <gtest/gtest.h>

#include <memory>

using tqtest::child_process;
using tqtest::program_path;
using tqtest::run;
using tqtest::run_result;
using tqtest::slave_sim;

namespace {

// Builds the path of a helper program that lives in the directory given by the compile-time macro
// TQ_TEST_FAKE_DIR, not in the normal program directory that program_path uses.
std::string fake(const std::string &program)
{
    return std::string(TQ_TEST_FAKE_DIR) + "/" + program;
}

// Reads lines of a running program until `count` came or none came within
// three seconds (a poll is due every second; the margin is for a loaded
// machine).
std::vector<std::string> lines(child_process &p, std::size_t count)
{
    // Returns fewer than `count` lines if the program goes silent, so the caller's equality check
    // fails and shows exactly what did arrive.
    std::vector<std::string> got;
    std::string line;
    while (got.size() < count && p.read_line(line, 3000))
        got.push_back(line);
    return got;
}

// The two set-up lines, then the given polling lines.
std::vector<std::string> after_set_up(std::initializer_list<std::string> polling)
{
    // The texts are compared byte for byte, so they must match the program's own spelling exactly.
    std::vector<std::string> all{"Inicjalizacja hardeware'u", "Inicjalizacja TQslave"};
    all.insert(all.end(), polling);
    return all;
}

}  // namespace

TEST(SelfChecks, AnalisCheckPrintsSevenVerdicts)
{
    // The extra argument shows that analis_check's output does not depend on its arguments.
    run_result r = run({program_path("analis_check"), "ignored"});
    EXPECT_EQ(r.out,
              "Testing TQs_analis_init() == 0\tOK\n"
              "Testing TQs_data_analis(gendata(12,33,1,1,0x01)) == 2\tOK\n"
              "Testing TQs_data_analis(gendata(12,33,6,1,0x01)) == 2\tOK\n"
              "Testing TQs_data_analis(gendata(12,33,8,1,0x03)) == 3\tOK\n"
              "Testing TQs_data_analis(gendata(12,33,10,1,0x03)) == 0\tOK\n"
              "Testing TQs_data_analis(gendata(12,33,12,1,0x03)) == 0\tOK\n"
              "Testing TQs_data_analis(gendata(12,33,19,1,0x03)) == 3\tOK\n");
    // The exit status is 0 even when a verdict fails, as the next test shows, so only the printed
    // verdicts tell pass from fail.
    EXPECT_EQ(r.status, 0);
}

TEST(SelfChecks, AnalisCheckJudgesEverySampleWhenInitFails)
{
    // The same checks run against a build whose init reports failure; the run does not stop at the
    // first FAIL and still prints a verdict for each of the six samples.
    run_result r = run({fake("analis_check_fake")});
    EXPECT_EQ(r.out,
              "Testing TQs_analis_init() == 0\tFAIL!!\n"
              "Testing TQs_data_analis(gendata(12,33,1,1,0x01)) == 2\tOK\n"
              "Testing TQs_data_analis(gendata(12,33,6,1,0x01)) == 2\tOK\n"
              "Testing TQs_data_analis(gendata(12,33,8,1,0x03)) == 3\tFAIL!!\n"
              "Testing TQs_data_analis(gendata(12,33,10,1,0x03)) == 0\tFAIL!!\n"
              "Testing TQs_data_analis(gendata(12,33,12,1,0x03)) == 0\tFAIL!!\n"
              "Testing TQs_data_analis(gendata(12,33,19,1,0x03)) == 3\tFAIL!!\n");
    EXPECT_EQ(r.status, 0);
}

TEST(SelfChecks, TmsCheckPrintsSevenVerdicts)
{
    run_result r = run({program_path("tms_check")});
    EXPECT_EQ(
        r.out,
        "Testing tms_equal(&time, &time)\tOK\n"
        "Testing atotms(\"12:10:20\")\tOK\n"
        "Testing tms_equal(&time, atotms(\"12:10:20\"))\tOK\n"
        "Testing difftms(&(time), atotms(\"12:10:30\"))\tOK\n"
        "Testing tms_equal( difftms(&(time), atotms(\"12:10:30\")), atotms(\"0:0:10\") )\tOK\n"
        "Testing tms_equal( difftms(&(time), atotms(\"1:50:23\")), atotms(\"10:19:57\") )\tOK\n"
        "Testing i == 37197\tOK\n");
    // The last check fits the arithmetic of the strings: 12:10:20 minus 1:50:23 is 10:19:57, which
    // is 36000 + 1140 + 57 = 37197 seconds.
    EXPECT_EQ(r.status, 0);
}

TEST(SelfChecks, TmsCheckCatchesRecordsOverwrittenByLaterCalls)
{
    // Only the two checks that use two returned records in one expression fail, while checks that
    // use one record at a time still pass.
    run_result r = run({fake("tms_check_fake")});
    EXPECT_EQ(
        r.out,
        "Testing tms_equal(&time, &time)\tOK\n"
        "Testing atotms(\"12:10:20\")\tOK\n"
        "Testing tms_equal(&time, atotms(\"12:10:20\"))\tOK\n"
        "Testing difftms(&(time), atotms(\"12:10:30\"))\tOK\n"
        "Testing tms_equal( difftms(&(time), atotms(\"12:10:30\")), atotms(\"0:0:10\") )\tFAIL!!\n"
        "Testing tms_equal( difftms(&(time), atotms(\"1:50:23\")), atotms(\"10:19:57\") )\tFAIL!!\n"
        "Testing i == 37197\tOK\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Tqstest, WithoutAnArgumentPrintsOnlyTheMessage)
{
    run_result r = run({program_path("tqstest")});
    EXPECT_EQ(r.out, "Zla liczba argumentow\n");
    // Status 1 means a wrong argument count, and no set-up line is printed before the message.
    EXPECT_EQ(r.status, 1);
}

TEST(Tqstest, FailedHardwareSetUpEndsWithStatusTwo)
{
    run_result r =
        run({fake("tqstest_fake"), "127.0.0.1:1502"}, {.env = {{"TQ_FAKE_HARD_INIT", "fail"}}});
    EXPECT_EQ(r.out, "Inicjalizacja hardeware'u\nBlad podczas inicializacji hardware'u\n");
    EXPECT_EQ(r.status, 2);
}

TEST(Tqstest, NoSlaveEndsWithStatusThree)
{
    // Two ways for the slave set-up to fail: a local port with nothing listening on it, and an
    // address with no port at all.
    for (std::string slave :
         {"127.0.0.1:" + std::to_string(tqtest::unused_port()), std::string("no-port")}) {
        run_result r = run({program_path("tqstest"), slave});
        EXPECT_EQ(r.out,
                  "Inicjalizacja hardeware'u\nInicjalizacja TQslave\nBlad podczas inicjalizacji "
                  "TQslave\n")
            << slave;
        EXPECT_EQ(r.status, 3) << slave;
    }
}

TEST(Tqstest, PrintsTheSlavesInputsOnceASecond)
{
    // The simulated slave always answers 0xA5C3, a pattern whose bits differ from nibble to
    // nibble, so any bit-order mistake shows in the printed digits.
    slave_sim sim({"--fixed", "0xA5C3", "--period", "50"});
    ASSERT_NE(sim.port(), 0);
    child_process p;
    ASSERT_TRUE(p.start({program_path("tqstest"), sim.address(), "further", "arguments"}));
    auto start = std::chrono::steady_clock::now();
    auto expected = after_set_up({"Pobieranie danych", "input: 1010010111000011",
                                  "Pobieranie danych", "input: 1010010111000011"});
    EXPECT_EQ(lines(p, 6), expected);
    // Six lines hold two polls, and a poll is due once a second, so at least about a second must
    // pass; 900 ms allows for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST(Tqstest, ZeroInputsAreSixteenZeroDigits)
{
    slave_sim sim({"--fixed", "0"});
    ASSERT_NE(sim.port(), 0);
    child_process p;
    ASSERT_TRUE(p.start({program_path("tqstest"), sim.address()}));
    // Zero is padded with leading zeros to a full 16 digits instead of being printed as a single
    // digit.
    auto expected = after_set_up({"Pobieranie danych", "input: 0000000000000000"});
    EXPECT_EQ(lines(p, 4), expected);
}

TEST(Tqstest, StalledSlaveHasNoNewData)
{
    // With --stall, the slave answers the first poll and then offers no fresh data, so the second
    // poll reports that nothing is new.
    slave_sim sim({"--fixed", "0x0003", "--stall"});
    ASSERT_NE(sim.port(), 0);
    child_process p;
    ASSERT_TRUE(p.start({program_path("tqstest"), sim.address()}));
    auto expected = after_set_up({"Pobieranie danych", "input: 0000000000000011",
                                  "Pobieranie danych", "Brak nowych danych"});
    EXPECT_EQ(lines(p, 6), expected);
}

TEST(Tqstest, LostSlaveIsReportedAndPollingGoesOn)
{
    // The simulator is held in a unique_ptr so that it can be shut down partway through the test.
    auto sim =
        std::make_unique<slave_sim>(std::vector<std::string>{"--fixed", "1", "--period", "50"});
    ASSERT_NE(sim->port(), 0);
    child_process p;
    ASSERT_TRUE(p.start({program_path("tqstest"), sim->address()}));
    auto first = after_set_up({"Pobieranie danych", "input: 0000000000000001"});
    ASSERT_EQ(lines(p, 4), first);
    // Destroying the simulator removes the slave while tqstest keeps running; each later poll
    // reports a communication error, and polling does not stop.
    sim.reset();
    std::vector<std::string> later{"Pobieranie danych", "Blad podczas komunikacji",
                                   "Pobieranie danych", "Blad podczas komunikacji"};
    EXPECT_EQ(lines(p, 4), later);
}

TEST(Tqstest, OtherNegativeResultsArePrintedAsBits)
{
    child_process p;
    // TQ_FAKE_POLLS feeds the fake its poll results in order; -1 and -2 map to the two messages,
    // and any other negative value, here -3, is printed as its 16-bit pattern, 1111111111111101.
    ASSERT_TRUE(p.start({fake("tqstest_fake"), "x"}, {.env = {{"TQ_FAKE_POLLS", "-3,-1,-2"}}}));
    auto expected =
        after_set_up({"Pobieranie danych", "input: 1111111111111101", "Pobieranie danych",
                      "Brak nowych danych", "Pobieranie danych", "Blad podczas komunikacji"});
    // Eight lines are the two set-up lines plus two lines for each of the three polls.
    EXPECT_EQ(lines(p, 8), expected);
}
