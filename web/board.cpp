// The board's state, its MQTT client, its page and its events.
#include "board.h"

#include "pages.h"
#include "tqraport.h"
#include "tqwykres.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace tq {

namespace {

// One workstation's last reported state, parsed from a ws payload. A category of -1 means no
// samples. version is the board version at which this tile was stored.
struct tile {
    int category = -1;
    std::string since, last;
    long long last_time = 0;  // last as seconds since 1970, 0 when unreadable
    std::vector<unsigned long long> counts;
    unsigned long long version = 0;
};

// The station's status has its own version. This lets a status change alone mark all its tiles as
// changed for event streams.
struct station {
    bool offline = false;
    unsigned long long version = 0;  // of the status
    std::map<int, tile> tiles;
};

// Board data shared by the MQTT callback thread, which writes through board_message, and by page
// and event readers. Everything is guarded by lock. version rises by one for each accepted
// message, and changed wakes streams waiting in board_next_event.
struct board_state {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, station> stations;
    unsigned long long version = 0;
    bool stopping = false;
};
board_state state;

// The number of open event streams, capped by config.board_streams in board_stream_begin.
std::atomic<int> streams{0};

// ---- the payload: {"category": K, "since": "...", "last": "...", "counts": [...]} ----

struct json_reader {
    // A view of the payload, which must outlive the reader; at is the read position.
    std::string_view s;
    std::size_t at = 0;

    void blank()
    {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
            ++at;
    }
    // Skips blanks first, so whitespace is allowed before any token that take expects.
    bool take(char c)
    {
        blank();
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    // A string; escapes as JSON has them, \u only below 0x80.
    bool text(std::string &out)
    {
        out.clear();
        // Only unescaped characters below 0x20 are rejected. Bytes of 0x80 and up are copied as
        // they are, so UTF-8 text passes through.
        if (!take('"'))
            return false;
        while (at < s.size()) {
            char c = s[at++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= s.size())
                return false;
            char e = s[at++];
            switch (e) {
            case '"':
            case '\\':
            case '/': out += e; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (at + 4 > s.size())
                    return false;
                unsigned v = 0;
                for (int i = 0; i < 4; ++i) {
                    char h = s[at++];
                    v = v * 16 + unsigned(h >= '0' && h <= '9'   ? h - '0'
                                          : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                          : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                                 : 99);
                    if (v > 0xffff)
                        return false;
                }
                if (v >= 0x80)
                    return false;
                out += static_cast<char>(v);
                break;
            }
            default: return false;
            }
        }
        // Input that ends before the closing quote fails.
        return false;
    }
    // A whole number, optionally negative, of at most 18 digits.
    bool whole(long long &out)
    {
        blank();
        bool minus = at < s.size() && s[at] == '-';
        if (minus)
            ++at;
        std::size_t from = at;
        long long v = 0;
        // The 18-digit cap keeps v below 10^18, well inside long long. A 19th digit makes the
        // check below fail instead of overflowing, and so does a lone "-", which has no digit at
        // all.
        while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - from < 18)
            v = v * 10 + (s[at++] - '0');
        if (at == from || (at < s.size() && s[at] >= '0' && s[at] <= '9'))
            return false;
        out = minus ? -v : v;
        return true;
    }
};

// "YYYY-MM-DD HH:MM:SS" as local time; 0 when it is none.
long long local_time(const std::string &text)
{
    int y, mo, d, h, mi, se;
    char tail;
    // The trailing %c detects extra text: exactly six converted fields means nothing followed the
    // seconds. The size must also be exactly 19.
    if (text.size() != 19 || std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h,
                                         &mi, &se, &tail) != 6)
        return 0;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    // tm_isdst = -1 lets mktime decide daylight saving for that local time. mktime's error value
    // -1 maps to 0, the same as unreadable text.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    return t == static_cast<std::time_t>(-1) ? 0 : static_cast<long long>(t);
}

