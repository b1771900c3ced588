// make_transfer (tqwl2dir) from a station working directory made from the
// input into a transfer directory, both in a private directory.
//
// Sections (support.h):
//   wl.set, oldwl.set, error.log, olderror.log, worklogs/NAME
//                 the station's files
//   T/NAME        a file of the transfer directory before the run (T/terror,
//                 T/wl.set, T/worklogs/NAME, ...)
//   dir NAME      a directory of that name (T/NAME for the transfer side)
//   args          [0] 1: no transfer directory; 2: an empty argument
//
// What must hold (docs/transfer.md), whatever the input:
// - the status is one of make_transfer's;
// - no name is lost: every worklog name of the station list (and of a
//   saved list) is afterwards in the station list, in the saved list, or in
//   the transfer list of a complete directory (no marker);
// - a line that is no name is never dropped;
// - a transfer list made by the run names 10-digit names of the station
//   list, once each, each with its copy (the station's worklog byte for
//   byte) and its digest; a list there before is not touched;
// - status 0: the directory is complete, no name is both shipped and still
//   listed, the saved list is gone, a fresh name is later than every name
//   listed, and the error log went whole into the directory (one left
//   aside in olderror.log first, error.log then waiting untouched), or,
//   when an entry of the transfer directory stood in the copy's way, stayed
//   whole at the station;
// - nothing is written outside the two directories.
// The wait for the runner's last writes (quiet for a second) passes at once:
// nanosleep returns at once here.
#include "support.h"
#include "tqwl2dir.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

using namespace tqtest::fuzz;

extern "C" int __wrap_nanosleep(const struct timespec *, struct timespec *remaining)
{
    if (remaining != nullptr)
        *remaining = timespec{0, 0};
    return 0;
}

