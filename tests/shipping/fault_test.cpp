// tqwl2dir under faults: each of its file-system calls fails once, in turn,
// in a clean run and in a run that repairs the station list first; and the
// transfer or the station directory fills up. After each: nothing listed
// without its digest, a status that is 0 only for a complete transfer, and
// the recovery that docs/operations.md gives for the status, plus a rerun,
// ship every worklog and the error log exactly once.
#include "faults.h"
#include "files.h"
#include "process.h"
#include "records.h"
#include "transfer_dir.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace tqtest;

namespace {

const std::string program = program_path("tqwl2dir");

const std::string N1 = "1700000001", N2 = "1700000002", N3 = "1700000003";
// The fresh name of the killed run that the repairing run finds.
const std::string F = "1700000100";

std::string samples_bytes(int count, int first_second)
{
    std::vector<tq::TQs_data> s;
    for (int i = 0; i < count; ++i)
        s.push_back(sample(8, (first_second + i) / 60 % 60, (first_second + i) % 60,
                           1 + std::uint32_t(i) % 16, 3));
    return worklog_bytes(s);
}

enum class start {
    clean,
    repairing
};

// A station with three worklogs (N3 the one the runner writes) and an error
// log, and a free transfer directory. Repairing: a run was killed after it
// had switched the list to F and moved the error log aside, and its
// directory was emptied, as the operations guide says; "oldwl.set" still
// holds N1 to N3, "olderror.log" the records that run took, and the runner
// has begun a new "error.log" since.
struct station {
    fs::path root, st, tr, carried;
    std::map<std::string, std::string> worklogs;
    std::string error_log = error_log_bytes({{1700000000, 1, 1}, {1700000050, 3, 7}});
    // The station's records in order: "olderror.log", then "error.log".
    std::string all_errors = error_log;
    // What arrived, over every carried transfer.
    std::vector<std::string> shipped;
    std::string errors_shipped;
    int carries = 0;

    station(const fs::path &where, start how)
        : root(where), st(where / "station"), tr(where / "trans"), carried(where / "carried")
    {
        // Sizes over several pages, so that a full disk can cut a copy; N1
        // over a megabyte, so that it is written in more than one chunk.
        worklogs = {{N1, samples_bytes(90000, 0)},
                    {N2, samples_bytes(400, 1000)},
                    {N3, samples_bytes(20, 2000)}};
        std::string list = N1 + "\n" + N2 + "\n" + N3 + "\n";
        if (how == start::repairing) {
            worklogs[F] = samples_bytes(30, 3000);
            write_file(st / "oldwl.set", list);
            list = F + "\n";
            const std::string aside = error_log_bytes({{1699999990, 2, 4}});
            write_file(st / "olderror.log", aside);
            all_errors = aside + error_log;
        }
        fs::create_directories(st / "worklogs");
        fs::create_directories(tr);
        fs::create_directories(carried);
        for (const auto &[name, bytes] : worklogs)
            write_file(st / tq::worklog_entry(name), bytes);
        write_file(st / "wl.set", list);
        write_file(st / "error.log", error_log);
        write_file(st / "pre-trans.sh", "exit 0\n");
        write_file(st / "post-trans.sh", "exit 0\n");
    }

    std::vector<std::string> argv() const { return {program, tr.string()}; }
    run_options where() const { return {.cwd = st}; }

    bool has(const std::string &entry) const { return fs::exists(fs::symlink_status(tr / entry)); }
    bool complete() const { return has("wl.set") && !has("terror"); }

    // Takes a complete transfer away, as the post hook would, and checks
    // every copy against the station's worklog and its digest.
    void carry(std::string &fail)
    {
        for (const std::string &name : lines_of(read_file(tr / "wl.set").value_or(""))) {
            shipped.push_back(name);
            const std::string copy = read_file(tr / tq::worklog_entry(name)).value_or("<none>");
            if (!worklogs.count(name) || copy != worklogs.at(name))
                fail += "copy of " + name + " differs from the worklog; ";
            if (read_file(tr / tq::digest_path(tq::worklog_entry(name))) != md5_digest(copy))
                fail += "digest of " + name + " does not match its copy; ";
        }
        errors_shipped += read_file(tr / "error.log").value_or("");
        // Copied, not renamed: the directory may be a disk of its own.
        fs::copy(tr, carried / std::to_string(++carries), fs::copy_options::recursive);
        for (const auto &entry : fs::directory_iterator(tr))
            fs::remove_all(entry.path());
    }

