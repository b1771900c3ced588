// The management programs and the database library on the private
// three-node Galera cluster of tools/tqdb-local (fixture tqdb_cluster): what
// one node stores, every node serves byte for byte and as one server would;
// reads wait for what the cluster committed; a node killed under an import,
// a month report or a plan replacement; no node ready at all; tqdb-local
// bringing back a cluster of which only a minority runs, its client's reads,
// and its stop leaving nothing outside the cluster's directory. Each test
// begins with every node up and synced and an empty schema.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "database.h"
#include "database_lib.h"
#include "files.h"
#include "process.h"
#include "records.h"
#include "report_fixture.h"
#include "reports.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace tqtest::report;

namespace {

constexpr int node_count = 3;
const std::string bad_init = "Błąd przy inicjalizacji dazy danych";
const seconds program_limit{120};

std::string cluster_dir()
{
    const char *env = std::getenv("TQ_TEST_CLUSTER_DIR");
    return env != nullptr && *env != '\0' ? env : TQ_TEST_CLUSTER_DIR;
}

std::string node_dir(int k)
{
    return cluster_dir() + "/node-" + std::to_string(k);
}

// SQL as node k's administrator; its reads first wait for everything the
// cluster committed (as the programs' do).
std::string node_sql(int k, const std::string &sql)
{
    return tqtest::admin_sql("SET SESSION wsrep_sync_wait=1; " + sql, node_dir(k));
}

// tools/tqdb-local start DIR --nodes 3: brings back every node that is down.
tqtest::run_result start_cluster()
{
    return tqtest::run(
        {tqtest::tqdb_local_path(), "start", cluster_dir(), "--nodes", std::to_string(node_count)},
        {.time_limit = seconds(300)});
}

// Kills node k's server with SIGKILL and waits until it is gone.
void kill_node(int k)
{
    auto text = tqtest::read_file(node_dir(k) + "/mysqld.pid");
    ASSERT_TRUE(text.has_value());
    pid_t pid = pid_t(std::atol(text->c_str()));
    ASSERT_GT(pid, 1);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    for (int i = 0; i < 500; ++i) {
        auto stat = tqtest::read_file("/proc/" + std::to_string(pid) + "/stat");
        if (!stat || stat->find(") Z ") != std::string::npos)
            return;
        std::this_thread::sleep_for(milliseconds(20));
    }
    FAIL() << "node " << k << " still runs";
}

// Polls node k until sql gives want (30 s at most).
// Polls node k for 30 s at most, every pause ms. Polls of
// information_schema.innodb_trx pause at least 200 ms: the server refreshes
// what it shows only when it was not read for 0.1 s.
bool wait_for(int k, const std::string &sql, const std::string &want, int pause = 20)
{
    for (int waited = 0; waited < 30000; waited += pause) {
        if (tqtest::admin_sql(sql, node_dir(k)) == want)
            return true;
        std::this_thread::sleep_for(milliseconds(pause));
    }
    return false;
}

std::string two(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02u", v);
    return b;
}

std::string iso(sys_days d)
{
    year_month_day ymd(d);
    return std::to_string(int(ymd.year())) + "-" + two(unsigned(ymd.month())) + "-" +
           two(unsigned(ymd.day()));
}

std::string name_of(const worklog &log)
{
    return tqtest::worklog_name(log.name_time.time_since_epoch().count());
}

// The week 2026-03-02 to 03-08, one worklog a day from 06:00: workstation 1
// in the morning, 2 across the end of shift 1, 3 across the end of shift 2
// and on past midnight into the next date.
std::vector<worklog> week()
{
    std::vector<worklog> logs;
    for (unsigned d = 2; d <= 8; ++d) {
        std::uint32_t seed = 100 * d;
        std::vector<record> r = merge({window(1, tod(6, 0, 0), tod(7, 0, 0), seed),
                                       window(2, tod(13, 30, 0), tod(14, 30, 0), seed + 1),
                                       window(3, tod(21, 30, 0), tod(22, 30, 0), seed + 2),
                                       window(3, tod(23, 50, 0), 86400, seed + 3)});
        std::vector<record> night = window(3, 0, tod(0, 20, 0), seed + 4);
        r.insert(r.end(), night.begin(), night.end());
        logs.push_back({date_of(2026, 3, d) + hours(6), r});
    }
    return logs;
}

// The samples as the import stores them, in import order, each with its
// worklog's name.
std::vector<std::pair<std::string, stored>> as_stored(const std::vector<worklog> &logs)
{
    std::vector<std::pair<std::string, stored>> out;
    for (const auto &log : logs)
        for (const stored &s : stored_samples(log))
            out.push_back({name_of(log), s});
    return out;
}

// Those samples as rows_on gives them: worklog, date, time of day,
// workstation, input; tab-separated, one per line.
std::string stored_rows(const std::vector<worklog> &logs)
{
    std::string out;
    for (const auto &[name, s] : as_stored(logs))
        out += name + "\t" + iso(s.date) + "\t" + two(unsigned(s.second / 3600)) + ":" +
               two(unsigned(s.second / 60 % 60)) + ":" + two(unsigned(s.second % 60)) + "\t" +
               std::to_string(s.code) + "\t" + std::to_string(s.input) + "\n";
    return out;
}

std::string rows_on(int k)
{
    return node_sql(
        k, "SELECT worklog, sample_date, time_of_day, workstation, input FROM samples ORDER BY id");
}

const std::vector<std::pair<std::string, std::string>> people = {
    {"Jan", "Kowalski"}, {"Anna", "Nowak"}, {"Piotr", "Wiśniewski"}, {"Ewa", "Zielińska"}};

// Every day's plan: Jan on 1 in shift 1, Anna on 2 in shifts 1 and 2, Ewa on
// 3 in shift 2, Piotr on 3 in shift 3.
const std::string plan_text =
    "Jan Kowalski 1 1\nAnna Nowak 2 1\nAnna Nowak 2 2\nEwa Zielińska 3 2\n"
    "Piotr Wiśniewski 3 3\n";

// Reports of the week in both formats: days, the month, short intervals (one
// over midnight).
const std::vector<std::vector<std::string>> week_reports = {
    {"gen_day_raport", "2026-03-04", "txt"},
    {"gen_day_raport", "2026-03-08", "html"},
    {"gen_month_raport", "2026", "3", "txt"},
    {"gen_month_raport", "2026", "3", "html"},
    {"gen_short_raport", "2026-03-05", "21:00:00", "06:00:00", "3", "txt"},
    {"gen_short_raport", "2026-03-02", "06:00:00", "07:00:00", "1", "html"},
};

class cluster : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto r = start_cluster();
        ASSERT_EQ(r.status, 0) << r.err;
        r = tqtest::tqdb_local("reset", cluster_dir());
        ASSERT_EQ(r.status, 0) << r.err;
        // A working directory per tqdb.ini: the cluster's, naming every node
        // with node 1 first, and each node's own.
        place("all", cluster_dir() + "/tqdb.ini");
        for (int k = 1; k <= node_count; ++k)
            place("node-" + std::to_string(k), node_dir(k) + "/tqdb.ini");
    }

    void place(const std::string &name, const std::string &ini)
    {
        std::string dir = work(name);
        fs::create_directories(dir);
        fs::copy_file(ini, dir + "/tqdb.ini", fs::copy_options::overwrite_existing);
        fs::copy_file(tqtest::source_path("report/tqraport.ini"), dir + "/tqraport.ini",
                      fs::copy_options::overwrite_existing);
        tqtest::write_file(dir + "/tqwl2db.ini", "[main]\ntrans_dir = " + dir + "\n");
    }

    std::string work(const std::string &name) const { return root + "/" + name; }

    tqtest::run_result program(const std::string &where, const std::string &name,
                               const std::vector<std::string> &args,
                               const std::string &input = "") const
    {
        std::vector<std::string> argv{tqtest::program_path(name)};
        argv.insert(argv.end(), args.begin(), args.end());
        return tqtest::run(
            argv, {.cwd = work(where), .input = input, .env = {utc}, .time_limit = program_limit});
    }

    // Workers and the week's plans, through tqmanager in where.
    void add_people(const std::string &where) const
    {
        for (const auto &[first, second] : people) {
            auto r = program(where, "tqmanager", {"insert_worker"}, first + " " + second + "\n");
            ASSERT_EQ(r.status, 0) << r.err;
        }
        for (unsigned d = 2; d <= 8; ++d) {
            auto r =
                program(where, "tqmanager", {"insert_shift", iso(date_of(2026, 3, d))}, plan_text);
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }

    // A transfer directory holding logs, as tqwl2dir leaves it.
    std::string ship(const std::string &name, const std::vector<worklog> &logs) const
    {
        std::string trans = root + "/" + name;
        std::string list;
        for (const auto &log : logs) {
            std::vector<tq::TQs_data> samples;
            for (const auto &r : log.records)
                samples.push_back(tqtest::sample(r.hour, r.minute, r.second, r.code, r.input));
            tqtest::put_worklog_copy(trans, name_of(log), tqtest::worklog_bytes(samples));
            list += name_of(log) + "\n";
        }
        tqtest::write_file(trans + "/wl.set", list);
        return trans;
    }

    tqtest::run_result import(const std::string &where, const std::string &trans) const
    {
        return program(where, "tqwl2db", {"0", "1", trans});
    }

    // Holds the import on node 1 at the first sample of worklog name at or
    // after noon, for the given seconds: a trigger that sleeps there, on node
    // 1 only and once per connection (the trigger goes with the next reset).
    void hold_import_on_node_1(const std::string &name, int seconds_held) const
    {
        std::string sql =
            "CREATE TRIGGER hold_import BEFORE INSERT ON samples FOR EACH ROW BEGIN "
            "IF @@wsrep_node_name = 'node-1' AND NEW.worklog = '" +
            name +
            "' AND NEW.time_of_day >= '12:00:00' AND @held IS NULL THEN "
            "SET @held = 1; DO SLEEP(" +
            std::to_string(seconds_held) + "); END IF; END//";
        ASSERT_EQ(tqtest::admin_sql(sql, node_dir(1), "//"), "");
    }

    static bool import_held()
    {
        return wait_for(
            1, "SELECT COUNT(*) FROM information_schema.processlist WHERE state = 'User sleep'",
            "1\n");
    }

    tqtest::temp_dir scratch{"tqcluster-test"};
    std::string root = scratch.path().string();
};