namespace {

constexpr int statuses[] = {0, 3, 5, 7, 11, 17, 19, 23};

bool is_name(const std::string &line)
{
    return line.size() == 10 &&
           std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The worklog names of a list: 10 digits and a line feed.
std::vector<std::string> names_of(const std::optional<std::string> &list)
{
    std::vector<std::string> names;
    if (!list)
        return names;
    bool lf = true;
    std::vector<std::string> lines = lines_of(*list, &lf);
    names.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (is_name(lines[i]) && (lf || i + 1 < lines.size()))
            names.push_back(std::move(lines[i]));
    return names;
}

bool contains(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::string &work = work_dir();
    const std::string here = work + "/s", transfer = work + "/T";
    empty_dir(here);
    empty_dir(transfer);

    int form = 0;
    std::map<std::string, std::string> files;
    std::set<std::string> dirs;
    for (const section &s : sections(input)) {
        if (s.name == "args") {
            form = s.body.empty() ? 0 : static_cast<unsigned char>(s.body[0]) % 3;
        } else if (s.name.rfind("dir ", 0) == 0 && safe_relative(s.name.substr(4), 3)) {
            dirs.insert(s.name.substr(4));
        } else if (safe_relative(s.name, 3)) {
            files[s.name] = s.body;
        }
    }
    if (form == 1) {
        std::erase_if(files, [](const auto &f) { return f.first.rfind("T/", 0) == 0; });
        std::erase_if(dirs, [](const std::string &d) { return d.rfind("T/", 0) == 0 || d == "T"; });
        std::filesystem::remove_all(transfer);
    }
    // Below the working directory: the station's names under s/, the
    // transfer directory's under T/.
    std::map<std::string, std::string> placed;
    std::set<std::string> placed_dirs;
    for (const auto &[name, body] : files)
        placed[name.rfind("T/", 0) == 0 ? name : "s/" + name] = body;
    for (const std::string &d : dirs)
        placed_dirs.insert(d.rfind("T/", 0) == 0 ? d : "s/" + d);
    make_tree(work, placed, placed_dirs);
    files.clear();
    dirs.clear();
    for (const auto &[name, body] : placed)
        files[name.rfind("s/", 0) == 0 ? name.substr(2) : name] = body;
    for (const std::string &d : placed_dirs)
        dirs.insert(d.rfind("s/", 0) == 0 ? d.substr(2) : d);
    auto station = [&](const std::string &name) -> std::optional<std::string> {
        auto f = files.find(name);
        return f == files.end() ? std::nullopt : std::optional<std::string>(f->second);
    };
    const std::optional<std::string> list0 = station("wl.set"), saved0 = station("oldwl.set");
    const std::optional<std::string> log0 = station("error.log"), aside0 = station("olderror.log");
    const std::optional<std::string> transfer_list0 = station("T/wl.set");
    const bool transfer_list_was_there = transfer_list0 || dirs.count("T/wl.set");
    // A list's last line of 10 digits without its line feed.
    auto listed_unterminated = [&](const std::string &n) {
        for (const auto &list : {list0, saved0}) {
            bool lf = true;
            std::vector<std::string> lines =
                list ? lines_of(*list, &lf) : std::vector<std::string>{};
            if (!lf && !lines.empty() && lines.back() == n)
                return true;
        }
        return false;
    };
    std::vector<std::string> names0 = names_of(list0), saved_names = names_of(saved0);
    names0.insert(names0.end(), saved_names.begin(), saved_names.end());

    const std::string arg = form == 2 ? std::string() : transfer;
    int status;
    {
        in_directory station_dir(here);
        captured_output quiet;
        status = tq::make_transfer(arg.c_str());
    }
    trace("status " + std::to_string(status));
    check(std::find(std::begin(statuses), std::end(statuses), status) != std::end(statuses),
          "status " + std::to_string(status));

    const std::optional<std::string> list1 = read_file(here + "/wl.set"),
                                     saved1 = read_file(here + "/oldwl.set");
    const std::optional<std::string> transfer_list = read_file(transfer + "/wl.set");
    const bool marker = exists(transfer + "/terror");
    const bool complete = transfer_list && !marker;
    const std::vector<std::string> names1 = names_of(list1), saved_names1 = names_of(saved1);
    const std::vector<std::string> shipped =
        complete ? names_of(transfer_list) : std::vector<std::string>{};

    for (const std::string &n : names0)
        check(contains(names1, n) || contains(saved_names1, n) || contains(shipped, n),
              "name lost: " + n);
    std::vector<std::string> lines1 = list1 ? lines_of(*list1) : std::vector<std::string>{};
    if (saved1) {
        std::vector<std::string> more = lines_of(*saved1);
        lines1.insert(lines1.end(), more.begin(), more.end());
    }
    for (const auto &list : {list0, saved0}) {
        if (!list)
            continue;
        bool lf = true;
        std::vector<std::string> lines = lines_of(*list, &lf);
        for (std::size_t i = 0; i < lines.size(); ++i)
            // A 10-digit last line without its line feed is written back with
            // one, and shipped once it is (by the repair, in the same run).
            if (!(is_name(lines[i]) && (lf || i + 1 < lines.size())))
                check(contains(lines1, lines[i]) || contains(shipped, lines[i]),
                      "line dropped: " + lines[i]);
    }

    if (transfer_list_was_there) {
        check(transfer_list == transfer_list0, "the transfer list there before was touched");
    } else if (transfer_list) {
        bool lf = true;
        std::vector<std::string> lines = lines_of(*transfer_list, &lf);
        check(lf, "the transfer list ends inside a line");
        std::set<std::string> once;
        for (const std::string &n : lines) {
            check(is_name(n) && once.insert(n).second, "transfer list line \"" + n + "\"");
            check(contains(names0, n) || listed_unterminated(n), "shipped a name not listed: " + n);
            const std::optional<std::string> worklog = station("worklogs/" + n + ".wl");
            const std::optional<std::string> copy = read_file(transfer + "/worklogs/" + n + ".wl");
            check(worklog && copy == worklog, "the copy of " + n + " differs from its worklog");
            check(read_file(transfer + "/worklogs/" + n + ".wl.md5") == md5_digest(*copy),
                  "the digest of " + n);
        }
    }

    if (status == 0) {
        check(complete, "status 0 with the directory not complete");
        check(!saved1, "status 0 with the saved list left");
        long long latest = 0;
        for (const std::string &n : names0)
            latest = std::max(latest, std::stoll(n));
        // A name that was listed, if only as a last line without its line
        // feed, is no fresh name.
        std::vector<std::string> lines0;
        for (const auto &list : {list0, saved0})
            if (list) {
                std::vector<std::string> more = lines_of(*list);
                lines0.insert(lines0.end(), more.begin(), more.end());
            }
        for (const std::string &n : names1) {
            check(!contains(shipped, n), "shipped and still listed: " + n);
            if (!contains(lines0, n))
                check(std::stoll(n) > latest,
                      "a fresh name not later than every name listed: " + n);
        }
        // An entry of the transfer directory in the copy's way (a directory
        // "error.log" there before) keeps the error log at the station, whole.
        // ("T/error.log/x" placed makes "T/error.log" a directory.)
        bool in_the_way = station("T/error.log").has_value();
        for (const std::string &d : dirs)
            in_the_way = in_the_way || d == "T/error.log" || d.rfind("T/error.log/", 0) == 0;
        for (const auto &[name, body] : files)
            in_the_way = in_the_way || name.rfind("T/error.log/", 0) == 0;
        if (aside0 && !dirs.count("olderror.log")) {
            if (in_the_way && read_file(transfer + "/error.log") != aside0) {
                check(read_file(here + "/olderror.log") == aside0 ||
                          (!log0 && read_file(here + "/error.log") == aside0),
                      "the error log aside neither shipped nor kept whole");
            } else {
                check(read_file(transfer + "/error.log") == aside0,
                      "the error log aside was not shipped whole");
                check(!exists(here + "/olderror.log"),
                      "the shipped error log aside is still at the station");
                check(read_file(here + "/error.log") == log0,
                      "the error log changed while one aside shipped");
            }
        } else if (log0 && !dirs.count("error.log") && !dirs.count("olderror.log")) {
            if (in_the_way && read_file(transfer + "/error.log") != log0) {
                check(read_file(here + "/error.log") == log0,
                      "the error log neither shipped nor kept whole");
            } else {
                check(read_file(transfer + "/error.log") == log0,
                      "the error log was not shipped whole");
                check(!exists(here + "/error.log"),
                      "the shipped error log is still at the station");
            }
        }
    }

    std::set<std::string> top;
    for (const std::string &name : entries(work))
        top.insert(name);
    top.erase("s");
    top.erase("T");
    if (!top.empty())
        fail("written outside the two directories: " + *top.begin());
    return 0;
}
