// The date and the instant of a worklog's samples (worklog_dating.h).
#include "worklog_dating.h"

#include <cstdlib>
#include <ctime>
#include <utility>

namespace tq {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr std::int64_t day_seconds = 86400;
// The largest step back of the clock that is taken for a change of UTC
// offset or a correction of the clock rather than for a midnight.
constexpr std::int64_t step_back_max = 3600;

std::int64_t offset_at(std::int64_t instant)
{
    std::time_t t = static_cast<std::time_t>(instant);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr)
        return 0;
    return tm.tm_gmtoff;
}

// The instants at which the local clock reads time of day tod on date d:
// one, two in the hour the clock goes back (earlier first), or none in the
// hour it skips; then out[0] is the reading taken in the offset before the
// change. Returns how many.
int local_instants(sys_days d, int tod, std::int64_t out[2])
{
    const std::int64_t wall = std::int64_t(d.time_since_epoch().count()) * day_seconds + tod;
    // The offsets in force around the reading: a zone changes its offset
    // at most once within two days.
    const std::int64_t probes[2] = {offset_at(wall - day_seconds), offset_at(wall + day_seconds)};
    int n = 0;
    for (std::int64_t o : probes) {
        const std::int64_t t = wall - o;
        if (offset_at(t) == o && (n == 0 || out[0] != t))
            out[n++] = t;
    }
    if (n == 2 && out[1] < out[0])
        std::swap(out[0], out[1]);
    if (n == 0)
        out[0] = wall - probes[0];
    return n;
}

// Days in which the offset does not change, with the offset: most samples
// are dated without asking the zone.
struct steady_day {
    sys_days day{};
    bool known = false;
    bool steady = false;
    std::int64_t offset = 0;
};

// Two days, the one a sample is on and the next; forgotten with the
// connection, so that a process that changes its zone between two runs of
// the library dates each in its own.
steady_day zone_cache[2];

steady_day &cached(sys_days d)
{
    steady_day &c = zone_cache[unsigned(d.time_since_epoch().count()) & 1u];
    if (c.known && c.day == d)
        return c;
    c = steady_day{d, true, false, 0};
    std::int64_t first[2], last[2];
    if (local_instants(d, 0, first) == 1 && local_instants(d, int(day_seconds) - 1, last) == 1 &&
        last[0] - first[0] == day_seconds - 1) {
        c.steady = true;
        c.offset = std::int64_t(d.time_since_epoch().count()) * day_seconds - first[0];
    }
    return c;
}

int candidates(sys_days d, int tod, std::int64_t out[2])
{
    const steady_day &c = cached(d);
    if (c.steady) {
        out[0] = std::int64_t(d.time_since_epoch().count()) * day_seconds + tod - c.offset;
        return 1;
    }
    int n = local_instants(d, tod, out);
    return n == 0 ? 1 : n;
}

std::int64_t distance(std::int64_t a, std::int64_t b)
{
    return a > b ? a - b : b - a;
}

// Keeps in best, found the reading of tod on date d nearest to near, if it
// is nearer than best; with after_limit, none more than step_back_max
// before near.
void nearest(sys_days d, int tod, std::int64_t near, bool after_limit, std::int64_t &best,
             bool &found)
{
    std::int64_t c[2];
    const int n = candidates(d, tod, c);
    for (int i = 0; i < n; ++i) {
        if (after_limit && c[i] < near - step_back_max)
            continue;
        if (!found || distance(c[i], near) < distance(best, near) ||
            (distance(c[i], near) == distance(best, near) && c[i] > best)) {
            best = c[i];
            found = true;
        }
    }
}

sys_days local_date_of(std::int64_t instant)
{
    std::time_t t = static_cast<std::time_t>(instant);
    std::tm tm{};
    localtime_r(&t, &tm);
    using namespace std::chrono;
    return sys_days(year(tm.tm_year + 1900) / month(unsigned(tm.tm_mon + 1)) /
                    day(unsigned(tm.tm_mday)));
}

}  // namespace

void forget_zone()
{
    zone_cache[0] = zone_cache[1] = steady_day{};
}

worklog_dates first_dates(const char *name)
{
    worklog_dates d;
    d.name = name;
    d.name_instant = std::atoll(name);
    d.start = local_date_of(d.name_instant);
    d.date = d.start;
    return d;
}

// The day count, where the runner writes it, decides the date: the day of
// the worklog's start date plus the count that is nearest to the previous
// sample's date, from one day before it (a clock set back over midnight) to
// 254 days after. A count of 0 is also what runners that do not write it
// write, so it decides nothing: the date stays, or moves on one day when
// the clock went back by more than step_back_max. Of the instants the clock
// reads that time of day on the date, the one nearest to the previous
// sample's is taken: the later pass of the hour the clock goes back follows
// the earlier one.
dated_sample date_sample(const worklog_dates &dates, const TQs_data &s)
{
    const int tod = tms_to_sec(&s.time);
    const std::int64_t near = dates.have_previous ? dates.previous : dates.name_instant;
    std::int64_t best = 0;
    bool found = false;
    if (s.day != 0 || !dates.have_previous) {
        sys_days d = dates.start + days(s.day);
        if (dates.have_previous) {
            const long since = (dates.date - dates.start).count();
            long ahead = ((long(s.day) - since) % 256 + 256) % 256;
            if (ahead == 255)
                ahead = -1;
            d = dates.date + days(ahead);
        }
        nearest(d, tod, near, false, best, found);
        return {d, best};
    }
    std::int64_t same = 0, next = 0;
    bool same_found = false, next_found = false;
    nearest(dates.date, tod, near, true, same, same_found);
    nearest(dates.date + days(1), tod, near, true, next, next_found);
    if (same_found && (!next_found || distance(same, near) <= distance(next, near)))
        return {dates.date, same};
    return {dates.date + days(1), next};
}

void note_stored(worklog_dates &dates, const dated_sample &d)
{
    dates.date = d.date;
    dates.have_previous = true;
    dates.previous = d.instant;
}

int utc_offset_of(const dated_sample &d, const TQs_data &s)
{
    return int(std::int64_t(d.date.time_since_epoch().count()) * day_seconds + tms_to_sec(&s.time) -
               d.instant);
}

}  // namespace tq
