// "tqwl2db.ini" through tqwl2db's init_cfg_and_TQdb, against the recording
// database (fake_tqdb.h; "tqdb.ini" is not read).
//
// What must hold: the status is 0, 1 or 2; without a main:trans_dir key (or
// a file that does not read as an ini file) it is 1; with one it is 0 and
// the transfer directory is that value, whole.
#include "fake_tqdb.h"
#include "support.h"
#include "tqwl2db.h"

#include <cstring>
#include <string>

using namespace tqtest::fuzz;

namespace {

int quiet(const char *, ...)
{
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    in_directory in_work(work_dir());
    check(
        try_write_file("tqwl2db.ini", std::string_view(reinterpret_cast<const char *>(data), size)),
        "cannot write tqwl2db.ini");
    tq::free_cfg_and_TQdb();
    tq::cfg.db_cfg = nullptr;
    tqtest::fake::reset();
    int status;
    {
        captured_output quiet_output;
        status = tq::init_cfg_and_TQdb();
    }

    iniparser_set_error_callback(quiet);
    dictionary *d = iniparser_load("tqwl2db.ini");
    iniparser_set_error_callback(nullptr);
    const char *dir = d ? iniparser_getstring(d, "main:trans_dir", nullptr) : nullptr;
    trace("status " + std::to_string(status));
    check(status == 0 || status == 1 || status == 2, "status " + std::to_string(status));
    if (dir == nullptr)
        check(status == 1, "status " + std::to_string(status) + " without main:trans_dir");
    else
        check(
            status == 0 && tq::cfg.trans_dir != nullptr && std::strcmp(tq::cfg.trans_dir, dir) == 0,
            "status " + std::to_string(status) + " for main:trans_dir \"" + dir + "\"");
    if (d)
        iniparser_freedict(d);
    tq::free_cfg_and_TQdb();
    return 0;
}
