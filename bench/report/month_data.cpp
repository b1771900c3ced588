/*
 * Builds the month data set of the benchmarks: write_samples writes one tab-separated sample line
 * per workstation every period seconds over days 1 to 31, each from its own seeded machine, and
 * load_samples returns the SQL that loads that file. workers_and_plans returns one multi-statement
 * text that adds the worklog, 48 workers and one plan row per day, workstation and shift.
 */
#include "month_data.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace month_data {

long write_samples(const std::string &path, int period)
{
    std::ofstream out(path);
    std::vector<machine> m;
    for (int w = 0; w < workstations; ++w)
        m.emplace_back(1000 + w);
    long n = 0;
    char line[96];
    for (int d = 1; d <= month_days; ++d) {
        for (int t = 0; t < 86400; t += period) {
            for (int w = 0; w < workstations; ++w) {
                // The fields follow load_samples' column list, and the worklog field is the
                // name_time that workers_and_plans inserts.
                int len = std::snprintf(line, sizeof line,
                                        "1\t1772323200\t2026-03-%02d\t%02d:%02d:%02d\t%d\t%u\n", d,
                                        t / 3600, t / 60 % 60, t % 60, w + 1, m[w].input);
                out.write(line, len);
                m[w].step(period);
                ++n;
            }
        }
    }
    // At period 4 this is 31 × 21600 × 16 = 10,713,600 lines.
    return n;
}

std::string workers_and_plans()
{
    std::string setup = "INSERT INTO worklogs (name, name_time) VALUES ('1772323200', 1772323200);";
    std::string plan =
        "INSERT INTO shift_lines (plan_date, first_name, second_name, workstation, shift) VALUES ";
    for (int d = 1; d <= month_days; ++d)
        for (int w = 1; w <= workstations; ++w)
            for (int s = 1; s <= 3; ++s) {
                std::ostringstream line;
                // Only the first of the 1488 rows omits the comma, so the VALUES list stays valid.
                line << (d == 1 && w == 1 && s == 1 ? "" : ",") << "('2026-03-" << d
                     << "','Stanowisko" << w << "','Zmiana" << s << "'," << w << "," << s << ")";
                plan += line.str();
            }
    for (int w = 1; w <= workstations; ++w)
        for (int s = 1; s <= 3; ++s)
            setup += "INSERT INTO workers (first_name, second_name) VALUES ('Stanowisko" +
                     std::to_string(w) + "','Zmiana" + std::to_string(s) + "');";
    return setup + plan + ";";
}

std::string load_samples(const std::string &path)
{
    return "SET unique_checks=0, foreign_key_checks=0; LOAD DATA LOCAL INFILE '" + path +
           "' INTO TABLE samples (production_group, worklog, sample_date, time_of_day, "
           "workstation, input);";
}

}  // namespace month_data
