// libtqanalis: classification of samples into categories of work.
#include "station_libs.h"

#include <unordered_map>

namespace tq {

int TQ_score_numb = 4;

namespace {

// Category indices.
constexpr int work = 0;
constexpr int machine_off = 1;
constexpr int idle = 2;
constexpr int work_start = 3;

// Longest gap, in seconds, between two work samples of one workstation that
// still counts as continuing work.
constexpr int work_gap = 5;
constexpr int day_seconds = 24 * 3600;

struct station_state {
    bool working;          // previous sample had bit 1 set
    int when;              // its time of day in seconds
    std::int64_t instant;  // its instant, or TQs_no_instant
};

// Seconds from the previous sample to s: by their instants where both have
// one (below zero when the clock was set back), else by the times of day,
// a sample just after midnight following one just before it.
std::int64_t gap_since(const station_state &previous, const TQs_data &s, int now)
{
    if (s.instant != TQs_no_instant && previous.instant != TQs_no_instant)
        return s.instant - previous.instant;
    return ((now - previous.when) % day_seconds + day_seconds) % day_seconds;
}

std::unordered_map<std::uint32_t, station_state> &states()
{
    static std::unordered_map<std::uint32_t, station_state> map;
    return map;
}

}  // namespace

int TQs_analis_init()
{
    states().clear();
    return 0;
}

int TQs_analis_reset()
{
    states().clear();
    return 0;
}

int TQs_run_analis(const TQs_run *r, int *first, int *rest)
{
    if (r->count == 0)
        return 1;
    TQs_data s{};
    s.time = r->time;
    s.code = r->code;
    s.input = r->input;
    s.instant = r->instant;
    *first = TQs_data_analis(&s);
    *rest = *first;
    if (r->count == 1)
        return 0;
    // The second sample follows the first by the spacing, and so does every
    // later one: it is classified as each of them would be.
    const std::uint64_t steps = r->count - 1;
    const int last = int((tms_to_sec(&r->time) + steps * r->spacing) % day_seconds);
    s.time = tms{std::uint8_t(last / 3600), std::uint8_t(last / 60 % 60), std::uint8_t(last % 60)};
    if (r->instant != TQs_no_instant)
        s.instant = r->instant + std::int64_t(steps * r->spacing);
    station_state &state = states()[r->code];
    // Where the spacing decides: the state of the sample before the last.
    state.when = int((last - int(r->spacing % day_seconds) + day_seconds) % day_seconds);
    if (state.instant != TQs_no_instant)
        state.instant = s.instant - std::int64_t(r->spacing);
    *rest = TQs_data_analis(&s);
    return 0;
}

int TQs_stretch_analis(const TQs_data *first, const TQs_data *last, int *category)
{
    *category = TQs_data_analis(first);
    if (last != first)
        states()[last->code] =
            station_state{(last->input & 0x2u) != 0, tms_to_sec(&last->time), last->instant};
    return 0;
}

int TQs_data_analis(const TQs_data *s)
{
    int now = tms_to_sec(&s->time);
    bool working = (s->input & 0x2u) != 0;
    auto [it, fresh] = states().try_emplace(s->code, station_state{false, now, s->instant});
    station_state previous = it->second;
    it->second = station_state{working, now, s->instant};

    if ((s->input & 0x1u) == 0)
        return machine_off;
    if (!working)
        return idle;
    if (!fresh && previous.working && gap_since(previous, *s, now) <= work_gap)
        return work;
    return work_start;
}

}  // namespace tq
