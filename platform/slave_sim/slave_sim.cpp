/*
 * Simulates a Modbus TCP slave with 16 discrete inputs and a sample counter in input register 0.
 * slave_sim_main parses the options, then runs a single-threaded pselect loop. That loop accepts
 * clients, answers their requests and, once per period, lets sampler update the inputs and advance
 * the counter. A single modbus context in server is shared by all clients and is pointed at each
 * client's socket just before that client is served. SIGTERM and SIGINT set a flag that the loop
 * checks. Those signals are unblocked only while pselect waits.
 */
#include "slave_sim.h"

#include "handles.h"
#include "replace_file.h"

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <netinet/in.h>
#include <random>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace tq {
namespace {

// Number of discrete inputs, which is also the size of the mapping's input-bit table and the
// number of bits used in sampler::inputs.
constexpr int input_count = 16;
// Index into the mapping's input registers. The mapping holds exactly one input register.
constexpr int counter_register = 0;
constexpr int listen_backlog = 8;

// Written only by the handler and read by the run loop.
volatile std::sig_atomic_t stop_requested = 0;

void on_stop_signal(int)
{
    stop_requested = 1;
}

const char usage_text[] =
    "Uzycie: tqslave_sim [opcje]\n"
    "Symulator slave'a Modbus TCP: 16 wejsc dyskretnych (0..15) i licznik\n"
    "probek w rejestrze wejsciowym 0.\n"
    "  --address ADRES   adres IPv4 nasluchu (domyslnie 127.0.0.1)\n"
    "  --port PORT       port TCP (domyslnie 1502; 0: dowolny wolny)\n"
    "  --port-file PLIK  zapisz numer portu do pliku\n"
    "  --unit N          numer jednostki (domyslnie 1)\n"
    "  --period MS       odstep miedzy probkami w ms (domyslnie 1000)\n"
    "  --seed N          ziarno zmian wejsc (domyslnie 1)\n"
    "  --fixed WARTOSC   stala wartosc wejsc (np. 0xA5C3)\n"
    "  --stall           jedna probka na starcie, potem licznik stoi\n"
    "  --help            ten tekst\n";

// Whole-text unsigned number (decimal, 0x hex or 0 octal) within [lo, hi].
bool parse_number(const char *text, unsigned long lo, unsigned long hi, unsigned long &out)
{
    // strtoul would accept and negate a leading '-', and an empty string would end at '\0' and
    // pass as 0, so both are rejected first.
    if (text == nullptr || *text == '\0' || *text == '-')
        return false;
    errno = 0;
    char *end = nullptr;
    // Base 0: for example "0x10" gives 16 and "010" gives 8.
    unsigned long v = std::strtoul(text, &end, 0);
    // ERANGE on overflow, and any trailing character, reject the whole text.
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// Replaced whole (PATH.tmp beside it, flushed, renamed) so that a reader
// never sees a half-written number.
bool write_port_file(const std::string &path, int port)
{
    const std::string text = std::to_string(port) + "\n";
    replacement file;
    // Fails if any step fails. Only a commit that reports replaced counts as success.
    return file.open(path, ".tmp", 0666) == 0 && file.write(text.data(), text.size()) == 0 &&
           file.commit() == replaced;
}

// The context only borrows the socket it serves (a descriptor of the server,
// closed by its own handle), so it lets go of it before it is freed.
struct modbus_freer {
    void operator()(modbus_t *ctx) const
    {
        modbus_set_socket(ctx, -1);
        modbus_free(ctx);
    }
};
struct mapping_freer {
    void operator()(modbus_mapping_t *map) const { modbus_mapping_free(map); }
};

// Members end in reverse order: the clients, the listening socket, the
// mapping, the context.
struct server {
    std::unique_ptr<modbus_t, modbus_freer> ctx;
    std::unique_ptr<modbus_mapping_t, mapping_freer> map;
    unique_fd listen_fd;
    std::vector<unique_fd> clients;
};

struct sampler {
    const slave_sim_options &opts;
    std::mt19937 rng;
    std::uint16_t inputs;

    // rng is declared before inputs, so it is seeded before it draws the initial random inputs in
    // this initializer.
    explicit sampler(const slave_sim_options &o)
        : opts(o), rng(o.seed), inputs(o.fixed ? o.fixed_value : std::uint16_t(rng() & 0xFFFFu))
    {}

    // Flips each input with a chance of one in four, then stores the inputs
    // and advances the counter.
    void sample(modbus_mapping_t *map)
    {
        if (!opts.fixed)
            inputs ^= std::uint16_t(rng() & rng() & 0xFFFFu);
        for (int i = 0; i < input_count; ++i)
            map->tab_input_bits[i] = (inputs >> i) & 1u;
        // The 16-bit register wraps from 65535 to 0.
        ++map->tab_input_registers[counter_register];
    }
};

// Answers one request of a readable client; false when the client is gone.
bool serve_client(server &srv, int fd, int unit)
{
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    modbus_t *ctx = srv.ctx.get();
    // The shared context is pointed at this client before any receive or reply.
    modbus_set_socket(ctx, fd);
    // Negative on a read error or a closed connection. Zero means there is nothing to answer, and
    // the client is kept.
    int len = modbus_receive(ctx, query);
    if (len < 0)
        return false;
    if (len == 0)
        return true;
    // Over TCP libmodbus answers any unit id; this slave answers only its own.
    int unit_at = modbus_get_header_length(ctx) - 1;
    if (query[unit_at] != unit)
        return modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_GATEWAY_TARGET) >= 0;
    return modbus_reply(ctx, query, len, srv.map.get()) >= 0;
}

}  // namespace

