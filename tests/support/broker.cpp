#include "broker.h"

#include "files.h"
#include "handles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace tqtest {

int free_loopback_port()
{
    tq::unique_fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (!s || ::bind(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
        throw std::runtime_error("no free loopback port");
    return ntohs(a.sin_port);
}

namespace {

bool takes_connections(int port)
{
    tq::unique_fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    return s && ::connect(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

}  // namespace

private_broker::private_broker(const std::filesystem::path &dir, const std::string &user,
                               const std::string &password)
    : conf_(dir / "mosquitto.conf"), port_(free_loopback_port())
{
    std::string conf = "listener " + std::to_string(port_) +
                       " 127.0.0.1\n"
                       "persistence false\n"
                       "set_tcp_nodelay true\n"
                       "log_dest none\n";
    if (user.empty()) {
        conf += "allow_anonymous true\n";
    } else {
        const std::filesystem::path passwd = dir / "passwd";
        write_file(passwd, "");
        if (run({"mosquitto_passwd", "-b", passwd.string(), user, password}).status != 0)
            throw std::runtime_error("mosquitto_passwd failed for " + passwd.string());
        // Started as root the broker would become the mosquitto user, who
        // cannot read a test's private directory.
        conf += "allow_anonymous false\npassword_file " + passwd.string() + "\n";
        if (::geteuid() == 0)
            conf += "user root\n";
    }
    write_file(conf_, conf);
}

bool private_broker::start()
{
    if (!proc_.start({"mosquitto", "-c", conf_.string()}, {.output_file = "/dev/null"}))
        return false;
    for (int i = 0; i < 1000; ++i) {
        if (takes_connections(port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void private_broker::kill()
{
    proc_.signal(SIGKILL);
    proc_.wait(10000);
}

std::map<std::string, std::string> private_broker::retained(const std::string &filter, int count,
                                                            int timeout_ms) const
{
    // A fresh subscriber gets what is retained at once; a message published
    // while it listens comes without the retained flag and ends it. So each
    // look is a short subscription of its own.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::map<std::string, std::string> out;
    do {
        run_result r =
            run({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port_), "-t", filter,
                 "-v", "--retained-only", "-C", std::to_string(count), "-W", "1"});
        out.clear();
        for (const std::string &line : lines_of(r.out)) {
            std::size_t sp = line.find(' ');
            if (sp != std::string::npos)
                out[line.substr(0, sp)] = line.substr(sp + 1);
        }
        if (int(out.size()) >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    return out;
}

std::string private_broker::live_ini(const std::string &station, const std::string &prefix,
                                     const std::string &resets) const
{
    std::string ini = "[broker]\nhost = 127.0.0.1\nport = " + std::to_string(port_) +
                      "\n\n[station]\nname = " + station + "\nprefix = " + prefix + "\n";
    if (!resets.empty())
        ini += "resets = " + resets + "\n";
    return ini;
}

bool subscribe(child_process &sub, int port, const std::string &filter,
               const std::string &probe_topic)
{
    if (!sub.start({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", filter,
                    "-v", "-q", "1"}))
        return false;
    for (int i = 0; i < 50; ++i) {
        run({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", probe_topic,
             "-m", "probe"});
        std::string line;
        if (sub.read_line(line, 200))
            return line == probe_topic + " probe";
    }
    return false;
}

std::string hour_ago_reset()
{
    std::time_t t = std::time(nullptr) - 3600;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

}  // namespace tqtest