// Keys may come in any order and may repeat, with the last one winning. Unknown keys fail, and
// category is required. For example, {"category":2,"counts":[5,0,1]} gives category 2, counts
// {5,0,1}, empty since and last, and last_time 0.
bool parse_tile(std::string_view payload, tile &out)
{
    json_reader r{payload};
    if (!r.take('{'))
        return false;
    bool have_category = false;
    // An empty object fails, because category would be missing.
    if (r.take('}'))
        return false;
    do {
        std::string key;
        if (!r.text(key) || !r.take(':'))
            return false;
        if (key == "category") {
            long long v = 0;
            // -1 (no samples) up to board_categories_max - 1 are accepted.
            if (!r.whole(v) || v < -1 || v >= static_cast<long long>(board_categories_max))
                return false;
            out.category = static_cast<int>(v);
            have_category = true;
        } else if (key == "since" || key == "last") {
            std::string &t = key == "since" ? out.since : out.last;
            if (!r.text(t) || t.size() > 32)
                return false;
        } else if (key == "counts") {
            if (!r.take('['))
                return false;
            out.counts.clear();
            if (!r.take(']')) {
                do {
                    long long v = 0;
                    // counts holds at most board_categories_max entries, none of them negative.
                    if (!r.whole(v) || v < 0 || out.counts.size() >= board_categories_max)
                        return false;
                    out.counts.push_back(static_cast<unsigned long long>(v));
                } while (r.take(','));
                if (!r.take(']'))
                    return false;
            }
        } else {
            return false;
        }
    } while (r.take(','));
    if (!r.take('}'))
        return false;
    r.blank();
    out.last_time = local_time(out.last);
    // Trailing whitespace after the object is allowed; any other trailing text fails.
    return have_category && r.at == payload.size();
}

// ---- the MQTT client ---------------------------------------------------------------

constexpr int keepalive_s = 30;
// Reconnect delays in seconds, passed to mosquitto_reconnect_delay_set below with backoff on.
constexpr unsigned reconnect_first_s = 1, reconnect_last_s = 30;

// The one MQTT client. Its address is the callbacks' obj. connected is atomic because callbacks
// run on mosquitto's thread while board_close reads it elsewhere. lib records a successful
// mosquitto_lib_init so cleanup is paired with it.
struct client {
    const web_config *config = nullptr;
    mosquitto *m = nullptr;
    std::atomic<bool> connected{false};
    bool lib = false;
};
client mqtt;

void on_connect(mosquitto *m, void *obj, int rc)
{
    auto &c = *static_cast<client *>(obj);
    if (rc != 0) {
        std::fprintf(stderr, "tqweb: broker odmówił połączenia (%d)\n", rc);
        return;
    }
    const std::string &p = c.config->board_prefix;
    // Subscribes on every successful connect, so a reconnect restores both subscriptions. '+'
    // matches one topic level, as in prefix/<station>/ws/<n> and prefix/<station>/status, at QoS
    // 1.
    const std::string ws = p + "/+/ws/+", status = p + "/+/status";
    if (mosquitto_subscribe(m, nullptr, ws.c_str(), 1) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe(m, nullptr, status.c_str(), 1) != MOSQ_ERR_SUCCESS) {
        std::fputs("tqweb: nie można zasubskrybować tematów tablicy\n", stderr);
        mosquitto_disconnect(m);
        return;
    }
    c.connected = true;
}

void on_disconnect(mosquitto *, void *obj, int)
{
    static_cast<client *>(obj)->connected = false;
}

void on_message(mosquitto *, void *obj, const mosquitto_message *msg)
{
    auto &c = *static_cast<client *>(obj);
    // An empty message yields an empty view, which board_message treats as removal of the
    // workstation.
    if (!msg->topic || msg->payloadlen < 0)
        return;
    board_message(*c.config, msg->topic,
                  std::string_view(static_cast<const char *>(msg->payload),
                                   static_cast<std::size_t>(msg->payloadlen)));
}

// ---- output ----------------------------------------------------------------------

const char *category_name(int k)
{
    // Null when k is outside cfg.values or its entry is null, so callers fall back to a numbered
    // label.
    if (k >= 0 && static_cast<std::size_t>(k) < cfg.values.size() &&
        cfg.values[static_cast<std::size_t>(k)])
        return cfg.values[static_cast<std::size_t>(k)];
    return nullptr;
}

