// The runner's stream as tqrunner_tui reads it (stream.h) and the text it
// draws (text.h). The input is a stream after its header line.
//
// What must hold:
// - save_start copies exactly the lines (as read: pieces of at most 99
//   characters, each cut at a NUL byte) before the first marker or end line,
//   the end line included, leaves the rest of the stream unread, and says
//   whether the marker came;
// - get_data, on every piece: a sample's line holds the type word "DATA:"
//   and the code and input labels; a sample line written from any fields
//   (the runner's form, numbers in decimal) gives those fields back;
// - header_pid: a pid found is in the line; a header written from any
//   version word and pid gives that pid back, or 0 for a pid below 1;
// - drawable, on every piece, in a UTF-8 locale: no more bytes than the
//   limit or the piece, whole printable characters only, and a piece that
//   is whole printable text within the limit unchanged;
// - typed_path fed the input's bytes: the path is the characters taken, in
//   order, whole, at most 99 bytes.
#include "stream.h"
#include "support.h"
#include "text.h"

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string_view>

using namespace tqtest::fuzz;

namespace {

constexpr std::size_t piece_max = tq::line_size - 1;

// The input as fgets with a 100-character buffer gives it: pieces of at
// most 99 bytes, each ending after a newline, at 99 bytes or at the end.
// Views into the input: the checks copy nothing they need not.
std::vector<std::string_view> pieces_of(std::string_view s)
{
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at < s.size()) {
        std::size_t n = 0;
        while (at + n < s.size() && n < piece_max)
            if (s[at + n++] == '\n')
                break;
        pieces.push_back(s.substr(at, n));
        at += n;
    }
    return pieces;
}

std::string_view as_line(std::string_view piece)
{
    return piece.substr(0, piece.find('\0'));
}

// A line as the C string the stream's functions take.
struct c_line {
    explicit c_line(std::string_view line)
    {
        std::memcpy(text, line.data(), line.size());
        text[line.size()] = '\0';
    }
    char text[tq::line_size];
};

// Whole characters of the locale, each printable (or ASCII).
bool whole_text(std::string_view s)
{
    std::mbstate_t state{};
    const char *p = s.data();
    const char *end = p + s.size();
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80 && *p != '\0') {
            ++p;
            continue;
        }
        wchar_t wc;
        std::size_t r = std::mbrtowc(&wc, p, std::size_t(end - p), &state);
        if (r == 0 || r == std::size_t(-1) || r == std::size_t(-2))
            return false;
        if (static_cast<unsigned char>(*p) >= 0x80 && !std::iswprint(static_cast<wint_t>(wc)))
            return false;
        p += r;
    }
    return true;
}

// The rest of a stream, in blocks.
std::string rest_of(std::FILE *stream)
{
    std::string text;
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, stream)) > 0;)
        text.append(block, got);
    return text;
}

void check_save_start(std::string_view input, const std::vector<std::string_view> &pieces)
{
    std::string copied;
    std::size_t used = 0;
    bool marker = false;
    for (std::string_view piece : pieces) {
        const std::string_view line = as_line(piece);
        used += piece.size();
        if (line == tq::stream_marker) {
            marker = true;
            break;
        }
        copied += line;
        if (line == tq::stream_end_line)
            break;
    }
    std::string buf = input.empty() ? std::string(1, '\0') : std::string(input);
    std::FILE *stream = fmemopen(buf.data(), buf.size(), "r");
    check(stream != nullptr, "fmemopen failed");
    if (input.empty())
        std::fgetc(stream);
    tq::file_ptr copy = tq::make_start_file();
    check(bool(copy), "no start-up file");
    const bool got = tq::save_start(copy.get(), stream);
    const std::string rest = rest_of(stream);
    std::fclose(stream);
    std::rewind(copy.get());
    const std::string written = rest_of(copy.get());
    if (got != marker)
        fail("save_start says the marker came: " + std::to_string(got));
    check(written == copied, "the start-up file holds other lines");
    check(rest == input.substr(used), "save_start read on past the section");
}

