// tqwl2db end to end against the private MariaDB server: every message byte
// for byte, the state of the database after each import, the frame's
// configuration and argument rules, and the whole road from the runner's
// worklogs through tqwl2dir into the database.
#include "database.h"
#include "files.h"
#include "handles.h"
#include "process.h"
#include "records.h"
#include "transfer_dir.h"

#include "tqwl2db.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace tqtest;

namespace {

const std::string program = program_path("tqwl2db");

// A fixed zone without tzdata: local time is UTC+1.
const std::pair<std::string, std::string> zone{"TZ", "CET-1"};

const std::string N1 = "1700000001", N2 = "1700000002", N3 = "1700000003";

// Samples per worklog: "name count\n" lines in name order.
std::string counts()
{
    std::string rows = admin_sql(
        "SELECT w.name, COUNT(s.id) FROM worklogs w LEFT JOIN samples s "
        "ON s.worklog = w.name GROUP BY w.name ORDER BY w.name");
    for (char &c : rows)
        if (c == '\t')
            c = ' ';
    return rows;
}

const std::vector<tq::TQs_data> three = {sample(8, 0, 0, 1, 1), sample(8, 0, 1, 2, 3),
                                         sample(8, 0, 2, 3, 0)};
const std::vector<tq::TQs_data> two = {sample(9, 0, 0, 4, 1), sample(9, 0, 5, 4, 3)};

class Import : public ::testing::Test {
public:
    temp_dir root{"tqimp"};
    fs::path mg = root / "manage";
    fs::path tr = root / "trans";

    void SetUp() override
    {
        ASSERT_EQ(tqdb_local("reset").status, 0);
        fs::create_directories(mg);
        fs::create_directories(tr / "worklogs");
        fs::copy_file(ini_path(), mg / "tqdb.ini", fs::copy_options::overwrite_existing);
        write_file(mg / "tqwl2db.ini", "[main]\ntrans_dir = " + tr.string() + "\n");
    }

    // A worklog copy and its digest in the transfer directory.
    void add(const fs::path &dir, const std::string &name, const std::string &content)
    {
        put_worklog_copy(dir, name, content);
    }
    void add(const std::string &name, const std::string &content) { add(tr, name, content); }
    std::string wl(const std::string &name) const
    {
        return tr.string() + "/worklogs/" + name + ".wl";
    }

    run_result import(std::vector<std::string> args)
    {
        args.insert(args.begin(), program);
        // A run that blocks on a special file ends here, not at the suite's
        // time limit.
        return run(args, {.cwd = mg, .env = {zone}, .time_limit = std::chrono::seconds(20)});
    }
};

// One directory, one expected outcome: messages, output, database.
struct import_case {
    const char *name;
    std::function<void(Import &)> setup;
    int status;
    std::string out;  // "TR" stands for the transfer directory
    std::string err;
    std::string counts;
};

void PrintTo(const import_case &c, std::ostream *os)
{
    *os << c.name;
}

void make_fifo(const fs::path &path)
{
    fs::create_directories(path.parent_path());
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + path.string());
}

std::string subst(std::string s, const std::string &tr)
{
    for (std::size_t p = 0; (p = s.find("TR", p)) != std::string::npos; p += tr.size())
        s.replace(p, 2, tr);
    return s;
}

const std::string malformed = "Plik wl.set jest nie zgodny z formatem\n";

