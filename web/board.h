// The board: the latest state of every station's workstations as the
// stations' tqlive publish it (PREFIX/STATION/ws/N, PREFIX/STATION/status),
// kept in memory, shown at /board and streamed at /board/events.
//
// The MQTT client runs its own thread; the state is behind one lock, and a
// change wakes the event streams waiting in board_next_event.
#pragma once

#include "tqweb.h"

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace tq {

// Bounds of the state, however many stations a broker names.
inline constexpr std::size_t board_stations_max = 256;
inline constexpr int board_workstation_max = 99;
inline constexpr std::size_t board_name_max = 64;  // bytes of a station's name
inline constexpr std::size_t board_categories_max = 16;
inline constexpr std::size_t board_payload_max = 4096;

// One message of the broker into the state; topic with the prefix. False
// when it was not taken (another topic, a payload that is no state, or the
// state full).
bool board_message(const web_config &config, std::string_view topic, std::string_view payload);

// Connects to the broker of config (its own thread, connecting again with
// backoff) and subscribes. web_done, or web_broker_failed after a message.
// Without a broker host nothing is started.
int board_start(const web_config &config);
// Ends the event streams (board_stopping turns true) and wakes them.
void board_stop();
bool board_stopping();
// Disconnects and ends the client's thread; after board_stop.
void board_close();

// What a stream last sent of each tile: (station, workstation) -> the
// tile's version, stale, offline.
struct board_marks {
    std::map<std::pair<std::string, int>, std::tuple<unsigned long long, bool, bool>> sent;
    unsigned long long seen = 0;  // the state's version at the last look
    bool started = false;
};

// Waits up to wait_ms for a change, then gives the SSE event ("data: ...")
// of the tiles that differ from marks, and notes them there; empty when
// none differ. The first call gives every tile.
std::string board_next_event(board_marks &marks, int wait_ms);

// An event stream may start (at most config.board_streams at once);
// board_stream_end when it ends.
bool board_stream_begin(const web_config &config);
void board_stream_end();

// The board's page (a whole HTML document) for now; signed_in adds the
// link back to the calendar.
std::string board_page(const web_config &config, long long now, bool signed_in);

// The board page's policy: that of every page, and its one script, a file
// of the service (never inline), with its event stream.
inline constexpr const char *board_policy =
    "default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'self'; img-src 'self' "
    "data:; "
    "form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

extern const char *const board_js;
// The board's style sheet, the categories' colours those of the charts.
const std::string &board_css();

}  // namespace tq
