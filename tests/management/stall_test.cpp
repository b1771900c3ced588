// tqwl2db, tqraport and tqmanager against a server that stops answering
// (SIGSTOP to mysqld, as a hung machine or a network that drops everything
// would leave it): each gives up within the waits of its tqdb.ini, here 2 s,
// with the status of a database failure, and nothing is left half-written.
#include "own_server.h"

#include "database.h"
#include "files.h"
#include "process.h"
#include "records.h"
#include "reports.h"
#include "transfer_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace tqtest;
using std::chrono::steady_clock;
using tqtest::management::own_server;

namespace {

const std::string init_failed = "Błąd przy inicjalizacji dazy danych";
// A stall is noticed after 2 s; this leaves room for a slow machine.
constexpr std::chrono::seconds noticed_within{10};
// The server refreshes what information_schema.innodb_trx shows only when
// it was not read for 0.1 s: polled faster, it never changes.
constexpr useconds_t trx_poll_us = 200000;

class Stalled : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok());
        fs::create_directories(work);
        write_file(work / "tqdb.ini",
                   server.ini("connect_timeout = 2\nread_timeout = 2\nwrite_timeout = 2\n"));
        write_file(work / "tqraport.ini",
                   read_file(source_path("report/tqraport.ini")).value_or(""));
        write_file(work / "tqwl2db.ini", "[main]\ntrans_dir = " + tr.string() + "\n");
        write_file(tr / "wl.set", "");
    }

    run_result program(const std::string &name, std::vector<std::string> args,
                       const std::string &input = "")
    {
        args.insert(args.begin(), program_path(name));
        return run(args, {.cwd = work, .input = input, .env = {{"TZ", "UTC"}}});
    }

    // Polls the server (as its administrator, through its own client) until
    // a statement waits in the state given; false after 20 s.
    bool waiting_in(const std::string &state)
    {
        for (int i = 0; i < 400; ++i) {
            if (admin_sql("SELECT COUNT(*) FROM information_schema.processlist WHERE state = '" +
                              state + "'",
                          server.dir() / "db") == "1\n")
                return true;
            usleep(50000);
        }
        return false;
    }

    // The server has undone the transactions of the programs that gave up:
    // it notices them gone once it runs again and the statement it was in
    // ends (which a busy machine may take a while to let it do).
    bool no_transaction_open()
    {
        std::string open_transactions;
        for (int i = 0; i < 300 && open_transactions != "0\n"; ++i, usleep(trx_poll_us))
            open_transactions = server.sql("SELECT COUNT(*) FROM information_schema.innodb_trx");
        return open_transactions == "0\n";
    }

    // Runs body while, from beside it, the server is stopped once a
    // statement waits in state. The time from the stop to body's end.
    std::chrono::milliseconds stalled_in(const std::string &state,
                                         const std::function<void()> &body)
    {
        steady_clock::time_point stopped{};
        std::thread staller([&] {
            ASSERT_TRUE(waiting_in(state));
            server.pause();
            stopped = steady_clock::now();
        });
        body();
        staller.join();
        return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - stopped);
    }

    own_server server;
    temp_dir root{"tqstall"};
    fs::path work = root / "work";
    fs::path tr = root / "trans";
};

TEST_F(Stalled, EveryProgramGivesUpAtStartUp)
{
    server.pause();
    const std::vector<std::string> runs[] = {
        {"tqwl2db", "0", "1"},
        {"tqraport", "gen_day_raport", "2026-03-02", "txt"},
        {"tqmanager", "get_workers"},
    };
    for (const auto &argv : runs) {
        SCOPED_TRACE(argv[0]);
        auto start = steady_clock::now();
        run_result r = program(argv[0], {argv.begin() + 1, argv.end()});
        EXPECT_LT(steady_clock::now() - start, noticed_within);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, init_failed);
        EXPECT_EQ(r.out, "");
    }
}