std::string category_class(int k)
{
    // Gives "k3" for category 3 and "kx" for -1 or anything at or past report_categories_max.
    // These match the classes board_css builds.
    return k >= 0 && static_cast<std::size_t>(k) < report_categories_max ? "k" + std::to_string(k)
                                                                         : "kx";
}

bool is_stale(const tile &t, long long now)
{
    // A tile whose last time could not be read is always stale; otherwise it is stale when older
    // than board_stale seconds.
    return t.last_time == 0 || now - t.last_time > service.config.board_stale;
}

// "HH:MM:SS" of a time text, or the whole text when it has none.
std::string clock_of(const std::string &text)
{
    // A 19-byte "YYYY-MM-DD HH:MM:SS" keeps its last eight characters from index 11, "HH:MM:SS".
    return text.size() == 19 ? text.substr(11) : text;
}

std::string tile_html(int ws, const tile &t, bool stale, bool offline)
{
    // Every text that comes from a payload or the configuration goes through html_escape. The
    // class list follows the one board.js show() builds, so the first page and later updates
    // render alike.
    std::string out = "<div class=\"tile " + category_class(t.category) + (stale ? " stale" : "") +
                      (offline ? " offline" : "") + "\" data-ws=\"" + std::to_string(ws) + "\">";
    out += "<div class=\"ws\">Stanowisko " + std::to_string(ws) + "</div>";
    const char *name = category_name(t.category);
    // Name choice: the configured name first, then "brak próbek" for -1, then "kategoria K".
    out += "<div class=\"cat\">" +
           html_escape(name             ? name
                       : t.category < 0 ? "brak próbek"
                                        : "kategoria " + std::to_string(t.category)) +
           "</div>";
    out += "<div class=\"since\">od " + html_escape(clock_of(t.since)) + ", ostatnia " +
           html_escape(clock_of(t.last)) + "</div><ul class=\"counts\">";
    for (std::size_t k = 0; k < t.counts.size(); ++k) {
        const char *n = category_name(static_cast<int>(k));
        out += "<li><span>" + html_escape(n ? n : "kategoria " + std::to_string(k)) +
               "</span> <b>" + std::to_string(t.counts[k]) + "</b></li>";
    }
    out += "</ul><div class=\"mark\">";
    out += offline ? "stacja offline" : stale ? "brak próbek" : "";
    out += "</div></div>";
    return out;
}

std::string tile_json(const std::string &name, int ws, const tile &t, bool stale, bool offline)
{
    // Strings pass through json_string. These field names are the ones board.js reads in show().
    std::string out = "{\"station\":" + json_string(name) + ",\"ws\":" + std::to_string(ws) +
                      ",\"category\":" + std::to_string(t.category) +
                      ",\"since\":" + json_string(t.since) + ",\"last\":" + json_string(t.last) +
                      ",\"counts\":[";
    for (std::size_t k = 0; k < t.counts.size(); ++k)
        out += (k ? "," : "") + std::to_string(t.counts[k]);
    out += std::string("],\"stale\":") + (stale ? "true" : "false") +
           ",\"offline\":" + (offline ? "true" : "false") + "}";
    return out;
}

std::string categories_json()
{
    std::string out = "[";
    // A null entry becomes "", which keeps array indexes equal to category numbers.
    for (std::size_t k = 0; k < cfg.values.size(); ++k)
        out += (k ? "," : "") + json_string(cfg.values[k] ? cfg.values[k] : "");
    return out + "]";
}

std::string now_text(long long now)
{
    std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    // localtime_r is the reentrant form and fills tm itself.
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

}  // namespace

