// A private mosquitto broker for tests and benchmarks: Debian's mosquitto,
// started on a free loopback port with its own configuration file in a
// directory of the caller's, anonymous clients allowed, nothing kept on
// disk. It can be killed and started again on the same port.
#pragma once

#include "process.h"

#include <filesystem>
#include <map>
#include <string>

namespace tqtest {

class private_broker {
public:
    // Writes DIR/mosquitto.conf for a port free now. With a user, only that
    // account may connect, with that password (DIR/passwd).
    explicit private_broker(const std::filesystem::path &dir, const std::string &user = "",
                            const std::string &password = "");
    private_broker(const private_broker &) = delete;
    private_broker &operator=(const private_broker &) = delete;

    // Starts it and waits until it takes connections; false when it did not
    // within 10 s.
    bool start();
    // SIGKILL, as a crash: no clean goodbye to the clients.
    void kill();
    int port() const { return port_; }
    pid_t pid() const { return proc_.pid(); }

    // The retained messages under filter, topic to payload, as a fresh
    // subscriber gets them; looked at again until there are count of them
    // or timeout_ms is over.
    std::map<std::string, std::string> retained(const std::string &filter, int count,
                                                int timeout_ms = 3000) const;

    // A tqlive.ini naming this broker.
    std::string live_ini(const std::string &station, const std::string &prefix,
                         const std::string &resets = "") const;

private:
    std::filesystem::path conf_;
    int port_ = 0;
    child_process proc_;
};

// A loopback TCP port that nothing listens on now.
int free_loopback_port();

// A subscriber beside the test: mosquitto_sub printing "TOPIC PAYLOAD"
// lines for filter, at QoS 1. It returns once the subscription stands: a
// probe published on probe_topic (a topic filter matches) came back as
// "PROBE_TOPIC probe", which the caller then skips.
bool subscribe(child_process &sub, int port, const std::string &filter,
               const std::string &probe_topic);

// The time of day an hour ago, "HH:MM:SS": a reset time that puts the start
// of the counts well before anything a test writes now.
std::string hour_ago_reset();

}  // namespace tqtest
