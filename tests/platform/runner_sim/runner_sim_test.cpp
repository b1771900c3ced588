// tqrunner_sim: the stream, the worklog and error log records, the
// fast-forward clock, the signals.
#include "files.h"
#include "process.h"
#include "records.h"
#include "station_libs.h"
#include "transfer_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace tqtest;

namespace {

// The program path is looked up once for every test in this file.
const std::string sim = program_path("tqrunner_sim");

// Both output streams in one text, as a failure shows them.
const run_options merged{.merge_stderr = true};

}  // namespace

TEST(RunnerSim, FastShiftFillsTheWorklogNamedByTheStart)
{
    temp_dir d;
    std::string station = d / "station";
    run_result r =
        run({sim, "--station-dir", station, "--start", "2026-03-02 06:00:00", "--fast",
             "--duration", "28800", "--out", "/dev/null", "--counts", d / "counts", "--seed", "7"},
            merged);
    ASSERT_EQ(r.status, 0) << r.out;
    char name[12];
    // The worklog name for the start time goes into a 12-byte buffer; wl.set must then hold that
    // name alone on one line.
    tq::scode_date(name, local_time(2026, 3, 2, 6, 0, 0));
    EXPECT_EQ(read_file(station + "/wl.set"), std::string(name) + "\n");

    std::string wl = read_file(tq::station_entry(station, tq::worklog_entry(name))).value_or("");
    // 16 stations × 28800 seconds × 12 bytes per record: one record for each station in each
    // simulated second.
    ASSERT_EQ(wl.size(), 16u * 28800u * 12u);
    // Record bytes 0 to 3 hold hour, minute, second and day count, so the first record is 6:00:00
    // of day 0.
    EXPECT_EQ(wl.substr(0, 4), std::string("\x06\x00\x00\x00", 4));
    std::size_t last = wl.size() - 12;
    // The last second is 06:00:00 + 28799 s, the one before the duration ends.
    EXPECT_EQ(wl.substr(last, 4), std::string("\x0d\x3b\x3b\x00", 4));  // 13:59:59
    std::vector<tq::TQs_data> samples = decode_worklog(wl);
    // Within each second the codes run from 1 to 16, so the first record is station 1 and the last
    // station 16.
    EXPECT_EQ(samples.front().code, 1u);
    EXPECT_EQ(samples.back().code, 16u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::uint32_t input = samples[i].input;
        // The index × 12 printed on failure is the record's byte offset in the worklog.
        ASSERT_TRUE(input == 0 || input == 1 || input == 3) << i * 12;
    }

    std::vector<std::string> counts = lines_of(read_file(d / "counts").value_or(""));
    ASSERT_EQ(counts.size(), 16u);
    // Each counts line is "code samples", 28800 for every station over the eight hours.
    for (int c = 1; c <= 16; ++c)
        EXPECT_EQ(counts[std::size_t(c - 1)], std::to_string(c) + " 28800");
    EXPECT_NE(r.out.find("1:28800"), std::string::npos);

    std::string err = read_file(station + "/error.log").value_or("");
    ASSERT_GT(err.size(), 0u);
    // The error log must hold whole 12-byte records, each timed inside the shift and with a code
    // from 1 to 3.
    ASSERT_EQ(err.size() % 12, 0u);
    std::time_t start = local_time(2026, 3, 2, 6, 0, 0);
    for (const tq::TQr_err &e : decode_error_log(err)) {
        EXPECT_GE(e.time, start);
        EXPECT_LT(e.time, start + 28800);
        EXPECT_TRUE(e.code >= 1 && e.code <= 3) << e.code;
    }

    // The same seed gives the same station; an existing list is followed.
    temp_dir e;
    std::string other = e / "station";
    mkdir(other.c_str(), 0700);
    // The list's last line names the worklog the run fills; the earlier name gets no file.
    write_file(other + "/wl.set", "0000000001\n" + std::string(name) + "\n");
    ASSERT_EQ(run({sim, "--station-dir", other, "--start", "2026-03-02 06:00:00", "--fast",
                   "--duration", "28800", "--out", "/dev/null", "--seed", "7"},
                  merged)
                  .status,
              0);
    // The same seed over the same start and duration must write the same bytes.
    EXPECT_EQ(read_file(tq::station_entry(other, tq::worklog_entry(name))), wl);
    EXPECT_FALSE(file_exists(tq::station_entry(other, tq::worklog_entry("0000000001"))));
}

