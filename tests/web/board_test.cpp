// The board of tqweb against a private mosquitto: who may open it, what it
// shows of the broker's states, and its stream of events.
#include "web_fixture.h"

#include "broker.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

using namespace tqtest::web;
using namespace std::chrono;

namespace {

// The board's token, written to [board] token and sent as ?token=; the refused cases below derive
// a wrong token from it by replacing its last character or appending one, so only the exact string
// opens the board.
constexpr const char *token = "tablica-Hala2_klucz.0123456789";

// "YYYY-MM-DD HH:MM:SS" in UTC, seconds_ago before now.
std::string utc_text(long seconds_ago)
{
    // Subtracting seconds_ago from now gives the state's age; for example 120 gives a "last" two
    // minutes old, which the stale = 30 test expects to be marked stale.
    std::time_t t = std::time(nullptr) - seconds_ago;
    std::tm tm{};
    // gmtime_r keeps the text in UTC whatever the process's time zone; the 19 characters of the
    // format and the terminator fit in the 32-byte buffer.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Builds one workstation state in the JSON the board reads: category, since, last and counts.
// since defaults to 60 s before last; a given since is put between the quotes as it is, so a
// caller must escape any quote in it itself, as the escaping test does with \".
std::string state(int category, long seconds_ago, const std::string &counts,
                  const std::string &since = "")
{
    return "{\"category\": " + std::to_string(category) + ", \"since\": \"" +
           (since.empty() ? utc_text(seconds_ago + 60) : since) + "\", \"last\": \"" +
           utc_text(seconds_ago) + "\", \"counts\": [" + counts + "]}";
}

// Each test gets its own broker under root/broker, started in SetUp so it is listening before any
// tqweb is started against it.
class tqweb_board : public web_fixture {
protected:
    void SetUp() override
    {
        web_fixture::SetUp();
        // The broker's directory is made before private_broker is given it.
        std::filesystem::create_directories(root + "/broker");
        broker = std::make_unique<tqtest::private_broker>(root + "/broker");
        ASSERT_TRUE(broker->start());
    }

    // tqweb with the broker and the board's keys.
    void start_board(const std::string &board_keys = "")
    {
        // The [broker] section points tqweb at the private broker's port, and prefix = hala is why
        // every topic published below starts with hala/; the inna/ topic in the escaping test lies
        // outside the prefix and is expected to show nowhere.
        web_ini_extra = "[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker->port()) +
                        "\n[board]\nprefix = hala\n" + board_keys;
        start();
    }

    // Publishes through the mosquitto_pub command with QoS 1. Messages are retained by default, so
    // a state published before tqweb subscribes still reaches it; live updates and events pass
    // retain = false.
    void publish(const std::string &topic, const std::string &payload, bool retain = true)
    {
        std::vector<std::string> argv{"mosquitto_pub",
                                      "-h",
                                      "127.0.0.1",
                                      "-p",
                                      std::to_string(broker->port()),
                                      "-q",
                                      "1",
                                      "-t",
                                      topic,
                                      "-m",
                                      payload};
        if (retain)
            argv.push_back("-r");
        auto r = tqtest::run(argv);
        // ASSERT inside a void helper returns from publish only; the calling test goes on, marked
        // failed.
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The board page once it holds text (the broker's messages come in the
    // client's thread), or the last one seen after 5 s.
    std::string board_with(const std::string &text,
                           const std::string &path = std::string("/board?token=") + token)
    {
        // Asks up to 50 times, 100 ms apart; a failed request or a status other than 200 keeps the
        // previous body, so the result may be empty if no page ever answered 200.
        std::string body;
        for (int i = 0; i < 50; ++i) {
            auto r = get(path);
            if (r && r->status == 200) {
                body = r->body;
                if (body.find(text) != std::string::npos)
                    break;
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
        return body;
    }

    // Held by pointer so a test can kill the broker and start it again on the same port.
    std::unique_ptr<tqtest::private_broker> broker;
};

// Reads an event stream in a thread of its own; events as they came.
struct stream_reader {
    // Guards text, status and content_type, which the reading thread writes while the test thread
    // reads them.
    std::mutex lock;
    std::string text;
    // Read by the content receiver; once set, the next chunk that arrives ends the request.
    std::atomic<bool> stop{false};
    int status = 0;
    std::string content_type;
    std::unique_ptr<httplib::Client> client;
    std::thread thread;

    void start(int port, const std::string &path)
    {
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        // A 30 s read timeout keeps a quiet stream open through any wait in these tests.
        client->set_read_timeout(30, 0);
        thread = std::thread([this, path] {
            auto r = client->Get(
                path,
                [this](const httplib::Response &res) {
                    std::lock_guard<std::mutex> guard(lock);
                    status = res.status;
                    content_type = res.get_header_value("Content-Type");
                    return true;
                },
                [this](const char *data, std::size_t n) {
                    std::lock_guard<std::mutex> guard(lock);
                    text.append(data, n);
                    return !stop.load();
                });
            (void)r;
        });
    }
    // Checks every 20 ms until the limit; the do-while checks at least once, so a limit of 0 asks
    // only whether the text is already there.
    bool wait_for(const std::string &what, milliseconds limit)
    {
        auto end = steady_clock::now() + limit;
        do {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (text.find(what) != std::string::npos)
                    return true;
            }
            std::this_thread::sleep_for(milliseconds(20));
        } while (steady_clock::now() < end);
        return false;
    }
    // stop is set first and client->stop() breaks a read that may be blocked on a silent stream;
    // without it the join could wait for another chunk or the 30 s read timeout.
    ~stream_reader()
    {
        stop = true;
        if (client)
            client->stop();
        if (thread.joinable())
            thread.join();
    }
};

// The tile of workstation ws in the station's section, as the page has it.
std::string tile_of(const std::string &html, const std::string &escaped_station, int ws)
{
    // The tile must lie between the station's data-station attribute and the next </section>; a
    // data-ws of the same number in a later station's section gives t > end and an empty result.
    auto s = html.find("data-station=\"" + escaped_station + "\"");
    if (s == std::string::npos)
        return {};
    auto end = html.find("</section>", s);
    auto t = html.find("data-ws=\"" + std::to_string(ws) + "\"", s);
    if (t == std::string::npos || t > end)
        return {};
    // The tile's opening div is the last one before its data-ws; the returned text runs to 40
    // bytes past the tile's mark div, so callers can check its class prefix and the contents
    // before the mark.
    auto open = html.rfind("<div class=\"tile", t);
    return html.substr(open, html.find("<div class=\"mark\">", t) + 40 - open);
}

// The token opens the board page and its events and nothing else: other pages answer as to no
// session at all (303 to /login), data files 401, and no refused answer holds a station.
TEST_F(tqweb_board, OpensWithItsTokenOrASessionAndTheTokenOpensNothingElse)
{
    add_account("widz", "viewer", "widz-haslo-123");
    load_day();
    start_board(std::string("token = ") + token + "\n");

    auto none = get("/board");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 303);
    EXPECT_EQ(none->get_header_value("Location"), "/login");
    struct refused {
        std::string path;
        int status;
    };
    // Same length as the token and differs only in its last byte.
    const std::string wrong = std::string(token).substr(0, std::strlen(token) - 1) + "x";
    for (const refused &r : std::initializer_list<refused>{
             {"/board/events", 401},
             {"/board?token=" + wrong, 401},
             {"/board/events?token=" + wrong, 401},
             {"/board?token=" + std::string(token) + "0", 401},
             {"/board?token=", 401},
             // The token opens the board and nothing else.
             {std::string("/?token=") + token, 303},
             {std::string("/day/2026-03-02?token=") + token, 303},
             {std::string("/calendar/2026-03?token=") + token, 303},
             {std::string("/workers?token=") + token, 303},
             {std::string("/audit?token=") + token, 303},
             {std::string("/plans/2026-03-02?token=") + token, 303},
             {std::string("/day/2026-03-02.csv?token=") + token, 401},
             {std::string("/month/2026-03.json?token=") + token, 401},
         }) {
        auto g = get(r.path);
        ASSERT_TRUE(g) << r.path;
        EXPECT_EQ(g->status, r.status) << r.path;
        EXPECT_EQ(g->body.find("data-station"), std::string::npos) << r.path;
    }
    // A POST carrying the token is sent to sign in like any other anonymous change.
    auto post = web_fixture::post(std::string("/plans/2026-03-02?token=") + token,
                                  {{"plan", "Jan Kowalski 1 1"}});
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 303);
    EXPECT_EQ(post->get_header_value("Location"), "/login");

    auto open = get(std::string("/board?token=") + token);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->status, 200);
    // The policy stays: the script is a file of the service, none inline.
    EXPECT_EQ(open->get_header_value("Content-Security-Policy"),
              "default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'self'; "
              "img-src 'self' data:; "
              "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    // Exactly one policy header: a second, looser copy would otherwise be in force too.
    EXPECT_EQ(open->get_header_value_count("Content-Security-Policy"), 1u);
    // Every other page runs no script at all.
    auto login = get("/login");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->get_header_value("Content-Security-Policy").find("script-src"),
              std::string::npos);
    EXPECT_NE(open->body.find("<script src=\"/board.js\" defer></script>"), std::string::npos);
    EXPECT_EQ(open->body.find("<script>"), std::string::npos);
    EXPECT_EQ(open->body.find(token), std::string::npos) << "the page never repeats the token";
    EXPECT_EQ(open->body.find("href=\"/\""), std::string::npos) << "no way on for a token";

    // A signed-in viewer opens the board without a token and, unlike a token holder, gets the link
    // to the home page.
    browser viewer = signed_in("widz", "widz-haslo-123");
    auto own = get("/board", &viewer);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200);
    EXPECT_NE(own->body.find("href=\"/\""), std::string::npos);

    // The board's script and style are fetched with neither token nor session.
    for (const char *file : {"/board.js", "/board.css"}) {
        auto f = get(file);
        ASSERT_TRUE(f) << file;
        EXPECT_EQ(f->status, 200) << file;
    }
    EXPECT_EQ(get("/board.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
}

// With no token in [board], every ?token= is refused, the empty one and the one other tests
// configure included.
TEST_F(tqweb_board, WithoutATokenConfiguredNoTokenOpensIt)
{
    start_board();
    for (const std::string &path : {std::string("/board?token="), std::string("/board?token=x"),
                                    std::string("/board?token=") + token}) {
        auto g = get(path);
        ASSERT_TRUE(g) << path;
        EXPECT_EQ(g->status, 401) << path;
    }
}

TEST_F(tqweb_board, ShowsEveryStationsStatesEscapedWithStaleAndOfflineMarked)
{
    // stale = 30 s marks any workstation whose last state is older than that.
    start_board(std::string("token = ") + token + "\nstale = 30\n");
    // A station name made of each character HTML must escape; neither it nor the since text may
    // appear raw anywhere on the page.
    const std::string odd = "<b>&\"'x";
    publish("hala/" + odd + "/ws/2", state(1, 5, "3, 4, 0, 1", "<i>&\\\"'</i>"));
    publish("hala/" + odd + "/ws/1", state(0, 2, "10, 0, 0, 0"));
    // Last seen 120 s ago, past stale = 30, and its station is published offline below, so this
    // tile gets both marks.
    publish("hala/st2/ws/1", state(2, 120, "0, 0, 7, 0"));
    publish("hala/st3/ws/5", state(3, 1, "0, 0, 0, 2"));
    publish("hala/st3/status", "online");
    publish("hala/st2/status", "offline");
    // Not the board's, or no state: left out, the rest stands.
    publish("hala/st4/ws/1", "{\"category\": 0");
    publish("hala/st4/ws/100", state(0, 1, "1"));
    publish("hala/st4/ws/x", state(0, 1, "1"));
    publish("hala/st4/events", "{\"time\": \"x\", \"code\": 1, \"value\": 2}", false);
    publish("inna/st5/ws/1", state(0, 1, "1"));

    // The broker passes messages on in the order it took them: once the
    // last state shows, every one before it has been taken.
    std::string html = board_with("<section class=\"station offline\" data-station=\"st2\">");
    // The name with < > & " and ' each as its entity.
    const std::string escaped = "&lt;b&gt;&amp;&quot;&#39;x";
    EXPECT_EQ(html.find(odd), std::string::npos);
    EXPECT_EQ(html.find("<i>"), std::string::npos);
    EXPECT_NE(html.find("<h2><span class=\"name\">" + escaped + "</span>"), std::string::npos)
        << html;

    // fresh is the odd station's ws 1, two its ws 2, late st2's ws 1 and five st3's ws 5.
    std::string fresh = tile_of(html, escaped, 1), late = tile_of(html, "st2", 1),
                two = tile_of(html, escaped, 2), five = tile_of(html, "st3", 5);
    // rfind at position 0 is a prefix test: the tile must open with exactly this class, k followed
    // by the category.
    EXPECT_EQ(fresh.rfind("<div class=\"tile k0\" data-ws=\"1\">", 0), 0u) << fresh;
    EXPECT_NE(fresh.find("<div class=\"cat\">Praca</div>"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("<span>Praca</span> <b>10</b>"), std::string::npos) << fresh;
    EXPECT_EQ(two.rfind("<div class=\"tile k1\"", 0), 0u) << two;
    EXPECT_NE(two.find("od &lt;i&gt;&amp;&quot;&#39;&lt;/i&gt;"), std::string::npos) << two;
    EXPECT_NE(two.find("<span>Postój</span> <b>0</b>"), std::string::npos) << two;
    // Two minutes silent, on a station gone offline.
    EXPECT_EQ(late.rfind("<div class=\"tile k2 stale offline\"", 0), 0u) << late;
    EXPECT_NE(late.find("stacja offline"), std::string::npos) << late;
    EXPECT_EQ(five.rfind("<div class=\"tile k3\"", 0), 0u) << five;
    EXPECT_NE(html.find("<section class=\"station offline\" data-station=\"st2\">"),
              std::string::npos);
    EXPECT_EQ(html.find("st4"), std::string::npos);
    EXPECT_EQ(html.find("st5"), std::string::npos);

    // The same in the events, escaped for JSON inside HTML too.
    {
        stream_reader ev;
        ev.start(port, std::string("/board/events?token=") + token);
        // A blank line ends a server-sent event, so at least one whole event has come in.
        ASSERT_TRUE(ev.wait_for("\n\n", seconds(5)));
        std::lock_guard<std::mutex> guard(ev.lock);
        EXPECT_EQ(ev.status, 200);
        EXPECT_EQ(ev.content_type, "text/event-stream");
        EXPECT_EQ(ev.text.find('<'), std::string::npos) << ev.text;
        EXPECT_NE(
            ev.text.find("{\"station\":\"\\u003cb\\u003e\\u0026\\\"'x\",\"ws\":1,\"category\":0,"),
            std::string::npos)
            << ev.text;
        EXPECT_NE(ev.text.find("\"counts\":[0,0,7,0],\"stale\":true,\"offline\":true}"),
                  std::string::npos)
            << ev.text;
    }

    // An empty retained state removing a tile, and a station back online
    // (waited for: the removal came before it).
    publish("hala/st3/ws/5", "");
    publish("hala/st2/status", "online");
    html = board_with("<section class=\"station\" data-station=\"st2\">");
    // Back online, the tile keeps its stale mark, as its last state is still 120 s old.
    EXPECT_EQ(tile_of(html, "st2", 1).rfind("<div class=\"tile k2 stale\"", 0), 0u) << html;
    EXPECT_EQ(tile_of(html, "st3", 5), "") << html;
}

TEST_F(tqweb_board, EventsDeliverAPublishAndEndWhenTheServiceStops)
{
    // streams = 2 caps the open event streams.
    start_board(std::string("token = ") + token + "\nstreams = 2\n");
    publish("hala/s1/ws/3", state(0, 1, "1, 0, 0, 0"));
    // Waiting for the page first means the retained state has been taken before the streams open,
    // so their first events carry it.
    board_with("data-station=\"s1\"");

    stream_reader a, b;
    a.start(port, std::string("/board/events?token=") + token);
    ASSERT_TRUE(a.wait_for("\"counts\":[1,0,0,0]", seconds(5))) << a.text;
    // Checked once, with no wait: the retry field came with the first event.
    EXPECT_TRUE(a.wait_for("retry: ", milliseconds(0)));
    b.start(port, std::string("/board/events?token=") + token);
    ASSERT_TRUE(b.wait_for("\"counts\":[1,0,0,0]", seconds(5))) << b.text;
    // Two streams at most: a third is refused, and the pages still answer.
    auto third = get(std::string("/board/events?token=") + token);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, 503);
    EXPECT_EQ(third->get_header_value("Retry-After"), "10");
    auto page = get(std::string("/board?token=") + token);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);

    const auto published = steady_clock::now();
    // Not retained: only the open streams can carry it, and it must reach them within 2 s of being
    // published.
    publish("hala/s1/ws/3", state(2, 0, "1, 0, 1, 0"), false);
    EXPECT_TRUE(a.wait_for("\"category\":2", seconds(2))) << a.text;
    EXPECT_LT(steady_clock::now() - published, seconds(2));
    EXPECT_TRUE(b.wait_for("\"counts\":[1,0,1,0]", seconds(2))) << b.text;

    // The service stops at once with its streams open.
    const auto stopping = steady_clock::now();
    // SIGTERM with two streams open must end the service with status 0 within 5 s; the readers'
    // destructors end their threads afterwards.
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(10000), 0);
    EXPECT_LT(steady_clock::now() - stopping, seconds(5));
}

}  // namespace

