// "tqweb.ini": section web, every key optional.
#include "tqweb.h"

#include <iniparser/iniparser.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tq {

namespace {

int quiet_ini_errors(const char *, ...)
{
    return 0;
}

struct dict_free {
    void operator()(dictionary *d) const { iniparser_freedict(d); }
};

int refuse(const char *key, const char *value)
{
    std::fprintf(stderr, "Nieprawidłowa wartość %s w tqweb.ini: %s\n", key, value);
    return web_config_unusable;
}

// A whole decimal number from low to high.
bool read_number(const char *text, long low, long high, long &out)
{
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
    std::string_view s(text);
    std::size_t colon = s.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    std::string_view h = s.substr(0, colon);
    if (h.front() == '[') {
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

}  // namespace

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
    if (const char *v = get("web:listen"); v && !read_listen(v, out.host, out.port))
        return refuse("listen", v);
    if (const char *v = get("web:certificate"))
        out.certificate = v;
    if (const char *v = get("web:key"))
        out.key = v;
    if (out.certificate.empty() != out.key.empty())
        return refuse("certificate/key", "podaj oba albo żadnego");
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
    return web_done;
}

}  // namespace tq
