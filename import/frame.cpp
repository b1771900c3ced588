// tqwl2db's frame: configuration, database set-up and release, arguments.
#include "tqwl2db.h"

#include "frame.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tq {

tqwl2db_cfg cfg{};

namespace {

// iniparser reports an unreadable file on stderr by itself; the program's
// own message is the only one the operator gets.
int quiet(const char *, ...)
{
    return 0;
}

// atoi's rule (blanks, sign, leading digits, else 0), without its undefined
// overflow: out-of-range numbers are clamped.
int to_int(const char *text)
{
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return int(v);
}

}  // namespace

int init_cfg_and_TQdb()
{
    iniparser_set_error_callback(quiet);
    cfg.dict = iniparser_load("tqwl2db.ini");
    if (!cfg.dict)
        return import_config_unusable;
    cfg.trans_dir = iniparser_getstring(cfg.dict, "main:trans_dir", nullptr);
    if (!cfg.trans_dir)
        return import_config_unusable;
    cfg.db_cfg = make_TQdb_cfg("tqdb.ini");
    if (!cfg.db_cfg)
        return import_config_unusable;
    switch (TQdb_init(cfg.db_cfg)) {
    case 0: return import_done;
    case TQdb_init_schema: return import_schema_unknown;
    default: return import_database_failed;
    }
}

void free_cfg_and_TQdb()
{
    if (cfg.dict) {
        iniparser_freedict(cfg.dict);
        cfg.dict = nullptr;
        cfg.trans_dir = nullptr;
    }
    TQdb_free();
    std::fflush(stdout);
}

namespace {

// The option in front of the arguments that resumes an import.
const char resume_option[] = "--resume";

int run_import(int argc, char **argv)
{
    const bool resume = argc >= 2 && std::strcmp(argv[1], resume_option) == 0;
    if (resume) {
        --argc;
        ++argv;
    }
    if (argc == 3)
        return make_trans(cfg.trans_dir, to_int(argv[1]), to_int(argv[2]), resume);
    if (argc == 4)
        return make_trans(argv[3], to_int(argv[1]), to_int(argv[2]), resume);
    std::fputs("Zla ilosc argumentów\n", stderr);
    return import_argument_count;
}

}  // namespace

int tqwl2db_main(int argc, char **argv)
{
    int status = start_management({free_cfg_and_TQdb, init_cfg_and_TQdb, false}, argc, argv);
    if (status == frame_ready)
        status = run_import(argc, argv);
    return finish_management(status);
}

}  // namespace tq