namespace {

TEST_F(tqweb_board, TheBoardKeepsItsStatesWhileTheBrokerIsAwayAndSubscribesAgain)
{
    start_board(std::string("token = ") + token + "\n");
    publish("hala/s1/ws/1", state(0, 1, "5, 0, 0, 0"));
    // The loop inside board_with waits up to 5 s for the first state to show.
    ASSERT_NE(board_with("<b>5</b>").find("<b>5</b>"), std::string::npos);

    // With the broker gone the page is still served with the last state it had.
    broker->kill();
    auto away = get(std::string("/board?token=") + token);
    ASSERT_TRUE(away);
    EXPECT_EQ(away->status, 200);
    EXPECT_NE(away->body.find("<b>5</b>"), std::string::npos) << "the last state stays shown";

    // The same port, empty (no persistence): what comes now reaches the
    // board once its client has connected again by itself.
    ASSERT_TRUE(broker->start());
    std::string html;
    // Each round publishes once more and waits up to 5 s, at most 20 rounds, as a message sent
    // before tqweb's client has connected again does not reach the board.
    for (int i = 0; i < 20 && html.find("<b>6</b>") == std::string::npos; ++i) {
        publish("hala/s1/ws/1", state(0, 0, "6, 0, 0, 0"));
        html = board_with("<b>6</b>");
    }
    EXPECT_NE(html.find("<span>Praca</span> <b>6</b>"), std::string::npos) << html;
}

}  // namespace

