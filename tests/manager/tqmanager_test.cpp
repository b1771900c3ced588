// tqmanager: commands, messages and statuses byte for byte, on the private
// MariaDB server of tools/tqdb-local.
#include "tqmanager.h"

#include "database.h"
#include "files.h"
#include "records.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

using tqtest::admin_sql;
using tqtest::run_result;
using tqtest::write_file;

namespace {

const std::string no_args = "Za mała liczba argumentów\n";
const std::string bad_count = "Zla ilosc argumentow\n";
const std::string bad_option = "Zly opcja\n";
const std::string bad_cfg = "Plik konfiguracyjny nie zawiera niezbędnych danych\n";
const std::string bad_init = "Błąd przy inicjalizacji dazy danych";
const std::string long_word = "Za długie słowo (najwyżej 39 znaków)\n";
const std::string nul_word = "Słowo zawiera znak NUL\n";
const std::string not_utf8 = "Słowo nie jest tekstem UTF-8\n";

std::string wl_name(int y, int mo, int d, int h)
{
    return tqtest::worklog_name(tqtest::local_time(y, mo, d, h));
}

std::string ini_text(const std::string &server_dir = tqtest::db_dir())
{
    return tqtest::read_file(tqtest::ini_path(server_dir)).value_or("");
}

class Manager : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tqtest::tqdb_local("reset").status, 0);
        write_file(dir + "/tqdb.ini", ini_text());
    }

    run_result tqm(std::vector<std::string> args, const std::string &input = "")
    {
        args.insert(args.begin(), tqtest::program_path("tqmanager"));
        return tqtest::run(args, {.cwd = dir, .input = input});
    }

    // Status, standard output and standard error of one run.
    void expect_run(const std::vector<std::string> &args, const std::string &input, int status,
                    const std::string &out, const std::string &err)
    {
        run_result r = tqm(args, input);
        std::string what = args.empty() ? "(none)" : args[0];
        EXPECT_EQ(r.status, status) << what;
        EXPECT_EQ(r.out, out) << what;
        EXPECT_EQ(r.err, err) << what;
    }

    tqtest::temp_dir root{"tqmanager-test"};
    std::string dir = root.path();
};

TEST_F(Manager, StartUpOrderAndArgumentChecks)
{
    struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{}, 3, no_args},
        {{"foo"}, 4, bad_option},
        {{"Get_workers"}, 4, bad_option},
        {{"get_workers", "x"}, 3, bad_count},
        {{"get_wls", "2007"}, 3, bad_count},
        {{"insert_worker", "Jan"}, 3, bad_count},
        {{"delete_worker", "Jan"}, 3, bad_count},
        {{"insert_shift"}, 3, bad_count},
        {{"get_shift", "2007-5-3", "x"}, 3, bad_count},
        {{"delete_alldata"}, 3, bad_count},
        {{"drop_old_samples"}, 3, bad_count},
        {{"drop_old_samples", "12", "x"}, 3, bad_count},
        // A count of months that is not plainly one drops nothing.
        {{"drop_old_samples", "x"}, 3, "Nieprawidłowa liczba miesięcy: x\n"},
        {{"drop_old_samples", "-1"}, 3, "Nieprawidłowa liczba miesięcy: -1\n"},
        {{"drop_old_samples", "12 "}, 3, "Nieprawidłowa liczba miesięcy: 12 \n"},
        {{"drop_old_samples", ""}, 3, "Nieprawidłowa liczba miesięcy: \n"},
        {{"drop_old_samples", "1201"}, 3, "Nieprawidłowa liczba miesięcy: 1201\n"},
    };
    for (const auto &c : cases)
        expect_run(c.args, "Jan Kowalski\n", c.status, "", c.err);
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM workers"), "0\n");

    // Without a usable configuration: status 1 even for an unknown option,
    // and no arguments still give 3 without reading it (a FIFO would block).
    unlink((dir + "/tqdb.ini").c_str());
    expect_run({"foo"}, "", 1, "", bad_cfg);
    write_file(dir + "/tqdb.ini", "[database]\nname = tq\n");
    expect_run({"get_workers"}, "", 1, "", bad_cfg);
    unlink((dir + "/tqdb.ini").c_str());
    ASSERT_EQ(mkfifo((dir + "/tqdb.ini").c_str(), 0600), 0);
    expect_run({}, "", 3, "", no_args);

    // A configuration the server refuses: status 2, no line end.
    unlink((dir + "/tqdb.ini").c_str());
    std::string ini = ini_text();
    ini.replace(ini.find("password = "), 11, "password = wrong");
    write_file(dir + "/tqdb.ini", ini);
    expect_run({"foo"}, "", 2, "", bad_init);
}