// Record byte 3 counts the days since the worklog's start date: 0 before
// midnight, 1 after it, and 3 when the same worklog goes on after a weekend.
TEST(RunnerSim, RecordsCountTheDaysSinceTheWorklogsStart)
{
    temp_dir d;
    std::string station = d / "station";
    // A fixed zone makes the midnight the day count turns on the same on every machine.
    const env_list zone{{"TZ", "CET-1"}};
    for (const char *start : {"2026-01-09 23:59:58", "2026-01-12 06:00:00"}) {
        run_result r = run({sim, "--station-dir", station, "--start", start, "--fast", "--duration",
                            "4", "--error-every", "0", "--out", "/dev/null"},
                           {.env = zone, .merge_stderr = true});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    std::string list = read_file(station + "/wl.set").value_or("");
    // One ten-character name and its line end: the second run goes on in the worklog the first one
    // started.
    ASSERT_EQ(list.size(), 11u);
    std::string wl =
        read_file(tq::station_entry(station, tq::worklog_entry(list.substr(0, 10)))).value_or("");
    // Two runs × 4 seconds × 16 stations × 12 bytes.
    ASSERT_EQ(wl.size(), 2u * 4u * 16u * 12u);
    std::string days;
    // Stepping by 16 records reads byte 3 of each second's first record: 23:59:58 and 23:59:59
    // give 0, the two seconds after midnight 1, and all four seconds of the run three days after
    // the start date 3.
    for (std::size_t at = 0; at < wl.size(); at += 16 * 12)
        days += std::to_string(int(wl[at + 3])) + ' ';
    EXPECT_EQ(days, "0 0 1 1 3 3 3 3 ");
    EXPECT_EQ(decode_worklog(wl).back().day, 3);
}

TEST(RunnerSim, StreamFollowsTheSimulatedClock)
{
    temp_dir d;
    run_result r = run({sim, "--file", d / "stream", "--start", "2026-03-02 23:59:58", "--fast",
                        "--duration", "3", "--error-every", "0"},
                       merged);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> lines = lines_of(read_file(d / "stream").value_or(""));
    ASSERT_GT(lines.size(), 50u);
    unsigned pid = 0;
    // The first line carries the version and the writing process's id, which must be a real one.
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "TQrunner vr:%*s pid:%u", &pid), 1);
    EXPECT_GT(pid, 0u);
    std::size_t marker = 1;
    while (marker < lines.size() && lines[marker] != "Proclog output:")
        ++marker;
    ASSERT_LT(marker, lines.size());
    EXPECT_EQ(lines.back(), "TQrunner zakonczyl prace");
    // The data lines lie between the marker and the final end line.
    std::vector<std::string> data(lines.begin() + long(marker) + 1, lines.end() - 1);
    // Three seconds × 16 stations.
    ASSERT_EQ(data.size(), 48u);
    const char *times[] = {"23:59:58", "23:59:59", "00:00:00"};
    for (std::size_t i = 0; i < data.size(); ++i) {
        char expected[64];
        // Line i belongs to second i / 16 and station i % 16 + 1: i = 17 is 23:59:59, code 2, so
        // midnight shows as 00:00:00.
        std::snprintf(expected, sizeof expected, "%s DATA:\tcode:%zu\tinput:", times[i / 16],
                      i % 16 + 1);
        EXPECT_EQ(data[i].rfind(expected, 0), 0u) << data[i];
    }
}