// Lines of text before the line "---".
std::vector<std::string> lines_before_dashes(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line) && line != "---";)
        out.push_back(line);
    return out;
}

TEST_F(cluster, ReportsFromEveryNodeAreThoseOfOneServer)
{
    const std::vector<worklog> logs = week();
    add_people("node-1");
    auto r = import("node-1", ship("trans", logs));
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> from_node_1;
    for (const auto &args : week_reports) {
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args.back());
        auto one = program("node-1", "tqraport", args);
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(one.err, "");
        for (int k = 2; k <= node_count; ++k) {
            auto other = program("node-" + std::to_string(k), "tqraport", args);
            EXPECT_EQ(other.status, 0) << other.err;
            EXPECT_EQ(other.out, one.out) << "node " << k;
        }
        from_node_1.push_back(one.out);
    }
    // The counts are the data's: the short report over midnight on
    // workstation 3 of 2026-03-05.
    std::vector<stored> samples;
    for (const auto &named : as_stored(logs))
        samples.push_back(named.second);
    counts want = expected(samples, date_of(2026, 3, 5), tod(21, 0, 0), tod(6, 0, 0), 3);
    EXPECT_NE(want, counts{});
    std::string row = "Stanowisko nr 3";
    for (auto v : want)
        row += "\t" + std::to_string(v);
    EXPECT_NE(from_node_1[4].find("\n" + row + "\n"), std::string::npos) << from_node_1[4];

    // One server of its own, loaded the same way.
    tqtest::temp_dir single("tqcluster-single");
    const std::string server = (single.path() / "db").string();
    struct stopper {
        std::string dir;
        ~stopper() { tqtest::tqdb_local("stop", dir); }
    } stop_single{server};
    r = tqtest::tqdb_local("start", server);
    ASSERT_EQ(r.status, 0) << r.err;
    place("single", server + "/tqdb.ini");
    add_people("single");
    r = import("single", ship("trans-single", logs));
    ASSERT_EQ(r.status, 0) << r.err;
    for (std::size_t i = 0; i < week_reports.size(); ++i) {
        auto one = program("single", "tqraport", week_reports[i]);
        EXPECT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(one.out, from_node_1[i]) << week_reports[i][0];
    }
}

