// Start-up and exit of tqraport: "tqraport.ini", "tqdb.ini", the database.
#include "tqraport.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <new>

#include "station_libs.h"

namespace tq {

raport_cfg cfg;

namespace {

// Names of categories without a "values:%i" key: "undef %i" in 30 bytes each.
std::vector<std::array<char, 30>> default_names;

// iniparser reports a missing or malformed file on stderr by itself; the
// program's own message for it is the configuration message alone.
int quiet_ini_errors(const char *, ...)
{
    return 0;
}

// The six shift keys in lookup order, with the field each fills; an end
// may be 24:00:00.
struct shift_key {
    const char *key;
    const char *raport_cfg::*field;
    bool end;
};
constexpr shift_key shift_keys[] = {
    {"shift:first_start", &raport_cfg::first_start, false},
    {"shift:first_end", &raport_cfg::first_end, true},
    {"shift:second_start", &raport_cfg::second_start, false},
    {"shift:second_end", &raport_cfg::second_end, true},
    {"shift:third_start", &raport_cfg::third_start, false},
    {"shift:third_end", &raport_cfg::third_end, true},
};

int fill_values()
{
    int n = TQ_score_numb < 0 ? 0 : TQ_score_numb;
    cfg.values.clear();
    default_names.clear();
    try {
        cfg.values.reserve(n);
        default_names.reserve(n);
    } catch (const std::bad_alloc &) {
        std::fputs("Brak pamięci\n", stderr);
        return raport_refused;
    }
    for (int i = 0; i < n; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "values:%i", i);
        const char *name = iniparser_getstring(cfg.dict, key, nullptr);
        if (!name) {
            // reserve() above makes this emplace_back allocation-free.
            auto &buf = default_names.emplace_back();
            std::snprintf(buf.data(), buf.size(), "undef %i", i);
            name = buf.data();
        }
        cfg.values.push_back(name);
    }
    return raport_done;
}

}  // namespace

int init_cfg_and_TQdb()
{
    iniparser_set_error_callback(quiet_ini_errors);
    cfg.dict = iniparser_load("tqraport.ini");
    if (!cfg.dict)
        return raport_refused;
    for (const auto &k : shift_keys) {
        const char *value = iniparser_getstring(cfg.dict, k.key, nullptr);
        if (!value)
            return raport_refused;
        // Refused rather than cut: a cut time would silently move the shift.
        if (std::strlen(value) > shift_time_max) {
            std::fprintf(stderr, "Za długi czas zmiany %s: %s\n", k.key, value);
            return raport_refused;
        }
        // The input query would refuse it, on the days the shift is worked.
        if (TQdb_time_bound(value, k.end) < 0) {
            std::fprintf(stderr, "Nieprawidłowy czas zmiany %s: %s\n", k.key, value);
            return raport_refused;
        }
        cfg.*k.field = value;
    }
    if (int status = fill_values())
        return status;
    cfg.db_cfg = make_TQdb_cfg("tqdb.ini");
    if (!cfg.db_cfg)
        return raport_refused;
    switch (TQdb_init(cfg.db_cfg)) {
    case 0: return raport_done;
    case TQdb_init_schema: return raport_schema_unknown;
    default: return raport_database_failed;
    }
}

void free_cfg_and_TQdb()
{
    if (cfg.dict) {
        iniparser_freedict(cfg.dict);
        cfg.dict = nullptr;
    }
    TQdb_free();
    std::fflush(stdout);
}

}  // namespace tq
