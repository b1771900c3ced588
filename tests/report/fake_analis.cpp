// Analysis library stand-in for one test: the category of a sample is its
// input bits read as a signed number, so any index can be forced.
#include "station_libs.h"

namespace tq {

int TQ_score_numb = 4;

int TQs_analis_init()
{
    return 0;
}

int TQs_analis_reset()
{
    return 0;
}

int TQs_data_analis(const TQs_data *s)
{
    return static_cast<int>(s->input);
}

int TQs_run_analis(const TQs_run *r, int *first, int *rest)
{
    if (r->count == 0)
        return 1;
    *first = *rest = static_cast<int>(r->input);
    return 0;
}

int TQs_stretch_analis(const TQs_data *first, const TQs_data *, int *category)
{
    *category = static_cast<int>(first->input);
    return 0;
}

}  // namespace tq