// Two imports at once through two nodes, their worklogs sharing
// workstations and dates: both commit (the runs they add never touch the
// same row), and every node's reports are those of one import of it all.
TEST_F(cluster, TwoImportsAtOnceThroughTwoNodesBothKeepTheirRuns)
{
    const std::vector<worklog> logs = week();
    add_people("node-1");
    std::vector<worklog> halves[2];
    for (std::size_t i = 0; i < logs.size(); ++i)
        halves[i % 2].push_back(logs[i]);
    const std::string trans[2] = {ship("trans-a", halves[0]), ship("trans-b", halves[1])};
    auto second = std::async(std::launch::async, [&] { return import("node-2", trans[1]); });
    auto r = import("node-1", trans[0]);
    auto r2 = second.get();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r2.status, 0) << r2.err;
    EXPECT_EQ(node_sql(3, "SELECT SUM(sample_count) FROM sample_runs"),
              node_sql(3, "SELECT COUNT(*) FROM samples"));
    EXPECT_EQ(node_sql(3, "SELECT SUM(1 + rest_0 + rest_1 + rest_2 + rest_3) FROM sample_hours"),
              node_sql(3, "SELECT COUNT(*) FROM samples"));

    std::vector<stored> samples;
    for (const auto &named : as_stored(logs))
        samples.push_back(named.second);
    counts want = expected(samples, date_of(2026, 3, 5), tod(21, 0, 0), tod(6, 0, 0), 3);
    std::string row = "Stanowisko nr 3";
    for (auto v : want)
        row += "\t" + std::to_string(v);
    auto one = program("node-3", "tqraport", week_reports[4]);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("\n" + row + "\n"), std::string::npos) << one.out;

    // The same worklogs through one node, one after the other.
    auto again = [&] {
        std::vector<std::string> out;
        for (const auto &args : week_reports) {
            auto rep = program("node-3", "tqraport", args);
            EXPECT_EQ(rep.status, 0) << rep.err;
            out.push_back(rep.out);
        }
        return out;
    };
    const std::vector<std::string> at_once = again();
    r = tqtest::tqdb_local("reset", cluster_dir());
    ASSERT_EQ(r.status, 0) << r.err;
    add_people("node-1");
    r = import("node-1", ship("trans-all", logs));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(again(), at_once);
}

