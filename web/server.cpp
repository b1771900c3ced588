// The HTTP server of tqweb on cpp-httplib: every limit set where the server
// is made, every request through handle_request, every outcome turned into
// a response in one place; the serialised database; the command words.
#include "tqweb.h"

#include "board.h"

#include "database_lib.h"
#include "frame.h"
#include "tqraport.h"

#include <httplib.h>
#include <sodium.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

namespace tq {

namespace {

// ---- limits --------------------------------------------------------------------
// A request line and the headers are capped by the library as built
// (8192 bytes each, form bodies 8192); the rest is set here.
constexpr std::size_t payload_max = 64 * 1024;
constexpr time_t read_timeout_s = 10;
constexpr time_t write_timeout_s = 10;
constexpr time_t keep_alive_timeout_s = 5;
constexpr std::size_t keep_alive_requests = 100;
// An event stream looks for changes at least this often (the tiles turn
// stale by the clock), and writes a comment when it has been quiet this
// long, so that a client gone away is noticed.
constexpr int board_wait_ms = 1000;
constexpr auto board_quiet = std::chrono::seconds(15);

// Every response: no script, no frames, no sniffing, no referrer outside.
constexpr const char *content_security_policy =
    "default-src 'none'; style-src 'self'; img-src 'self' data:; form-action 'self'; "
    "frame-ancestors 'none'; base-uri 'none'";

// ---- the database, one user at a time ---------------------------------------------

std::mutex database_lock;

// A pool of threads whose queue holds at most queue_max connections: when it
// is full the accepting thread waits, and further connections wait in the
// kernel's backlog instead of piling up here.
class bounded_pool : public httplib::TaskQueue {
public:
    bounded_pool(std::size_t threads, std::size_t queue_max) : queue_max_(queue_max)
    {
        for (std::size_t i = 0; i < threads; ++i)
            threads_.emplace_back([this] { work(); });
    }
    ~bounded_pool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return jobs_.size() < queue_max_ || stopping_; });
        if (stopping_)
            return;
        jobs_.push_back(std::move(fn));
        ready_.notify_one();
    }

    void shutdown() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_ && threads_.empty())
                return;
            stopping_ = true;
        }
        ready_.notify_all();
        room_.notify_all();
        for (std::thread &t : threads_)
            if (t.joinable())
                t.join();
        threads_.clear();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
                if (jobs_.empty())
                    return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
                room_.notify_one();
            }
            fn();
        }
    }

    std::size_t queue_max_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

web_request request_of(const httplib::Request &r, bool tls)
{
    web_request req;
    req.method = r.method;
    req.path = r.path;
    for (const auto &[name, value] : r.params)
        req.params.emplace(name, value);
    req.cookies = parse_cookies(r.get_header_value("Cookie"));
    req.origin = r.get_header_value("Origin");
    req.host = r.get_header_value("Host");
    req.address = r.remote_addr;
    req.tls = tls;
    return req;
}

void common_headers(httplib::Response &res)
{
    res.set_header("Content-Security-Policy", content_security_policy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "same-origin");
    res.set_header("Cache-Control", "no-store");
}

// The one place an outcome becomes a response.
void respond(const web_reply &reply, httplib::Response &res)
{
    res.status = outcome_status(reply.outcome);
    common_headers(res);
    for (const auto &[name, value] : reply.headers) {
        if (name == "Cache-Control" || name == "Content-Security-Policy")
            res.headers.erase(name);
        res.headers.emplace(name, value);
    }
    if (reply.outcome == moved)
        res.set_header("Location", reply.location);
    if (!reply.shared) {
        res.set_content(reply.body, reply.content_type.c_str());
        return;
    }
    // A kept report's bytes go to the socket from where they are kept.
    std::size_t size = reply.body.size() + reply.shared->size() + reply.after.size();
    res.set_content_provider(size, reply.content_type.c_str(),
                             [head = reply.body, shared = reply.shared, tail = reply.after](
                                 std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                                 std::string_view parts[] = {head, *shared, tail};
                                 for (std::string_view part : parts) {
                                     if (offset >= part.size()) {
                                         offset -= part.size();
                                         continue;
                                     }
                                     std::size_t n = std::min(length, part.size() - offset);
                                     if (!sink.write(part.data() + offset, n))
                                         return false;
                                     length -= n;
                                     offset = 0;
                                     if (length == 0)
                                         break;
                                 }
                                 return true;
                             });
}

