// make_trans (tqwl2db) over a transfer directory made from the input,
// against the recording database (fake_tqdb.h).
//
// Sections (support.h):
//   terror, wl.set, error.log, worklogs/NAME  files of the directory; a
//       digest (worklogs/NAME.wl.md5) whose body is "=" holds the MD5 of its
//       worklog as written
//   dir NAME   a directory of that name instead of a file
//   db         fault bytes: [0] the n-th registration fails, [1] the n-th
//              commit fails, [2] every n-th sample is refused
//   args       [0] odd: the removal flag; [1] the production group
//              (signed); [2] the directory named relative, with a trailing
//              '/', or absolute
//
// What must hold, whatever the input:
// - the status is 0 or 5; 5 comes with a message, 0 with none;
// - every name printed was registered, none twice unless its commit failed
//   in between;
// - samples are handed over only for a name whose digest matched (its
//   first 16 bytes: the import reads no more of it), and then
//   every whole record of its worklog once, in order, for the given group;
// - status 0: no marker, every name registered, printed and committed with
//   all its samples, none refused;
// - the error-log section prints one line per whole record;
// - nothing outside the directory is opened, and nothing in it changes.
#include "fake_tqdb.h"
#include "support.h"
#include "tqwl2db.h"

#include "record_format.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

using namespace tqtest::fuzz;