TEST_F(Manager, ExitHandlerRunsWithoutArguments)
{
    // The exit handler's TQdb_free commits a worklog's open transaction, so
    // the registration shows whether it ran.
    std::string name = wl_name(2007, 5, 3, 6);
    // In a copy of this process, which std::exit ends with its handlers.
    int status = tqtest::run_in_child([&]() -> int {
        tq::TQdb_cfg *c = tq::make_TQdb_cfg(tqtest::ini_path().c_str());
        if (c == nullptr || tq::TQdb_init(c) != 0 || tq::TQdb_insert_wl(name.c_str()) != 0)
            return 100;
        char prog[] = "tqmanager";
        char *argv[] = {prog, nullptr};
        std::exit(tqmanager_main(1, argv));
    });
    EXPECT_EQ(status, 3);
    EXPECT_EQ(admin_sql("SELECT name FROM worklogs"), name + "\n");
}

TEST_F(Manager, WorkersAddedListedAndRemoved)
{
    expect_run({"insert_worker"}, "Łukasz Żółć\n", 0, "", "");
    expect_run({"insert_worker"}, "  Anna\n\n Nowak", 0, "", "");
    expect_run({"insert_worker"}, "x');DROP\tTABLE workers;--\n", 0, "", "");
    expect_run({"insert_worker"}, "Łukasz Żółć\n", 2, "", "");
    expect_run({"insert_worker"}, "", 3, "", "Brak imienia lub nazwiska na wejściu\n");
    expect_run({"insert_worker"}, "Jan\n", 3, "", "Brak imienia lub nazwiska na wejściu\n");
    expect_run({"insert_worker"}, "Jan abcdefghijklmnopqrstuvwxyzabcdefghijklmn\n", 3, "",
               long_word);
    // Words the database could not store as read: a NUL would cut the name
    // there ("Jan Nowak"), a cp1250 "Łukasz" is no UTF-8.
    expect_run({"insert_worker"}, std::string("Jan\0Kowalski Nowak\n", 19), 3, "", nul_word);
    expect_run({"insert_worker"}, std::string("Jan Nowak\0\n", 11), 3, "", nul_word);
    expect_run({"insert_worker"}, "\xa3ukasz Nowak\n", 3, "", not_utf8);
    expect_run({"insert_worker"}, "Jan Nowak\xc5\n", 3, "", not_utf8);
    expect_run({"get_workers"}, "", 0, "Łukasz Żółć\nAnna Nowak\nx');DROP TABLE\n", "");

    expect_run({"delete_worker", "Anna", "Nowak"}, "", 0, "", "");
    expect_run({"delete_worker", "Anna", "Nowak"}, "", 2, "", "");
    // Names no worker can have: a change that fails, like any other.
    expect_run({"delete_worker", "Anna", "abcdefghijklmnopqrstuvwxyzabcdefghijklmn"}, "", 2, "",
               "");
    expect_run({"delete_worker", "\xa3ukasz", "Żółć"}, "", 2, "", "");
    expect_run({"get_workers"}, "", 0, "Łukasz Żółć\nx');DROP TABLE\n", "");
}