    void empty_directory()
    {
        for (const char *entry : {"terror", "wl.set", "worklogs", "error.log"})
            fs::remove_all(tr / entry);
    }
};

std::string status_text(const run_result &r)
{
    return "status " + std::to_string(r.status) + (r.err.empty() ? "" : " (" + r.err + ")");
}

// What a run left, checked; then the recovery docs/operations.md gives for
// its status. Failures are appended to fail.
void check_and_recover(station &s, const run_result &r, std::string &fail)
{
    const int status = r.status;
    // Nothing listed without its digest, whatever the state.
    for (const std::string &name : lines_of(read_file(s.tr / "wl.set").value_or("")))
        if (read_file(s.tr / tq::digest_path(tq::worklog_entry(name))).value_or("").size() !=
            tq::digest_length)
            fail += name + " is listed without its digest; ";
    const bool done = status == 0 || status == 23;
    if (status != 128 + SIGKILL && done != s.complete())
        fail += status_text(r) + " with the directory " +
                (s.complete() ? "complete" : "not complete") + "; ";
    if (status == 0 && fs::exists(s.st / "oldwl.set"))
        fail += "status 0 left oldwl.set; ";

    switch (status) {
    case 0: break;
    case 23:
        // The directory is complete: oldwl.set goes, and the error log aside
        // loses the part that the copy holds.
        fs::remove(s.st / "oldwl.set");
        if (auto copy = read_file(s.tr / "error.log"), aside = read_file(s.st / "olderror.log");
            copy && aside && aside->compare(0, copy->size(), *copy) == 0) {
            if (aside->size() == copy->size())
                fs::remove(s.st / "olderror.log");
            else
                write_file(s.st / "olderror.log", aside->substr(copy->size()));
        }
        break;
    case 128 + SIGKILL:
        // Killed: a directory without its marker is complete. The next run
        // sees it so (and refuses with 17) before it is carried; any other
        // is emptied, and the next run repairs the station first.
        if (s.complete()) {
            run_result next = run(s.argv(), s.where());
            if (next.status != 17)
                fail += "after the kill: " + status_text(next) + "; ";
            break;
        }
        s.empty_directory();
        return;
    case 3:
    case 11: return;  // the next run takes the directory again
    case 5:
    case 7:
    case 19: s.empty_directory(); return;
    default: fail += "unexpected " + status_text(r) + "; "; return;
    }
    s.carry(fail);
}

// After the recovery: one more run; then every worklog arrived exactly once,
// the error log too, and no shipped name waits to ship again.
void finish_and_check(station &s, std::string &fail)
{
    run_result r = run(s.argv(), s.where());
    if (r.status != 0)
        fail += "rerun: " + status_text(r) + "; ";
    else
        s.carry(fail);
    std::multiset<std::string> got(s.shipped.begin(), s.shipped.end());
    for (const auto &[name, bytes] : s.worklogs)
        if (got.count(name) != 1)
            fail += name + " arrived " + std::to_string(got.count(name)) + " times; ";
    if (got.size() != s.worklogs.size())
        fail += std::to_string(got.size()) + " names arrived; ";
    for (const std::string &line : lines_of(read_file(s.st / "wl.set").value_or("")))
        if (got.count(line))
            fail += line + " shipped and still listed; ";
    if (s.errors_shipped + read_file(s.st / "olderror.log").value_or("") +
            read_file(s.st / "error.log").value_or("") !=
        s.all_errors)
        fail += "the error log did not arrive exactly once; ";
}

// The file-system calls of a run from how after its pre hook (the first
// child it waited for: the dynamic loader's start-up is left out); an
// empty list when it cannot be traced, the reason in why.
std::vector<system_call> file_calls(start how, std::string &why)
{
    temp_dir probe("tqfault");
    station s(probe.path(), how);
    run_result r;
    std::vector<system_call> calls =
        calls_after(list_calls(s.argv(), s.where(), &r), "wait4", file_system_calls());
    if (calls.empty())
        why = "no file-system calls were traced: " + r.err;
    return calls;
}

// Every file-system call of a run from how fails once with EIO, or the run
// is killed on entering it (killed), each in a run of its own, on a few
// threads (most of a run is the wait for the runner's quiet).
void fault_each_call(start how, fault_kind kind = fault_kind::fails)
{
    std::string why;
    if (!tracing_works(&why))
        GTEST_SKIP() << why;
    const std::vector<system_call> calls = file_calls(how, why);
    if (calls.empty())
        GTEST_SKIP() << why;

    std::vector<std::string> failures(calls.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i; (i = next++) < calls.size();) {
            temp_dir dir("tqfault");
            station s(dir.path(), how);
            const fault f = kind == fault_kind::killed ? killed_at(calls[i]) : fails(calls[i], EIO);
            run_result r = run_with_fault(s.argv(), f, s.where());
            std::string fail;
            check_and_recover(s, r, fail);
            finish_and_check(s, fail);
            if (!fail.empty())
                failures[i] = status_text(r) + ": " + fail;
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t)
        pool.emplace_back(worker);
    for (auto &t : pool)
        t.join();
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(failures[i], "")
            << (kind == fault_kind::killed ? "killed" : "EIO") << " at " << calls[i].name << " #"
            << calls[i].occurrence << ": " << calls[i].line;
}

TEST(ShippingFaults, EachCallOfACleanRunFailsOnce)
{
    fault_each_call(start::clean);
}

TEST(ShippingFaults, EachCallOfARepairingRunFailsOnce)
{
    fault_each_call(start::repairing);
}

// A power cut or SIGKILL at any step: the recovery of a killed run ships
// every worklog and every record of the error log exactly once.
TEST(ShippingKills, ARunKilledAtEachCall)
{
    fault_each_call(start::clean, fault_kind::killed);
}

TEST(ShippingKills, ARepairingRunKilledAtEachCall)
{
    fault_each_call(start::repairing, fault_kind::killed);
}

// A tmpfs of its own at a directory, sized later; unmounted on the way out.
class small_disk {
public:
    explicit small_disk(const fs::path &at) : at_(at)
    {
        fs::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64m,mode=0755") == 0)
            mounted_ = true;
        else
            why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    ~small_disk()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string &why() const { return why_; }

    // Leaves free_pages of room beyond what is in it now.
    bool leave(long free_pages)
    {
        struct statvfs v;
        if (::statvfs(at_.c_str(), &v) != 0)
            return false;
        const long page = ::sysconf(_SC_PAGESIZE);
        const long used = long((v.f_blocks - v.f_bfree) * v.f_frsize / page);
        // A size of 0 would mean no limit at all.
        return resize(std::max(1L, used + free_pages));
    }
    bool resize(long pages)
    {
        const std::string options = "size=" + std::to_string(pages * ::sysconf(_SC_PAGESIZE));
        return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
    }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

// The transfer directory or the station directory on a small disk, with
// from no free page to nearly enough: the run fills it; the disk is made
// larger (the operator's mend), the status's recovery follows, then a rerun.
void fill_the_disk(bool station_side)
{
    for (long free_pages :
         {0, 1, 2, 3, 4, 5, 6, 8, 12, 16, 32, 64, 128, 200, 260, 264, 266, 268, 270, 272}) {
        temp_dir dir("tqfull");
        const fs::path side = dir / (station_side ? "station" : "trans");
        small_disk disk(side);
        if (!disk.mounted())
            GTEST_SKIP() << disk.why();
        station s(dir.path(), start::clean);
        ASSERT_TRUE(disk.leave(free_pages));
        run_result r = run(s.argv(), s.where());
        std::string fail;
        ASSERT_TRUE(disk.resize(16384));
        check_and_recover(s, r, fail);
        finish_and_check(s, fail);
        EXPECT_EQ(fail, "") << free_pages << " free pages, " << status_text(r);
    }
}

TEST(ShippingDiskFull, TransferDirectory)
{
    fill_the_disk(false);
}

TEST(ShippingDiskFull, StationDirectory)
{
    fill_the_disk(true);
}

}  // namespace