TEST_F(cluster, ReadsRightAfterAnImportOnAnotherNodeSeeAllOfIt)
{
    // The reader is connected to node 2 before each import through node 1
    // and reads the moment the import has ended: node 2 applies a large
    // write set some time after node 1 committed it.
    tq::TQdb_cfg *cfg = tq::make_TQdb_cfg((node_dir(2) + "/tqdb.ini").c_str());
    ASSERT_NE(cfg, nullptr);
    ASSERT_EQ(tq::TQdb_init(cfg), 0);
    for (unsigned round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        sys_days day = date_of(2026, 3, 10 + round);
        std::vector<std::vector<record>> parts;
        for (std::uint32_t code = 1; code <= 16; ++code)
            parts.push_back(window(code, tod(6, 0, 0), tod(9, 0, 0), 1000 * round + code));
        worklog log{day + hours(6), merge(parts)};
        auto r = import("node-1", ship("trans-" + std::to_string(round), {log}));
        ASSERT_EQ(r.status, 0) << r.err;

        std::size_t seen = 0;
        for (int code = 1; code <= 16; ++code) {
            tq::TQdb_reset_connection(cfg);
            ASSERT_EQ(tq::TQdb_get_input(iso(day).c_str(), "00:00:00", "23:59:59", code), 0);
            MYSQL_RES *res = tq::TQdb_store_result();
            ASSERT_NE(res, nullptr);
            seen += mysql_num_rows(res);
            mysql_free_result(res);
        }
        EXPECT_EQ(seen, log.records.size());
    }
    tq::TQdb_free();
}

