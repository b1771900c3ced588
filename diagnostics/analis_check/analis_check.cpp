#include "analis_check.h"

#include "station_libs.h"
#include "../selfcheck.h"

#include <cstdio>
#include <memory>
#include <vector>

using namespace tq;
using selfcheck::label;
using selfcheck::verdict;

namespace {

// The samples stay allocated for the whole run: the pool owns them.
std::vector<std::unique_ptr<TQs_data>> &samples()
{
    static std::vector<std::unique_ptr<TQs_data>> pool;
    return pool;
}

// A new sample; each time field keeps the low 8 bits of its argument.
TQs_data *gendata(int hour, int minute, int second, std::uint32_t code, std::uint32_t input)
{
    auto s = std::make_unique<TQs_data>();
    s->time.hour = std::uint8_t(hour);
    s->time.minute = std::uint8_t(minute);
    s->time.second = std::uint8_t(second);
    s->code = code;
    s->input = input;
    samples().push_back(std::move(s));
    return samples().back().get();
}

// The fixed samples of workstation 1 and the category each must get, in
// this order.
struct check {
    int hour, minute, second;
    std::uint32_t code, input;
    int category;
};
constexpr check checks[] = {
    {12, 33, 1, 1, 0x01, 2},  {12, 33, 6, 1, 0x01, 2},  {12, 33, 8, 1, 0x03, 3},
    {12, 33, 10, 1, 0x03, 0}, {12, 33, 12, 1, 0x03, 0}, {12, 33, 19, 1, 0x03, 3},
};

}  // namespace

int analis_check_run()
{
    label("TQs_analis_init() == 0");
    verdict(TQs_analis_init() == 0);

    for (const check &c : checks) {
        char text[80];
        std::snprintf(text, sizeof text, "TQs_data_analis(gendata(%d,%d,%d,%u,0x%02X)) == %d",
                      c.hour, c.minute, c.second, unsigned(c.code), unsigned(c.input), c.category);
        label(text);
        verdict(TQs_data_analis(gendata(c.hour, c.minute, c.second, c.code, c.input)) ==
                c.category);
    }
    return 0;
}