// The server stops while it stores the second worklog's second batch: the
// import reports its records and its commit failed and stops at the next
// name; once the server runs again, the first worklog is whole and the
// second absent.
TEST_F(Stalled, ImportGivesUpAndLeavesTheWorklogAbsent)
{
    ASSERT_EQ(server.sql("CREATE TRIGGER pause_777 BEFORE INSERT ON samples FOR EACH ROW "
                         "IF NEW.input = 777 THEN DO SLEEP(4); END IF"),
              "");
    const std::string W1 = "1772409600", W2 = "1772413200", W3 = "1772416800";
    std::vector<tq::TQs_data> many;
    for (int i = 0; i < 2000; ++i)
        many.push_back(sample(8 + i / 3600, i / 60 % 60, i % 60, 2, i == 1010 ? 777 : 3));
    put_worklog_copy(tr, W1, worklog_bytes({sample(7, 0, 0, 1, 3), sample(7, 0, 1, 1, 3)}));
    put_worklog_copy(tr, W2, worklog_bytes(many));
    put_worklog_copy(tr, W3, worklog_bytes({sample(9, 0, 0, 1, 3)}));
    write_file(tr / "wl.set", W1 + "\n" + W2 + "\n" + W3 + "\n");

    run_result r;
    auto noticed = stalled_in("User sleep", [&] { r = program("tqwl2db", {"0", "1"}); });
    EXPECT_LT(noticed, noticed_within);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, W1 + "\n" + W2 + "\n");
    const std::string end = "Nie udana próba zatwierdzenia danych z " +
                            (tr / tq::worklog_entry(W2)).string() +
                            "\nNie mozna zapisac danych do bazy danych";
    ASSERT_GE(r.err.size(), end.size());
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end);

    server.resume();
    EXPECT_TRUE(no_transaction_open());
    EXPECT_EQ(
        server.sql(
            "SELECT w.name, COUNT(s.id) FROM worklogs w LEFT JOIN samples s ON s.worklog = w.name "
            "GROUP BY w.name; SELECT COUNT(*) FROM samples"),
        W1 + "\t2\n2\n");
}

// The server stops while a day report waits for its first worker's plan
// (the table is locked): the report ends where it stood, with status 2.
TEST_F(Stalled, ReportGivesUpWhereItStood)
{
    ASSERT_EQ(
        server.sql(
            "INSERT INTO workers (first_name, second_name) VALUES ('Jan', 'Kowalski');"
            "INSERT INTO shift_lines (plan_date, first_name, second_name, workstation, shift) "
            "VALUES ('2026-03-02', 'Jan', 'Kowalski', 1, 1);"
            "LOCK TABLES shift_lines WRITE"),
        "");
    run_result r;
    auto noticed = stalled_in("Waiting for table metadata lock", [&] {
        r = program("tqraport", {"gen_day_raport", "2026-03-02", "txt"});
    });
    EXPECT_LT(noticed, noticed_within);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
    const std::string out_start = report_layout{false}.header(day_report_title, "2026-03-02");
    EXPECT_EQ(r.out.substr(0, out_start.size()), out_start);
    ASSERT_GE(r.out.size(), 13u);
    EXPECT_EQ(r.out.substr(r.out.size() - 13), "\nJan Kowalski");
    server.resume();
    EXPECT_EQ(server.sql("UNLOCK TABLES"), "");
}

// The server stops while tqmanager replaces a plan: it gives up at the next
// line, and the old plan is there again once the server runs.
TEST_F(Stalled, PlanReplacementGivesUpAndKeepsTheOldPlan)
{
    ASSERT_EQ(
        server.sql(
            "INSERT INTO shift_lines (plan_date, first_name, second_name, workstation, shift) "
            "VALUES ('2026-03-02', 'Stary', 'Plan', 1, 1)"),
        "");
    child_process p;
    ASSERT_TRUE(p.start({program_path("tqmanager"), "insert_shift", "2026-03-02"},
                        {.cwd = work, .input_pipe = true}));
    ASSERT_TRUE(p.write_input("Anna Nowak 1 1\n"));
    // The plan's lines are locked by the program once its first line is in.
    std::string open_transactions;
    for (int i = 0; i < 100 && open_transactions != "1\n"; ++i, usleep(trx_poll_us))
        open_transactions = server.sql("SELECT COUNT(*) FROM information_schema.innodb_trx");
    ASSERT_EQ(open_transactions, "1\n");
    server.pause();
    auto stopped = steady_clock::now();
    ASSERT_TRUE(p.write_input("Jan Kowalski 2 1\n"));
    p.close_input();
    int status = p.wait(30000);
    EXPECT_LT(steady_clock::now() - stopped, noticed_within);
    EXPECT_EQ(status, 2);
    server.resume();
    EXPECT_TRUE(no_transaction_open());
    EXPECT_EQ(server.sql("SELECT first_name, second_name FROM shift_lines"), "Stary\tPlan\n");
}

}  // namespace
