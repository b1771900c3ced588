// The transfer directory between tqwl2dir (station) and tqwl2db (management
// side): the names of its entries and how each side joins them to the
// directory's path. Both sides, the runner stand-in and the tests build their
// paths here; the example hook scripts spell the same names and say so.
//
//   DIR/terror                  marker: present while tqwl2dir writes
//   DIR/wl.set                  transfer list: one 10-character name and LF
//                               per shipped worklog
//   DIR/worklogs/NAME.wl        worklog copy
//   DIR/worklogs/NAME.wl.md5    its MD5 digest, 16 raw bytes
//   DIR/error.log               copy of the station's error log
//
// The station's working directory holds the same "worklogs/NAME.wl" files,
// its own list under the same name as the transfer list, its error log, and
// "oldwl.set" while tqwl2dir rewrites its list, and "olderror.log" while
// the error log it ships is not known to be in a complete transfer.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "station_libs.h"

namespace tq {

inline constexpr char transfer_marker_name[] = "terror";
// tqwl2dir writes the transfer list under this literal name; tqwl2db opens it
// as TQ_wlset_name, which holds the same text.
inline constexpr char transfer_list_name[] = "wl.set";
inline constexpr char worklogs_dir_name[] = "worklogs";
// The station's copy of its list while tqwl2dir rewrites it; a run that
// failed after the switch to the fresh name leaves it for the next run.
inline constexpr char old_list_name[] = "oldwl.set";

inline constexpr std::size_t worklog_name_length = 10;
inline constexpr std::size_t digest_length = 16;

// A worklog's name: worklog_name_length decimal digits and nothing else
// (its start, seconds since 1970; so also safe in a file name).
inline bool is_worklog_name(std::string_view s)
{
    if (s.size() != worklog_name_length)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// "worklogs/NAME.wl": a worklog below a station's working directory or below
// a transfer directory.
inline std::string worklog_entry(const std::string &name)
{
    return std::string(worklogs_dir_name) + "/" + name + ".wl";
}

// A worklog copy's digest file.
inline std::string digest_path(const std::string &worklog_path)
{
    return worklog_path + ".md5";
}

// ---- station side (tqwl2dir): the directory, '/', then the entry ----------

inline std::string station_entry(const std::string &dir, const std::string &entry)
{
    return dir + "/" + entry;
}

// ---- management side (tqwl2db) ----------------------------------------------

// The joining character; the message about a missing transfer list still
// shows a backslash in front of the path.
inline constexpr char import_separator = '/';
inline constexpr char import_separator_shown = '\\';

// The directory made to end with the separator (strcatch), ready for the
// marker's and the transfer list's names.
inline std::string import_prefix(const char *dir)
{
    std::string buf(dir);
    buf.push_back('\0');  // strcatch's one character of room
    strcatch(buf.data(), import_separator);
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

// The directory, the separator, then the entry: worklog copies and the error
// log copy.
inline std::string import_entry(const char *dir, const std::string &entry)
{
    return std::string(dir) + import_separator + entry;
}

}  // namespace tq