bool board_message(const web_config &config, std::string_view topic, std::string_view payload)
{
    const std::string &p = config.board_prefix;
    // The topic must begin with the prefix and a slash. With prefix "tq", "tq/L1/ws/3" gives the
    // station name "L1" and the rest "ws/3".
    if (topic.size() <= p.size() + 1 || topic.substr(0, p.size()) != p || topic[p.size()] != '/')
        return false;
    std::string_view rest = topic.substr(p.size() + 1);
    std::size_t slash = rest.find('/');
    // The station name must be nonempty, hold no slash, and be at most board_name_max bytes.
    if (slash == 0 || slash == std::string_view::npos || slash > board_name_max)
        return false;
    std::string name(rest.substr(0, slash));
    std::string_view what = rest.substr(slash + 1);
    // Oversize payloads are dropped before any parsing.
    if (payload.size() > board_payload_max)
        return false;

    int ws = 0;
    tile t;
    bool status = what == "status";
    bool removed = false;
    if (!status) {
        // Allows "ws/" followed by one or two digits, checked as 1 to board_workstation_max.
        // "ws/07" gives 7, and "ws/0" fails.
        if (what.size() < 4 || what.size() > 5 || what.substr(0, 3) != "ws/")
            return false;
        for (char c : what.substr(3)) {
            if (c < '0' || c > '9')
                return false;
            ws = ws * 10 + (c - '0');
        }
        if (ws < 1 || ws > board_workstation_max)
            return false;
        // An empty retained message removes the workstation.
        removed = payload.empty();
        if (!removed && !parse_tile(payload, t))
            return false;
    } else if (payload != "online" && payload != "offline") {
        return false;
    }

    // Parsing finishes before the lock is taken, so the lock covers only the map update.
    std::lock_guard<std::mutex> guard(state.lock);
    auto it = state.stations.find(name);
    if (it == state.stations.end()) {
        // A removal never creates a station, and new stations are capped at board_stations_max.
        // Stations are never erased here.
        if (removed || state.stations.size() >= board_stations_max)
            return false;
        it = state.stations.emplace(name, station{}).first;
    }
    station &s = it->second;
    // Every accepted message raises the version, even removal of an absent tile, and waiting
    // streams then recheck their tiles.
    ++state.version;
    if (status) {
        s.offline = payload == "offline";
        // board_next_event takes the larger of a tile's and its station's version, so a status
        // change resends every tile of that station.
        s.version = state.version;
    } else if (removed) {
        s.tiles.erase(ws);
    } else {
        t.version = state.version;
        s.tiles[ws] = std::move(t);
    }
    state.changed.notify_all();
    return true;
}

int board_start(const web_config &config)
{
    // With no broker host the board stays empty and start still succeeds; board_page shows a note
    // instead.
    if (config.broker_host.empty())
        return web_done;
    mqtt.config = &config;
    auto failed = [](const char *what) {
        std::fprintf(stderr, "Nie można przygotować połączenia z brokerem: %s\n", what);
        return web_broker_failed;
    };
    if (mosquitto_lib_init() != MOSQ_ERR_SUCCESS)
        return failed("mosquitto_lib_init");
    mqtt.lib = true;
    // No client id and a clean session. &mqtt is what the callbacks receive as obj.
    mqtt.m = mosquitto_new(nullptr, true, &mqtt);
    if (!mqtt.m)
        return failed("mosquitto_new");
    if (!config.broker_cafile.empty() &&
        mosquitto_tls_set(mqtt.m, config.broker_cafile.c_str(), nullptr, nullptr, nullptr,
                          nullptr) != MOSQ_ERR_SUCCESS)
        return failed("cafile");
    if (!config.broker_user.empty() &&
        mosquitto_username_pw_set(
            mqtt.m, config.broker_user.c_str(),
            config.broker_password.empty() ? nullptr : config.broker_password.c_str()) !=
            MOSQ_ERR_SUCCESS)
        return failed("user");
    if (mosquitto_int_option(mqtt.m, MOSQ_OPT_TCP_NODELAY, 1) != MOSQ_ERR_SUCCESS)
        return failed("TCP_NODELAY");
    mosquitto_connect_callback_set(mqtt.m, on_connect);
    mosquitto_disconnect_callback_set(mqtt.m, on_disconnect);
    mosquitto_message_callback_set(mqtt.m, on_message);
    // The delay starts at 1 s and grows exponentially up to 30 s between reconnect attempts.
    if (mosquitto_reconnect_delay_set(mqtt.m, reconnect_first_s, reconnect_last_s, true) !=
        MOSQ_ERR_SUCCESS)
        return failed("reconnect");
    // The network thread starts before the asynchronous connect. That thread then carries out the
    // connect and any retries.
    if (mosquitto_loop_start(mqtt.m) != MOSQ_ERR_SUCCESS)
        return failed("loop");
    // A broker away now is tried again by the client's thread, as after a
    // lost connection.
    mosquitto_connect_async(mqtt.m, config.broker_host.c_str(), config.broker_port, keepalive_s);
    return web_done;
}

