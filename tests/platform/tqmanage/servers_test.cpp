// The list of servers of "tqdb.ini" (servers = ...): the lists that are
// usable, and TQdb_init taking the first server that answers, in the order
// given, against the private server of tools/tqdb-local. The choice among
// Galera nodes (synced or not) is tested on a cluster: tests/cluster.
#include "database.h"
#include "database_lib.h"
#include "files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "handles.h"

using namespace tq;

namespace {

// The value of key in the shared server's tqdb.ini.
std::string shared_ini_value(const std::string &key)
{
    std::string text = tqtest::read_file(tqtest::ini_path()).value_or("");
    std::size_t at = text.find("\n" + key + " = ");
    if (at == std::string::npos)
        return "";
    at += key.size() + 4;
    return text.substr(at, text.find('\n', at) - at);
}

std::string ini_with_servers(const std::string &servers, const std::string &more = "")
{
    return "[database]\nservers = " + servers + "\n" + more +
           "user = tq\npassword = " + shared_ini_value("password") + "\nname = tq\n";
}

TEST(DbServers, ListsThatAreUsable)
{
    tqtest::temp_dir dir("tqmanage-servers");
    const std::string path = dir / "tqdb.ini";
    struct {
        std::string servers;
        std::string more;  // other keys of the section
        bool usable;
    } cases[] = {
        {"db1", "", true},
        {"db1:3307", "", true},
        {"db1:3307, db2 ,db3:1,  /run/mysqld/mysqld.sock", "", true},
        {"10.0.0.5:65535", "", true},
        {"[::1]", "", true},
        {"[fe80::1]:3306, db2", "", true},
        {"", "", false},
        {" , ", "", false},
        {"db1,", "", false},
        {",db1", "", false},
        {"db1,,db2", "", false},
        {"db1:", "", false},
        {"db1:0", "", false},
        {"db1:65536", "", false},
        {"db1:123456", "", false},
        {"db1:33o6", "", false},
        {"db1:-1", "", false},
        {"db 1", "", false},
        {"::1", "", false},
        {"[::1", "", false},
        {"[::1]3306", "", false},
        {"[::1]:", "", false},
        {"[]:3306", "", false},
        // Either a list or the single server's keys.
        {"db1", "host = db2\n", false},
        {"db1", "port = 3307\n", false},
        {"db1", "socket = /run/mysqld/mysqld.sock\n", false},
    };
    for (const auto &c : cases) {
        tqtest::write_file(path, ini_with_servers(c.servers, c.more));
        EXPECT_EQ(make_TQdb_cfg(path.c_str()) != nullptr, c.usable) << c.servers << " / " << c.more;
    }
}

// A TCP port of 127.0.0.1 that refuses connections while the object lives:
// bound, never listening.
class refused_port {
public:
    refused_port() : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (!fd_ || ::bind(fd_.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::getsockname(fd_.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
            throw std::runtime_error("no port for the test");
        port_ = ntohs(a.sin_port);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    unique_fd fd_;
    unsigned port_ = 0;
};

TEST(DbServers, InitTakesTheFirstServerThatAnswersInTheOrderGiven)
{
    tqtest::temp_dir dir("tqmanage-servers");
    const std::string path = dir / "tqdb.ini";
    const std::string live = shared_ini_value("socket");
    ASSERT_FALSE(live.empty());
    const std::string dead = (dir / "nobody.sock").string();
    refused_port refused;
    struct {
        std::string servers;
        bool connects;
    } cases[] = {
        {live, true},
        {dead + ", " + refused.address() + ", " + live, true},
        {live + ", " + dead, true},
        {dead + ", " + refused.address(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.servers);
        tqtest::write_file(path, ini_with_servers(c.servers));
        TQdb_cfg *cfg = make_TQdb_cfg(path.c_str());
        ASSERT_NE(cfg, nullptr);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(TQdb_init(cfg) == 0, c.connects);
        // Servers that refuse are passed over at once, not after a timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(TQdb_get_workers() == 0, c.connects);
        if (c.connects) {
            MYSQL_RES *res = TQdb_store_result();
            ASSERT_NE(res, nullptr);
            mysql_free_result(res);
        }
        TQdb_free();
    }
}

}  // namespace