void error_reply(int status, httplib::Response &res)
{
    web_reply reply;
    reply.outcome = status == 413 ? bad_request : status == 404 ? not_found : bad_request;
    reply.content_type = "text/plain; charset=utf-8";
    reply.body = status == 413 ? "Za duże żądanie\n" : "Nieprawidłowe żądanie\n";
    respond(reply, res);
    // The library's own refusals keep their status (413, 414, 431...).
    if (status >= 400 && status < 500)
        res.status = status;
}

// GET /board/events: a stream of Server-Sent Events holding a worker
// thread while it lasts; at most board_streams of them at once, so that the
// pages keep their threads. It ends when the client goes or the service
// stops.
void board_stream(const httplib::Request &r, httplib::Response &res, bool tls)
{
    web_request req = request_of(r, tls);
    web_reply reply;
    if (!board_allowed(req, reply)) {
        respond(reply, res);
        return;
    }
    if (!board_stream_begin(service.config)) {
        reply.outcome = database_down;
        reply.content_type = "text/plain; charset=utf-8";
        reply.body = "Za dużo otwartych tablic\n";
        reply.headers.emplace_back("Retry-After", "10");
        respond(reply, res);
        return;
    }
    res.status = 200;
    common_headers(res);
    // Through nginx too, each event at once.
    res.set_header("X-Accel-Buffering", "no");
    struct stream {
        board_marks marks;
        std::chrono::steady_clock::time_point written = std::chrono::steady_clock::now();
    };
    auto st = std::make_shared<stream>();
    res.set_chunked_content_provider(
        "text/event-stream",
        [st](std::size_t, httplib::DataSink &sink) {
            std::string event = board_next_event(st->marks, board_wait_ms);
            if (board_stopping()) {
                sink.done();
                return true;
            }
            const auto now = std::chrono::steady_clock::now();
            if (event.empty()) {
                if (now - st->written < board_quiet)
                    return true;
                event = ":\n\n";
            }
            st->written = now;
            return sink.write(event.data(), event.size());
        },
        [](bool) { board_stream_end(); });
}

int set_up(httplib::Server &server, const web_config &config, bool tls)
{
    server.new_task_queue = [threads = config.threads, queue = config.queue] {
        return new bounded_pool(static_cast<std::size_t>(threads), static_cast<std::size_t>(queue));
    };
    server.set_payload_max_length(payload_max);
    server.set_read_timeout(read_timeout_s, 0);
    server.set_write_timeout(write_timeout_s, 0);
    server.set_keep_alive_timeout(keep_alive_timeout_s);
    server.set_keep_alive_max_count(keep_alive_requests);
    server.set_tcp_nodelay(true);
    auto handler = [tls](const httplib::Request &r, httplib::Response &res) {
        web_reply reply;
        handle_request(request_of(r, tls), reply);
        respond(reply, res);
    };
    server.Get("/board/events", [tls](const httplib::Request &r, httplib::Response &res) {
        board_stream(r, res, tls);
    });
    for (const char *pattern : {".*"}) {
        server.Get(pattern, handler);
        server.Post(pattern, handler);
        server.Put(pattern, handler);
        server.Delete(pattern, handler);
        server.Options(pattern, handler);
        server.Patch(pattern, handler);
    }
    server.set_exception_handler(
        [](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
            error_reply(400, res);
            res.status = 503;
        });
    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        // Called for the library's own refusals (a status already set);
        // a handler's reply is left as it is.
        if (res.body.empty())
            error_reply(res.status, res);
    });
    return web_done;
}

// Blocks SIGTERM and SIGINT in every thread; one thread waits for them and
// stops the server.
void stop_on_signal(httplib::Server &server)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, &server] {
        int sig = 0;
        sigwait(&set, &sig);
        board_stop();
        server.stop();
    }).detach();
}

// The HTTP library listens with a queue of 5 connections, fixed when it was
// built: a burst of new connections (a page's files, clients coming back
// after their connection's last request) overflows it, and each one
// dropped waits a second before it tries again. Linux takes a second
// listen() on the listening socket as the new length of its queue; the
// socket is found among the process's descriptors by its port.
constexpr int listen_queue = 512;

void widen_listen_queue(int port)
{
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        std::perror("tqweb: /proc/self/fd");
        return;
    }
    bool widened = false;
    while (dirent *e = readdir(fds)) {
        char *end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == dirfd(fds))
            continue;
        int listening = 0;
        socklen_t n = sizeof listening;
        sockaddr_storage addr{};
        socklen_t alen = sizeof addr;
        if (getsockopt(int(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &n) != 0 || !listening ||
            getsockname(int(fd), reinterpret_cast<sockaddr *>(&addr), &alen) != 0)
            continue;
        int bound =
            addr.ss_family == AF_INET    ? ntohs(reinterpret_cast<sockaddr_in *>(&addr)->sin_port)
            : addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port)
                                         : -1;
        if (bound == port && listen(int(fd), listen_queue) == 0)
            widened = true;
    }
    closedir(fds);
    if (!widened)
        std::fputs("tqweb: kolejka nowych połączeń pozostaje krótka (5)\n", stderr);
}

}  // namespace