TEST_F(cluster, ManagerChangesOnOneNodeAreListedAlikeOnEveryNode)
{
    // Workers added through all three nodes in turn, a plan through node 2.
    const char *via[] = {"node-1", "node-2", "node-3", "node-1"};
    for (std::size_t i = 0; i < people.size(); ++i) {
        auto r = program(via[i], "tqmanager", {"insert_worker"},
                         people[i].first + " " + people[i].second + "\n");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    auto r = program("node-2", "tqmanager", {"insert_shift", "2026-03-02"}, plan_text);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string workers = "Jan Kowalski\nAnna Nowak\nPiotr Wiśniewski\nEwa Zielińska\n";
    const std::string plan =
        "Jan Kowalski 1 1\nAnna Nowak 2 1\nAnna Nowak 2 2\nEwa Zielińska 3 2\n"
        "Piotr Wiśniewski 3 3\n";
    auto expect_everywhere = [&](const std::vector<int> &nodes, const std::string &shift) {
        for (int k : nodes) {
            SCOPED_TRACE("node " + std::to_string(k));
            std::string where = "node-" + std::to_string(k);
            auto w = program(where, "tqmanager", {"get_workers"});
            EXPECT_EQ(w.status, 0) << w.err;
            EXPECT_EQ(w.out, workers);
            auto s = program(where, "tqmanager", {"get_shift", "2026-03-02"});
            EXPECT_EQ(s.status, 0) << s.err;
            EXPECT_EQ(s.out, shift);
            auto l = program(where, "tqmanager", {"get_wls", "2026", "3"});
            EXPECT_EQ(l.status, 0) << l.err;
            EXPECT_EQ(l.out, "---\n2026-03-02\n");
        }
    };
    expect_everywhere({1, 2, 3}, plan);

    // A replacement refused at its third line leaves the old plan on every
    // node.
    r = program("node-3", "tqmanager", {"insert_shift", "2026-03-02"},
                "Ewa Zielińska 1 1\nJan Kowalski 2 1\nAnna Nowak dwa 1\n");
    EXPECT_EQ(r.status, 3);
    expect_everywhere({1, 2, 3}, plan);

    // The node of a replacement dies after its first line: status 2, the old
    // plan stays on the others; the same tqdb.ini then reaches another node.
    tqtest::child_process p;
    ASSERT_TRUE(p.start({tqtest::program_path("tqmanager"), "insert_shift", "2026-03-02"},
                        {.cwd = work("all"), .env = {utc}, .input_pipe = true}));
    ASSERT_TRUE(p.write_input("Ewa Zielińska 1 1\n"));
    ASSERT_TRUE(wait_for(1, "SELECT COUNT(*) FROM information_schema.innodb_trx", "1\n", 200));
    kill_node(1);
    p.write_input("Jan Kowalski 2 1\n");
    p.close_input();
    int status = p.wait(60000);
    ASSERT_NE(status, -1) << "still running after 60 s";
    EXPECT_EQ(status, 2);
    expect_everywhere({2, 3}, plan);

    const std::string replacement = "Ewa Zielińska 1 1\nJan Kowalski 2 1\n";
    r = program("all", "tqmanager", {"insert_shift", "2026-03-02"}, replacement);
    EXPECT_EQ(r.status, 0) << r.err;
    expect_everywhere({2, 3}, replacement);
    r = start_cluster();
    ASSERT_EQ(r.status, 0) << r.err;
    expect_everywhere({1, 2, 3}, replacement);
}

TEST_F(cluster, ImportGoesOnWhenANodeItDoesNotUseIsKilled)
{
    const std::vector<worklog> logs = week();
    const std::string trans = ship("trans", logs);
    hold_import_on_node_1(name_of(logs[3]), 3);
    auto running = std::async(std::launch::async, [&] { return import("all", trans); });
    ASSERT_TRUE(import_held());
    kill_node(3);
    auto r = running.get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string want = stored_rows(logs);
    EXPECT_EQ(rows_on(1), want);
    EXPECT_EQ(rows_on(2), want);

    // Brought back, node 3 catches up.
    r = start_cluster();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rows_on(3), want);
}

