// The daemon's loop: inotify and the broker's news wake it; the station's
// files are read, the counts kept, and the changed states published at most
// once a second per workstation.
#include "tqlive.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <mosquitto.h>

namespace tq {

namespace {

using steady = std::chrono::steady_clock;

constexpr int keepalive_s = 30;
constexpr unsigned reconnect_first_s = 1, reconnect_last_s = 30;
// Messages handed to the client library and not yet acknowledged: beyond
// this nothing more is handed over, so a slow broker costs no memory.
constexpr int inflight_max = 512;
// Error-log events kept while the broker is away; the oldest go first.
constexpr std::size_t events_max = 1000;
// A workstation's messages: a change that comes at least `early` after the
// previous message goes out at once, one that comes sooner waits until
// `gap` has passed, the changes in between folded into it. A station that
// writes once a second thus sees each sample out at once even when one
// write comes late; a faster one gets a message a second.
constexpr auto publish_gap = std::chrono::seconds(1);
constexpr auto publish_early = std::chrono::milliseconds(900);
// How long a stop waits for the broker to take the last messages.
constexpr int farewell_ms = 2000;

// What the client library's thread tells the loop; written there, read here.
struct broker_news {
    std::atomic<bool> connected{false};
    std::atomic<bool> reconnected{false};
    std::atomic<int> inflight{0};
    int wake = -1;  // an eventfd
    std::string status_topic;
};

void wake_loop(broker_news &n)
{
    const std::uint64_t one = 1;
    // A full counter already wakes the loop.
    [[maybe_unused]] ssize_t w = ::write(n.wake, &one, sizeof one);
}

void on_connect(mosquitto *m, void *obj, int rc)
{
    auto &n = *static_cast<broker_news *>(obj);
    if (rc != 0)
        return;
    n.inflight = 0;
    mosquitto_publish(m, nullptr, n.status_topic.c_str(), 6, "online", 1, true);
    n.connected = true;
    n.reconnected = true;
    wake_loop(n);
}

void on_disconnect(mosquitto *, void *obj, int)
{
    auto &n = *static_cast<broker_news *>(obj);
    n.connected = false;
    wake_loop(n);
}

void on_publish(mosquitto *, void *obj, int)
{
    auto &n = *static_cast<broker_news *>(obj);
    int was = n.inflight.load();
    while (was > 0 && !n.inflight.compare_exchange_weak(was, was - 1)) {
    }
    if (was <= 1)
        wake_loop(n);
}

struct mosquitto_closer {
    void operator()(mosquitto *m) const { mosquitto_destroy(m); }
};
using mosquitto_ptr = std::unique_ptr<mosquitto, mosquitto_closer>;

struct library_user {
    library_user() { mosquitto_lib_init(); }
    ~library_user() { mosquitto_lib_cleanup(); }
};

// The samples and error records found, into the counts and the event queue.
struct live_sink final : follower_sink {
    tally &t;
    std::deque<std::string> &events;
    std::time_t now = 0;
    live_sink(tally &t_, std::deque<std::string> &e) : t(t_), events(e) {}
    void worklog(const std::string &name) override { tally_worklog(t, name); }
    void sample(const TQs_data &s) override { tally_sample(t, s, now); }
    void error(std::time_t when, std::int32_t code, std::uint32_t value) override
    {
        events.push_back(error_json(when, code, value));
        if (events.size() > events_max)
            events.pop_front();
    }
};

struct publisher {
    mosquitto *m;
    broker_news &news;
    std::string ws_prefix, events_topic;

    bool send(const std::string &topic, const std::string &payload, bool retain)
    {
        if (!news.connected || news.inflight.load() >= inflight_max)
            return false;
        ++news.inflight;
        if (mosquitto_publish(m, nullptr, topic.c_str(), int(payload.size()), payload.data(), 1,
                              retain) != MOSQ_ERR_SUCCESS) {
            --news.inflight;
            return false;
        }
        return true;
    }

    // Publishes what is due; the time until the next one is due, or -1.
    int flush(tally &t, std::deque<std::string> &events, bool all)
    {
        const steady::time_point now = steady::now();
        long long wait_ms = -1;
        for (int c = 1; c <= live_workstations; ++c) {
            workstation_state &w = t.ws[c];
            if (!w.dirty)
                continue;
            if (w.changed == steady::time_point{})
                w.changed = now;
            const steady::time_point due =
                w.changed - w.published >= publish_early ? w.changed : w.published + publish_gap;
            if (!all && now < due) {
                long long ms = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
                wait_ms = wait_ms < 0 ? ms : std::min(wait_ms, ms);
                continue;
            }
            if (!send(ws_prefix + std::to_string(c), workstation_json(w), true)) {
                if (news.connected)
                    wait_ms = wait_ms < 0 ? 100 : std::min(wait_ms, 100LL);
                continue;
            }
            w.dirty = false;
            w.changed = steady::time_point{};
            w.published = now;
        }
        while (!events.empty() && send(events_topic, events.front(), false))
            events.pop_front();
        if (!events.empty() && news.connected)
            wait_ms = wait_ms < 0 ? 100 : std::min(wait_ms, 100LL);
        return int(wait_ms);
    }
};

int setup_signals(unique_fd &sigfd)
{
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        return 1;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Blocked before the client library starts its thread, which inherits it.
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return 1;
    sigfd.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    return sigfd ? 0 : 1;
}

void drain(int fd)
{
    char buf[256];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

// Milliseconds until the wall clock reaches t (at most a minute, so that a
// clock set forward is noticed).
int ms_until(std::time_t t)
{
    if (t == 0)
        return 60000;
    const auto left = std::chrono::system_clock::from_time_t(t) - std::chrono::system_clock::now();
    long long ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return int(std::clamp(ms, 0LL, 60000LL));
}

}  // namespace

int run_live(const live_config &cfg)
{
    unique_fd sigfd;
    if (setup_signals(sigfd) != 0) {
        std::fputs("Nie mozna ustawic obslugi sygnalow\n", stderr);
        return live_watch_failed;
    }

    tally t;
    std::deque<std::string> events;
    tally_init(t, cfg.resets, std::time(nullptr));
    follower f;
    if (int rc = follower_init(f, t.period_start); rc != 0)
        return rc;
    live_sink sink(t, events);
    if (!f.current.empty())
        sink.worklog(f.current);

    broker_news news;
    unique_fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake) {
        std::fputs("Nie mozna ustawic obslugi sygnalow\n", stderr);
        return live_watch_failed;
    }
    news.wake = wake.get();
    const std::string base = cfg.prefix + "/" + cfg.name + "/";
    news.status_topic = base + "status";

