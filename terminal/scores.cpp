/*
 * Writes the score table as text. A tab and the category numbers come first, then one row per
 * workstation numbered from 1, each count five columns wide.
 */
#include "scores.h"

#include "handles.h"

#include <cstdio>

namespace tq {

int save_scores(const std::uint32_t *table, int rows, int categories, const char *path)
{
    file_ptr file(std::fopen(path, "w"));
    if (!file)
        return 0;
    std::FILE *f = file.get();
    std::fputc('\t', f);
    for (int c = 0; c < categories; ++c)
        std::fprintf(f, "%5u", unsigned(c));
    std::fputc('\n', f);
    for (int r = 0; r < rows; ++r) {
        std::fprintf(f, "%2u\t", unsigned(r + 1));
        // The table is row-major: with 4 categories, row 2, column 1 is index 9.
        for (int c = 0; c < categories; ++c)
            std::fprintf(f, "%5u", unsigned(table[r * categories + c]));
        std::fputc('\n', f);
    }
    // The close's result tells whether everything reached the file.
    return std::fclose(file.release());
}

}  // namespace tq