TEST_F(cluster, ImportWhoseNodeIsKilledEndsWithFiveAndARerunCompletesOnAnother)
{
    const std::vector<worklog> logs = week();
    const std::string trans = ship("trans", logs);
    hold_import_on_node_1(name_of(logs[3]), 60);
    auto running = std::async(std::launch::async, [&] { return import("all", trans); });
    ASSERT_TRUE(import_held());
    kill_node(1);
    auto r = running.get();

    // Worklogs 1 to 3 were committed; the fourth, open when its node died,
    // is nowhere. Its samples fail one by one, then its commit, then the
    // registration of the next name ends the import.
    EXPECT_EQ(r.status, 5);
    std::string printed;
    for (int i = 0; i < 4; ++i)
        printed += name_of(logs[i]) + "\n";
    EXPECT_EQ(r.out, printed);
    const std::string path = trans + "/worklogs/" + name_of(logs[3]) + ".wl";
    EXPECT_NE(r.err.find("Nie udana próba zapisu rekordu danych z " + path + "\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("Nie udana próba zatwierdzenia danych z " + path + "\n"),
              std::string::npos);
    const std::string stop = "Nie mozna zapisac danych do bazy danych";
    ASSERT_GE(r.err.size(), stop.size());
    EXPECT_EQ(r.err.substr(r.err.size() - stop.size()), stop);
    const std::vector<worklog> first_three(logs.begin(), logs.begin() + 3);
    EXPECT_EQ(rows_on(2), stored_rows(first_three));
    EXPECT_EQ(rows_on(3), stored_rows(first_three));

    // What the surviving nodes hold, as tqmanager lists it.
    auto listed = program("all", "tqmanager", {"get_wls", "2026", "3"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> done = lines_before_dashes(listed.out);
    ASSERT_EQ(done.size(), 3u) << listed.out;
    // The recovery: the same directory resumed with the same tqdb.ini. It
    // passes over the worklogs stored and imports the others.
    std::string rest, passed;
    for (const auto &log : logs) {
        if (std::find(done.begin(), done.end(), name_of(log)) == done.end())
            rest += name_of(log) + "\n";
        else
            passed +=
                "Plik " + trans + "/worklogs/" + name_of(log) + ".wl jest już w bazie danych\n";
    }
    r = program("all", "tqwl2db", {"--resume", "0", "1", trans});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, rest);
    EXPECT_EQ(r.err, passed);
    const std::string want = stored_rows(logs);
    EXPECT_EQ(rows_on(2), want);
    EXPECT_EQ(rows_on(3), want);

    r = start_cluster();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rows_on(1), want);
}

TEST_F(cluster, MonthReportWhoseNodeIsKilledEndsWithTwoAndARerunCompletesOnAnother)
{
    add_people("all");
    auto r = import("all", ship("trans", week()));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> args{"gen_month_raport", "2026", "3", "txt"};
    auto whole = program("node-3", "tqraport", args);
    ASSERT_EQ(whole.status, 0) << whole.err;

    // The report waits on node 1 for the plans, which an administrator's
    // session there holds locked, when node 1 dies.
    tqtest::child_process locker;
    ASSERT_TRUE(locker.start({tqtest::tqdb_local_path(), "client", node_dir(1), "--batch",
                              "--skip-column-names", "--unbuffered"},
                             {.input_pipe = true}));
    ASSERT_TRUE(locker.write_input("LOCK TABLES shift_lines WRITE; SELECT 'locked';\n"));
    std::string line;
    ASSERT_TRUE(locker.read_line(line, 30000));
    ASSERT_EQ(line, "locked");
    auto running = std::async(std::launch::async, [&] { return program("all", "tqraport", args); });
    ASSERT_TRUE(
        wait_for(1,
                 "SELECT COUNT(*) FROM information_schema.processlist WHERE user = 'tq' AND "
                 "state = 'Waiting for table metadata lock'",
                 "1\n"));
    kill_node(1);
    auto killed = running.get();
    EXPECT_EQ(killed.status, 2);
    EXPECT_EQ(killed.err, "");
    // The header, the column headings and the first worker's name; no
    // closing part.
    const std::string head =
        tqtest::report_layout{false}.header(tqtest::month_report_title, "2026-3");
    const std::size_t first_row = whole.out.find("Jan Kowalski");
    ASSERT_NE(first_row, std::string::npos);
    EXPECT_EQ(killed.out, whole.out.substr(0, first_row + std::string("Jan Kowalski").size()));
    EXPECT_EQ(killed.out.rfind(head, 0), 0u);

    auto rerun = program("all", "tqraport", args);
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(rerun.out, whole.out);

    // Brought back, node 1 serves the same report.
    r = start_cluster();
    ASSERT_EQ(r.status, 0) << r.err;
    auto back = program("node-1", "tqraport", args);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, whole.out);
}