void board_stop()
{
    // Each stream waiting in board_next_event wakes and returns an empty string from then on.
    std::lock_guard<std::mutex> guard(state.lock);
    state.stopping = true;
    state.changed.notify_all();
}

bool board_stopping()
{
    std::lock_guard<std::mutex> guard(state.lock);
    return state.stopping;
}

void board_close()
{
    if (mqtt.m) {
        // connected is read before disconnecting. When there was no connection, no disconnect will
        // end the network thread by itself, so loop_stop is told to force it.
        const bool connected = mqtt.connected;
        mosquitto_disconnect(mqtt.m);
        mosquitto_loop_stop(mqtt.m, !connected);
        mosquitto_destroy(mqtt.m);
        mqtt.m = nullptr;
    }
    if (mqtt.lib) {
        // Cleanup runs only after a successful init, and the flag prevents a second cleanup.
        mosquitto_lib_cleanup();
        mqtt.lib = false;
    }
}

bool board_stream_begin(const web_config &config)
{
    // The compare-exchange loop raises the count only while it stays below the limit, so
    // concurrent callers cannot overshoot. A failed exchange reloads open and tests again. Each
    // true result needs a matching board_stream_end.
    int open = streams.load();
    do {
        if (open >= config.board_streams)
            return false;
    } while (!streams.compare_exchange_weak(open, open + 1));
    return true;
}

void board_stream_end()
{
    --streams;
}

std::string board_next_event(board_marks &marks, int wait_ms)
{
    std::unique_lock<std::mutex> lock(state.lock);
    // The first call returns the full state at once. Later calls wait up to wait_ms for a new
    // version or a stop.
    if (marks.started)
        state.changed.wait_for(lock, std::chrono::milliseconds(wait_ms),
                               [&] { return state.stopping || state.version != marks.seen; });
    // An empty result also comes from an unchanged wake below. board_stopping tells the two cases
    // apart.
    if (state.stopping)
        return {};
    marks.seen = state.version;
    const long long now = service.now();
    std::string tiles;
    // Each tile's mark is (newer of tile and station version, stale, offline). A tile is sent when
    // its mark differs from the last one sent, so a tile turning stale with time is resent even
    // without any message.
    std::map<std::pair<std::string, int>, std::tuple<unsigned long long, bool, bool>> now_marks;
    for (const auto &[name, s] : state.stations)
        for (const auto &[ws, t] : s.tiles) {
            const bool stale = is_stale(t, now);
            auto mark = std::make_tuple(std::max(t.version, s.version), stale, s.offline);
            auto key = std::make_pair(name, ws);
            auto was = marks.sent.find(key);
            if (was == marks.sent.end() || was->second != mark)
                tiles += (tiles.empty() ? "" : ",") + tile_json(name, ws, t, stale, s.offline);
            now_marks.emplace(std::move(key), mark);
        }
    std::string gone;
    // Tiles sent before that no longer exist are listed in gone by station and workstation.
    for (const auto &[key, mark] : marks.sent)
        if (!now_marks.count(key))
            gone += (gone.empty() ? "" : ",") + std::string("{\"station\":") +
                    json_string(key.first) + ",\"ws\":" + std::to_string(key.second) + "}";
    const bool first = !marks.started;
    marks.sent = std::move(now_marks);
    marks.started = true;
    // A wait with nothing new yields empty. The first event is always sent, even with no tiles, so
    // the page receives the categories and the time.
    if (tiles.empty() && gone.empty() && !first)
        return {};
    // retry asks EventSource to reconnect after 3000 ms. The blank line after data ends the event.
    std::string out = first ? "retry: 3000\n" : "";
    out += "data: {\"full\":" + std::string(first ? "true" : "false") +
           ",\"time\":" + json_string(now_text(now)) + ",\"categories\":" + categories_json() +
           ",\"tiles\":[" + tiles + "],\"gone\":[" + gone + "]}\n\n";
    return out;
}