// Control characters would act on the terminal of whoever lists the names
// (clear it, retitle it, ring its bell): no worker and no plan line is
// stored with one, by tqmanager or by the library. A name stored with one
// before is listed with escapes, and can still be deleted.
TEST_F(Manager, ControlCharactersInNames)
{
    const std::string control = "Słowo zawiera znak sterujący\n";
    const struct {
        const char *what;
        std::string word;
    } refused[] = {
        {"escape sequence", "Jan\x1b[2J"},
        {"bell", "\aJan"},
        {"first control", std::string("Ja\x01n")},
        {"last control", "Ja\x1fn"},
        {"delete", "Jan\x7f"},
        {"U+0080", "\xc2\x80Jan"},
        {"U+009B, the one-byte CSI",
         "Jan\xc2\x9b"
         "2J"},
        {"U+009F", "Ja\xc2\x9fn"},
    };
    ASSERT_EQ(
        tqtest::admin_sql(
            "INSERT INTO shift_lines (plan_date, first_name, second_name, workstation, shift) "
            "VALUES ('2007-05-03', 'Stary', 'Plan', 1, 1)"),
        "");
    tq::TQdb_cfg *cfg = tq::make_TQdb_cfg(tqtest::ini_path().c_str());
    ASSERT_NE(cfg, nullptr);
    ASSERT_EQ(tq::TQdb_init(cfg), 0);
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        expect_run({"insert_worker"}, c.word + " Kowalski\n", 3, "", control);
        expect_run({"insert_worker"}, "Jan " + c.word + "\n", 3, "", control);
        expect_run({"insert_shift", "2007-5-3"}, "Anna Nowak 2 2\n" + c.word + " Nowak 1 1\n", 3,
                   "", control);
        EXPECT_NE(tq::TQdb_insert_worker(c.word.c_str(), "Kowalski"), 0);
        EXPECT_NE(tq::TQdb_insert_shift("2007-5-3", "Jan", c.word.c_str(), 1, 1), 0);
    }
    tq::TQdb_free();
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM workers"), "0\n");
    expect_run({"get_shift", "2007-5-3"}, "", 0, "Stary Plan 1 1\n", "");
    // Next to the controls: a space splits words, U+00A0 and U+00A1 are
    // letters of a name.
    expect_run({"insert_worker"}, "Jan\xc2\xa0\xc2\xa1 Kowalski\n", 0, "", "");

    // Stored before the refusal: "Ewa" BEL, "Nowak" ESC "]0;x" and U+009B.
    ASSERT_EQ(
        admin_sql(
            "INSERT INTO workers (first_name, second_name) VALUES (X'45776107', "
            "X'4E6F77616B1B5D303B78C29B');"
            "INSERT INTO shift_lines (plan_date, first_name, second_name, workstation, shift) "
            "VALUES ('2007-05-04', X'45776107', X'7F', 3, 1)"),
        "");
    expect_run({"get_workers"}, "", 0,
               "Jan\xc2\xa0\xc2\xa1 Kowalski\nEwa\\007 Nowak\\033]0;x\\302\\233\n", "");
    expect_run({"get_shift", "2007-5-4"}, "", 0, "Ewa\\007 \\177 3 1\n", "");
    expect_run({"delete_worker", "Ewa\a", "Nowak\x1b]0;x\xc2\x9b"}, "", 0, "", "");
    expect_run({"get_workers"}, "", 0, "Jan\xc2\xa0\xc2\xa1 Kowalski\n", "");
}