TEST_F(cluster, InitTakesTheFirstSyncedNodeInTheOrderGiven)
{
    // A node that is not synced (here desynced by hand, as a donor is) is
    // passed over.
    const std::string reversed = work("reversed");
    fs::create_directories(reversed);
    std::string ini = tqtest::read_file(cluster_dir() + "/tqdb.ini").value_or("");
    std::size_t at = ini.find("servers = ");
    ASSERT_NE(at, std::string::npos);
    std::size_t end = ini.find('\n', at);
    std::vector<std::string> servers;
    std::istringstream list(ini.substr(at + 10, end - at - 10));
    for (std::string s; std::getline(list, s, ',');)
        servers.push_back(s.substr(s.find_first_not_of(' ')));
    ASSERT_EQ(servers.size(), std::size_t(node_count));
    tqtest::write_file(reversed + "/tqdb.ini", ini.substr(0, at) + "servers = " + servers[2] +
                                                   ", " + servers[1] + ", " + servers[0] +
                                                   ini.substr(end));
    struct init_case {
        std::string ini;
        std::vector<int> desynced;
        int chosen;  // 0: none
    };
    const std::string all = cluster_dir() + "/tqdb.ini";
    const init_case cases[] = {
        {all, {}, 1},
        {all, {1}, 2},
        {all, {1, 2}, 3},
        {all, {1, 2, 3}, 0},
        {reversed + "/tqdb.ini", {}, 3},
        {reversed + "/tqdb.ini", {3}, 2},
        {node_dir(1) + "/tqdb.ini", {1}, 0},
    };
    // Every node synced again on every way out, for the tests after this.
    struct resync {
        ~resync()
        {
            for (int k = 1; k <= node_count; ++k)
                tqtest::admin_sql("SET GLOBAL wsrep_desync = OFF", node_dir(k));
        }
    } resync_all;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ini + " desynced " + std::to_string(c.desynced.size()));
        for (int k : c.desynced) {
            ASSERT_EQ(tqtest::admin_sql("SET GLOBAL wsrep_desync = ON", node_dir(k)), "");
            ASSERT_TRUE(wait_for(k, "SHOW GLOBAL STATUS LIKE 'wsrep_local_state'",
                                 "wsrep_local_state\t2\n"));
        }
        tq::TQdb_cfg *cfg = tq::make_TQdb_cfg(c.ini.c_str());
        ASSERT_NE(cfg, nullptr);
        EXPECT_EQ(tq::TQdb_init(cfg) == 0, c.chosen != 0);
        // A connection closed by the case before may take a moment to go.
        for (int k = 1; k <= node_count; ++k)
            EXPECT_TRUE(
                wait_for(k, "SELECT COUNT(*) FROM information_schema.processlist WHERE user = 'tq'",
                         k == c.chosen ? "1\n" : "0\n"))
                << "node " << k;
        tq::TQdb_free();
        for (int k : c.desynced) {
            ASSERT_EQ(tqtest::admin_sql("SET GLOBAL wsrep_desync = OFF", node_dir(k)), "");
            ASSERT_TRUE(wait_for(k, "SHOW GLOBAL STATUS LIKE 'wsrep_local_state'",
                                 "wsrep_local_state\t4\n"));
        }
    }
}

