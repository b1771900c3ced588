// "tqraport.ini" through tqraport's init_cfg_and_TQdb, against the
// recording database (fake_tqdb.h; "tqdb.ini" is not read).
//
// What must hold:
// - the status is 0, 1 or 2;
// - a file that does not read as an ini file, a shift key missing, a shift
//   time over 8 characters or one that is no time of day H:M:S (an end may
//   be 24:00:00) gives 1;
// - six shift times of the form hh:mm:ss within the day give 0;
// - with 0, each shift time is its key's value, whole, and there is one
//   category name per category: the value of values:i where given, else
//   "undef i".
#include "fake_tqdb.h"
#include "support.h"
#include "tqraport.h"

#include <cstring>
#include <string>

using namespace tqtest::fuzz;

namespace {

int quiet(const char *, ...)
{
    return 0;
}

const char *const shift_keys[] = {"shift:first_start", "shift:first_end",   "shift:second_start",
                                  "shift:second_end",  "shift:third_start", "shift:third_end"};

bool time_of_day(const char *t)
{
    auto two = [&](int at, int limit) {
        return t[at] >= '0' && t[at] <= '9' && t[at + 1] >= '0' && t[at + 1] <= '9' &&
               (t[at] - '0') * 10 + (t[at + 1] - '0') < limit;
    };
    return std::strlen(t) == 8 && t[2] == ':' && t[5] == ':' && two(0, 24) && two(3, 60) &&
           two(6, 60);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    in_directory in_work(work_dir());
    check(try_write_file("tqraport.ini",
                         std::string_view(reinterpret_cast<const char *>(data), size)),
          "cannot write tqraport.ini");
    tq::free_cfg_and_TQdb();
    tq::cfg.values.clear();
    for (const char *tq::raport_cfg::*f :
         {&tq::raport_cfg::first_start, &tq::raport_cfg::first_end, &tq::raport_cfg::second_start,
          &tq::raport_cfg::second_end, &tq::raport_cfg::third_start, &tq::raport_cfg::third_end})
        tq::cfg.*f = nullptr;
    tq::cfg.db_cfg = nullptr;
    tqtest::fake::reset();
    int status;
    {
        captured_output quiet_output;
        status = tq::init_cfg_and_TQdb();
    }
    trace("status " + std::to_string(status));
    check(status == 0 || status == 1 || status == 2, "status " + std::to_string(status));

    iniparser_set_error_callback(quiet);
    dictionary *d = iniparser_load("tqraport.ini");
    iniparser_set_error_callback(nullptr);
    bool usable = d != nullptr, times = d != nullptr;
    const char *values[6] = {};
    for (int i = 0; d != nullptr && i < 6; ++i) {
        values[i] = iniparser_getstring(d, shift_keys[i], nullptr);
        usable = usable && values[i] != nullptr && std::strlen(values[i]) <= tq::shift_time_max &&
                 tq::TQdb_time_bound(values[i], i % 2 == 1) >= 0;
        times = times && values[i] != nullptr && time_of_day(values[i]);
    }
    if (!usable)
        check(status == 1, "status " + std::to_string(status) + " for unusable shift times");
    if (times)
        check(status == 0, "status " + std::to_string(status) + " for six right shift times");
    if (status == 0) {
        check(usable, "status 0 for unusable shift times");
        const char *got[6] = {tq::cfg.first_start, tq::cfg.first_end,   tq::cfg.second_start,
                              tq::cfg.second_end,  tq::cfg.third_start, tq::cfg.third_end};
        for (int i = 0; i < 6; ++i)
            check(got[i] != nullptr && std::strcmp(got[i], values[i]) == 0,
                  std::string(shift_keys[i]) + " is not its value");
        check(tq::cfg.values.size() == std::size_t(tq::TQ_score_numb), "not one name per category");
        for (int i = 0; i < tq::TQ_score_numb; ++i) {
            const std::string key = "values:" + std::to_string(i);
            const char *given = iniparser_getstring(d, key.c_str(), nullptr);
            check(tq::cfg.values[std::size_t(i)] != nullptr, key + " has no name");
            const std::string undef = "undef " + std::to_string(i);
            check(std::strcmp(tq::cfg.values[std::size_t(i)], given ? given : undef.c_str()) == 0,
                  key + " is not its name");
        }
    }
    if (d)
        iniparser_freedict(d);
    tq::free_cfg_and_TQdb();
    return 0;
}
