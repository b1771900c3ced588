// tqwl2db end to end against the private MariaDB server: every message byte
// for byte, the state of the database after each import, the frame's
// configuration and argument rules, and the whole road from the runner's
// worklogs through tqwl2dir into the database.
#include "database.h"
#include "files.h"
#include "process.h"
#include "records.h"
#include "transfer_dir.h"

#include "tqwl2db.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

using namespace tqtest;

namespace {

const std::string program = program_path("tqwl2db");

// A fixed zone without tzdata: local time is UTC+1.
const std::pair<std::string, std::string> zone{"TZ", "CET-1"};

const std::string N1 = "1700000001", N2 = "1700000002", N3 = "1700000003";

// Samples per worklog: "name count\n" lines in name order.
std::string counts()
{
    std::string rows = admin_sql("SELECT w.name, COUNT(s.id) FROM worklogs w LEFT JOIN samples s "
                                 "ON s.worklog = w.name GROUP BY w.name ORDER BY w.name");
    for (char &c : rows)
        if (c == '\t')
            c = ' ';
    return rows;
}

const std::vector<tq::TQs_data> three = {sample(8, 0, 0, 1, 1), sample(8, 0, 1, 2, 3), sample(8, 0, 2, 3, 0)};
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
    std::string wl(const std::string &name) const { return tr.string() + "/worklogs/" + name + ".wl"; }

    run_result import(std::vector<std::string> args)
    {
        args.insert(args.begin(), program);
        return run(args, {.cwd = mg, .env = {zone}});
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
         write_file(t.tr / "error.log", error_log_bytes({{1173078249, 2, 77}, {1173078250, 99, 4294967295u}}) + "xyz");
     },
     0,
     N1 + "\n" + N2 + "\n---\n2007.3.5 8:4:9 " + tq::TQr_err_to_str(2) + " 77\n2007.3.5 8:4:10 " + tq::TQr_err_to_str(99) +
         " 4294967295\n",
     "", N1 + " 3\n" + N2 + " 2\n"},
    {"empty_list_without_error_log", [](Import &t) { write_file(t.tr / "wl.set", ""); }, 0, "", "", ""},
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
         write_file(t.tr / tq::digest_path(tq::worklog_entry(N1)), md5_digest(worklog_bytes(three)).substr(0, 15));
     },
     5, "", "Plik TR/worklogs/" + N1 + ".wl jest zepsuty\n", N1 + " 0\n"},
    {"copy_and_digest_missing",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n" + N2 + "\n" + N3 + "\n");
         t.add(N2, worklog_bytes(two));
         fs::remove(t.tr / tq::digest_path(tq::worklog_entry(N2)));
         t.add(N3, worklog_bytes(three));
     },
     5, N3 + "\n", "Brak pliku TR/worklogs/" + N1 + ".wl\nBrak pliku TR/worklogs/" + N2 + ".wl.md5\n",
     N1 + " 0\n" + N2 + " 0\n" + N3 + " 3\n"},
    // A worklog that cannot be read has no digest, whatever the digest file
    // holds (a failed digest used to read as 16 zero bytes).
    {"unreadable_worklog_never_matches",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n");
         fs::create_directory(t.tr / tq::worklog_entry(N1));
         write_file(t.tr / tq::digest_path(tq::worklog_entry(N1)), std::string(16, '\0'));
     },
     5, "", "Plik TR/worklogs/" + N1 + ".wl jest zepsuty\n", N1 + " 0\n"},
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
    {"short_fragment_at_the_end_is_ignored",
     [](Import &t) {
         write_file(t.tr / "wl.set", N1 + "\n17000");
         t.add(N1, worklog_bytes(three));
         write_file(t.tr / "error.log", error_log_bytes({{1173078249, 1, 5}}));
     },
     0, N1 + "\n---\n2007.3.5 8:4:9 " + std::string(tq::TQr_err_to_str(1)) + " 5\n", "", N1 + " 3\n"},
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
    {"error_log_that_cannot_be_read",
     [](Import &t) {
         write_file(t.tr / "wl.set", "");
         fs::create_directory(t.tr / "error.log");
     },
     5, "---\n", "Nie udana próba odczytu danych z TR/error.log\n", ""},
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
    EXPECT_EQ(admin_sql("SELECT production_group, worklog, sample_date, time_of_day, workstation, input FROM samples "
                  "ORDER BY id"),
              "-42\t" + N1 + "\t2023-11-14\t23:59:58\t16\t4294967295\n-42\t" + N1 + "\t2023-11-15\t00:00:01\t1\t2\n");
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

// Five record inserts refused by the server: each reported, the limit
// message after the fourth and the fifth, every later record still stored.
TEST_F(Import, FiveFailedInsertsAndTheLimit)
{
    EXPECT_EQ(admin_sql("CREATE TRIGGER refuse_666 BEFORE INSERT ON samples FOR EACH ROW "
                        "IF NEW.input = 666 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF",
                        db_dir(), "//"),
              "");
    // Later tests of other suites must not meet the trigger.
    struct drop_trigger {
        ~drop_trigger() { EXPECT_EQ(admin_sql("DROP TRIGGER IF EXISTS refuse_666"), ""); }
    } dropper;
    write_file(tr / "wl.set", N1 + "\n" + N2 + "\n");
    add(N1, worklog_bytes({sample(8, 0, 0, 1, 1), sample(8, 0, 1, 1, 666), sample(8, 0, 2, 1, 2), sample(8, 0, 3, 1, 666),
                     sample(8, 0, 4, 1, 666)}));
    add(N2, worklog_bytes({sample(9, 0, 0, 2, 666), sample(9, 0, 1, 2, 3), sample(9, 0, 2, 2, 666), sample(9, 0, 3, 2, 4)}));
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
                        .env = {zone, {"LD_PRELOAD", TQ_FAIL_COMMIT_LIB}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}}});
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
        {"good configuration, four arguments", nullptr, {"1", "2", "3", "4"}, 3, "Zla ilosc argumentów\n"},
        {"two arguments take trans_dir", nullptr, {"0", "1"}, 0, ""},
        {"ini without trans_dir", [&] { write_file(mg / "tqwl2db.ini", "[main]\nother = 1\n"); },
         {"0", "1", tr.string()}, 1, cfg_msg},
        {"no tqwl2db.ini", [&] { fs::remove(mg / "tqwl2db.ini"); }, {"1"}, 1, cfg_msg},
        {"no tqdb.ini", [&] { fs::remove(mg / "tqdb.ini"); }, {"0", "1", tr.string()}, 1, cfg_msg},
        {"server that does not answer",
         [&] {
             std::string ini = read_file(mg / "tqdb.ini").value_or("");
             auto p = ini.find("socket = ");
             ini.replace(p, ini.find('\n', p) - p, "socket = " + (root / "no.sock").string());
             write_file(mg / "tqdb.ini", ini);
         },
         {"1"}, 2, "Błąd przy inicjalizacji dazy danych"},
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

}  // namespace