bool with_database(const std::function<void()> &work)
{
    std::lock_guard<std::mutex> guard(database_lock);
    // The library never connects again by itself: a lost connection is
    // noticed here, before the work, and replaced.
    if (TQdb_reset_connection(cfg.db_cfg) != 0) {
        TQdb_free();
        if (TQdb_init(cfg.db_cfg) != 0) {
            std::fputs("tqweb: baza danych nie odpowiada\n", stderr);
            return false;
        }
    }
    work();
    return true;
}

int serve()
{
    if (sodium_init() < 0) {
        std::fputs("Brak pamięci na skrót hasła\n", stderr);
        return web_hash_failed;
    }
    if (int status = read_web_config("tqweb.ini", service.config))
        return status;
    // tqraport's start-up: "tqraport.ini", "tqdb.ini", the database.
    int status = init_cfg_and_TQdb();
    if (status == raport_refused) {
        std::fputs("Plik konfiguracyjny nie zawiera niezbędnych danych\n", stderr);
        return web_config_unusable;
    }
    if (status == raport_schema_unknown) {
        report_schema_version();
        return web_schema_unknown;
    }
    if (status != raport_done) {
        std::fputs("Błąd przy inicjalizacji dazy danych", stderr);
        return web_database_failed;
    }
    service.with_database = with_database;
    service.now = [] { return static_cast<long long>(std::time(nullptr)); };
    // The client's thread starts with SIGTERM and SIGINT blocked, as every
    // thread of the service.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr) != 0) {
        std::fputs("Nie można ustawić obsługi sygnałów\n", stderr);
        return web_listen_failed;
    }
    if (int board = board_start(service.config)) {
        board_close();
        return board;
    }

    const web_config &config = service.config;
    bool tls = !config.certificate.empty();
    std::unique_ptr<httplib::Server> server;
    if (tls) {
        auto s =
            std::make_unique<httplib::SSLServer>(config.certificate.c_str(), config.key.c_str());
        if (!s->is_valid()) {
            std::fputs("Nie można użyć certyfikatu lub klucza TLS z tqweb.ini\n", stderr);
            board_close();
            return web_listen_failed;
        }
        server = std::move(s);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    set_up(*server, config, tls);
    int port = config.port;
    if (port == 0)
        port = server->bind_to_any_port(config.host);
    else if (!server->bind_to_port(config.host, port))
        port = -1;
    if (port <= 0) {
        std::fprintf(stderr, "Nie można nasłuchiwać na %s:%d\n", config.host.c_str(), config.port);
        board_close();
        return web_listen_failed;
    }
    widen_listen_queue(port);
    stop_on_signal(*server);
    bool v6 = config.host.find(':') != std::string::npos;
    std::printf("tqweb: %s://%s%s%s:%d/\n", tls ? "https" : "http", v6 ? "[" : "",
                config.host.c_str(), v6 ? "]" : "", port);
    std::fflush(stdout);
    server->listen_after_bind();
    board_stop();
    board_close();
    return web_done;
}

namespace {

void usage()
{
    std::fputs(
        "Użycie: tqweb serve\n"
        "       tqweb user add NAZWA viewer|planner   (hasło na standardowym wejściu)\n"
        "       tqweb user remove NAZWA\n"
        "       tqweb user list\n",
        stderr);
}

void free_all()
{
    free_cfg_and_TQdb();
}

}  // namespace

int tqweb_main(int argc, char **argv)
{
    std::atexit(free_all);
    std::vector<std::string> args(argv + 1, argv + argc);
    int status;
    if (args.size() == 1 && args[0] == "serve") {
        status = serve();
    } else if (!args.empty() && args[0] == "user") {
        status = user_command({args.begin() + 1, args.end()});
    } else {
        status = args.empty() || args[0] == "serve" ? web_wrong_arguments : web_unknown_command;
    }
    if (status == web_wrong_arguments || status == web_unknown_command) {
        if (status == web_unknown_command)
            std::fputs("Zly opcja\n", stderr);
        usage();
    }
    return finish_management(status);
}

}  // namespace tq