std::string board_page(const web_config &config, long long now, bool signed_in)
{
    // The full state is rendered on the server with the markup board.js builds, so the page is
    // usable without script.
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"pl\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Tablica - TQ</title>\n<link rel=\"stylesheet\" href=\"/board.css\">\n"
        // Without script the page reads itself again.
        "<noscript><meta http-equiv=\"refresh\" content=\"10\"></noscript>\n"
        "<script src=\"/board.js\" defer></script>\n</head>\n<body "
        "class=\"board\">\n<header><h1>Tablica</h1>";
    if (signed_in)
        out += "<a href=\"/\">Kalendarz</a>";
    out += "<span id=\"clock\">stan z " + now_text(now) +
           "</span><span id=\"link\"></span></header>\n<main>\n";
    // The lock is held while the rest of the page reads the stations.
    std::lock_guard<std::mutex> guard(state.lock);
    if (config.broker_host.empty())
        out += "<p class=\"note\">Brak brokera w tqweb.ini ([broker] host).</p>\n";
    else if (state.stations.empty())
        out += "<p class=\"note\">Żadna stacja nie przysłała jeszcze stanu.</p>\n";
    for (const auto &[name, s] : state.stations) {
        out += std::string("<section class=\"station") + (s.offline ? " offline" : "") +
               "\" data-station=\"" + html_escape(name) + "\"><h2><span class=\"name\">" +
               html_escape(name) + "</span><span class=\"state\">" + (s.offline ? "offline" : "") +
               "</span></h2><div class=\"tiles\">";
        for (const auto &[ws, t] : s.tiles)
            out += tile_html(ws, t, is_stale(t, now), s.offline);
        out += "</div></section>\n";
    }
    out += "</main>\n</body>\n</html>\n";
    return out;
}

