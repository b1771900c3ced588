// tqlive.ini: the broker and the station.
#include "tqlive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iniparser/iniparser.h>

namespace tq {

namespace {

// iniparser's own complaints stay unprinted: the message is ours.
int quiet_ini_errors(const char *, ...)
{
    return 0;
}

// Frees the dictionary when its owner goes out of scope, so each early return in read_live_config
// releases it.
struct dict_closer {
    void operator()(dictionary *d) const { iniparser_freedict(d); }
};

// A given value means the key was present but bad, none means it was missing or blank; always
// returns live_bad_config, so callers return it as it is.
int refuse(const char *what, const char *value = nullptr)
{
    if (value)
        std::fprintf(stderr, "Zla wartosc %s w pliku %s: %s\n", what, live_config_name, value);
    else
        std::fprintf(stderr, "Plik %s nie zawiera niezbednych danych: %s\n", live_config_name,
                     what);
    return live_bad_config;
}

std::string trimmed(const char *text)
{
    std::string s(text);
    // Only spaces and tabs are cut from both ends: "  a b\t" gives "a b", and an all-blank text
    // gives an empty string.
    std::size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A topic level or levels: no wildcards, no empty level, printable.
bool topic_part(const std::string &s, bool slashes)
{
    // Every level must be non-empty: "plant/line1" passes with slashes allowed and fails without;
    // "/a", "a/" and "a//b" always fail.
    if (s.empty() || s.front() == '/' || s.back() == '/' || s.find("//") != std::string::npos)
        return false;
    for (unsigned char c : s)
        if (c == '+' || c == '#' || c < 0x20 || c == 0x7f || (c == '/' && !slashes))
            return false;
    return true;
}

// The first line of a file of at most 1 KiB, without its line end.
int read_password(const char *path, std::string &out)
{
    // O_NONBLOCK keeps the open of a FIFO from blocking before fstat turns it away as not a
    // regular file.
    unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 1024)
        return 1;
    char buf[1025];
    ssize_t n;
    // A single read of up to 1024 bytes, which the size limit makes the whole file as fstat saw
    // it; an interrupted read is retried.
    do
        n = ::read(fd.get(), buf, sizeof buf - 1);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return 1;
    std::string text(buf, std::size_t(n));
    out = text.substr(0, text.find_first_of("\r\n"));
    // An empty file, or one whose first line is empty, is a failure.
    return out.empty() ? 1 : 0;
}

bool readable_file(const char *path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, R_OK) == 0;
}

// "HH:MM:SS" times of day separated by commas or blanks.
int parse_resets(const char *text, std::vector<int> &out)
{
    std::string s(text);
    // Commas become blanks, so "06:00:00,14:00:00 22:00:00" splits into three words; any word that
    // is not a time of day fails the whole list.
    std::replace(s.begin(), s.end(), ',', ' ');
    std::size_t at = 0;
    while ((at = s.find_first_not_of(" \t", at)) != std::string::npos) {
        std::size_t end = s.find_first_of(" \t", at);
        std::string word = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
        tms t{};
        if (atotms2(word.c_str(), &t) != 0)
            return 1;
        // Seconds since midnight: "14:30:00" gives 52200.
        out.push_back(tms_to_sec(&t));
        at = end;
    }
    // Sorted with duplicates dropped: "14:00:00, 06:00:00,14:00:00" gives {21600, 50400}.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out.empty() ? 1 : 0;
}

}  // namespace

int read_live_config(const char *path, live_config &cfg)
{
    // Set before the load, so iniparser prints nothing of its own while it parses.
    iniparser_set_error_callback(quiet_ini_errors);
    struct stat st {};
    // A FIFO or a device is never opened.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "Brak pliku %s\n", path);
        return live_bad_config;
    }
    std::unique_ptr<dictionary, dict_closer> d(iniparser_load(path));
    if (!d) {
        std::fprintf(stderr, "Nie mozna odczytac pliku %s\n", path);
        return live_bad_config;
    }
    // A missing key gives null, which each required key below turns into a refusal.
    auto get = [&](const char *key) { return iniparser_getstring(d.get(), key, nullptr); };

    const char *host = get("broker:host");
    if (!host || trimmed(host).empty())
        return refuse("broker:host");
    cfg.host = trimmed(host);
    const char *port = get("broker:port");
    if (!port)
        return refuse("broker:port");
    {
        std::string p = trimmed(port);
        char *end = nullptr;
        errno = 0;
        long v = std::strtol(p.c_str(), &end, 10);
        // Trimmed first, so " 1883 " is accepted; "", "80x", 0 and values above 65535 are refused
        // with the raw text shown.
        if (p.empty() || *end != '\0' || errno != 0 || v < 1 || v > 65535)
            return refuse("broker:port", port);
        cfg.port = int(v);
    }
    // The CA file is optional; only a non-blank one is checked, and it must be a readable regular
    // file.
    if (const char *ca = get("broker:cafile"); ca && !trimmed(ca).empty()) {
        cfg.cafile = trimmed(ca);
        if (!readable_file(cfg.cafile.c_str()))
            return refuse("broker:cafile", ca);
    }
    if (const char *user = get("broker:user"); user && !trimmed(user).empty())
        cfg.user = trimmed(user);
    if (const char *pf = get("broker:password_file"); pf && !trimmed(pf).empty()) {
        // A password file with no user is refused as a missing broker:user.
        if (cfg.user.empty())
            return refuse("broker:user");
        if (read_password(trimmed(pf).c_str(), cfg.password) != 0)
            return refuse("broker:password_file", pf);
    }

    const char *name = get("station:name");
    if (!name || trimmed(name).empty())
        return refuse("station:name");
    cfg.name = trimmed(name);
    // The name must be a single topic level, while the prefix may hold several.
    if (!topic_part(cfg.name, false))
        return refuse("station:name", name);
    const char *prefix = get("station:prefix");
    if (!prefix || trimmed(prefix).empty())
        return refuse("station:prefix");
    cfg.prefix = trimmed(prefix);
    if (!topic_part(cfg.prefix, true))
        return refuse("station:prefix", prefix);
    // Resets are optional; when given, every word must be a valid time of day.
    if (const char *resets = get("station:resets"); resets && !trimmed(resets).empty()) {
        if (parse_resets(resets, cfg.resets) != 0)
            return refuse("station:resets", resets);
    }
    return 0;
}

}  // namespace tq
