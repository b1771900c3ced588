/*
 * Writes a text to standard output byte by byte, turning bytes below 0x20, 0x7F and the two-byte
 * UTF-8 forms of U+0080..U+009F into backslash-octal escapes.
 */
#include "shown.h"

#include <cstdio>

namespace tq {

void print_shown(const char *text)
{
    for (const auto *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        if (*p == 0xc2 && p[1] >= 0x80 && p[1] <= 0x9f) {
            std::printf("\\%03o\\%03o", unsigned(p[0]), unsigned(p[1]));
            ++p;
        } else if (*p < 0x20 || *p == 0x7f) {
            std::printf("\\%03o", unsigned(*p));
        } else {
            std::putchar(*p);
        }
    }
}

}  // namespace tq