const std::vector<import_case> cases = {
    {"two_worklogs_and_the_error_log",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n" + N2 + "\n");
         t.add(N1, worklog_bytes(three));
         t.add(N2, worklog_bytes(two));
         // 5 March 2007, 08:04:09 at UTC+1; an unknown code; a short tail.
         write_file(t.tr / "error.log",
                    error_log_bytes({{1173078249, 2, 77}, {1173078250, 99, 4294967295u}}) + "xyz");
     },
     0,
     N1 + "\n" + N2 + "\n---\n2007.3.5 8:4:9 " + tq::TQr_err_to_str(2) + " 77\n2007.3.5 8:4:10 " +
         tq::TQr_err_to_str(99) + " 4294967295\n",
     "", N1 + " 3\n" + N2 + " 2\n"},
    {"empty_list_without_error_log", [](Import &t) { write_file(t.tr / "wl.set", ""); }, 0, "", "",
     ""},
    {"marker_present",
     [](Import &t) {
         write_file(t.tr / "terror", "");
         write_file(t.tr / "wl.set", N1 + "\n");
         t.add(N1, worklog_bytes(three));
         write_file(t.tr / "error.log", error_log_bytes({{1173078249, 2, 77}}));
     },
     5, "", "Wystąpił krytyczny błąd podczas transferu \t\t\tpo stronie grupy produkcyjnej\n", ""},
    {"list_missing", nullptr, 5, "", "\\ Brak pliku TR/wl.set\n", ""},
    {"first_digest_wrong_second_imported",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n" + N2 + "\n");
         t.add(N1, worklog_bytes(three));
         write_file(t.tr / tq::digest_path(tq::worklog_entry(N1)), md5_digest("other"));
         t.add(N2, worklog_bytes(two));
     },
     5, N2 + "\n", "Plik TR/worklogs/" + N1 + ".wl jest zepsuty\n", N1 + " 0\n" + N2 + " 2\n"},
    {"digest_of_15_bytes",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n");
         t.add(N1, worklog_bytes(three));
         write_file(t.tr / tq::digest_path(tq::worklog_entry(N1)),
                    md5_digest(worklog_bytes(three)).substr(0, 15));
     },
     5, "", "Plik TR/worklogs/" + N1 + ".wl jest zepsuty\n", N1 + " 0\n"},
    {"copy_and_digest_missing",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n" + N2 + "\n" + N3 + "\n");
         t.add(N2, worklog_bytes(two));
         fs::remove(t.tr / tq::digest_path(tq::worklog_entry(N2)));
         t.add(N3, worklog_bytes(three));
     },
     5, N3 + "\n",
     "Brak pliku TR/worklogs/" + N1 + ".wl\nBrak pliku TR/worklogs/" + N2 + ".wl.md5\n",
     N1 + " 0\n" + N2 + " 0\n" + N3 + " 3\n"},
    // A worklog that cannot be read has no digest, whatever the digest file
    // holds (a failed digest used to read as 16 zero bytes): the import's own
    // memory is a regular file whose first read fails.
    {"unreadable_worklog_never_matches",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n");
         fs::create_symlink("/proc/self/mem", t.tr / tq::worklog_entry(N1));
         write_file(t.tr / tq::digest_path(tq::worklog_entry(N1)), std::string(16, '\0'));
     },
     5, "", "Plik TR/worklogs/" + N1 + ".wl jest zepsuty\n", N1 + " 0\n"},
    // Inputs that are no regular files are never read (a FIFO or a device
    // would block or never end): each is missing, as its message says.
    {"transfer_list_is_a_fifo", [](Import &t) { make_fifo(t.tr / "wl.set"); }, 5, "",
     "\\ Brak pliku TR/wl.set\n", ""},
    {"worklog_is_a_directory",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n" + N2 + "\n");
         fs::create_directory(t.tr / tq::worklog_entry(N1));
         write_file(t.tr / tq::digest_path(tq::worklog_entry(N1)), std::string(16, '\0'));
         t.add(N2, worklog_bytes(two));
     },
     5, N2 + "\n", "Brak pliku TR/worklogs/" + N1 + ".wl\n", N1 + " 0\n" + N2 + " 2\n"},
    {"worklog_is_a_link_to_dev_zero",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n");
         fs::create_symlink("/dev/zero", t.tr / tq::worklog_entry(N1));
         write_file(t.tr / tq::digest_path(tq::worklog_entry(N1)), md5_digest(""));
     },
     5, "", "Brak pliku TR/worklogs/" + N1 + ".wl\n", N1 + " 0\n"},
    {"digest_is_a_fifo",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n");
         write_file(t.tr / tq::worklog_entry(N1), worklog_bytes(three));
         make_fifo(t.tr / tq::digest_path(tq::worklog_entry(N1)));
     },
     5, "", "Brak pliku TR/worklogs/" + N1 + ".wl.md5\n", N1 + " 0\n"},
    {"error_log_is_a_link_to_dev_zero",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n");
         t.add(N1, worklog_bytes(three));
         fs::create_symlink("/dev/zero", t.tr / "error.log");
     },
     0, N1 + "\n", "", N1 + " 3\n"},
    {"error_log_is_a_fifo",
     [](Import &t) {
         write_file(t.tr / "wl.set", "");
         make_fifo(t.tr / "error.log");
     },
     0, "", "", ""},
    // Whatever opens under the marker's name is the marker, and is not read.
    {"marker_is_a_fifo",
     [](Import &t) {
         make_fifo(t.tr / "terror");
         write_file(t.tr / "wl.set", N1 + "\n");
         t.add(N1, worklog_bytes(three));
     },
     5, "", "Wystąpił krytyczny błąd podczas transferu \t\t\tpo stronie grupy produkcyjnej\n", ""},
    {"line_of_9_characters",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n170000000\n" + N2 + "\n");
         t.add(N1, worklog_bytes(three));
         t.add(N2, worklog_bytes(two));
     },
     5, N1 + "\n", malformed, N1 + " 3\n"},
    {"line_of_9_characters_before_a_blank_line",
     [](Import &t) { write_file(t.tr / "wl.set", "170000000\n\n"); }, 5, "", malformed, ""},
    {"line_of_11_characters_stops_after_the_lines_before",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n" + N2 + "0\n");
         t.add(N1, worklog_bytes(three));
         write_file(t.tr / "error.log", error_log_bytes({{1173078249, 2, 77}}));
     },
     5, N1 + "\n", malformed, N1 + " 3\n"},
    {"last_line_without_line_feed",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n" + N2);
         t.add(N1, worklog_bytes(three));
         t.add(N2, worklog_bytes(two));
     },
     5, N1 + "\n", malformed, N1 + " 3\n"},
    // A list cut short is no list that ended: what follows may be lost.
    {"short_fragment_at_the_end_stops_the_import",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n17000");
         t.add(N1, worklog_bytes(three));
         write_file(t.tr / "error.log", error_log_bytes({{1173078249, 1, 5}}));
     },
     5, N1 + "\n", malformed, N1 + " 3\n"},
    {"nul_byte_at_the_end",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n" + std::string(1, '\0'));
         t.add(N1, worklog_bytes(three));
     },
     5, N1 + "\n", malformed, N1 + " 3\n"},
    {"name_the_database_refuses",
     [](Import &t) {
         write_file(t.tr / "wl.set", "abcdefghij\n" + N1 + "\n");
         t.add(N1, worklog_bytes(three));
     },
     5, "", "Nie mozna zapisac danych do bazy danych", ""},
    {"short_last_record_is_skipped",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n");
         t.add(N1, worklog_bytes(three) + "12345");
     },
     0, N1 + "\n", "", N1 + " 3\n"},
    {"error_log_is_a_directory",
     [](Import &t) {
         write_file(t.tr / "wl.set", "");
         fs::create_directory(t.tr / "error.log");
     },
     0, "", "", ""},
};

class ImportCase : public Import, public ::testing::WithParamInterface<import_case> {};

