// The counts of one station: each sample classified in the order read,
// dated as the import dates it, counted when it falls after the last reset.
#include "tqlive.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace tq {

namespace {

using namespace std::chrono;

std::int32_t local_day_of(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    return std::int32_t(sys_days(year(tm.tm_year + 1900) / month(unsigned(tm.tm_mon + 1)) /
                                 day(unsigned(tm.tm_mday)))
                            .time_since_epoch()
                            .count());
}

// The local time of a date and a second of the day; each hour's start is
// computed once (mktime reads the zone's rules).
std::time_t local_time_of(std::int32_t date, int second)
{
    static std::unordered_map<long long, std::time_t> hours;
    const long long key = (long long)date * 24 + second / 3600;
    auto it = hours.find(key);
    if (it == hours.end()) {
        if (hours.size() > 4096)
            hours.clear();
        year_month_day ymd{sys_days(days(date))};
        std::tm tm{};
        tm.tm_year = int(ymd.year()) - 1900;
        tm.tm_mon = int(unsigned(ymd.month())) - 1;
        tm.tm_mday = int(unsigned(ymd.day()));
        tm.tm_hour = second / 3600;
        tm.tm_isdst = -1;
        it = hours.emplace(key, std::mktime(&tm)).first;
    }
    return it->second + second % 3600;
}

bool valid_time_of_day(const TQs_data &s)
{
    return s.time.hour <= 23 && s.time.minute <= 59 && s.time.second <= 59;
}

void start_counts(tally &t)
{
    for (workstation_state &w : t.ws) {
        std::fill(w.counts.begin(), w.counts.end(), 0ul);
        w.dirty = w.seen;
    }
}

}  // namespace

std::string stamp_text(const stamp &s)
{
    year_month_day ymd{sys_days(days(s.day))};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), s.second / 3600, s.second / 60 % 60,
                  s.second % 60);
    return buf;
}

std::time_t reset_before(const std::vector<int> &resets, std::time_t t)
{
    const std::int32_t today = local_day_of(t);
    std::time_t best = 0;
    for (std::int32_t d = today - 1; d <= today; ++d)
        for (int r : resets)
            if (std::time_t e = local_time_of(d, r); e <= t && e > best)
                best = e;
    return best;
}

std::time_t reset_after(const std::vector<int> &resets, std::time_t t)
{
    const std::int32_t today = local_day_of(t);
    std::time_t best = 0;
    for (std::int32_t d = today; d <= today + 1; ++d)
        for (int r : resets)
            if (std::time_t e = local_time_of(d, r); e > t && (best == 0 || e < best))
                best = e;
    return best;
}

void tally_init(tally &t, const std::vector<int> &resets, std::time_t now)
{
    t.resets = resets;
    t.period_start = resets.empty() ? now : reset_before(resets, now);
    t.next_reset = resets.empty() ? 0 : reset_after(resets, now);
    for (workstation_state &w : t.ws)
        w.counts.assign(std::size_t(TQ_score_numb), 0ul);
}

bool tally_clock(tally &t, std::time_t now)
{
    if (t.next_reset == 0 || now < t.next_reset)
        return false;
    t.period_start = reset_before(t.resets, now);
    t.next_reset = reset_after(t.resets, now);
    start_counts(t);
    return true;
}

void tally_worklog(tally &t, const std::string &name)
{
    t.dates = first_dates(name.c_str());
}

void tally_sample(tally &t, const TQs_data &s, std::time_t now)
{
    // Samples outside the table are not classified, as on the terminal.
    if (s.code < 1 || s.code > std::uint32_t(live_workstations))
        return;
    // A time of day that cannot be dated is classified but not shown.
    if (!valid_time_of_day(s)) {
        TQs_data_analis(&s);
        return;
    }
    // Dated as the import dates it, and classified with the real time
    // between samples, as the reports count.
    const dated_sample d = date_sample(t.dates, s);
    note_stored(t.dates, d);
    TQs_data timed = s;
    timed.instant = d.instant;
    const int category = TQs_data_analis(&timed);
    if (category < 0 || category >= TQ_score_numb)
        return;
    const std::int32_t date = std::int32_t(d.date.time_since_epoch().count());
    const int second = tms_to_sec(&s.time);
    const std::time_t when = static_cast<std::time_t>(d.instant);
    // A sample past the next reset starts the counts again before the
    // clock gets there, unless its clock is far ahead of ours.
    if (t.next_reset != 0 && when >= t.next_reset && when <= now + 60)
        tally_clock(t, when);
    workstation_state &w = t.ws[s.code];
    const stamp at{date, second};
    if (!w.seen || category != w.category) {
        w.category = category;
        w.since = at;
    }
    w.seen = true;
    w.last = at;
    if (when >= t.period_start)
        ++w.counts[std::size_t(category)];
    w.dirty = true;
}

std::string workstation_json(const workstation_state &w)
{
    std::string out = "{\"category\": " + std::to_string(w.category) + ", \"since\": \"" +
                      stamp_text(w.since) + "\", \"last\": \"" + stamp_text(w.last) +
                      "\", \"counts\": [";
    for (std::size_t i = 0; i < w.counts.size(); ++i)
        out += (i ? ", " : "") + std::to_string(w.counts[i]);
    return out + "]}";
}

std::string error_json(std::time_t when, std::int32_t code, std::uint32_t value)
{
    std::tm tm{};
    localtime_r(&when, &tm);
    char buf[128];
    std::snprintf(buf, sizeof buf,
                  "{\"time\": \"%04d-%02d-%02d %02d:%02d:%02d\", \"code\": %d, \"value\": %u}",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  int(code), unsigned(value));
    return buf;
}

}  // namespace tq
