// tqslave_sim running beside a test, for the tests of the stand-in itself,
// of libtqwork's Modbus path and of tqstest: it listens on a free loopback
// port that it writes into a file, read here.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "process.h"

namespace tqtest {

// tqslave_sim with the given options; port() is 0 when it did not start
// within 5 s. Killed when the object dies.
class slave_sim {
public:
    explicit slave_sim(const std::vector<std::string> &options)
    {
        std::string port_file = dir_ / "port";
        std::vector<std::string> argv{program_path("tqslave_sim"), "--port", "0", "--port-file",
                                      port_file};
        argv.insert(argv.end(), options.begin(), options.end());
        if (!proc_.start(argv))
            return;
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(port_file);
            if (in >> port_)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    child_process &process() { return proc_; }

private:
    temp_dir dir_;
    child_process proc_;
    int port_ = 0;
};

// A loopback port that nothing listens on (bound, then released); 0 when
// none could be had.
inline int unused_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

}  // namespace tqtest