TEST_F(cluster, TqdbLocalRefusesStartsThatWouldSplitTheData)
{
    // A node started as a server of its own, or a cluster started over a
    // single server's data or with another node count, would go its own way.
    tqtest::temp_dir single("tqcluster-refuse");
    fs::create_directories(single.path() / "data");
    struct refusal {
        std::vector<std::string> args;
        std::string message;
    };
    const refusal cases[] = {
        {{"start", node_dir(2)}, "is a node of a cluster"},
        {{"start", cluster_dir(), "--nodes", "2"}, "holds a cluster of 3 nodes"},
        {{"start", single.path().string(), "--nodes", "3"}, "holds a single server"},
        {{"start", cluster_dir(), "--nodes", "0"}, "--nodes takes a number"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv{tqtest::tqdb_local_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = tqtest::run(argv);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(single.path() / "cluster.conf"));
    for (int k = 1; k <= node_count; ++k)
        EXPECT_EQ(tqtest::admin_sql("SHOW GLOBAL STATUS LIKE 'wsrep_cluster_size'", node_dir(k)),
                  "wsrep_cluster_size\t3\n");
}

TEST_F(cluster, StartWithOnlyAMinorityLeftRestartsFromTheMostAdvancedNode)
{
    // Node 1 dies; a worker is added through node 2 (the other two still
    // make a majority); node 2 dies at once. Node 3 alone, no majority,
    // refuses every query, and a node joining it would never sync; node 1
    // lacks the worker added after it died, so the cluster must start again
    // from node 2 or 3.
    auto r = program("node-1", "tqmanager", {"insert_worker"}, "Jan Kowalski\n");
    ASSERT_EQ(r.status, 0) << r.err;
    kill_node(1);
    r = program("node-2", "tqmanager", {"insert_worker"}, "Adam Mickiewicz\n");
    ASSERT_EQ(r.status, 0) << r.err;
    kill_node(2);

    auto started = start_cluster();
    ASSERT_EQ(started.status, 0) << started.err;
    auto reference = program("node-3", "tqmanager", {"get_workers"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    EXPECT_EQ(reference.out, "Jan Kowalski\nAdam Mickiewicz\n");
    for (int k = 1; k <= node_count; ++k) {
        SCOPED_TRACE("node " + std::to_string(k));
        EXPECT_EQ(node_sql(k,
                           "SELECT variable_value FROM information_schema.global_status WHERE "
                           "variable_name IN "
                           "('wsrep_cluster_size', 'wsrep_cluster_status', 'wsrep_local_state') "
                           "ORDER BY variable_name"),
                  "3\nPrimary\n4\n");
        auto w = program("node-" + std::to_string(k), "tqmanager", {"get_workers"});
        EXPECT_EQ(w.status, 0) << w.err;
        EXPECT_EQ(w.out, reference.out);
    }
}

TEST_F(cluster, TqdbLocalClientReadsWhatTheClusterCommitted)
{
    // Through the cluster's directory (node 1, the first synced node) and
    // through node 1's own, right after an import through node 2 has ended:
    // node 1 applies the import's large write set some time after node 2
    // committed it.
    const std::string dirs[] = {cluster_dir(), node_dir(1)};
    for (std::size_t round = 0; round < 2; ++round) {
        SCOPED_TRACE(dirs[round]);
        sys_days day = date_of(2026, 3, 20 + unsigned(round));
        std::vector<std::vector<record>> parts;
        for (std::uint32_t code = 1; code <= 16; ++code)
            parts.push_back(
                window(code, tod(6, 0, 0), tod(9, 0, 0), 2000 * unsigned(round) + code));
        worklog log{day + hours(6), merge(parts)};
        auto r = import("node-2", ship("trans-" + std::to_string(round), {log}));
        ASSERT_EQ(r.status, 0) << r.err;
        auto c = tqtest::run(
            {tqtest::tqdb_local_path(), "client", dirs[round], "--batch", "--skip-column-names",
             "-e", "SELECT COUNT(*) FROM samples WHERE sample_date = '" + iso(day) + "'"},
            {.time_limit = program_limit});
        EXPECT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(c.out, std::to_string(log.records.size()) + "\n");
    }
}

TEST_F(cluster, TqdbLocalStopLeavesNothingOutsideTheDirectory)
{
    // Run by root over a directory the mysql account cannot reach (mode
    // 0700 above it), the nodes work in a directory under /tmp; stop brings
    // them back, and the data is there at the next start.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the nodes run as the mysql account only when started by root";
    tqtest::temp_dir closed("tqcluster-closed");
    const std::string dir = (closed.path() / "c").string();
    auto tool = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv{tqtest::tqdb_local_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        return tqtest::run(argv, {.time_limit = seconds(300)});
    };
    // The cluster stopped on every way out, before its directory goes.
    struct stopped {
        ~stopped()
        {
            tqtest::run({tqtest::tqdb_local_path(), "stop", dir}, {.time_limit = seconds(120)});
        }
        std::string dir;
    } stop_at_end{dir};
    auto home_of = [&] {
        std::string conf = tqtest::read_file(dir + "/cluster.conf").value_or("");
        std::size_t at = conf.find("\nhome ");
        return at == std::string::npos ? std::string()
                                       : conf.substr(at + 6, conf.find('\n', at + 6) - at - 6);
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto r = tool({"start", dir, "--nodes", "1"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string home = home_of();
        EXPECT_EQ(home.rfind("/tmp/tqdb-cluster.", 0), 0u) << home;
        EXPECT_TRUE(fs::is_symlink(dir + "/node-1"));
        r = tool({"client", dir, "--batch", "--skip-column-names", "-e",
                  round == 0
                      ? "INSERT INTO workers (first_name, second_name) VALUES ('Jan', 'Kowalski')"
                      : "SELECT CONCAT(first_name, ' ', second_name) FROM workers"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, round == 0 ? "" : "Jan Kowalski\n");

        r = tool({"stop", dir});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(home)) << home;
        EXPECT_EQ(home_of(), dir);
        EXPECT_TRUE(fs::is_directory(dir + "/node-1/data/mysql"));
        EXPECT_FALSE(fs::is_symlink(dir + "/node-1"));
    }
}

TEST_F(cluster, NoReadyNodeGivesEachProgramsStartUpFailureAtOnce)
{
    const std::string trans = ship("trans", {week()[0]});
    auto r = tqtest::tqdb_local("stop", cluster_dir());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"tqwl2db", {"0", "1", trans}},
        {"tqraport", {"gen_day_raport", "2026-03-02", "txt"}},
        {"tqmanager", {"get_workers"}},
    };
    for (const auto &[name, args] : runs) {
        SCOPED_TRACE(name);
        auto start = steady_clock::now();
        auto p = program("all", name, args);
        EXPECT_LT(steady_clock::now() - start, seconds(3));
        EXPECT_EQ(p.status, 2);
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err, bad_init);
    }
}

}  // namespace