namespace {

// The paths make_trans opens, while a call is watched.
bool watching = false;
std::vector<std::string> opened;

std::string normal_path(const std::string &path)
{
    std::string full = path.empty() || path[0] != '/' ? work_dir() + "/" + path : path;
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= full.size();) {
        std::size_t slash = full.find('/', at);
        if (slash == std::string::npos)
            slash = full.size();
        std::string part = full.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string out;
    for (const std::string &p : parts)
        out += "/" + p;
    return out;
}

bool same(const tq::TQs_data &a, const tq::TQs_data &b)
{
    return a.time.hour == b.time.hour && a.time.minute == b.time.minute &&
           a.time.second == b.time.second && a.code == b.code && a.input == b.input &&
           a.day == b.day;
}

std::vector<tq::TQs_data> records_of(const std::string &bytes)
{
    std::vector<tq::TQs_data> out;
    for (std::size_t at = 0; at + tq::record_size <= bytes.size(); at += tq::record_size)
        out.push_back(
            tq::decode_sample(reinterpret_cast<const unsigned char *>(bytes.data() + at)));
    return out;
}

int byte(const std::string &s, std::size_t i)
{
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

}  // namespace

extern "C" std::FILE *__real_fopen(const char *path, const char *mode);

extern "C" std::FILE *__wrap_fopen(const char *path, const char *mode)
{
    if (watching)
        opened.emplace_back(path);
    return __real_fopen(path, mode);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    in_directory in_work(work_dir());
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::string dir = work_dir() + "/t";
    empty_dir(dir);

    tqtest::fake::faults faults;
    int remove_flag = 0, group = 1, form = 0;
    std::map<std::string, std::string> files;
    std::set<std::string> dirs;
    for (const section &s : sections(input)) {
        if (s.name == "db") {
            faults.insert_wl = byte(s.body, 0);
            faults.reset_connection = byte(s.body, 1);
            faults.sample_every = byte(s.body, 2);
        } else if (s.name == "args") {
            remove_flag = byte(s.body, 0) & 1;
            group = static_cast<signed char>(byte(s.body, 1));
            form = byte(s.body, 2) % 3;
        } else if (s.name.rfind("dir ", 0) == 0 && safe_relative(s.name.substr(4), 3)) {
            dirs.insert(s.name.substr(4));
        } else if (s.name == "terror" || s.name == "wl.set" || s.name == "error.log" ||
                   (s.name.rfind("worklogs/", 0) == 0 && safe_relative(s.name, 2))) {
            files[s.name] = s.body;
        }
    }
    for (auto &[name, body] : files)
        if (body == "=" && name.size() > 4 && name.compare(name.size() - 4, 4, ".md5") == 0) {
            auto worklog = files.find(name.substr(0, name.size() - 4));
            body = md5_digest(worklog == files.end() ? std::string() : worklog->second);
        }
    make_tree(dir, files, dirs);
    const auto before = snapshot(dir);
    const std::string arg = form == 0 ? "t" : form == 1 ? "t/" : dir;

    tqtest::fake::reset(faults);
    opened.clear();
    watching = true;
    captured_output output;
    const int status = tq::make_trans(arg.c_str(), remove_flag, group);
    output.finish();
    watching = false;
    const tqtest::fake::database &db = tqtest::fake::db;

    trace("status " + std::to_string(status));
    check(status == 0 || status == 5, "status " + std::to_string(status));
    check((status == 5) == !output.err().empty(),
          "status " + std::to_string(status) + " with message \"" + output.err() + "\"");
    for (const std::string &path : opened)
        check(normal_path(path).rfind(dir + "/", 0) == 0, "opened outside the directory: " + path);
    check(snapshot(dir) == before, "the directory changed");

    // A name is registered again only after its commit failed.
    const std::set<std::string> registered(db.registered_ok.begin(), db.registered_ok.end());
    for (const std::string &name : registered) {
        const auto times = std::count(db.registered_ok.begin(), db.registered_ok.end(), name);
        const auto undone = std::count(db.rolled_back.begin(), db.rolled_back.end(), name);
        check(times <= undone + 1, "a name registered twice: " + name);
    }
    bool lf = true;
    const std::vector<std::string> out = lines_of(output.out(), &lf);
    check(lf, "output ends inside a line");
    auto dashes = std::find(out.begin(), out.end(), "---");
    std::vector<std::string> printed(out.begin(), dashes);
    // A name is printed once per registration (again only after its commit
    // failed).
    const std::set<std::string> printed_once(printed.begin(), printed.end());
    for (const std::string &name : printed_once)
        check(std::count(printed.begin(), printed.end(), name) <=
                  std::count(db.registered_ok.begin(), db.registered_ok.end(), name),
              "a name printed more often than registered: " + name);
    printed.assign(printed_once.begin(), printed_once.end());

    // The samples handed over, per name in order.
    std::map<std::string, std::vector<tq::TQs_data>> handed;
    for (const tqtest::fake::sample_call &c : db.samples) {
        check(c.group == group, "a sample for group " + std::to_string(c.group));
        handed[c.name].push_back(c.sample);
    }
    for (const auto &[name, samples] : handed) {
        check(registered.count(name) > 0, "samples of a name never registered: " + name);
        auto worklog = files.find("worklogs/" + name + ".wl");
        auto digest = files.find("worklogs/" + name + ".wl.md5");
        // The import reads the digest's first 16 bytes and no further: a
        // longer digest file passes when those match.
        check(worklog != files.end() && digest != files.end() &&
                  digest->second.substr(0, 16) == md5_digest(worklog->second),
              "samples of " + name + " whose digest does not match");
    }
    // Each registration of a printed name hands its worklog over whole.
    for (const std::string &name : printed) {
        auto worklog = files.find("worklogs/" + name + ".wl");
        check(worklog != files.end(), "printed without a worklog: " + name);
        const std::vector<tq::TQs_data> expected = records_of(worklog->second);
        const std::vector<tq::TQs_data> &got = handed[name];
        const auto times =
            std::size_t(std::count(db.registered_ok.begin(), db.registered_ok.end(), name));
        check(got.size() == expected.size() * times, name + ": " + std::to_string(got.size()) +
                                                         " samples handed over of " +
                                                         std::to_string(expected.size()) + " in " +
                                                         std::to_string(times) + " registrations");
        for (std::size_t i = 0; i < got.size(); ++i)
            check(same(got[i], expected[i % expected.size()]),
                  name + ": sample " + std::to_string(i) + " differs");
    }

    if (dashes != out.end()) {
        auto log = files.find("error.log");
        std::size_t records = log == files.end() ? 0 : log->second.size() / tq::record_size;
        check(std::size_t(out.end() - dashes - 1) == records,
              "error-log lines do not match its records");
    }
    if (status == 0) {
        check(!files.count("terror") && !dirs.count("terror"), "imported despite the marker");
        auto list = files.find("wl.set");
        check(list != files.end(), "imported without a list");
        bool lf = true;
        std::vector<std::string> listed = lines_of(list->second, &lf);
        // A list cut short before its last line feed is no list that ended.
        check(lf || listed.empty(), "status 0 for a list cut short");
        for (const std::string &name : listed)
            check(printed_once.count(name) && db.names.count(name),
                  "listed but not imported: " + name);
        for (const std::string &name : printed) {
            auto kept = db.stored.find(name);
            check(kept != db.stored.end() && kept->second.size() == handed[name].size(),
                  "status 0 with samples of " + name + " not stored");
        }
        if (files.count("error.log"))
            check(dashes != out.end(), "status 0 without the error log");
    }
    return 0;
}