namespace {

TEST_F(tqweb_board, BadBoardKeysAreRefusedAtTheStartAndATokenIsNeverPrinted)
{
    // An empty password file, refused both with and without a user.
    tqtest::write_file(root + "/broker.password", "");
    struct bad {
        std::string ini, key;
    };
    for (const bad &b : std::initializer_list<bad>{
             {"[board]\ntoken = krotki-sekret\n", "token"},
             {"[board]\ntoken = sekret-z-ampersandem&x=1\n", "token"},
             {"[board]\ntoken = sekret ze spacjami w srodku\n", "token"},
             {"[board]\nstale = 0\n", "stale"},
             {"[board]\nstreams = 33\n", "streams"},
             {"[board]\nprefix = tq/#\n", "prefix"},
             {"[broker]\nhost = 127.0.0.1\nport = 0\n", "port"},
             {"[broker]\nhost = 127.0.0.1\npassword_file = " + root + "/broker.password\n",
              "password_file"},
             {"[broker]\nhost = 127.0.0.1\nuser = tablica\npassword_file = " + root +
                  "/broker.password\n",
              "password_file"},
         }) {
        // Each bad setting must stop tqweb serve with status 1 and a message naming the key, print
        // nothing on stdout and never echo the secret, whose every case contains "sekret".
        tqtest::write_file(workdir + "/tqweb.ini", "[web]\nlisten = 127.0.0.1:0\n" + b.ini);
        auto r = tqweb({"serve"});
        EXPECT_EQ(r.status, 1) << b.ini;
        EXPECT_NE(r.err.find("Nieprawidłowa wartość " + b.key + " w tqweb.ini"), std::string::npos)
            << b.ini << r.err;
        EXPECT_EQ(r.err.find("sekret"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << b.ini;
    }
}

}  // namespace
