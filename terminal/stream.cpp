/*
 * Parses the runner's stream with the formats from runner_stream.h. header_pid takes the pid from
 * the header, save_start copies the start-up section up to the marker, and get_data turns an event
 * line into one sample. That sample lives in a static record that each call overwrites.
 */
#include "stream.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tq {

namespace {

constexpr int type_size = 24;   // 23 characters
constexpr int input_size = 32;  // 31 characters

}  // namespace

pid_t header_pid(const char *header)
{
    char version[line_size];
    int at = -1;
    // at starts at -1, so a header that the format stops short of leaves it negative and is
    // rejected.
    if (std::sscanf(header, stream_header_scan, version, &at) != 1 || at < 0)
        return 0;
    // The number as %u reads it, minus the signs %u would take.
    const char *p = header + at;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    // " 123" passes this check; "-5" and "+5" give 0 here.
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return 0;
    errno = 0;
    unsigned long pid = std::strtoul(p, nullptr, 10);
    // An overflow sets errno to ERANGE. Zero and values above INT_MAX are refused, so "4294967296"
    // gives 0.
    if (errno != 0 || pid == 0 || pid > static_cast<unsigned long>(INT_MAX))
        return 0;
    return static_cast<pid_t>(pid);
}

file_ptr make_start_file()
{
    return file_ptr(std::tmpfile());
}

bool save_start(std::FILE *copy, std::FILE *stream)
{
    bool marker = false;
    char line[line_size];
    while (std::fgets(line, sizeof line, stream) != nullptr) {
        // The marker must match the whole line as read.
        if (std::strcmp(line, stream_marker) == 0) {
            marker = true;
            break;
        }
        if (copy != nullptr)
            std::fputs(line, copy);
        // The end line has already been copied, so it stays as the copy's last line.
        if (std::strcmp(line, stream_end_line) == 0)
            break;
    }
    // What could not be written is missing from the start-up window only.
    if (copy != nullptr)
        std::fflush(copy);
    return marker;
}

const TQs_data *get_data(const char *line)
{
    static TQs_data sample;
    unsigned hour = 0, minute = 0, second = 0, code = 0;
    char type[type_size];
    char input[input_size];
    // after_input keeps -1 when the scan never reached its position, and the cut-word test below
    // is then skipped.
    int after_input = -1;
    int fields = std::sscanf(line, stream_event_scan, &hour, &minute, &second, type, &code, input,
                             &after_input);
    // Six value fields are needed, so a line without a code or an input word is no sample.
    if (fields < 6)
        return nullptr;
    // A word cut at its room's limit leaves non-blank text right after it.
    if (after_input >= 0 && line[after_input] != '\0' &&
        !std::isspace(static_cast<unsigned char>(line[after_input])))
        return nullptr;
    if (std::strcmp(type, stream_sample_type) != 0)
        return nullptr;
    sample.time.hour = static_cast<std::uint8_t>(hour);
    sample.time.minute = static_cast<std::uint8_t>(minute);
    sample.time.second = static_cast<std::uint8_t>(second);
    sample.code = code;
    sample.input = abtoi(input, static_cast<int>(std::strlen(input)));
    return &sample;
}

}  // namespace tq