TEST_F(Manager, InsertShiftReplacesThePlanWhole)
{
    const std::string plan = "Łukasz Żółć 5 1\nAnna Nowak 2 3\n";
    expect_run({"insert_shift", "2007-5-3"}, "Stary Plan 1 1\n", 0, "", "");
    // The last line has no line end and is stored; blank lines are skipped.
    expect_run({"insert_shift", "2007-5-3"}, "Łukasz Żółć 5 1\n\n  \nAnna\tNowak 2 3", 0, "", "");
    expect_run({"get_shift", "2007-05-03"}, "", 0, plan, "");

    struct {
        std::string input;
        std::string err;
    } bad[] = {
        {"Jan Kowalski 3\n", "Błędny wiersz planu zmian: Jan Kowalski 3\n"},
        {"Jan Kowalski x 1\n", "Błędny wiersz planu zmian: Jan Kowalski x 1\n"},
        {"Jan Kowalski -1 1\n", "Błędny wiersz planu zmian: Jan Kowalski -1 1\n"},
        {"Jan Kowalski 1 2 3\n", "Błędny wiersz planu zmian: Jan Kowalski 1 2 3\n"},
        {"Jan Kowalski 1 4294967296\n", "Błędny wiersz planu zmian: Jan Kowalski 1 4294967296\n"},
        {"Jan Kowalski 1 1\nJan abcdefghijklmnopqrstuvwxyzabcdefghijklmn 1 1\n", long_word},
        {std::string("Jan Kowalski 1 1\nJan\0Kowalski Nowak 1 1\n", 40), nul_word},
        {std::string("Jan Kowalski 1 1\nJan Nowak 1 1\0\n", 32), nul_word},
        {"Jan Kowalski 1 1\n\xa3ukasz Nowak 1 1\n", not_utf8},
        {"Jan Kowalski 1 1\nJan Kowalskiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii 100 1\n",
         "Za długi wiersz planu zmian (najwyżej 48 znaków)\n"},
    };
    for (const auto &b : bad) {
        expect_run({"insert_shift", "2007-5-3"}, b.input, 3, "", b.err);
        expect_run({"get_shift", "2007-5-3"}, "", 0, plan, "");
    }
    // 48 characters are a whole line.
    std::string full = "Jan Kowalskiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii 10 1\n";
    ASSERT_EQ(full.size(), 49u);
    expect_run({"insert_shift", "2007-5-4"}, full, 0, "", "");
    expect_run({"get_shift", "2007-5-4"}, "", 0,
               "Jan Kowalskiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii 10 1\n", "");

    // A failure of the server half-way keeps the old plan.
    ASSERT_EQ(admin_sql("CREATE TRIGGER reject_99 BEFORE INSERT ON shift_lines FOR EACH ROW "
                        "SET NEW.shift = IF(NEW.workstation = 99, NULL, NEW.shift)"),
              "");
    expect_run({"insert_shift", "2007-5-3"},
               "Jan Kowalski 1 1\nJan Kowalski 99 1\nAnna Nowak 1 1\n", 2, "", "");
    expect_run({"get_shift", "2007-5-3"}, "", 0, plan, "");

    // A date that does not exist stores nothing.
    expect_run({"insert_shift", "2007-4-31"}, "Jan Kowalski 1 1\n", 2, "", "");
    expect_run({"get_shift", "2007-4-31"}, "", 0, "", "");

    // Empty input empties the plan.
    expect_run({"insert_shift", "2007-5-3"}, "", 0, "", "");
    expect_run({"get_shift", "2007-5-3"}, "", 0, "", "");
    expect_run({"get_shift", "2007-5-4"}, "", 0,
               "Jan Kowalskiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii 10 1\n", "");
}

