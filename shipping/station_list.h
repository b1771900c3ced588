// The station list in the worklog list format (docs/transfer.md): its lines
// and the worklog names among them.
#pragma once

#include <string>
#include <vector>

namespace tq {

struct list_line {
    std::string text;  // without its line feed
    bool had_lf;       // false only for a last line that lacks it
};

std::vector<list_line> split_lines(const std::string &content);

// A line names a worklog only when the import can take it: exactly 10
// decimal digits, then its line feed.
bool is_name(const list_line &line);

}  // namespace tq
