// The station list's lines, and its repair after a run that did not finish.
#include "station_list.h"

#include "entries.h"
#include "station_libs.h"
#include "tqwl2dir.h"
#include "transfer_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace tq {

std::vector<list_line> split_lines(const std::string &content)
{
    std::vector<list_line> lines;
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t lf = content.find('\n', at);
        if (lf == std::string::npos) {
            lines.push_back({content.substr(at), false});
            break;
        }
        lines.push_back({content.substr(at, lf - at), true});
        at = lf + 1;
    }
    return lines;
}

bool is_name(const list_line &line)
{
    return line.had_lf && is_worklog_name(line.text);
}

namespace {

// The names that a complete transfer in dir holds: none while its marker is
// there (being written, or failed) or when it holds no list (emptied, or
// carried away). 0, or non-zero when the directory cannot be read.
int completed_names(const char *dir, std::unordered_set<std::string> &names)
{
    unique_fd d;
    if (open_unmarked_transfer(dir, d) != 0)
        return 1;
    if (!d)
        return 0;
    std::string list;
    int rc = read_regular(d.get(), transfer_list_name, true, list);
    if (rc == ENOENT)
        return 0;
    if (rc != 0)
        return 1;
    for (const list_line &l : split_lines(list))
        if (is_name(l))
            names.insert(l.text);
    return 0;
}

}  // namespace

int recover_station_list(const char *dir)
{
    std::string saved, current;
    int rc = read_regular(AT_FDCWD, old_list_name, false, saved);
    if (rc == ENOENT)
        return 0;
    if (rc != 0)
        return 1;
    rc = read_regular(AT_FDCWD, TQ_wlset_name, false, current);
    if (rc != 0 && rc != ENOENT)
        return 1;
    std::unordered_set<std::string> done;
    if (completed_names(dir, done) != 0)
        return 1;

    // The saved lines whose names did not arrive in a complete transfer,
    // then the current lines that the saved list lacks (the fresh name the
    // runner writes to), each in its order.
    const std::vector<list_line> saved_lines = split_lines(saved);
    std::unordered_set<std::string> in_saved;
    for (const list_line &l : saved_lines)
        in_saved.insert(l.text);
    std::string repaired;
    auto keep = [&](const list_line &l) {
        // Also a name that lost its line feed: kept, the next run ships it.
        if (done.count(l.text))
            return;
        repaired += l.text;
        repaired += '\n';
    };
    for (const list_line &l : saved_lines)
        keep(l);
    for (const list_line &l : split_lines(current))
        if (!in_saved.count(l.text))
            keep(l);

    unique_fd here(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!here || replace_entry(here.get(), TQ_wlset_name, repaired) != replaced)
        return 1;
    // A saved list that is gone already (removed by hand) leaves the repair
    // done all the same.
    if ((::unlinkat(here.get(), old_list_name, 0) != 0 && errno != ENOENT) ||
        ::fsync(here.get()) != 0)
        return 1;
    return 0;
}

}  // namespace tq
