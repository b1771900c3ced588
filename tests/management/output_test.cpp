// Results that cannot be written: tqwl2db, tqraport and tqmanager with
// standard output on a full device, or without one at all, end with a
// non-zero status and say so; what wrote nothing is not affected.
#include "database.h"
#include "files.h"
#include "process.h"
#include "records.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace tqtest;

namespace {

const std::string write_failed = "Nie udana próba zapisu wyników na standardowe wyjście\n";
const std::string W1 = "1772409600";

class Output : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tqdb_local("reset").status, 0);
        fs::create_directories(work);
        write_file(work / "tqdb.ini", read_file(ini_path()).value_or(""));
        write_file(work / "tqraport.ini",
                   read_file(source_path("report/tqraport.ini")).value_or(""));
        write_file(work / "tqwl2db.ini", "[main]\ntrans_dir = " + tr.string() + "\n");
        put_worklog_copy(tr, W1, worklog_bytes({sample(8, 0, 0, 1, 3)}));
        ASSERT_EQ(
            admin_sql("INSERT INTO workers (first_name, second_name) VALUES ('Jan', 'Kowalski')"),
            "");
    }

    // The program with standard output on /dev/full.
    run_result full(const std::vector<std::string> &argv)
    {
        std::vector<std::string> a = argv;
        a[0] = program_path(a[0]);
        return run(a, {.cwd = work, .env = {{"TZ", "UTC"}}, .output_file = "/dev/full"});
    }

    // The program started without standard output; its standard error.
    std::pair<int, std::string> closed(const std::vector<std::string> &argv)
    {
        std::string path = program_path(argv[0]);
        std::vector<std::string> a = argv;
        std::vector<char *> p;
        for (auto &s : a)
            p.push_back(s.data());
        p.push_back(nullptr);
        const fs::path err = root / "err";
        int status = run_in_child([&] {
            int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0 || ::chdir(work.c_str()) != 0)
                return 126;
            ::close(fd);
            ::close(STDOUT_FILENO);
            ::execv(path.c_str(), p.data());
            return 127;
        });
        return {status, read_file(err).value_or("")};
    }

    temp_dir root{"tqoutput"};
    fs::path work = root / "work";
    fs::path tr = root / "trans";
};

TEST_F(Output, ResultsThatCannotBeWrittenFailTheRun)
{
    struct output_case {
        std::vector<std::string> argv;
        std::string list;  // the transfer list for tqwl2db
        int status;
        std::string err;
    };
    const output_case cases[] = {
        {{"tqwl2db", "0", "1"}, W1 + "\n", 6, write_failed},
        // A failed import keeps its own status.
        {{"tqwl2db", "0", "1"},
         W1 + "\n1772409601\n",
         5,
         "Brak pliku " + tr.string() + "/worklogs/1772409601.wl\n" + write_failed},
        {{"tqraport", "gen_day_raport", "2026-03-02", "txt"}, "", 6, write_failed},
        {{"tqmanager", "get_workers"}, "", 6, write_failed},
        // Nothing to write: nothing failed.
        {{"tqmanager", "delete_worker", "Jan", "Kowalski"}, "", 0, ""},
        {{"tqraport", "gen_day_raport", "2026-03-02", "xml"}, "", 1, "Nieznany format\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
        ASSERT_EQ(
            admin_sql("DELETE FROM samples; DELETE FROM worklogs; DELETE FROM workers; "
                      "INSERT INTO workers (first_name, second_name) VALUES ('Jan', 'Kowalski')"),
            "");
        write_file(tr / "wl.set", c.list);
        run_result r = full(c.argv);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    // The import's data are stored all the same: only its report was lost.
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM samples"), "0\n");
    write_file(tr / "wl.set", W1 + "\n");
    EXPECT_EQ(full({"tqwl2db", "0", "1"}).status, 6);
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM samples"), "1\n");
}

// Without standard output the next file opened would take its number, the
// database's socket among them: the results would go there.
TEST_F(Output, NoStandardOutputAtAll)
{
    write_file(tr / "wl.set", W1 + "\n");
    for (const std::vector<std::string> &argv :
         {std::vector<std::string>{"tqwl2db", "0", "1"},
          {"tqraport", "gen_day_raport", "2026-03-02", "txt"},
          {"tqmanager", "get_workers"}}) {
        SCOPED_TRACE(argv[0]);
        auto [status, err] = closed(argv);
        EXPECT_EQ(status, 6);
        EXPECT_EQ(err, write_failed);
    }
    EXPECT_EQ(admin_sql("SELECT COUNT(*) FROM samples"), "1\n");
    auto [status, err] = closed({"tqmanager", "delete_worker", "Jan", "Kowalski"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "");
}

}  // namespace