    library_user lib;
    mosquitto_ptr m(mosquitto_new(nullptr, true, &news));
    auto broker_failure = [](const char *what) {
        std::fprintf(stderr, "Nie mozna przygotowac polaczenia z brokerem: %s\n", what);
        return live_broker_setup;
    };
    if (!m)
        return broker_failure("mosquitto_new");
    if (mosquitto_will_set(m.get(), news.status_topic.c_str(), 7, "offline", 1, true) !=
        MOSQ_ERR_SUCCESS)
        return broker_failure("will");
    if (!cfg.cafile.empty() && mosquitto_tls_set(m.get(), cfg.cafile.c_str(), nullptr, nullptr,
                                                 nullptr, nullptr) != MOSQ_ERR_SUCCESS)
        return broker_failure(cfg.cafile.c_str());
    if (!cfg.user.empty() &&
        mosquitto_username_pw_set(m.get(), cfg.user.c_str(),
                                  cfg.password.empty() ? nullptr : cfg.password.c_str()) !=
            MOSQ_ERR_SUCCESS)
        return broker_failure("user");
    // Each message leaves at once, not held back for the acknowledgement of
    // the one before (Nagle).
    if (mosquitto_int_option(m.get(), MOSQ_OPT_TCP_NODELAY, 1) != MOSQ_ERR_SUCCESS)
        return broker_failure("TCP_NODELAY");
    mosquitto_connect_callback_set(m.get(), on_connect);
    mosquitto_disconnect_callback_set(m.get(), on_disconnect);
    mosquitto_publish_callback_set(m.get(), on_publish);
    mosquitto_reconnect_delay_set(m.get(), reconnect_first_s, reconnect_last_s, true);
    if (mosquitto_loop_start(m.get()) != MOSQ_ERR_SUCCESS)
        return broker_failure("loop");
    // The thread first, then the connection: a broker away at the start is
    // tried again by that thread, as after a loss.
    mosquitto_connect_async(m.get(), cfg.host.c_str(), cfg.port, keepalive_s);

    publisher pub{m.get(), news, base + "ws/", base + "events"};
    int status = 0;
    for (bool first = true;; first = false) {
        const std::time_t now = std::time(nullptr);
        sink.now = now;
        tally_clock(t, now);
        if (first || follower_drain_events(f)) {
            if ((status = follower_catch_up(f, sink)) != 0)
                break;
        }
        if (news.reconnected.exchange(false)) {
            // The broker may have lost what it retained: all of it again.
            for (workstation_state &w : t.ws)
                w.dirty = w.dirty || w.seen;
        }
        int timeout = pub.flush(t, events, false);
        const int reset_ms = ms_until(t.next_reset);
        timeout = timeout < 0 ? reset_ms : std::min(timeout, reset_ms);

        pollfd fds[3] = {
            {f.inotify.get(), POLLIN, 0}, {sigfd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
            std::fputs("Nie mozna obserwowac katalogu stacji\n", stderr);
            status = live_watch_failed;
            break;
        }
        if (fds[1].revents & POLLIN)
            break;
        if (fds[2].revents & POLLIN)
            drain(wake.get());
    }

    // Stopping: the latest states and "offline", retained, given a moment
    // to reach the broker. A connected client's thread ends by itself once
    // the disconnection is sent; one still trying to connect is cancelled.
    const bool connected = news.connected;
    if (connected) {
        pub.flush(t, events, true);
        pub.send(news.status_topic, "offline", true);
        const steady::time_point end = steady::now() + std::chrono::milliseconds(farewell_ms);
        while (news.connected && news.inflight.load() > 0 && steady::now() < end) {
            pollfd p{wake.get(), POLLIN, 0};
            int left =
                int(std::chrono::ceil<std::chrono::milliseconds>(end - steady::now()).count());
            if (::poll(&p, 1, std::max(left, 0)) > 0)
                drain(wake.get());
        }
    }
    mosquitto_disconnect(m.get());
    mosquitto_loop_stop(m.get(), !connected);
    return status;
}

int tqlive_main(int argc, char **)
{
    if (argc != 1) {
        std::fputs("Uzycie: tqlive (w katalogu roboczym stacji, z plikiem tqlive.ini)\n", stderr);
        return live_bad_config;
    }
    live_config cfg;
    if (int rc = read_live_config(live_config_name, cfg); rc != 0)
        return rc;
    return run_live(cfg);
}

}  // namespace tq
