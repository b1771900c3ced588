// libtqmanage: the checks of texts that need no connection, in a file of
// their own so that a program linked with another database library (a
// recording one) still finds them.
#include "database_lib.h"
#include "station_libs.h"

#include <cstring>
#include <string>

namespace tq {

bool TQdb_valid_text(const char *text)
{
    if (text == nullptr)
        return false;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p != 0) {
        unsigned lead = *p++;
        if (lead < 0x80)
            continue;
        // Continuation bytes after the lead byte, and the range of the first
        // one: no overlong form, no surrogate, nothing above U+10FFFF.
        int more;
        unsigned lo = 0x80, hi = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            more = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            more = 2;
            if (lead == 0xe0)
                lo = 0xa0;
            else if (lead == 0xed)
                hi = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            more = 3;
            if (lead == 0xf0)
                lo = 0x90;
            else if (lead == 0xf4)
                hi = 0x8f;
        } else {
            return false;
        }
        for (int i = 0; i < more; ++i, ++p) {
            if (*p < lo || *p > hi)
                return false;
            lo = 0x80;
            hi = 0xbf;
        }
    }
    return true;
}

bool TQdb_has_control(const char *text)
{
    if (text == nullptr)
        return false;
    for (const auto *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        if (*p < 0x20 || *p == 0x7f)
            return true;
        if (*p == 0xc2 && p[1] >= 0x80 && p[1] <= 0x9f)
            return true;
    }
    return false;
}

int TQdb_time_bound(const char *text, bool end)
{
    tms t{};
    if (atotms2(text, &t) == 0)
        return tms_to_sec(&t);
    // 24:00:00 in any spelling H:M:S allows, read through the same parser.
    if (!end || text == nullptr || std::strncmp(text, "24:", 3) != 0)
        return -1;
    std::string midnight = "0" + std::string(text + 2);
    if (atotms2(midnight.c_str(), &t) != 0 || tms_to_sec(&t) != 0)
        return -1;
    return 24 * 3600;
}

}  // namespace tq