TEST_P(ImportCase, MessagesOutputAndDatabase)
{
    const import_case &c = GetParam();
    if (c.setup)
        c.setup(*this);
    run_result r = import({"1", "7", tr.string()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, subst(c.out, tr.string()));
    EXPECT_EQ(r.err, subst(c.err, tr.string()));
    EXPECT_EQ(counts(), c.counts);
    // Nothing of the directory goes, also when removal was asked for.
    EXPECT_TRUE(fs::exists(tr));
}

INSTANTIATE_TEST_SUITE_P(Table, ImportCase, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Samples keep their fields and the production group of the command line.
TEST_F(Import, StoresEverySampleForTheGroup)
{
    write_file(tr / "wl.set", N1 + "\n");
    add(N1, worklog_bytes({sample(23, 59, 58, 16, 0xffffffffu), sample(0, 0, 1, 1, 2)}));
    run_result r = import({"0", "-42", tr.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The name's time 1700000001 is 2023-11-14 at UTC+1; the second sample
    // went past midnight.
    EXPECT_EQ(admin_sql("SELECT production_group, worklog, sample_date, time_of_day, workstation, "
                        "input FROM samples "
                        "ORDER BY id"),
              "-42\t" + N1 + "\t2023-11-14\t23:59:58\t16\t4294967295\n-42\t" + N1 +
                  "\t2023-11-15\t00:00:01\t1\t2\n");
}

// Arguments follow atoi: a group of "12abc" is 12, one of "x" is 0.
TEST_F(Import, GroupNumberTakesTheLeadingDigits)
{
    write_file(tr / "wl.set", N1 + "\n");
    add(N1, worklog_bytes(three));
    EXPECT_EQ(import({"x", " 12abc", tr.string()}).status, 0);
    EXPECT_EQ(admin_sql("SELECT DISTINCT production_group FROM samples"), "12\n");
}

// Importing the same directory twice: the name is refused the second time
// and nothing is added.
TEST_F(Import, SameWorklogTwice)
{
    write_file(tr / "wl.set", N1 + "\n");
    add(N1, worklog_bytes(three));
    EXPECT_EQ(import({"0", "1"}).status, 0);
    run_result r = import({"0", "1"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Nie mozna zapisac danych do bazy danych");
    EXPECT_EQ(counts(), N1 + " 3\n");
}

// A resumed import passes over the worklogs stored whole, takes again those
// registered without samples (a broken or missing copy), and imports the
// rest: whatever an earlier run left, each good worklog ends stored once.
TEST_F(Import, ResumeTakesUpWhatAnEarlierRunLeft)
{
    const std::string stored = "Plik TR/worklogs/" + N1 + ".wl jest już w bazie danych\n";
    const std::string broken = "Plik TR/worklogs/" + N2 + ".wl jest zepsuty\n";
    write_file(tr / "wl.set", N1 + "\n" + N2 + "\n" + N3 + "\n");
    add(N1, worklog_bytes(three));
    add(N2, worklog_bytes(two));
    write_file(tr / tq::digest_path(tq::worklog_entry(N2)), md5_digest("other"));
    add(N3, worklog_bytes(three));
    write_file(tr / "error.log", error_log_bytes({{1173078249, 2, 77}}));
    const std::string errlog =
        "---\n2007.3.5 8:4:9 " + std::string(tq::TQr_err_to_str(2)) + " 77\n";

    // An earlier run stored N1 and registered the broken N2, then stopped.
    write_file(tr / "wl.set", N1 + "\n" + N2 + "\n");
    run_result r = import({"0", "1", tr.string()});
    ASSERT_EQ(r.status, 5);
    ASSERT_EQ(counts(), N1 + " 3\n" + N2 + " 0\n");
    write_file(tr / "wl.set", N1 + "\n" + N2 + "\n" + N3 + "\n");

    // Without --resume the first name stops the import.
    r = import({"0", "1", tr.string()});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "Nie mozna zapisac danych do bazy danych");

    struct {
        const char *what;
        std::function<void()> before;
        int status;
        std::string out, err, counts;
    } steps[] = {
        {"the broken copy is still there", nullptr, 5, N3 + "\n" + errlog, stored + broken,
         N1 + " 3\n" + N2 + " 0\n" + N3 + " 3\n"},
        {"the copy fetched again", [&] { add(N2, worklog_bytes(two)); }, 0, N2 + "\n" + errlog,
         stored + "Plik TR/worklogs/" + N3 + ".wl jest już w bazie danych\n",
         N1 + " 3\n" + N2 + " 2\n" + N3 + " 3\n"},
        {"nothing left to import", nullptr, 0, errlog,
         stored + "Plik TR/worklogs/" + N2 + ".wl jest już w bazie danych\nPlik TR/worklogs/" + N3 +
             ".wl jest już w bazie danych\n",
         N1 + " 3\n" + N2 + " 2\n" + N3 + " 3\n"},
    };
    for (auto &step : steps) {
        if (step.before)
            step.before();
        r = import({"--resume", "0", "1", tr.string()});
        EXPECT_EQ(r.status, step.status) << step.what;
        EXPECT_EQ(r.out, step.out) << step.what;
        EXPECT_EQ(r.err, subst(step.err, tr.string())) << step.what;
        EXPECT_EQ(counts(), step.counts) << step.what;
    }
    // The option stands in front of the two or three arguments.
    r = import({"--resume", "0"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Zla ilosc argumentów\n");
    EXPECT_EQ(import({"--resume", "0", "1"}).status, 0);
}

// Five record inserts refused by the server: each reported, the limit
// message after the fourth and the fifth, every later record still stored.
TEST_F(Import, FiveFailedInsertsAndTheLimit)
{
    EXPECT_EQ(
        admin_sql(
            "CREATE TRIGGER refuse_666 BEFORE INSERT ON samples FOR EACH ROW "
            "IF NEW.input = 666 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF",
            db_dir(), "//"),
        "");
    // Later tests of other suites must not meet the trigger.
    struct drop_trigger {
        ~drop_trigger() { EXPECT_EQ(admin_sql("DROP TRIGGER IF EXISTS refuse_666"), ""); }
    } dropper;
    write_file(tr / "wl.set", N1 + "\n" + N2 + "\n");
    add(N1, worklog_bytes({sample(8, 0, 0, 1, 1), sample(8, 0, 1, 1, 666), sample(8, 0, 2, 1, 2),
                           sample(8, 0, 3, 1, 666), sample(8, 0, 4, 1, 666)}));
    add(N2, worklog_bytes({sample(9, 0, 0, 2, 666), sample(9, 0, 1, 2, 3), sample(9, 0, 2, 2, 666),
                           sample(9, 0, 3, 2, 4)}));
    run_result r = import({"0", "1", tr.string()});
    const std::string f1 = "Nie udana próba zapisu rekordu danych z " + wl(N1) + "\n";
    const std::string f2 = "Nie udana próba zapisu rekordu danych z " + wl(N2) + "\n";
    const std::string limit = "Przekroczono maksymalną ilość nieudanych zapytań SQL\n";
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, N1 + "\n" + N2 + "\n");
    EXPECT_EQ(r.err, f1 + f1 + f1 + f2 + limit + f2 + limit);
    EXPECT_EQ(admin_sql("SELECT worklog, input FROM samples ORDER BY id"),
              N1 + "\t1\n" + N1 + "\t2\n" + N2 + "\t3\n" + N2 + "\t4\n");
}

// A commit that fails loses the worklog's samples: the import says so and
// ends with 5 instead of reporting the worklog as imported.
TEST_F(Import, FailedCommitIsReported)
{
    write_file(tr / "wl.set", N1 + "\n");
    add(N1, worklog_bytes(three));
    run_result r = run({program, "0", "1", tr.string()},
                       {.cwd = mg,
                        .env = {zone,
                                {"LD_PRELOAD", TQ_FAIL_COMMIT_LIB},
                                {"ASAN_OPTIONS", "verify_asan_link_order=0"}}});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, N1 + "\n");
    EXPECT_EQ(r.err, "Nie udana próba zatwierdzenia danych z " + wl(N1) + "\n");
    EXPECT_EQ(counts(), "");
}

// Paths are composed at any length and joined with '/'; a directory that
// ends with '/' keeps it before "worklogs" in the messages.
TEST_F(Import, LongDirectoryAndTrailingSlash)
{
    fs::path deep = root / std::string(120, 'd') / std::string(100, 'e');
    fs::create_directories(deep / "worklogs");
    write_file(deep / "wl.set", N1 + "\n" + N2 + "\n");
    add(deep, N1, worklog_bytes(three));
    run_result r = import({"0", "1", deep.string() + "/"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, N1 + "\n");
    EXPECT_EQ(r.err, "Brak pliku " + deep.string() + "//worklogs/" + N2 + ".wl\n");
}

// The directory reaches the removal as one path, never as shell text; only
// an emptied directory would be removed, so a transfer stays for the
// operator whatever the import made of it.
TEST_F(Import, RemovalTakesTheDirectoryWhole)
{
    fs::path odd = root / "a b; touch x";
    fs::create_directories(odd / "worklogs");
    write_file(odd / "wl.set", N1 + "\n");
    add(odd, N1, worklog_bytes(three));
    run_result r = import({"1", "1", odd.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(mg / "x"));
    EXPECT_TRUE(fs::exists(odd / "wl.set"));
    EXPECT_EQ(counts(), N1 + " 3\n");
}

// Configuration first, arguments after: a broken configuration is reported
// whatever the command line; the directory key is required even when the
// command line names one.
TEST_F(Import, ConfigurationAndArgumentCount)
{
    const std::string cfg_msg = "Plik konfiguracyjny nie zawiera niezbędnych danych\n";
    write_file(tr / "wl.set", "");
    struct frame_case {
        const char *what;
        std::function<void()> setup;
        std::vector<std::string> args;
        int status;
        std::string err;
    } frames[] = {
        {"good configuration, one argument", nullptr, {"1"}, 3, "Zla ilosc argumentów\n"},
        {"good configuration, four arguments",
         nullptr,
         {"1", "2", "3", "4"},
         3,
         "Zla ilosc argumentów\n"},
        {"two arguments take trans_dir", nullptr, {"0", "1"}, 0, ""},
        {"ini without trans_dir",
         [&] { write_file(mg / "tqwl2db.ini", "[main]\nother = 1\n"); },
         {"0", "1", tr.string()},
         1,
         cfg_msg},
        {"no tqwl2db.ini", [&] { fs::remove(mg / "tqwl2db.ini"); }, {"1"}, 1, cfg_msg},
        {"no tqdb.ini", [&] { fs::remove(mg / "tqdb.ini"); }, {"0", "1", tr.string()}, 1, cfg_msg},
        {"server that does not answer",
         [&] {
             std::string ini = read_file(mg / "tqdb.ini").value_or("");
             auto p = ini.find("socket = ");
             ini.replace(p, ini.find('\n', p) - p, "socket = " + (root / "no.sock").string());
             write_file(mg / "tqdb.ini", ini);
         },
         {"1"},
         2,
         "Błąd przy inicjalizacji dazy danych"},
    };
    for (auto &f : frames) {
        SetUp();
        if (f.setup)
            f.setup();
        run_result r = import(f.args);
        EXPECT_EQ(r.status, f.status) << f.what;
        EXPECT_EQ(r.err, f.err) << f.what;
        EXPECT_EQ(r.out, "") << f.what;
    }
}

// An empty directory, on the command line or as trans_dir, names no transfer
// directory: nothing is looked for in the file-system root.
TEST_F(Import, EmptyDirectoryIsRefused)
{
    const std::string refused = "Pusta nazwa katalogu transferu\n";
    run_result r = import({"1", "1", ""});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, refused);
    EXPECT_EQ(r.out, "");
    write_file(mg / "tqwl2db.ini", "[main]\ntrans_dir =\n");
    r = import({"1", "1"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, refused);
    EXPECT_EQ(r.out, "");
}

// The error-log section reads the records the file held when it was opened,
// and no more, however it grows; a read that fails ends it with a message.
// Run in a copy of the test process, so that a section without end is
// stopped.
TEST(ErrorLogRecords, NoMoreThanTheSizeAtOpenAndReadFailuresReported)
{
    // Records without end, as a log that keeps growing would give.
    cookie_io_functions_t endless{};
    endless.read = [](void *, char *buf, size_t size) -> ssize_t {
        unsigned char rec[tq::record_size];
        tq::encode_error({1173078249, 1, 5}, rec);
        size -= size % tq::record_size;
        for (size_t i = 0; i < size; ++i)
            buf[i] = char(rec[i % tq::record_size]);
        return ssize_t(size);
    };
    cookie_io_functions_t failing{};
    failing.read = [](void *, char *, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    const std::string line = "2007.3.5 7:4:9 " + std::string(tq::TQr_err_to_str(1)) + " 5\n";
    struct {
        cookie_io_functions_t io;
        int status;
        std::string out, err;
    } cases[] = {
        {endless, 0, line + line + line, ""},
        {failing, 5, "", "Nie udana próba odczytu danych z E.log\n"},
    };
    temp_dir dir("tqimp-errlog");
    for (const auto &c : cases) {
        int status = run_in_child(
            [&] {
                ::setenv("TZ", "UTC", 1);
                ::tzset();
                // A section without end stops at the first megabyte.
                const rlimit size{1 << 20, 1 << 20};
                if (::setrlimit(RLIMIT_FSIZE, &size) != 0)
                    return 102;
                std::FILE *log = fopencookie(nullptr, "rb", c.io);
                if (log == nullptr || !std::freopen((dir / "out").c_str(), "w", stdout) ||
                    !std::freopen((dir / "err").c_str(), "w", stderr))
                    return 100;
                int rc = tq::print_error_records(log, 3, "E.log");
                std::fclose(log);
                return std::fflush(nullptr) == 0 ? rc : 101;
            },
            std::chrono::seconds(10));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(read_file(dir / "out").value_or(""), c.out);
        EXPECT_EQ(read_file(dir / "err").value_or(""), c.err);
    }
}

// A worklog read that fails without moving on ends that worklog's records
// with a message instead of repeating for ever.
TEST(ImportRecords, ReadThatCannotAdvanceEnds)
{
    cookie_io_functions_t io{};
    io.read = [](void *, char *, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    std::FILE *f = fopencookie(nullptr, "rb", io);
    ASSERT_NE(f, nullptr);
    int failures = 0;
    ::testing::internal::CaptureStderr();
    int status = tq::import_records(f, N1.c_str(), "P.wl", 1, &failures);
    std::string err = ::testing::internal::GetCapturedStderr();
    std::fclose(f);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(err, "Nie udana próba odczytu danych z P.wl\n");
}

// ---- records stored in batches ------------------------------------------------

const std::string record_failed = "Nie udana próba zapisu rekordu danych z ";
const std::string limit_message = "Przekroczono maksymalną ilość nieudanych zapytań SQL\n";
const std::string stored_rows =
    "SELECT production_group, worklog, sample_date, time_of_day, workstation, input "
    "FROM samples ORDER BY id";

// Noon UTC: the same local date for tqwl2db at UTC+1 and for the test's own
// inserts in its time zone.
const std::string noon = "1700049600";

// Input bits that test triggers act on: refused, or stored after a pause.
const std::uint32_t refused_input = 666, slow_input = 777;

void refuse_input_666(const std::string &dir = db_dir())
{
    ASSERT_EQ(
        admin_sql(
            "CREATE TRIGGER refuse_666 BEFORE INSERT ON samples FOR EACH ROW "
            "IF NEW.input = 666 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF",
            dir, "//"),
        "");
}

// The server stores a sample with input 777 only after 4 s, time enough to
// kill something in the middle of its batch.
void pause_at_input_777(const std::string &dir = db_dir())
{
    ASSERT_EQ(admin_sql("CREATE TRIGGER pause_777 BEFORE INSERT ON samples FOR EACH ROW "
                        "IF NEW.input = 777 THEN DO SLEEP(4); END IF",
                        dir, "//"),
              "");
}

// Later tests of other suites must not meet the test's triggers.
struct drop_triggers {
    ~drop_triggers()
    {
        EXPECT_EQ(admin_sql("DROP TRIGGER IF EXISTS refuse_666; DROP TRIGGER IF EXISTS pause_777"),
                  "");
    }
};

// Waits until the server of dir pauses in a trigger; false after 20 s.
bool wait_for_pause(const std::string &dir = db_dir())
{
    for (int i = 0; i < 400; ++i) {
        if (admin_sql(
                "SELECT COUNT(*) FROM information_schema.processlist WHERE state = 'User sleep'",
                dir) == "1\n")
            return true;
        usleep(50000);
    }
    return false;
}

// n samples from 20:00:00 on, 20 s apart, past midnight. Those at refused
// carry the input the trigger refuses and a time an hour earlier than their
// place, so that a refused sample counted as stored would move the date of
// every later one; those at bad_time have hour 24, which the library
// refuses before the server.
std::vector<tq::TQs_data> day_of_samples(std::size_t n,
                                         const std::vector<std::size_t> &refused = {},
                                         const std::vector<std::size_t> &bad_time = {})
{
    std::vector<tq::TQs_data> out;
    for (std::size_t i = 0; i < n; ++i) {
        int sec = int((20 * 3600 + 20 * i) % 86400);
        out.push_back(sample(sec / 3600, sec / 60 % 60, sec % 60, std::uint32_t(1 + i % 16),
                             std::uint32_t(i % 4)));
    }
    for (std::size_t i : refused) {
        int sec = (tq::tms_to_sec(&out[i].time) + 86400 - 3600) % 86400;
        out[i] = sample(sec / 3600, sec / 60 % 60, sec % 60, 2, refused_input);
    }
    for (std::size_t i : bad_time)
        out[i].time.hour = 24;
    return out;
}

std::vector<std::size_t> range(std::size_t from, std::size_t to)
{
    std::vector<std::size_t> r;
    for (std::size_t i = from; i < to; ++i)
        r.push_back(i);
    return r;
}

// One worklog stored by the library one insert per record, for group 7:
// the messages make_trans writes for that run, and the rows it leaves.
struct single_inserts {
    std::string err;
    std::string rows;
};

single_inserts store_one_by_one(const std::string &name, const std::string &path,
                                const std::vector<tq::TQs_data> &samples)
{
    single_inserts r;
    tq::TQdb_cfg *c = tq::make_TQdb_cfg(ini_path().c_str());
    if (c == nullptr || tq::TQdb_init(c) != 0 || tq::TQdb_insert_wl(name.c_str()) != 0) {
        ADD_FAILURE() << "the database does not take the worklog";
        tq::TQdb_free();
        return r;
    }
    int failures = 0;
    for (const tq::TQs_data &s : samples) {
        if (tq::TQdb_insert_TQs_data(7, name.c_str(), &s) == 0)
            continue;
        r.err += record_failed + path + "\n";
        if (++failures > 3)
            r.err += limit_message;
    }
    tq::TQdb_free();
    r.rows = admin_sql(stored_rows);
    return r;
}

struct refusal_case {
    const char *name;
    std::vector<std::size_t> refused;   // by the server's trigger
    std::vector<std::size_t> bad_time;  // by the library
};

void PrintTo(const refusal_case &c, std::ostream *os)
{
    *os << c.name;
}

const std::size_t B = tq::TQdb_batch_size;
// Three whole batches and a short one.
const std::size_t batch_worklog = 3 * B + 17;

std::vector<std::size_t> joined(std::vector<std::size_t> a, const std::vector<std::size_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<refusal_case> refusal_cases = {
    {"first_and_last_of_every_batch",
     {0, B - 1, B, 2 * B - 1, 2 * B, 3 * B - 1, 3 * B, batch_worklog - 1},
     {}},
    {"whole_batches", joined(range(B, 2 * B), range(3 * B, batch_worklog)), {}},
    {"scattered_with_records_the_library_refuses",
     {3, B + 500, 2 * B + 1, 3 * B + 10},
     {4, 2 * B + 2, 3 * B + 11}},
    {"three_stay_below_the_limit", {1, B + 1, 3 * B + 1}, {}},
};

class BatchRefusal : public Import, public ::testing::WithParamInterface<refusal_case> {};

// Whatever records the server or the library refuses, wherever they fall in
// the batches, the import writes the bytes and leaves the rows of one insert
// per record.
TEST_P(BatchRefusal, SameBytesAndRowsAsOneInsertPerRecord)
{
    const refusal_case &c = GetParam();
    const std::vector<tq::TQs_data> samples = day_of_samples(batch_worklog, c.refused, c.bad_time);
    drop_triggers dropper;
    refuse_input_666();
    const single_inserts expected = store_one_by_one(noon, wl(noon), samples);
    // One line per refused record, and the limit after the fourth on.
    const long refused = long(c.refused.size() + c.bad_time.size());
    ASSERT_EQ(std::count(expected.err.begin(), expected.err.end(), '\n'),
              refused + std::max(0L, refused - 3));

    SetUp();
    refuse_input_666();
    write_file(tr / "wl.set", noon + "\n");
    add(noon, worklog_bytes(samples));
    run_result r = import({"0", "7", tr.string()});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, noon + "\n");
    EXPECT_EQ(r.err, expected.err);
    EXPECT_EQ(admin_sql(stored_rows), expected.rows);
}

INSTANTIATE_TEST_SUITE_P(Table, BatchRefusal, ::testing::ValuesIn(refusal_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The server killed while it stores a batch: the worklog is absent, the one
// committed before it whole, and the import ends as it does for any lost
// server: its records and its commit reported failed, the next name refused.
TEST_F(Import, ServerKilledDuringABatchLeavesTheWorklogAbsent)
{
    temp_dir own("tqimp-kill");
    const std::string dir = own.path();
    ASSERT_EQ(tqdb_local("start", dir).status, 0);
    struct stop_server {
        std::string dir;
        ~stop_server() { tqdb_local("stop", dir); }
    } stopper{dir};
    fs::copy_file(ini_path(dir), mg / "tqdb.ini", fs::copy_options::overwrite_existing);
    pause_at_input_777(dir);

    std::vector<tq::TQs_data> samples = day_of_samples(3 * B);
    samples[B + 10].input = slow_input;
    write_file(tr / "wl.set", N1 + "\n" + N2 + "\n" + N3 + "\n");
    add(N1, worklog_bytes(three));
    add(N2, worklog_bytes(samples));
    add(N3, worklog_bytes(two));

    std::thread killer([&] {
        ASSERT_TRUE(wait_for_pause(dir));
        std::string pid = read_file(fs::path(dir) / "mysqld.pid").value_or("");
        ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
    });
    run_result r = import({"0", "1", tr.string()});
    killer.join();

    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, N1 + "\n" + N2 + "\n");
    const std::string end = "Nie udana próba zatwierdzenia danych z " + wl(N2) +
                            "\nNie mozna zapisac danych do bazy danych";
    ASSERT_GE(r.err.size(), end.size());
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end);
    // Every record from the batch in the server's hands on is reported.
    std::istringstream lines(r.err.substr(0, r.err.size() - end.size()));
    std::size_t failed = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line + "\n" == limit_message)
            continue;
        EXPECT_EQ(line, record_failed + wl(N2));
        ++failed;
    }
    EXPECT_GE(failed, 2 * B - 10);

    ASSERT_EQ(tqdb_local("start", dir).status, 0);
    EXPECT_EQ(
        admin_sql(
            "SELECT w.name, COUNT(s.id) FROM worklogs w LEFT JOIN samples s ON s.worklog = w.name "
            "GROUP BY w.name; SELECT COUNT(*) FROM samples",
            dir),
        N1 + "\t3\n3\n");
}

// tqwl2db killed in the middle of a worklog has printed the names of the
// worklogs it committed, also into a file, and the database holds them
// whole and the one it was storing not at all.
TEST_F(Import, KilledImportHasPrintedEveryCommittedName)
{
    drop_triggers dropper;
    pause_at_input_777();
    std::vector<tq::TQs_data> samples = day_of_samples(2 * B);
    samples[B + 10].input = slow_input;
    write_file(tr / "wl.set", N1 + "\n" + N2 + "\n");
    add(N1, worklog_bytes(three));
    add(N2, worklog_bytes(samples));

    child_process p;
    ASSERT_TRUE(p.start({program, "0", "1", tr.string()},
                        {.cwd = mg, .env = {zone}, .output_file = root / "out"}));
    ASSERT_TRUE(wait_for_pause());
    p.signal(SIGKILL);
    EXPECT_EQ(p.wait(10000), 128 + SIGKILL);
    EXPECT_EQ(read_file(root / "out").value_or("").substr(0, 11), N1 + "\n");

    // The server rolls back once the paused statement ends.
    std::string left;
    // (The server refreshes innodb_trx only when it was not read for 0.1 s.)
    for (int i = 0; i < 75; ++i) {
        left = admin_sql("SELECT COUNT(*) FROM information_schema.innodb_trx");
        if (left == "0\n")
            break;
        usleep(200000);
    }
    EXPECT_EQ(left, "0\n");
    EXPECT_EQ(counts(), N1 + " 3\n");
}

// ---- the bytes the digest covered ------------------------------------------------

// A worklog copy that grows after the import read it (a carrier still
// copying, a runner writing into the transfer) has none of its new records
// imported: the digest and the records come from the same read. The import
// is held right after its digest check, in the write of the name to a full
// pipe, while the copy grows; then the pipe is drained.
TEST_F(Import, OnlyTheBytesTheDigestCoveredAreImported)
{
    write_file(tr / "wl.set", N1 + "\n");
    add(N1, worklog_bytes(three));
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    tq::unique_fd from(p[0]), to(p[1]);
    // Filled to the brim: the first write of the import blocks.
    ASSERT_EQ(::fcntl(to.get(), F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    std::size_t filled = 0;
    for (ssize_t n; (n = ::write(to.get(), block.data(), block.size())) > 0;)
        filled += std::size_t(n);
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(::fcntl(to.get(), F_SETFL, 0), 0);

    const fs::path pid_file = root / "pid";
    std::vector<std::string> args = {program, "0", "1", tr.string()};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = -1;
    std::thread importer([&] {
        status = run_in_child([&] {
            write_file(pid_file, std::to_string(::getpid()));
            if (::dup2(to.get(), 1) < 0 || ::chdir(mg.c_str()) != 0 ||
                ::setenv("TZ", zone.second.c_str(), 1) != 0)
                return 126;
            ::execv(argv[0], argv.data());
            return 127;
        });
    });
    // Blocked in write(1, ...): the digest was checked, no record read yet.
    bool held = false;
    const std::string write_call = std::to_string(SYS_write) + " 0x1 ";
    for (int i = 0; i < 400 && !held; ++i) {
        std::optional<std::string> pid = read_file(pid_file);
        if (pid && !pid->empty())
            held = read_file("/proc/" + *pid + "/syscall").value_or("").rfind(write_call, 0) == 0;
        if (!held)
            usleep(50000);
    }
    EXPECT_TRUE(held);
    {
        std::ofstream grow(tr / tq::worklog_entry(N1), std::ios::binary | std::ios::app);
        grow << worklog_bytes(two);
        EXPECT_TRUE(grow.flush());
    }
    to.reset();
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(from.get(), buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        ASSERT_GT(n, 0);
        out.append(buf, std::size_t(n));
    }
    importer.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.substr(std::min(filled, out.size())), N1 + "\n");
    EXPECT_EQ(counts(), N1 + " 3\n");
}

// ---- one run of a directory at a time ------------------------------------------

const std::string running = "Import katalogu TR już trwa\n";

// While another process holds the directory's lock, a run reads and changes
// nothing: no name, no registration, no file of the directory touched. The
// lock is on the directory itself; once its holder lets go, the import runs.
TEST_F(Import, LockedDirectoryIsLeftAlone)
{
    write_file(tr / "wl.set", N1 + "\n");
    add(N1, worklog_bytes(three));
    write_file(tr / "error.log", error_log_bytes({{1173078249, 2, 77}}));
    const tree before = snapshot(tr);
    {
        tq::unique_fd held(::open(tr.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(held);
        ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
        // By its own path and by a link to it: the same directory.
        fs::create_directory_symlink(tr, root / "link");
        for (const fs::path &dir : {tr, root / "link"}) {
            run_result r = import({"1", "7", dir.string()});
            EXPECT_EQ(r.status, 8) << dir;
            EXPECT_EQ(r.err, subst(running, dir.string()));
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(counts(), "");
        EXPECT_EQ(snapshot(tr), before);
    }
    run_result r = import({"0", "7", tr.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(counts(), N1 + " 3\n");
    EXPECT_EQ(snapshot(tr), before);
}

// Two runs of one directory at once (a cron line that starts again while a
// long import still runs): the second says so at once and leaves everything
// to the first, which imports every worklog once.
TEST_F(Import, SecondRunSaysAnImportIsAlreadyRunning)
{
    drop_triggers dropper;
    pause_at_input_777();
    std::vector<tq::TQs_data> samples = day_of_samples(2 * B);
    samples[B + 10].input = slow_input;
    write_file(tr / "wl.set", N1 + "\n" + N2 + "\n" + N3 + "\n");
    add(N1, worklog_bytes(three));
    add(N2, worklog_bytes(samples));
    add(N3, worklog_bytes(two));

    child_process first;
    ASSERT_TRUE(first.start({program, "0", "1", tr.string()}, {.cwd = mg, .env = {zone}}));
    ASSERT_TRUE(wait_for_pause());
    run_result second = import({"0", "1", tr.string()});
    EXPECT_EQ(second.status, 8);
    EXPECT_EQ(second.err, subst(running, tr.string()));
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(first.read_all(30000), N1 + "\n" + N2 + "\n" + N3 + "\n");
    EXPECT_EQ(first.wait(30000), 0);
    EXPECT_EQ(counts(), N1 + " 3\n" + N2 + " " + std::to_string(2 * B) + "\n" + N3 + " 2\n");
}

// ---- the progress line ----------------------------------------------------------

// What tqwl2db wrote when its standard error was a terminal.
struct terminal_run {
    int status = -1;
    std::string out;       // standard output, into a file
    std::string terminal;  // every byte written to the terminal
};

terminal_run import_on_terminal(const fs::path &mg, const fs::path &out_file,
                                std::vector<std::string> args)
{
    terminal_run r;
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return r;
    }
    tq::unique_fd m(master), s(slave);
    // Raw: the bytes as written, no line feed made into a carriage return.
    termios raw;
    if (::tcgetattr(slave, &raw) != 0) {
        ADD_FAILURE() << "tcgetattr";
        return r;
    }
    ::cfmakeraw(&raw);
    if (::tcsetattr(slave, TCSANOW, &raw) != 0) {
        ADD_FAILURE() << "tcsetattr";
        return r;
    }
    args.insert(args.begin(), program);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string tz = zone.first + "=" + zone.second;
    std::vector<char *> envp;
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "TZ=", 3) != 0)
            envp.push_back(*e);
    envp.push_back(const_cast<char *>(tz.c_str()));
    envp.push_back(nullptr);

    // Read as it comes, or tqwl2db would block on a full terminal.
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;  // EIO: every writer has gone
            r.terminal.append(buf, std::size_t(n));
        }
    });
    r.status = run_in_child([&] {
        int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(slave, 2) < 0 || ::chdir(mg.c_str()) != 0)
            return 126;
        ::execve(argv[0], argv.data(), envp.data());
        return 127;
    });
    s.reset();
    reader.join();
    r.out = read_file(out_file).value_or("");
    return r;
}

// The terminal's bytes without the progress line: every erase sequence and
// every line drawn after one. unerased counts the lines drawn that are
// followed by anything but an erase.
std::string without_progress(const std::string &t, int &unerased)
{
    const std::string erase = "\r\033[K", unit = " rekordów/s";
    std::string out;
    unerased = 0;
    for (std::size_t at = 0; at < t.size();) {
        if (t.compare(at, erase.size(), erase) != 0) {
            out += t[at++];
            continue;
        }
        at += erase.size();
        std::size_t end = t.find(unit, at);
        bool drawn = end != std::string::npos && end >= at + 12 && t.find('\n', at) > end &&
                     t.compare(at + 10, 2, ": ") == 0 &&
                     std::all_of(t.begin() + long(at), t.begin() + long(at + 10), ::isdigit);
        if (!drawn)
            continue;
        at = end + unit.size();
        if (t.compare(at, erase.size(), erase) != 0)
            ++unerased;
    }
    return out;
}

// On a terminal a line shows each worklog's progress and is erased before
// every message and at the worklog's end: without it the terminal received
// exactly the bytes a pipe receives, and the output is the same.
TEST_F(Import, ProgressLineShowsOnlyOnATerminal)
{
    drop_triggers dropper;
    refuse_input_666();
    const std::vector<tq::TQs_data> samples =
        day_of_samples(batch_worklog, {5, B + 5, 2 * B + 5, 3 * B + 5});
    write_file(tr / "wl.set", N1 + "\n" + N2 + "\n");
    add(N1, worklog_bytes(samples));
    add(N2, worklog_bytes(two));
    run_result piped = import({"0", "1", tr.string()});
    ASSERT_EQ(piped.status, 5);
    ASSERT_NE(piped.err, "");

    SetUp();
    refuse_input_666();
    terminal_run t = import_on_terminal(mg, root / "out", {"0", "1", tr.string()});
    EXPECT_EQ(t.status, 5);
    EXPECT_EQ(t.out, piped.out);
    const std::string erase = "\r\033[K";
    EXPECT_NE(t.terminal.find(erase + N1 + ": 0/" + std::to_string(batch_worklog) +
                              " rekordów, 0 rekordów/s"),
              std::string::npos)
        << t.terminal;
    EXPECT_NE(t.terminal.find(erase + N2 + ": 0/2 rekordów"), std::string::npos) << t.terminal;
    int unerased = 0;
    EXPECT_EQ(without_progress(t.terminal, unerased), piped.err);
    EXPECT_EQ(unerased, 0);
}

}  // namespace