TEST(RunnerSim, SpeedRunsTheStationClockFasterThanRealTime)
{
    temp_dir d;
    // 20 ticks a second, 1.5 station seconds each: 15 station seconds in 0.5 s.
    run_result r = run({sim, "--file", d / "stream", "--start", "2026-03-02 10:00:00", "--rate",
                        "20", "--speed", "30", "--duration", "15", "--counts", d / "counts"},
                       merged);
    ASSERT_EQ(r.status, 0) << r.out;
    // 15 station seconds at 1.5 a tick are 10 ticks, so station 1 has 10 samples.
    EXPECT_EQ(lines_of(read_file(d / "counts").value_or(""))[0], "1 10");
    std::string stream = read_file(d / "stream").value_or("");
    EXPECT_NE(stream.find("10:00:00 DATA:\tcode:1\t"), std::string::npos);
    // Ticks fall at 1.5·k seconds for k from 0 to 9; the last, 13.5 s in, shows as 10:00:13, and
    // 10:00:15 is never reached.
    EXPECT_NE(stream.find("10:00:13 DATA:\tcode:16\t"), std::string::npos);
    EXPECT_EQ(stream.find("10:00:15 DATA:"), std::string::npos);
}

TEST(RunnerSim, SignalsGiveEventLinesAndTheEndLine)
{
    temp_dir d;
    std::string fifo = d / "p";
    // Through a FIFO the test reads each line as it is written and can signal the runner in answer
    // to it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    child_process runner;
    ASSERT_TRUE(runner.start({sim, "--out", fifo, "--rate", "20"}, {.output_file = "/dev/null"}));
    // Opening for reading blocks until the runner opens the FIFO for writing.
    std::FILE *in = std::fopen(fifo.c_str(), "r");
    ASSERT_NE(in, nullptr);
    char line[256];
    bool usr1_sent = false, term_sent = false, usr1_seen = false, end_seen = false;
    int data = 0;
    // The loop ends at end of file, once the runner has closed the FIFO.
    while (std::fgets(line, sizeof line, in)) {
        std::string l = line;
        // After 32 data lines, two ticks of 16 stations, SIGUSR1 is sent once.
        if (l.find(" DATA:\t") != std::string::npos && ++data == 32 && !usr1_sent) {
            runner.signal(SIGUSR1);
            usr1_sent = true;
        }
        // SIGTERM waits for the runner's own report of SIGUSR1, so the two signals cannot arrive
        // in the other order.
        if (l.find(" INFO:\tSIGUSR1 odebrany\n") != std::string::npos) {
            usr1_seen = true;
            if (!term_sent) {
                runner.signal(SIGTERM);
                term_sent = true;
            }
        }
        if (l == "TQrunner zakonczyl prace\n")
            end_seen = true;
    }
    std::fclose(in);
    // The wait is bounded at 30000 ms; SIGTERM must end the runner with status 0.
    int status = runner.wait(30000);
    EXPECT_TRUE(usr1_seen);
    EXPECT_TRUE(end_seen);
    EXPECT_EQ(status, 0);
}

TEST(RunnerSim, BadCommandLine)
{
    // A zero rate, an unreadable start and an unknown option are each status 1.
    EXPECT_EQ(run({sim, "--rate", "0"}, merged).status, 1);
    EXPECT_EQ(run({sim, "--start", "yesterday"}, merged).status, 1);
    EXPECT_EQ(run({sim, "--bogus"}, merged).status, 1);
    run_result help = run({sim, "--help"}, merged);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--station-dir"), std::string::npos);
}