const std::string &board_css()
{
    // Built once, on the first call, with one .kN class for each of report_categories_max colours
    // in category_colours.
    static const std::string css = [] {
        std::string out =
            R"(body{font-family:"DejaVu Sans",Arial,sans-serif;margin:0;color:#111;background:#f2f2f2}
header{background:#234;color:#fff;padding:.3em 1em;display:flex;flex-wrap:wrap;gap:.3em 1.5em;align-items:baseline}
header h1{margin:0;font-size:1.6em}
header a{color:#fff}
#clock{font-size:1.3em}
#link.lost{background:#a00;padding:0 .4em}
main{padding:.5em 1em}
.note{font-size:1.5em}
.station h2{margin:.4em 0 .2em;font-size:clamp(1.3em,2.5vw,2.4em)}
.station h2 .state{margin-left:.6em;color:#a00}
.tiles{display:grid;grid-template-columns:repeat(auto-fill,minmax(16em,1fr));gap:.5em}
.tile{border-radius:.3em;padding:.4em .6em;color:#000;font-size:clamp(1em,1.25vw,1.6em);border:.25em solid transparent}
.tile .ws{font-weight:bold}
.tile .cat{font-size:1.25em;font-weight:bold;margin:.1em 0;overflow-wrap:break-word}
.tile .since{font-size:.85em}
.tile ul{list-style:none;margin:.3em 0 0;padding:0;display:flex;flex-wrap:wrap;gap:.2em .8em}
.tile li{font-size:.9em}
.tile .mark{font-weight:bold;text-transform:uppercase}
.tile.stale{background:#bbb!important;color:#333;border-color:#555;border-style:dashed}
.tile.offline{background:#777!important;color:#fff;border-color:#a00}
.kx{background:#ddd}
)";
        for (std::size_t k = 0; k < report_categories_max; ++k) {
            const rgb c = category_colours[k];
            char buf[96];
            // Dark colours get light type.
            const bool dark = c.r * 299 + c.g * 587 + c.b * 114 < 110000;
            // Blue (0,0,255) gives 29070, below 110000, so it gets white text. Yellow (255,255,0)
            // gives 225930 and keeps the default dark text.
            std::snprintf(buf, sizeof buf, ".k%zu{background:#%02x%02x%02x%s}\n", k, c.r, c.g, c.b,
                          dark ? ";color:#fff" : "");
            out += buf;
        }
        return out;
    }();
    return css;
}

// The board's updates: an EventSource on /board/events (with the page's own
// token, when it has one), each event's tiles built with textContent only.
const char *const board_js = R"JS('use strict';
(function () {
  var main = document.querySelector('main');
  var clock = document.getElementById('clock');
  var link = document.getElementById('link');
  var token = new URLSearchParams(window.location.search).get('token');
  var url = '/board/events' + (token ? '?token=' + encodeURIComponent(token) : '');
  var categories = [];

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function catClass(k) { return k >= 0 && k < 8 ? 'k' + k : 'kx'; }
  function catName(k) {
    if (k >= 0 && k < categories.length) return categories[k];
    return k < 0 ? 'brak próbek' : 'kategoria ' + k;
  }
  function clockOf(t) { return t.length === 19 ? t.substring(11) : t; }
  function findStation(name, make) {
    var list = main.querySelectorAll('section.station');
    for (var i = 0; i < list.length; i++) {
      if (list[i].dataset.station === name) return list[i];
    }
    if (!make) return null;
    var note = main.querySelector('.note');
    if (note) note.remove();
    var s = el('section', 'station');
    s.dataset.station = name;
    var h = el('h2');
    h.appendChild(el('span', 'name', name));
    h.appendChild(el('span', 'state', ''));
    s.appendChild(h);
    s.appendChild(el('div', 'tiles'));
    var before = null;
    for (var j = 0; j < list.length; j++) {
      if (list[j].dataset.station > name) { before = list[j]; break; }
    }
    main.insertBefore(s, before);
    return s;
  }
  function findTile(s, ws, make) {
    var tiles = s.querySelector('.tiles');
    var list = tiles.querySelectorAll('.tile');
    for (var i = 0; i < list.length; i++) {
      if (Number(list[i].dataset.ws) === ws) return list[i];
    }
    if (!make) return null;
    var t = el('div', 'tile');
    t.dataset.ws = String(ws);
    var before = null;
    for (var j = 0; j < list.length; j++) {
      if (Number(list[j].dataset.ws) > ws) { before = list[j]; break; }
    }
    tiles.insertBefore(t, before);
    return t;
  }
  function show(d) {
    var s = findStation(d.station, true);
    s.classList.toggle('offline', d.offline);
    s.querySelector('h2 .state').textContent = d.offline ? 'offline' : '';
    var t = findTile(s, d.ws, true);
    t.className = 'tile ' + catClass(d.category) + (d.stale ? ' stale' : '') + (d.offline ? ' offline' : '');
    t.replaceChildren();
    t.appendChild(el('div', 'ws', 'Stanowisko ' + d.ws));
    t.appendChild(el('div', 'cat', catName(d.category)));
    t.appendChild(el('div', 'since', 'od ' + clockOf(d.since) + ', ostatnia ' + clockOf(d.last)));
    var ul = el('ul', 'counts');
    for (var k = 0; k < d.counts.length; k++) {
      var li = el('li');
      li.appendChild(el('span', '', catName(k)));
      li.appendChild(document.createTextNode(' '));
      li.appendChild(el('b', '', String(d.counts[k])));
      ul.appendChild(li);
    }
    t.appendChild(ul);
    t.appendChild(el('div', 'mark', d.offline ? 'stacja offline' : d.stale ? 'brak próbek' : ''));
  }
  function drop(d) {
    var s = findStation(d.station, false);
    var t = s && findTile(s, d.ws, false);
    if (t) t.remove();
  }
  var source = new EventSource(url);
  source.onmessage = function (e) {
    var m = JSON.parse(e.data);
    categories = m.categories;
    if (m.full) {
      // A new stream (after a restart of the service, say) holds every
      // tile: the others are gone.
      var keep = {};
      m.tiles.forEach(function (d) { keep[d.station + '\n' + d.ws] = true; });
      main.querySelectorAll('section.station').forEach(function (s) {
        s.querySelectorAll('.tile').forEach(function (t) {
          if (!keep[s.dataset.station + '\n' + t.dataset.ws]) t.remove();
        });
        if (!s.querySelector('.tile')) s.remove();
      });
    }
    m.tiles.forEach(show);
    m.gone.forEach(drop);
    clock.textContent = 'stan z ' + m.time;
    link.textContent = '';
    link.className = '';
  };
  source.onerror = function () {
    link.textContent = 'brak połączenia z serwerem';
    link.className = 'lost';
  };
})();
)JS";

}  // namespace tq
