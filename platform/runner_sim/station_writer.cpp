/*
 * Keeps a station directory's current worklog in step with its list file, and appends records to
 * that worklog and to the error log. prepare creates the directory and its worklogs directory,
 * then calls follow_list. follow_list compares the list's stat with the one it last saw and
 * re-reads the file only when something differs. It takes the last non-empty line as the worklog
 * name, or writes a fresh name when there is none, and caches the start day that day_of counts
 * from. Each append opens the file by name, writes the whole buffer once and closes it, so a
 * changed list takes effect at the next append.
 */
#include "station_writer.h"

#include "handles.h"
#include "record_format.h"
#include "runner_sim.h"
#include "station_libs.h"
#include "transfer_dir.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tq {
namespace {

// Local calendar day of t as a day number, for counting days between dates.
long local_day(std::time_t t)
{
    // Broken-down local time, so the day number follows the local calendar and not UTC.
    struct tm lt {};
    localtime_r(&t, &lt);
    using namespace std::chrono;
    // Days since the civil epoch of that local date, for example a local 1970-01-02 gives 1, so
    // subtracting two results counts calendar days.
    return sys_days(year(lt.tm_year + 1900) / month(unsigned(lt.tm_mon + 1)) /
                    day(unsigned(lt.tm_mday)))
        .time_since_epoch()
        .count();
}

// One append of whole records: opened by name each time, written by one
// write (the buffer holds a whole batch), closed.
int append(const std::string &path, const unsigned char *bytes, std::size_t n)
{
    // Append mode positions every write at the end of the file.
    file_ptr f(std::fopen(path.c_str(), "ab"));
    // The close goes through release() so its result is checked and the handle is not closed
    // twice. If the write fails, the handle still owns the file and closes it.
    if (!f || std::fwrite(bytes, 1, n, f.get()) != n || std::fclose(f.release()) != 0) {
        std::fprintf(stderr, "tqrunner_sim: nie mozna dopisac do %s\n", path.c_str());
        return sim_station_files;
    }
    return runner_sim_ok;
}

}  // namespace

int station_writer::prepare(std::time_t now)
{
    // Parent first: the worklogs directory can only be made inside an existing station directory.
    // An already existing directory is not an error.
    for (const std::string &d : {dir_, station_entry(dir_, worklogs_dir_name)}) {
        if (mkdir(d.c_str(), 0777) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "tqrunner_sim: nie mozna utworzyc katalogu %s\n", d.c_str());
            return sim_station_files;
        }
    }
    return follow_list(now);
}

int station_writer::follow_list(std::time_t now)
{
    std::string list = station_entry(dir_, TQ_wlset_name);
    struct stat st {};
    bool exists = stat(list.c_str(), &st) == 0;
    // Same inode, device, modification time and size means the same list, so nothing is read. The
    // !name_.empty() test forces the first call to read.
    if (exists && st.st_ino == seen_.st_ino && st.st_dev == seen_.st_dev &&
        st.st_mtim.tv_sec == seen_.st_mtim.tv_sec && st.st_mtim.tv_nsec == seen_.st_mtim.tv_nsec &&
        st.st_size == seen_.st_size && !name_.empty())
        return runner_sim_ok;
    std::string last;
    if (exists) {
        file_ptr f(std::fopen(list.c_str(), "r"));
        if (!f) {
            std::fprintf(stderr, "tqrunner_sim: nie mozna odczytac %s\n", list.c_str());
            return sim_station_files;
        }
        char line[256];
        while (std::fgets(line, sizeof line, f.get()) != nullptr) {
            // Strips the line ending. Blank lines are skipped, so a trailing empty line does not
            // clear the last name.
            std::size_t n = std::strcspn(line, "\r\n");
            line[n] = '\0';
            if (n > 0)
                last = line;
        }
        if (std::ferror(f.get())) {
            std::fprintf(stderr, "tqrunner_sim: nie mozna odczytac %s\n", list.c_str());
            return sim_station_files;
        }
    }
    // A missing list, or one with no non-empty line, gets one line made from the station clock.
    if (last.empty()) {
        char fresh[12];
        scode_date(fresh, now);
        last = fresh;
        file_ptr f(std::fopen(list.c_str(), "w"));
        if (!f || std::fprintf(f.get(), "%s\n", fresh) < 0 || std::fclose(f.release()) != 0 ||
            stat(list.c_str(), &st) != 0) {
            std::fprintf(stderr, "tqrunner_sim: nie mozna zapisac %s\n", list.c_str());
            return sim_station_files;
        }
    }
    seen_ = st;
    if (last != name_) {
        name_ = last;
        // atoll reads the name's leading digits as seconds of a time_t. The start day is
        // recomputed only when the name changes.
        start_day_ = local_day(static_cast<std::time_t>(std::atoll(name_.c_str())));
    }
    return runner_sim_ok;
}

std::uint8_t station_writer::day_of(std::time_t t) const
{
    long days = local_day(t) - start_day_;
    // For example, start day 100 and a sample on day 357 gives 257 % 256 = 1. A sample on or
    // before the start day gives 0.
    return std::uint8_t(days > 0 ? days % 256 : 0);
}

int station_writer::append_samples(const unsigned char *records, std::size_t bytes)
{
    return append(station_entry(dir_, worklog_entry(name_)), records, bytes);
}

int station_writer::append_error(std::time_t when, std::int32_t code, std::uint32_t value)
{
    // One record_size record, encoded and appended in a single write.
    unsigned char rec[record_size];
    encode_error(TQr_err{when, code, value}, rec);
    return append(station_entry(dir_, TQ_errorlog_name), rec, sizeof rec);
}

}  // namespace tq