TEST_F(Manager, WorklogsAndPlannedShiftsOfAMonth)
{
    std::string a = wl_name(2007, 5, 1, 0), b = wl_name(2007, 5, 31, 23),
                c = wl_name(2007, 6, 1, 0);
    for (const auto &n : {b, c, a})
        ASSERT_EQ(admin_sql("INSERT INTO worklogs VALUES ('" + n + "', " +
                            std::to_string(std::stoll(n)) + ")"),
                  "");
    for (const char *key : {"2007-5-17", "2007-6-1", "2007-5-3"})
        expect_run({"insert_shift", key}, "Anna Nowak 1 1\nJan Kowalski 2 1\n", 0, "", "");

    expect_run({"get_wls", "2007", "5"}, "", 0, a + "\n" + b + "\n---\n2007-05-03\n2007-05-17\n",
               "");
    expect_run({"get_wls", "2007x", "05"}, "", 0, a + "\n" + b + "\n---\n2007-05-03\n2007-05-17\n",
               "");
    expect_run({"get_wls", "abc", "def"}, "", 0, "---\n", "");

    // The second query's failure comes after the first list and "---".
    ASSERT_EQ(admin_sql("RENAME TABLE shift_lines TO shift_lines_away"), "");
    run_result r = tqm({"get_wls", "2007", "6"});
    ASSERT_EQ(admin_sql("RENAME TABLE shift_lines_away TO shift_lines"), "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c + "\n---\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Manager, DeleteAlldataRemovesAWorklogForReimport)
{
    std::string a = wl_name(2007, 5, 3, 6), b = wl_name(2007, 5, 3, 14);
    for (const auto &n : {a, b})
        ASSERT_EQ(
            admin_sql("INSERT INTO worklogs VALUES ('" + n + "', " + n +
                      "); INSERT INTO samples (production_group, worklog, sample_date, time_of_day,"
                      " utc_offset, workstation, input) VALUES (1, '" +
                      n + "', '2007-05-03', '08:00:00', 7200, 1, 3)"),
            "");
    expect_run({"delete_alldata", a}, "", 0, "", "");
    expect_run({"delete_alldata", a}, "", 2, "", "");
    EXPECT_EQ(admin_sql("SELECT name FROM worklogs; SELECT worklog FROM samples"),
              b + "\n" + b + "\n");
}

// On a new database, whose samples all sit in the catch-all partition, the
// months up to two ahead are split off and nothing newer than asked goes;
// the samples of the current month stay.
TEST_F(Manager, DropOldSamplesKeepsTheMonthsAsked)
{
    ASSERT_EQ(
        admin_sql(
            "INSERT INTO worklogs (name, name_time) VALUES ('1790000000', 1790000000);"
            " INSERT INTO samples (production_group, worklog, sample_date, time_of_day, utc_offset,"
            " workstation, input) VALUES (1, '1790000000', CURDATE(), '08:00:00', 0, 1, 3);"
            " INSERT INTO sample_runs (worklog, workstation, sample_date, seq, start_time, "
            "utc_offset,"
            " spacing, sample_count, input) VALUES ('1790000000', 1, CURDATE(), 0, 28800, 0, 0, 1, "
            "3)"),
        "");
    // 0 keeps the current month alone: the partition of the dates before it
    // goes (the shared server's partitions outlive a test: how many go the
    // first time depends on the tests before).
    for (const char *months : {"1200", "0"}) {
        run_result r = tqm({"drop_old_samples", months}, "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("Usunięte miesiące próbek: ", 0), 0u) << r.out;
    }
    expect_run({"drop_old_samples", "0"}, "", 0, "Usunięte miesiące próbek: 0\n", "");
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM samples"), "1\n");
    EXPECT_EQ(
        admin_sql(
            "SELECT COUNT(*) FROM information_schema.partitions WHERE table_schema = DATABASE()"
            " AND table_name = 'samples' AND partition_name <> 'p_later'"),
        "3\n");
}

TEST(ManagerServer, StoppedServerGivesStatus2)
{
    tqtest::temp_dir root("tqmanager-stop");
    const std::string dir = root.path();
    std::string server = dir + "/db";
    ASSERT_EQ(tqtest::tqdb_local("start", server).status, 0);
    write_file(dir + "/tqdb.ini", ini_text(server));
    std::string prog = tqtest::program_path("tqmanager");
    EXPECT_EQ(tqtest::run({prog, "insert_worker"}, {.cwd = dir, .input = "Anna Nowak\n"}).status,
              0);

    // Mid-run: insert_shift has begun its plan and waits for more lines
    // when the server goes away.
    tqtest::child_process p;
    ASSERT_TRUE(p.start({prog, "insert_shift", "2007-5-3"}, {.cwd = dir, .input_pipe = true}));
    ASSERT_TRUE(p.write_input("Anna Nowak 1 1\n"));
    // The first line is in once the plan's lines are locked by the program.
    // (The server refreshes innodb_trx only when it was not read for 0.1 s.)
    for (int i = 0;
         i < 25 && admin_sql("SELECT COUNT(*) FROM information_schema.innodb_trx", server) != "1\n";
         ++i)
        usleep(200000);
    ASSERT_EQ(tqtest::tqdb_local("stop", server).status, 0);
    ASSERT_TRUE(p.write_input("Jan Kowalski 2 1\n"));
    p.close_input();
    int status = p.wait(30000);
    ASSERT_NE(status, -1) << "still running after 30 s";
    EXPECT_EQ(status, 2);

    run_result r = tqtest::run({prog, "get_workers"}, {.cwd = dir});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, bad_init);
}

}  // namespace