void check_sample(const c_line &line)
{
    const tq::TQs_data *s = tq::get_data(line.text);
    if (s == nullptr)
        return;
    const std::string_view text = line.text;
    if (text.find(tq::stream_sample_type) == std::string::npos ||
        text.find("code:") == std::string::npos || text.find("input:") == std::string::npos)
        fail(std::string("a sample without its words: ") + line.text);
}

void check_round_trip(std::string_view input)
{
    if (input.size() < 12)
        return;
    unsigned v[3];
    std::memcpy(v, input.data(), sizeof v);
    const unsigned hour = v[0] % 1000, minute = v[0] / 1000 % 1000, second = v[1] % 1000;
    // An input word of 1 to 31 binary digits, most significant first.
    const unsigned code = v[1], digits = 1 + v[0] % 31, bits = v[2] & ((1u << digits) - 1);
    std::string word;
    for (int b = int(digits) - 1; b >= 0; --b)
        word += (bits >> b) & 1 ? '1' : '0';
    char line[tq::line_size];
    std::snprintf(line, sizeof line, "%u:%u:%u DATA:\tcode:%u\tinput:%s\n", hour, minute, second,
                  code, word.c_str());
    const tq::TQs_data *s = tq::get_data(line);
    if (s == nullptr)
        fail(std::string("a sample line gave no sample: ") + line);
    if (s->time.hour != std::uint8_t(hour) || s->time.minute != std::uint8_t(minute) ||
        s->time.second != std::uint8_t(second) || s->code != code || s->input != bits)
        fail(std::string("a sample line gave other fields: ") + line);

    // The version word: the input's bytes that are no blank, at most 40.
    std::string version;
    for (std::size_t i = 12; i < input.size() && version.size() < 40; ++i)
        if (input[i] != '\0' && !std::isspace(static_cast<unsigned char>(input[i])))
            version += input[i];
    if (version.empty())
        version = "2.0";
    const int pid = static_cast<int>(v[2]);
    std::snprintf(line, sizeof line, tq::stream_header_format, version.c_str(), pid);
    if (tq::header_pid(line) != (pid >= 1 ? pid : 0))
        fail(std::string("header pid of ") + line);
}

void check_drawable(const c_line &line)
{
    for (std::size_t max : {std::size_t(30), std::size_t(50), piece_max}) {
        const std::string drawn = tq::drawable(line.text, max);
        const std::size_t n = strnlen(line.text, max);
        check(drawn.size() <= n, "drawable gave more bytes than it was given");
        check(whole_text(drawn), "drawable gave a broken character");
        const std::string_view given(line.text, n);
        if (whole_text(given) &&
            (given.empty() || (static_cast<unsigned char>(given[0]) & 0xC0) != 0x80))
            check(drawn == given, "drawable changed whole text");
    }
}

void check_typed(std::string_view input)
{
    char buffer[tq::line_size];
    tq::typed_path path(buffer, sizeof buffer);
    std::string taken;
    for (char c : input)
        if (c != '\0' && path.add(static_cast<unsigned char>(c)) == tq::typed_path::taken)
            taken += path.last();
    const std::string result = path.finish();
    check(result == taken, "the path is not the characters taken");
    check(result.size() <= piece_max, "the path is longer than 99 bytes");
    check(whole_text(result), "the path holds a broken character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool utf8 = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    check(utf8, "no C.UTF-8 locale");
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::vector<std::string_view> pieces = pieces_of(input);
    check_save_start(input, pieces);
    if (!pieces.empty()) {
        const std::string_view first = as_line(pieces[0]);
        pid_t pid = tq::header_pid(c_line(first).text);
        check(pid >= 0, "a negative pid");
        // Matched as a scanf pattern: its blank takes any run of white space.
        if (pid > 0)
            check(first.substr(0, 8) == "TQrunner" && first.find("vr:") != std::string::npos &&
                      first.find("pid:") != std::string::npos &&
                      first.find(std::to_string(pid)) != std::string::npos,
                  "a pid not in the header: " + std::string(first));
    }
    for (std::string_view piece : pieces) {
        const c_line line(as_line(piece));
        check_sample(line);
        check_drawable(line);
    }
    check_round_trip(input);
    check_typed(input);
    return 0;
}
