// "tqweb.ini": section web, every key optional.
#include "tqweb.h"

#include <iniparser/iniparser.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "handles.h"

namespace tq {

namespace {

// The error callback installed only while iniparser loads the file, so the library prints nothing
// of its own; an unreadable file is reported by read_web_config's single message instead.
int quiet_ini_errors(const char *, ...)
{
    return 0;
}

// The deleter that frees the dictionary on every return from read_web_config, each refuse
// included.
struct dict_free {
    void operator()(dictionary *d) const { iniparser_freedict(d); }
};

// Prints the key and its rejected value to stderr and returns web_config_unusable, so a reader can
// return it directly.
int refuse(const char *key, const char *value)
{
    std::fprintf(stderr, "Nieprawidłowa wartość %s w tqweb.ini: %s\n", key, value);
    return web_config_unusable;
}

// A whole decimal number from low to high.
bool read_number(const char *text, long low, long high, long &out)
{
    // Only digits are accepted, so a sign, spaces or hex are refused, and at most 9 of them keep
    // strtol within a 32-bit long. For example, "08080" gives 8080, while "", "-1" and "1e3" give
    // false.
    std::size_t len = std::strlen(text);
    if (len == 0 || len > 9 || std::strspn(text, "0123456789") != len)
        return false;
    long v = std::strtol(text, nullptr, 10);
    if (v < low || v > high)
        return false;
    out = v;
    return true;
}

// HOST:PORT, or [ADDRESS]:PORT for IPv6.
bool read_listen(const char *text, std::string &host, int &port)
{
    // The last colon splits off the port, so "[::1]:8080" gives host "::1" and port 8080. A colon
    // at index 0 (":80") means an empty host and is refused. Port 0 passes, and serve then binds
    // any free port.
    std::string_view s(text);
    std::size_t colon = s.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    std::string_view h = s.substr(0, colon);
    if (h.front() == '[') {
        // "[]" and "[x" are refused; the brackets are stripped only when they enclose at least one
        // character.
        if (h.size() < 3 || h.back() != ']')
            return false;
        h = h.substr(1, h.size() - 2);
    }
    if (h.find_first_of(" \t[]/") != std::string_view::npos)
        return false;
    long p = 0;
    std::string port_text(s.substr(colon + 1));
    if (!read_number(port_text.c_str(), 0, 65535, p))
        return false;
    host = std::string(h);
    port = static_cast<int>(p);
    return true;
}

// The first line of a regular file of at most 1 KiB, without its line end.
bool read_password(const char *path, std::string &out)
{
    // O_NONBLOCK keeps a FIFO or device path from blocking at open; fstat then refuses anything
    // but a regular file of at most 1024 bytes, so one read of up to 1024 bytes gets the whole
    // file.
    unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 1024)
        return false;
    char buf[1025];
    ssize_t n;
    do
        n = ::read(fd.get(), buf, sizeof buf - 1);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    std::string text(buf, std::size_t(n));
    // Only the first line is kept, cut at the first CR or LF, so "secret\r\n" gives "secret". An
    // empty first line gives false.
    out = text.substr(0, text.find_first_of("\r\n"));
    return !out.empty();
}

// Topic levels: no wildcards, no empty level, printable.
bool topic_levels(const std::string &s)
{
    // For example, "tq/plant" passes, while "", "/tq", "tq/", "tq//x" and "tq/+" fail. A key that
    // is present but empty is therefore refused, not taken as no prefix.
    if (s.empty() || s.size() > 200 || s.front() == '/' || s.back() == '/' ||
        s.find("//") != std::string::npos)
        return false;
    for (unsigned char c : s)
        if (c == '+' || c == '#' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// A board token: 16 to 256 characters that stand in an address unencoded.
bool token_text(const std::string &s)
{
    // The unreserved characters of a URI, which need no percent-encoding in a path or query.
    static const char safe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    return s.size() >= 16 && s.size() <= 256 && s.find_first_not_of(safe) == std::string::npos;
}

// No host, or an empty one, leaves every broker field at its default and returns web_done. The
// port, CA file, user and password are only read when a host is given.
int read_broker(dictionary *dict, web_config &out)
{
    auto get = [&](const char *key) { return iniparser_getstring(dict, key, nullptr); };
    const char *host = get("broker:host");
    if (!host || !*host)
        return web_done;
    out.broker_host = host;
    if (out.broker_host.find_first_of(" \t/") != std::string::npos)
        return refuse("host", host);
    long port = 0;
    if (const char *v = get("broker:port")) {
        if (!read_number(v, 1, 65535, port))
            return refuse("port", v);
        out.broker_port = static_cast<int>(port);
    }
    if (const char *v = get("broker:cafile"); v && *v) {
        struct stat st {};
        if (::stat(v, &st) != 0 || !S_ISREG(st.st_mode) || ::access(v, R_OK) != 0)
            return refuse("cafile", v);
        out.broker_cafile = v;
    }
    if (const char *v = get("broker:user"); v && *v)
        out.broker_user = v;
    if (const char *v = get("broker:password_file"); v && *v) {
        // The password requires a user, and the user is read just before this, so the order of the
        // two blocks matters.
        if (out.broker_user.empty())
            return refuse("password_file", "bez user");
        if (!read_password(v, out.broker_password))
            return refuse("password_file", v);
    }
    return web_done;
}

// Runs after the web section, because the stream limit is checked against threads. Without a
// streams key the default is clamped instead of refused: with threads=1, the limit becomes
// min(default, 0) = 0.
int read_board(dictionary *dict, web_config &out)
{
    auto get = [&](const char *key) { return iniparser_getstring(dict, key, nullptr); };
    if (const char *v = get("board:prefix")) {
        out.board_prefix = v;
        if (!topic_levels(out.board_prefix))
            return refuse("prefix", v);
    }
    // An empty token counts as no token.
    if (const char *v = get("board:token"); v && *v) {
        out.board_token = v;
        // The token itself is never printed.
        if (!token_text(out.board_token))
            return refuse("token", "od 16 do 256 znaków A-Z a-z 0-9 - . _ ~");
    }
    long n = 0;
    if (const char *v = get("board:stale")) {
        if (!read_number(v, 1, 86400, n))
            return refuse("stale", v);
        out.board_stale = n;
    }
    if (const char *v = get("board:streams")) {
        if (!read_number(v, 1, 256, n))
            return refuse("streams", v);
        out.board_streams = static_cast<int>(n);
        // The event streams hold a thread each: the pages keep at least half.
        if (out.board_streams > out.threads / 2)
            return refuse("streams", "najwyżej połowa threads");
    } else {
        out.board_streams = std::min(out.board_streams, out.threads / 2);
    }
    return web_done;
}

}  // namespace

// Out is reset to defaults first, so every absent key keeps its default. The sections are read in
// the order web, broker, board; board depends on threads from web.
int read_web_config(const char *path, web_config &out)
{
    out = web_config{};
    iniparser_set_error_callback(quiet_ini_errors);
    std::unique_ptr<dictionary, dict_free> dict(iniparser_load(path));
    iniparser_set_error_callback(nullptr);
    if (!dict) {
        std::fprintf(stderr, "Nie można odczytać pliku %s\n", path);
        return web_config_unusable;
    }
    auto get = [&](const char *key) { return iniparser_getstring(dict.get(), key, nullptr); };
    // Without a listen key, the default host and port stay.
    if (const char *v = get("web:listen"); v && !read_listen(v, out.host, out.port))
        return refuse("listen", v);
    if (const char *v = get("web:certificate"))
        out.certificate = v;
    if (const char *v = get("web:key"))
        out.key = v;
    if (out.certificate.empty() != out.key.empty())
        return refuse("certificate/key", "podaj oba albo żadnego");
    // Each entry starts from the current default, so an absent key leaves value unchanged when it
    // is copied back below. n.key + 4 drops the "web:" prefix from the message, so "web:threads"
    // is reported as "threads".
    struct number_key {
        const char *key;
        long low, high;
        long value;
    };
    number_key numbers[] = {
        {"web:session_lifetime", 1, 7 * 86400, out.session_lifetime},
        {"web:threads", 1, 256, out.threads},
        {"web:queue", 1, 4096, out.queue},
        {"web:lockout", 1, 86400, out.lockout},
    };
    for (number_key &n : numbers)
        if (const char *v = get(n.key); v && !read_number(v, n.low, n.high, n.value))
            return refuse(n.key + 4, v);
    out.session_lifetime = numbers[0].value;
    out.threads = static_cast<int>(numbers[1].value);
    out.queue = static_cast<int>(numbers[2].value);
    out.lockout = numbers[3].value;
    if (int status = read_broker(dict.get(), out))
        return status;
    return read_board(dict.get(), out);
}

}  // namespace tq