// Whole option names only, and nothing left over: what getopt_long alone
// would take (an abbreviation, "--" ending the options) is refused.
TEST(RunnerSim, OnlyWholeOptionsAreTaken)
{
    struct command_case {
        std::vector<std::string> words;
        int status;
    };
    // Abbreviations, "--" anywhere, a leftover word, "-h" and a value-less --out fail; "=" forms,
    // --output and a negative seed pass; the first of --help and --bogus decides.
    const command_case cases[] = {
        {{"--dur", "1", "--fast", "--out", "/dev/null"}, 1},
        {{"--fas", "--duration", "1", "--out", "/dev/null"}, 1},
        {{"--fast", "--duration", "1", "--out", "/dev/null", "--"}, 1},
        {{"--fast", "--", "--duration", "1"}, 1},
        {{"--fast", "--duration", "1", "--out", "/dev/null", "extra"}, 1},
        {{"-h"}, 1},
        {{"--out"}, 1},
        {{"--duration=1", "--fast", "--out=/dev/null", "--seed=-3"}, 0},
        {{"--output", "/dev/null", "--fast", "--duration", "1"}, 0},
        {{"--help", "--bogus"}, 0},
        {{"--bogus", "--help"}, 1},
    };
    for (const command_case &c : cases) {
        std::vector<std::string> argv{sim};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        run_result r = run(argv, merged);
        EXPECT_EQ(r.status, c.status) << argv[1] << " " << r.out;
        if (c.status == 1) {
            // Every refused command line starts its output with the usage line.
            EXPECT_EQ(r.out.rfind("Uzycie: tqrunner_sim [opcje]\n", 0), 0u)
                << argv[1] << " " << r.out;
        }
    }
}

// The usage shows the lines and files as the stand-in writes them.
TEST(RunnerSim, UsageShowsTheStreamAndTheFilesAsWritten)
{
    run_result help = run({sim, "--help"});
    ASSERT_EQ(help.status, 0);
    // Each part begins with a line end, so it must start a line of the help text.
    for (const char *part :
         {"\n  --station-dir KAT    katalog roboczy stacji: kazda probka dopisywana do\n"
          "                       KAT/worklogs/NAZWA.wl (NAZWA: ostatnia linia KAT/wl.set;\n",
          "\n  --start \"RRRR-MM-DD GG:MM:SS\"  zegar stacji przy pierwszej probce (czas\n",
          "\nStrumien: \"TQrunner vr:2.0 pid:PID\\n\" (PID tego procesu), kilka linii\n"
          "startowych, \"Proclog output:\\n\", co takt linia\n"
          "\"GG:MM:SS DATA:\\tcode:K\\tinput:BBBBBBBB\\n\" dla stanowisk 1..16 (bit 0:\n",
          "\n\"GG:MM:SS ERROR:\\tcode:E\\tvalue:V\\n\" i \"GG:MM:SS INFO:\\tSIGUSR1 "
          "odebrany\\n\",\n"
          "na koncu \"TQrunner zakonczyl prace\\n\" (po SIGTERM/SIGINT lub po --duration).\n",
          "\nRekord worklogu, 12 bajtow: ", "\nRekord error.log, 12 bajtow: ",
          "\n  1 przekroczony czas odpowiedzi slave'a (wartosc: numer slave'a)\n",
          "\nStatus: 0 koniec, 1 zla linia polecen, 2 strumienia nie mozna otworzyc,\n"
          "3 plikow stacji nie mozna zapisac, 4 czytelnik strumienia odszedl.\n"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
}

// A counts file that cannot be made or written is status 3, never 0.
TEST(RunnerSim, CountsThatCannotBeWrittenAreStatus3)
{
    // A missing directory stops the file being made; /dev/full fails once written to.
    for (const char *counts : {"/nonexistent/counts", "/dev/full"}) {
        run_result r = run(
            {sim, "--fast", "--duration", "2", "--out", "/dev/null", "--counts", counts}, merged);
        EXPECT_EQ(r.status, 3) << counts;
        // The message names the file that could not be written.
        EXPECT_NE(r.out.find(std::string("tqrunner_sim: nie mozna zapisac ") + counts + "\n"),
                  std::string::npos)
            << r.out;
    }
}
