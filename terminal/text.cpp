/*
 * Prepares bytes for the screen and builds a typed path one character at a time, decoding
 * multibyte characters with mbrtowc in the current locale. drawable copies printable characters
 * and puts '?' for undecodable or unprintable ones. typed_path holds a key's bytes until they make
 * one character, then appends it whole or refuses it.
 */
#include "text.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace tq {

namespace {

// These are mbrtowc's results for an invalid sequence and for an incomplete one.
constexpr std::size_t no_character = static_cast<std::size_t>(-1);
constexpr std::size_t cut_short = static_cast<std::size_t>(-2);

// The longest tail of a UTF-8 character: its last three bytes.
constexpr std::size_t longest_tail = 3;

bool utf8_locale()
{
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

bool continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

}  // namespace

void use_station_locale()
{
    std::setlocale(LC_ALL, "");
    const char *ctype = std::setlocale(LC_CTYPE, nullptr);
    // The fallback lets multibyte characters decode. If C.UTF-8 is absent, setlocale fails and the
    // ctype stays as it was.
    if (ctype == nullptr || std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

std::string drawable(const char *text, std::size_t max)
{
    const std::size_t n = strnlen(text, max);
    std::string out;
    out.reserve(n);
    std::size_t i = 0;
    // This skips up to three leading continuation bytes, left when a long line was split
    // mid-character. For example, 0x80 0x80 'a' draws as "a".
    if (utf8_locale())
        while (i < n && i < longest_tail && continuation(static_cast<unsigned char>(text[i])))
            ++i;
    std::mbstate_t state{};
    while (i < n) {
        // Bytes below 0x80, control bytes included, are copied without decoding.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out += text[i++];
            continue;
        }
        wchar_t wc;
        std::size_t r = std::mbrtowc(&wc, text + i, n - i, &state);
        // A character cut off at the end of the text is dropped, not replaced.
        if (r == cut_short)
            break;
        // Each invalid byte gives one '?', and the state is reset so the next byte decodes afresh.
        if (r == no_character || r == 0) {
            out += '?';
            ++i;
            state = std::mbstate_t{};
            continue;
        }
        if (std::iswprint(static_cast<wint_t>(wc)))
            out.append(text + i, r);
        else
            out += '?';
        i += r;
    }
    return out;
}

typed_path::typed_path(char *buffer, std::size_t capacity)
    : buffer_(buffer), room_(capacity > 0 ? capacity - 1 : 0)
{}

typed_path::outcome typed_path::add(unsigned char byte)
{
    pending_ += static_cast<char>(byte);
    std::size_t r = pending_.size();
    bool shown = true;
    // A lone ASCII byte needs no decoding; any byte that follows a pending lead byte is decoded
    // together with it.
    if (byte >= 0x80 || r > 1) {
        std::mbstate_t state{};
        wchar_t wc;
        r = std::mbrtowc(&wc, pending_.data(), pending_.size(), &state);
        if (r == cut_short)
            return pending;
        shown = r != no_character && std::iswprint(static_cast<wint_t>(wc));
    }
    std::string character;
    // The swap empties pending_ on both outcomes, so a refused character leaves no bytes behind.
    character.swap(pending_);
    // With size_ 98 and room_ 99, a two-byte character would reach 100 and is refused.
    if (!shown || size_ + character.size() > room_)
        return refused;
    std::memcpy(buffer_ + size_, character.data(), character.size());
    size_ += character.size();
    // last_ keeps the accepted character so the caller can echo it whole.
    last_ = std::move(character);
    return taken;
}

char *typed_path::finish()
{
    pending_.clear();
    buffer_[size_] = '\0';
    return buffer_;
}

}  // namespace tq
