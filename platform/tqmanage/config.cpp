// libtqmanage: the configuration handles, read from "tqdb.ini".
#include "session.h"

#include <iniparser/iniparser.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace tq {

namespace {

// Handles are never released by the programs; the library keeps them so
// that they go with the process.
std::vector<std::unique_ptr<TQdb_cfg>> all_cfgs;

int quiet_iniparser(const char *, ...)
{
    return 0;
}

// A timeout key of "tqdb.ini": absent keeps the default; present, it must
// be whole seconds from 1 to a day (the client library reads 0 as no limit).
bool read_seconds(dictionary *dict, const char *key, unsigned &out)
{
    const char *text = iniparser_getstring(dict, key, nullptr);
    if (text == nullptr)
        return true;
    std::size_t len = std::strlen(text);
    if (len == 0 || len > 5 || std::strspn(text, "0123456789") != len)
        return false;
    unsigned long v = std::strtoul(text, nullptr, 10);
    if (v < 1 || v > 86400)
        return false;
    out = unsigned(v);
    return true;
}

// One entry of servers: an absolute path is a unix socket of this machine;
// anything else is HOST or HOST:PORT over TCP (an IPv6 address in brackets,
// [ADDRESS]:PORT), port 3306 when none is given.
bool parse_server(std::string_view text, server_address &out)
{
    out = server_address{};
    if (text.empty())
        return false;
    if (text.front() == '/') {
        out.host = "localhost";
        out.socket = std::string(text);
        out.protocol = MYSQL_PROTOCOL_SOCKET;
        return true;
    }
    std::string_view host = text, port;
    bool has_port = false;
    if (text.front() == '[') {
        std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return false;
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
            has_port = true;
        }
    } else if (std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        has_port = true;
    }
    if (host.empty() || host.find_first_of(" \t[]/") != std::string_view::npos)
        return false;
    unsigned number = 3306;
    if (has_port) {
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        number = unsigned(std::stoul(std::string(port)));
        if (number == 0 || number > 65535)
            return false;
    }
    out.host = std::string(host);
    out.port = number;
    out.protocol = MYSQL_PROTOCOL_TCP;
    return true;
}

// The value of servers: entries separated by commas, blanks around each
// ignored; none may be empty.
bool parse_servers(std::string_view text, std::vector<server_address> &out)
{
    out.clear();
    for (;;) {
        std::size_t comma = text.find(',');
        std::string_view entry = text.substr(0, comma);
        std::size_t first = entry.find_first_not_of(" \t");
        std::size_t last = entry.find_last_not_of(" \t");
        server_address s;
        if (first == std::string_view::npos ||
            !parse_server(entry.substr(first, last - first + 1), s))
            return false;
        out.push_back(std::move(s));
        if (comma == std::string_view::npos)
            return true;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

TQdb_cfg *make_TQdb_cfg(const char *path)
{
    if (path == nullptr)
        return nullptr;
    // iniparser reports an unreadable or malformed file on stderr; the
    // programs have their own fixed message for it, so it stays quiet here.
    iniparser_set_error_callback(quiet_iniparser);
    dictionary *dict = iniparser_load(path);
    iniparser_set_error_callback(nullptr);
    if (dict == nullptr)
        return nullptr;
    auto get = [dict](const char *key) {
        const char *v = iniparser_getstring(dict, key, nullptr);
        return v ? std::string(v) : std::string();
    };
    auto has = [dict](const char *key) { return iniparser_find_entry(dict, key) != 0; };
    auto cfg = std::make_unique<TQdb_cfg>();
    bool usable = true;
    if (has("database:servers")) {
        // A list or the single server's keys, never both.
        usable = !has("database:host") && !has("database:port") && !has("database:socket") &&
                 parse_servers(get("database:servers"), cfg->servers);
    } else {
        server_address s;
        s.host = get("database:host");
        s.port = unsigned(iniparser_getint(dict, "database:port", 0));
        s.socket = get("database:socket");
        cfg->servers.push_back(std::move(s));
    }
    cfg->user = get("database:user");
    cfg->password = get("database:password");
    cfg->name = get("database:name");
    bool waits = read_seconds(dict, "database:connect_timeout", cfg->connect_timeout) &&
                 read_seconds(dict, "database:read_timeout", cfg->read_timeout) &&
                 read_seconds(dict, "database:write_timeout", cfg->write_timeout);
    iniparser_freedict(dict);
    if (!usable || cfg->name.empty() || cfg->user.empty() || !waits)
        return nullptr;
    all_cfgs.push_back(std::move(cfg));
    return all_cfgs.back().get();
}

}  // namespace tq