int slave_sim_parse(int argc, char **argv, slave_sim_options &opts)
{
    // Values start at 256 so none equals a short-option character. Their order must match
    // longopts, because bad_value indexes longopts by c - opt_address.
    enum {
        opt_address = 256,
        opt_port,
        opt_port_file,
        opt_unit,
        opt_period,
        opt_seed,
        opt_fixed,
        opt_stall,
        opt_help
    };
    static const option longopts[] = {
        {"address", required_argument, nullptr, opt_address},
        {"port", required_argument, nullptr, opt_port},
        {"port-file", required_argument, nullptr, opt_port_file},
        {"unit", required_argument, nullptr, opt_unit},
        {"period", required_argument, nullptr, opt_period},
        {"seed", required_argument, nullptr, opt_seed},
        {"fixed", required_argument, nullptr, opt_fixed},
        {"stall", no_argument, nullptr, opt_stall},
        {"help", no_argument, nullptr, opt_help},
        {nullptr, 0, nullptr, 0},
    };
    // Zero, rather than 1, makes getopt fully reinitialise its scan.
    optind = 0;  // a fresh scan on every call
    int c;
    unsigned long v;
    // The empty short-option string allows long options only.
    while ((c = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
        switch (c) {
        case opt_address: {
            in_addr a;
            // Only a dotted IPv4 address is accepted. It is kept as text for modbus_new_tcp.
            if (inet_pton(AF_INET, optarg, &a) != 1)
                goto bad_value;
            opts.address = optarg;
            break;
        }
        case opt_port:
            // Port 0 is allowed: the system picks one, and run reads the real port back after
            // listening.
            if (!parse_number(optarg, 0, 65535, v))
                goto bad_value;
            opts.port = int(v);
            break;
        case opt_port_file: opts.port_file = optarg; break;
        case opt_unit:
            if (!parse_number(optarg, 0, 255, v))
                goto bad_value;
            opts.unit = int(v);
            break;
        case opt_period:
            // From 1 ms to one hour.
            if (!parse_number(optarg, 1, 3600000, v))
                goto bad_value;
            opts.period_ms = int(v);
            break;
        case opt_seed:
            if (!parse_number(optarg, 0, 0xFFFFFFFFul, v))
                goto bad_value;
            opts.seed = std::uint32_t(v);
            break;
        case opt_fixed:
            if (!parse_number(optarg, 0, 0xFFFF, v))
                goto bad_value;
            opts.fixed = true;
            opts.fixed_value = std::uint16_t(v);
            break;
        case opt_stall: opts.stall = true; break;
        // slave_sim_help_shown tells slave_sim_main to exit with slave_sim_ok without running.
        case opt_help: std::fputs(usage_text, stdout); return slave_sim_help_shown;
        // Unknown options and missing arguments: getopt_long prints its own message first.
        default: std::fputs(usage_text, stderr); return slave_sim_bad_usage;
        }
        // Skips bad_value, which is reached only by goto from a failed value check.
        continue;
    bad_value:
        // c here is always one of the options with a value, so the index falls within longopts.
        std::fprintf(stderr, "Zla wartosc opcji --%s: %s\n", longopts[c - opt_address].name,
                     optarg);
        return slave_sim_bad_usage;
    }
    // Positional arguments are not accepted.
    if (optind < argc) {
        std::fprintf(stderr, "Nieoczekiwany argument: %s\n", argv[optind]);
        return slave_sim_bad_usage;
    }
    return slave_sim_ok;
}

int slave_sim_run(const slave_sim_options &opts)
{
    // The stop signals stay blocked except inside pselect, so a signal can
    // never slip in between the flag test and the wait.
    sigset_t stop_set, wait_mask;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGTERM);
    sigaddset(&stop_set, SIGINT);
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // Blocked before the handler is installed, so no stop can be lost. wait_mask receives the
    // previous mask.
    if (sigprocmask(SIG_BLOCK, &stop_set, &wait_mask) != 0 ||
        sigaction(SIGTERM, &sa, nullptr) != 0 || sigaction(SIGINT, &sa, nullptr) != 0) {
        std::fprintf(stderr, "Blad podczas ustawiania obslugi sygnalow\n");
        return slave_sim_no_server;
    }
    // wait_mask becomes the previous mask with the stop signals open, and pselect applies it only
    // while waiting.
    sigdelset(&wait_mask, SIGTERM);
    sigdelset(&wait_mask, SIGINT);
    // Cleared so a second run in the same process does not stop at once.
    stop_requested = 0;

    server srv;
    srv.ctx.reset(modbus_new_tcp(opts.address.c_str(), opts.port));
    // No coils, 16 discrete inputs, no holding registers, one input register.
    srv.map.reset(modbus_mapping_new(0, input_count, 0, 1));
    if (!srv.ctx || !srv.map) {
        std::fprintf(stderr, "Blad podczas przygotowania serwera Modbus\n");
        return slave_sim_no_server;
    }
    srv.listen_fd.reset(modbus_tcp_listen(srv.ctx.get(), listen_backlog));
    if (!srv.listen_fd) {
        std::fprintf(stderr, "Blad podczas otwierania portu %d: %s\n", opts.port,
                     modbus_strerror(errno));
        return slave_sim_no_server;
    }
    sockaddr_in bound{};
    socklen_t bound_len = sizeof bound;
    // Reads back the bound port, which is the real one when --port 0 was given.
    if (getsockname(srv.listen_fd.get(), reinterpret_cast<sockaddr *>(&bound), &bound_len) != 0) {
        std::fprintf(stderr, "Blad podczas odczytu portu\n");
        return slave_sim_no_server;
    }
    int port = ntohs(bound.sin_port);
    // Written only after binding, so the file always names a listening port.
    if (!opts.port_file.empty() && !write_port_file(opts.port_file, port)) {
        std::fprintf(stderr, "Blad podczas zapisu pliku %s\n", opts.port_file.c_str());
        return slave_sim_no_server;
    }
    std::fprintf(stderr, "tqslave_sim: %s:%d, jednostka %d\n", opts.address.c_str(), port,
                 opts.unit);

    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(opts.period_ms);
    sampler inputs(opts);
    // Samples once before serving, so the counter is already 1. With --stall it stays at 1.
    inputs.sample(srv.map.get());
    auto next_sample = clock::now() + period;

    while (!stop_requested) {
        auto now = clock::now();
        if (now >= next_sample) {
            if (!opts.stall)
                inputs.sample(srv.map.get());
            next_sample += period;
            // For example, with a 1000 ms period and the loop waking 3.5 s late, there is one
            // sample and the next comes a full period from now, instead of three catch-up samples.
            if (next_sample <= now)  // fell behind: no burst of samples
                next_sample = now + period;
        }
        // Always positive here: after the branch above, next_sample is later than now.
        auto wait_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(next_sample - now).count();
        timespec wait{time_t(wait_ns / 1000000000), long(wait_ns % 1000000000)};

        // Rebuilt every round because pselect overwrites the set.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(srv.listen_fd.get(), &readable);
        int max_fd = srv.listen_fd.get();
        for (const unique_fd &fd : srv.clients) {
            FD_SET(fd.get(), &readable);
            if (fd.get() > max_fd)
                max_fd = fd.get();
        }
        // The timeout ends at the next sample time. The stop signals can arrive only during this
        // wait.
        int ready = pselect(max_fd + 1, &readable, nullptr, nullptr, &wait, &wait_mask);
        if (ready < 0) {
            // An interrupting stop signal is seen by the loop condition.
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "Blad podczas oczekiwania na klientow\n");
            return slave_sim_no_server;
        }
        if (ready == 0)
            continue;
        if (FD_ISSET(srv.listen_fd.get(), &readable)) {
            // A client beyond what select can watch is let go at once.
            unique_fd fd(::accept(srv.listen_fd.get(), nullptr, nullptr));
            // A descriptor at or above FD_SETSIZE cannot be placed in an fd_set, so unique_fd
            // closes it here.
            if (fd && fd.get() < FD_SETSIZE)
                srv.clients.push_back(std::move(fd));
        }
        // Erasing keeps i in place so the next client is not skipped. Clients are served in accept
        // order.
        for (std::size_t i = 0; i < srv.clients.size();) {
            int fd = srv.clients[i].get();
            if (FD_ISSET(fd, &readable) && !serve_client(srv, fd, opts.unit))
                srv.clients.erase(srv.clients.begin() + long(i));
            else
                ++i;
        }
    }
    // Returning destroys srv: the clients, the listening socket, the mapping, then the context.
    return slave_sim_ok;
}

int slave_sim_main(int argc, char **argv)
{
    slave_sim_options opts;
    int rc = slave_sim_parse(argc, argv, opts);
    // --help is a successful run that serves nothing.
    if (rc == slave_sim_help_shown)
        return slave_sim_ok;
    if (rc != slave_sim_ok)
        return rc;
    return slave_sim_run(opts);
}

}  // namespace tq
