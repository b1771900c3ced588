// tqrunner_sim: the runner's stream, worklogs and error log, simulated.
#include "runner_sim.h"

#include "handles.h"
#include "machine_model.h"
#include "record_format.h"
#include "runner_stream.h"
#include "station_libs.h"
#include "station_writer.h"
#include "transfer_dir.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <initializer_list>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tq {
namespace {

// Workstation codes run from 1 to this count; arrays sized one more are indexed by code, and their
// slot 0 is never used.
constexpr int workstations = 16;
// Shown in the stream's header line and in the usage's copy of it.
constexpr const char *version = "2.0";

// Set by the SIGTERM and SIGINT handler; read by the tick loop and by open_stream after fopen
// fails, so that a wait ended by the signal is not reported as an error.
volatile std::sig_atomic_t term_seen = 0;
// Cleared by the tick loop once its info line is written; while set it also keeps wait_until from
// sleeping.
volatile std::sig_atomic_t usr1_seen = 0;

void on_term(int)
{
    term_seen = 1;
}
void on_usr1(int)
{
    usr1_seen = 1;
}

// The whole text must be a decimal long: trailing characters, no digits or ERANGE give false. A
// negative seed wraps when cast, so -1 becomes 4294967295.
bool to_long(const char *text, long &out)
{
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return false;
    out = v;
    return true;
}

// A number of real-time factors: above 0, at most a million.
bool to_factor(const char *text, double &out)
{
    // Trailing characters fail through end; "nan" fails both comparisons and "inf" exceeds the
    // upper bound, so neither passes.
    char *end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out > 0 && out <= 1e6;
}

// The whole text must match the format; tm_isdst of -1 leaves mktime to decide whether daylight
// saving applies at that local time.
bool parse_start(const char *text, std::time_t &out)
{
    struct tm t {};
    const char *end = strptime(text, "%Y-%m-%d %H:%M:%S", &t);
    if (end == nullptr || *end != '\0')
        return false;
    t.tm_isdst = -1;
    out = std::mktime(&t);
    return out != static_cast<std::time_t>(-1);
}

// One option: its name, its argument (none, required, or optional and then
// ignored), the argument's word and the help lines in the usage (no help: an
// alias, not shown), and what it does; take gives true when the argument is
// right. The table's order is the usage's.
struct sim_option {
    const char *name;
    // A getopt_long argument constant (no_argument, required_argument, optional_argument).
    int has_arg;
    const char *word;
    // Empty for an alias, which options_usage then leaves out.
    std::string help;
    // Null only for help, which parse_sim_options handles before calling take.
    bool (*take)(sim_options &opt, const char *value);
};

// The table, built once: its help texts name the station's files, the
// defaults and the workstations from where they are defined.
const std::vector<sim_option> &option_table()
{
    // A default-built sim_options: its fields are the defaults that the help texts quote.
    static const sim_options defaults;
    // %g keeps whole numbers short: 1 prints as "1", 0.5 as "0.5".
    auto number = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return std::string(text);
    };
    constexpr const char *dir = "KAT";
    // Static, so the strings are built on the first call and every later call returns the same
    // table.
    static const std::vector<sim_option> table = {
        {"out", required_argument, "SCIEZKA",
         "strumien do potoku nazwanego (tworzony, gdy go nie ma;\n"
         "otwarcie czeka na czytelnika); bez --out: stdout;\n"
         "--output to samo",
         [](sim_options &o, const char *v) {
             o.out = v;
             o.out_is_file = false;
             return true;
         }},
        {"output", required_argument, "SCIEZKA", "",
         [](sim_options &o, const char *v) {
             o.out = v;
             o.out_is_file = false;
             return true;
         }},
        {"file", required_argument, "SCIEZKA", "strumien do zwyklego pliku (tworzony lub skracany)",
         [](sim_options &o, const char *v) {
             o.out = v;
             o.out_is_file = true;
             return true;
         }},
        {"station-dir", required_argument, dir,
         "katalog roboczy stacji: kazda probka dopisywana do\n" +
             station_entry(dir, worklog_entry("NAZWA")) + " (NAZWA: ostatnia linia " +
             station_entry(dir, TQ_wlset_name) + ";\ngdy " + TQ_wlset_name +
             " brak lub pusty: scode_date(zegar stacji)\nzapisany do " + TQ_wlset_name +
             "), od czasu do czasu rekord w\n" + station_entry(dir, TQ_errorlog_name),
         [](sim_options &o, const char *v) {
             o.station_dir = v;
             return true;
         }},
        {"seed", required_argument, "N",
         "ziarno losowania (domyslnie " + std::to_string(defaults.seed) + ")",
         [](sim_options &o, const char *v) {
             long n = 0;
             if (!to_long(v, n))
                 return false;
             // Any long is taken and cut to 32 bits, so each seed maps to one generator state.
             o.seed = std::uint32_t(n);
             return true;
         }},
        {"rate", required_argument, "R",
         "probki na sekunde na stanowisko w czasie rzeczywistym\n(domyslnie " +
             number(defaults.rate) + "; ulamki dozwolone); bez znaczenia przy --fast",
         [](sim_options &o, const char *v) { return to_factor(v, o.rate); }},
        {"speed", required_argument, "F",
         "zegar stacji biegnie F razy szybciej niz rzeczywisty\n(domyslnie " +
             number(defaults.speed) + "); bez znaczenia przy --fast",
         [](sim_options &o, const char *v) { return to_factor(v, o.speed); }},
        {"duration", required_argument, "S",
         "czas pracy w sekundach czasu stacji (domyslnie " + std::to_string(defaults.duration) +
             ": do SIGTERM)",
         [](sim_options &o, const char *v) {
             long n = 0;
             if (!to_long(v, n) || n < 0)
                 return false;
             o.duration = n;
             return true;
         }},
        {"start", required_argument, "\"RRRR-MM-DD GG:MM:SS\"",
         "zegar stacji przy pierwszej probce (czas\nlokalny; domyslnie teraz)",
         [](sim_options &o, const char *v) {
             // start_given stays false unless the text parsed, so run_sim then falls back to the
             // current time.
             if (!parse_start(v, o.start))
                 return false;
             o.start_given = true;
             return true;
         }},
        {"fast", optional_argument, nullptr,
         "bez czekania: czas stacji biegnie tak szybko, jak sie da",
         [](sim_options &o, const char *) {
             o.fast = true;
             return true;
         }},
        {"period", required_argument, "P",
         "sekundy czasu stacji miedzy probkami stanowiska przy --fast\n(domyslnie " +
             std::to_string(defaults.period) + ")",
         [](sim_options &o, const char *v) {
             long n = 0;
             // Zero or negative periods are refused, so dt in fast mode is at least one station
             // second.
             if (!to_long(v, n) || n < 1)
                 return false;
             o.period = n;
             return true;
         }},
        {"error-every", required_argument, "S",
         "sredni odstep bledow w sekundach czasu stacji (domyslnie " +
             std::to_string(defaults.error_every) + ";\n0: bez bledow)",
         [](sim_options &o, const char *v) {
             long n = 0;
             // Zero turns error events off in the tick loop; negative values are refused.
             if (!to_long(v, n) || n < 0)
                 return false;
             o.error_every = int(n);
             return true;
         }},
        {"counts", required_argument, "PLIK",
         "liczby zapisanych probek: " + std::to_string(workstations) + " linii \"KOD LICZBA\"",
         [](sim_options &o, const char *v) {
             o.counts = v;
             return true;
         }},
        // Handled by parse_sim_options itself.
        {"help", optional_argument, nullptr, "ten tekst", nullptr},
    };
    return table;
}

// The options' part of the usage: the name and its word, the first help
// line from column 24 (after two blanks when the name reaches it), the
// other lines below it.
std::string options_usage()
{
    // Index 23 is column 24. "  --seed N" is 10 characters and gets 13 blanks; "  --start" with
    // its 21-character word reaches 31 and gets two blanks.
    constexpr std::size_t help_column = 23;
    std::string text;
    for (const sim_option &o : option_table()) {
        if (o.help.empty())
            continue;
        std::string line =
            std::string("  --") + o.name + (o.word != nullptr ? std::string(" ") + o.word : "");
        line += line.size() < help_column ? std::string(help_column - line.size(), ' ') : "  ";
        // Each line feed in a help text is followed by 23 blanks, so continuation lines start
        // under the first one.
        for (char c : o.help)
            line += c == '\n' ? "\n" + std::string(help_column, ' ') : std::string(1, c);
        text += line + "\n";
    }
    return text;
}

// A stream text as the usage shows it: quoted, its line feed as \n and its
// tab as \t.
std::string shown(const std::string &text)
{
    // Other characters are copied unchanged, quotes included.
    std::string out = "\"";
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
    return out + "\"";
}

// A printf format of runner_stream.h with each conversion replaced by the
// next of words, as the usage shows a line.
std::string filled(const char *format, std::initializer_list<const char *> words)
{
    std::string out;
    auto word = words.begin();
    // Flags, width, precision and length letters are skipped up to the conversion letter, so
    // "%02u:%s\n" with {"GG", "X"} gives "GG:X\n"; "%%" gives one percent sign, and once the words
    // run out further conversions print nothing.
    for (const char *p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        while (p[1] != '\0' && std::strchr("diouxXsc%", p[1]) == nullptr)
            ++p;
        // A format that ends inside a conversion stops the output there.
        if (p[1] == '\0')
            break;
        if (*++p == '%')
            out += '%';
        else if (word != words.end())
            out += *word++;
    }
    return out;
}

// The error codes and what their values hold, as the usage lists them.
struct error_kind {
    sim_error_code code;
    const char *text;
};
// The tick loop draws an error's value by kind: always 1 for a slave timeout, 1..5 for CRC, and a
// workstation code for an input overrun.
constexpr error_kind error_kinds[] = {
    {sim_err_slave_timeout, "przekroczony czas odpowiedzi slave'a (wartosc: numer slave'a)"},
    {sim_err_crc, "blad CRC (wartosc: liczba zlych ramek)"},
    {sim_err_input_overrun, "przepelnienie wejsc (wartosc: kod stanowiska)"},
};

// The stream goes to out; a file opened here is also held by owned (standard
// output is never closed here).
int open_stream(const sim_options &opt, file_ptr &owned, std::FILE *&out)
{
    // Without --out or --file the stream is standard output, and owned stays empty.
    if (opt.out.empty()) {
        out = stdout;
        return runner_sim_ok;
    }
    if (!opt.out_is_file) {
        struct stat st {};
        // A path that already exists is opened as it is, whatever it is; a missing one becomes a
        // named pipe, with 0666 reduced by the umask.
        if (stat(opt.out.c_str(), &st) != 0 && mkfifo(opt.out.c_str(), 0666) != 0) {
            std::fprintf(stderr, "tqrunner_sim: nie mozna utworzyc potoku %s\n", opt.out.c_str());
            return sim_no_stream;
        }
    }
    // Opening a named pipe waits for its reader; SIGTERM ends the wait.
    owned.reset(std::fopen(opt.out.c_str(), "w"));
    out = owned.get();
    if (!out) {
        // Handlers are installed before this open, so a SIGTERM or SIGINT during the wait makes
        // fopen fail and the run ends with status 0 and no stream; run_sim returns at once because
        // out is null.
        if (term_seen)
            return runner_sim_ok;
        std::fprintf(stderr, "tqrunner_sim: nie mozna otworzyc %s\n", opt.out.c_str());
        return sim_no_stream;
    }
    return runner_sim_ok;
}

void install_handlers()
{
    // Zeroed, so sa_flags is 0 for every handler.
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_term;  // no SA_RESTART: waits end at once
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = on_usr1;
    sigaction(SIGUSR1, &sa, nullptr);
    // With SIGPIPE ignored, writing to a pipe whose reader left makes fflush or ferror report it,
    // and the run ends with sim_reader_gone instead of being killed.
    std::signal(SIGPIPE, SIG_IGN);
}

// Sleeps until the monotonic deadline or a signal.
void wait_until(const struct timespec &deadline)
{
    // After EINTR the sleep resumes toward the same absolute deadline unless a flag is set; any
    // other result, success included, ends the wait.
    while (!term_seen && !usr1_seen) {
        int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        if (rc == 0 || rc != EINTR)
            return;
    }
}

void add_seconds(struct timespec &t, double s)
{
    // s is not negative here. The fraction is under a second and tv_nsec starts below 1e9, so one
    // carry is enough: 900000000 ns plus 0.25 s gives 1150000000, stored as one more second and
    // 150000000.
    long whole = long(s);
    t.tv_sec += whole;
    t.tv_nsec += long((s - double(whole)) * 1e9);
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
}

int write_counts(const sim_options &opt, const unsigned long (&counts)[workstations + 1])
{
    // The summary always goes to standard error; the file is written only when --counts names one.
    std::fputs("tqrunner_sim: probki na stanowisko:", stderr);
    for (int c = 1; c <= workstations; ++c)
        std::fprintf(stderr, " %d:%lu", c, counts[c]);
    std::fputc('\n', stderr);
    if (opt.counts.empty())
        return runner_sim_ok;
    file_ptr f(std::fopen(opt.counts.c_str(), "w"));
    bool written = bool(f);
    for (int c = 1; written && c <= workstations; ++c)
        written = std::fprintf(f.get(), "%d %lu\n", c, counts[c]) >= 0;
    // release hands the stream to fclose so that its flush error is seen and file_ptr does not
    // close it again; when fopen failed, written is false and fclose is never reached.
    if (!written || std::fclose(f.release()) != 0) {
        std::fprintf(stderr, "tqrunner_sim: nie mozna zapisac %s\n", opt.counts.c_str());
        return sim_station_files;
    }
    return runner_sim_ok;
}

}  // namespace

const char *runner_sim_usage()
{
    // Built on the first call and kept in a static, so the returned pointer stays valid for the
    // rest of the program.
    static const std::string text = [] {
        // Worklog and error-log records share this size.
        const std::string bytes = std::to_string(record_size) + " bajtow";
        std::string codes;
        for (const error_kind &k : error_kinds)
            codes += "  " + std::to_string(int(k.code)) + " " + k.text + "\n";
        auto status = [](runner_sim_status s) { return std::to_string(int(s)); };
        return "Uzycie: tqrunner_sim [opcje]\n"
               "Zastepuje TQrunner: pisze jego strumien, worklogi i dziennik bledow.\n"
               "\n" +
               options_usage() +
               "\n"
               "Strumien: " +
               shown(filled(stream_header_format, {version, "PID"})) +
               " (PID tego procesu), kilka linii\n"
               "startowych, " +
               shown(stream_marker) + ", co takt linia\n" +
               shown(filled(stream_sample_format, {"GG", "MM", "SS", "K", "BBBBBBBB"})) +
               " dla stanowisk 1.." + std::to_string(workstations) +
               " (bit 0:\n"
               "maszyna wlaczona, bit 1: praca; najstarszy bit pierwszy), linie zdarzen\n" +
               shown(filled(stream_error_format, {"GG", "MM", "SS", "E", "V"})) + " i " +
               shown(filled(stream_info_format, {"GG", "MM", "SS", stream_usr1_text})) +
               ",\n"
               "na koncu " +
               shown(stream_end_line) +
               " (po SIGTERM/SIGINT lub po --duration).\n"
               "\n"
               "Rekord worklogu, " +
               bytes +
               ": godzina, minuta, sekunda, dni od daty poczatku\n"
               "worklogu (mod 256), kod stanowiska (u32), bity wejsc (u32), little-endian.\n"
               "Rekord " +
               TQ_errorlog_name + ", " + bytes +
               ": czas (sekundy od epoki, u32), kod bledu (i32),\n"
               "wartosc (u32), little-endian. Kody bledow:\n" +
               codes +
               "\n"
               "Na koniec na stderr (i do --counts) liczby probek na stanowisko.\n"
               "Status: " +
               status(runner_sim_ok) + " koniec, " + status(sim_bad_usage) +
               " zla linia polecen, " + status(sim_no_stream) +
               " strumienia nie mozna otworzyc,\n" + status(sim_station_files) +
               " plikow stacji nie mozna zapisac, " + status(sim_reader_gone) +
               " czytelnik strumienia odszedl.\n";
    }();
    return text.c_str();
}

// The table as getopt_long takes it: no short options, no permutation (the
// first word that is no option ends the options). Only whole option names
// count, and a word left over (or "--") is a wrong command line.
int parse_sim_options(int argc, char **argv, sim_options &opt, bool &help)
{
    help = false;
    const std::vector<sim_option> &table = option_table();
    std::vector<option> longopts;
    // Every entry has a null flag and val 0, so getopt_long returns 0 for any option it
    // recognises.
    for (const sim_option &o : table)
        longopts.push_back({o.name, o.has_arg, nullptr, 0});
    longopts.push_back({nullptr, 0, nullptr, 0});

    optind = 0;  // a fresh scan on every call
    opterr = 0;  // the usage is the only message
    // next is the index of the word the coming option starts at: after "--seed 5" optind moves on
    // by two, and next follows it.
    int next = 1;
    for (;;) {
        const int at = next;
        int index = -1;
        int c = getopt_long(argc, argv, "+", longopts.data(), &index);
        if (c == -1)
            break;
        // Anything but 0 means an unknown option or a missing argument; with opterr 0 nothing has
        // been printed.
        if (c != 0 || index < 0)
            return sim_bad_usage;
        // getopt_long also takes a unique abbreviation; the stand-in does not.
        const sim_option &o = table[std::size_t(index)];
        const char *word = argv[at];
        const std::size_t length = std::strcspn(word, "=");
        // The word must be "--" and the whole name, optionally followed by "="; "--spe=2" gives
        // length 5 against 5+2 for "speed" and is refused.
        if (length != std::strlen(o.name) + 2 || std::strncmp(word + 2, o.name, length - 2) != 0)
            return sim_bad_usage;
        // Help stops the scan; options after it are not checked.
        if (o.take == nullptr) {
            help = true;
            return runner_sim_ok;
        }
        // An optional argument given without "=" leaves optarg null, so take receives an empty
        // string.
        if (!o.take(opt, optarg != nullptr ? optarg : ""))
            return sim_bad_usage;
        next = optind;
    }
    // getopt_long steps past "--" before giving -1, so optind then differs from next; optind below
    // argc means a word was left over.
    if (optind != next || optind < argc)
        return sim_bad_usage;
    return runner_sim_ok;
}

int run_sim(const sim_options &opt)
{
    // Handlers come first so that a signal during the wait for the pipe's reader is seen.
    install_handlers();
    // Fixed once: every sample's station time is this plus the elapsed station seconds.
    const std::time_t start = opt.start_given ? opt.start : std::time(nullptr);

    std::unique_ptr<station_writer> st;
    if (!opt.station_dir.empty()) {
        st = std::make_unique<station_writer>(opt.station_dir);
        // A station directory that cannot be prepared ends the run before the stream is opened.
        if (int rc = st->prepare(start); rc != runner_sim_ok)
            return rc;
    }

    file_ptr owned;
    std::FILE *out = nullptr;
    if (int rc = open_stream(opt, owned, out); rc != runner_sim_ok || !out)
        return rc;
    // In fast mode the stream is flushed only when this 64 KiB buffer fills and at the end; write
    // errors are caught by the ferror check.
    if (opt.fast)
        std::setvbuf(out, nullptr, _IOFBF, 1 << 16);

    // The header, the start lines and the marker are flushed together so that a reader has them
    // before the first tick.
    std::fprintf(out, stream_header_format, version, int(getpid()));
    std::fputs("Inicjalizacja sprzetu: OK\n", out);
    std::fputs("Slave 1: polaczenie OK\n", out);
    std::fprintf(out, "Stanowiska: %d\n", workstations);
    if (st)
        std::fprintf(out, "Worklog: %s\n", st->name().c_str());
    std::fputs(stream_marker, out);
    std::fflush(out);

    machine_model model(opt.seed);
    // Indexed by workstation code, slot 0 unused.
    machine machines[workstations + 1];
    for (int c = 1; c <= workstations; ++c)
        model.first(machines[c]);
    unsigned long counts[workstations + 1] = {};

    // Station seconds per tick: one sample of every workstation per tick;
    // a tick lasts 1/rate real seconds unless fast.
    const double dt = opt.fast ? double(opt.period) : opt.speed / opt.rate;
    // Starting at the current monotonic time, the first tick's wait returns at once.
    struct timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // One record per workstation, so each tick's samples go to the worklog in a single append.
    unsigned char records[workstations * record_size];
    int status = runner_sim_ok;

    for (long tick = 0;; ++tick) {
        if (!opt.fast)
            wait_until(deadline);
        // Checked after the wait, so a signal that ended it stops the run without another sample.
        if (term_seen)
            break;
        // With rate 2 and speed 10, dt is 5: tick 3 is 15 station seconds after start.
        const double elapsed = double(tick) * dt;
        // Duration 0 runs until a signal. Duration 60 with dt 5 runs ticks 0 to 11; tick 12
        // reaches 60 and stops.
        if (opt.duration > 0 && elapsed >= double(opt.duration))
            break;
        // The fraction is dropped: with dt 0.3, tick 4 is 1.2 seconds in and stamped one second
        // after start.
        const std::time_t now = start + std::time_t(elapsed);
        struct tm lt {};
        localtime_r(&now, &lt);
        const unsigned h = unsigned(lt.tm_hour), m = unsigned(lt.tm_min), s = unsigned(lt.tm_sec);

        // The info line goes out on the next tick to run, before its samples, in fast mode too.
        if (usr1_seen) {
            usr1_seen = 0;
            std::fprintf(out, stream_info_format, h, m, s, stream_usr1_text);
        }
        if (!opt.fast) {
            // A signal may have cut the wait short: sample at the deadline only.
            struct timespec now_mono {};
            clock_gettime(CLOCK_MONOTONIC, &now_mono);
            if (now_mono.tv_sec < deadline.tv_sec ||
                (now_mono.tv_sec == deadline.tv_sec && now_mono.tv_nsec < deadline.tv_nsec)) {
                std::fflush(out);
                // Cancels the loop's increment, so the same tick is waited for again; the deadline
                // is not moved because the continue skips its update.
                --tick;
                continue;
            }
        }

        TQs_data samples[workstations];
        for (int c = 1; c <= workstations; ++c) {
            machine &mc = machines[c];
            // Tick 0 shows each machine as first drew it; every later tick advances it by dt.
            if (tick > 0)
                model.step(mc, dt);
            std::fprintf(out, stream_sample_format, h, m, s, c, itoab(int(mc.input), 8));
            // samples is indexed from 0, one below the workstation code.
            samples[c - 1] = TQs_data{
                {std::uint8_t(h), std::uint8_t(m), std::uint8_t(s)}, std::uint32_t(c), mc.input};
            ++counts[c];
        }
        if (st) {
            // The list is looked at right before the write (the runner's rule).
            if (int rc = st->follow_list(now); rc != runner_sim_ok) {
                status = rc;
                break;
            }
            for (int c = 0; c < workstations; ++c) {
                samples[c].day = st->day_of(now);
                // Each workstation's record takes the next record_size bytes of records.
                encode_sample(samples[c], records + c * record_size);
            }
            if (int rc = st->append_samples(records, sizeof records); rc != runner_sim_ok) {
                status = rc;
                break;
            }
        }
        // Gives on average one error per error_every station seconds: dt 5 and error_every 600
        // make each tick's chance 1/120; a dt of error_every or more makes it certain.
        if (opt.error_every > 0 && model.chance(dt / opt.error_every)) {
            // The code is drawn uniformly over the integer range from sim_err_slave_timeout to
            // sim_err_input_overrun.
            std::int32_t code = model.between(sim_err_slave_timeout, sim_err_input_overrun);
            std::uint32_t value = code == sim_err_slave_timeout ? 1u
                                  : code == sim_err_crc
                                      ? std::uint32_t(model.between(1, 5))
                                      : std::uint32_t(model.between(1, workstations));
            std::fprintf(out, stream_error_format, h, m, s, int(code), value);
            // The same event goes to the error log when there is a station directory; a failed
            // append ends the loop with its status.
            if (st) {
                if (int rc = st->append_error(now, code, value); rc != runner_sim_ok) {
                    status = rc;
                    break;
                }
            }
        }
        // In real time each tick is flushed, so a reader that left is noticed within one tick.
        if (!opt.fast && std::fflush(out) != 0) {
            status = sim_reader_gone;
            break;
        }
        if (std::ferror(out)) {
            status = sim_reader_gone;
            break;
        }
        // Advanced from the previous deadline rather than from now, so a late tick does not shift
        // the ones after it.
        if (!opt.fast)
            add_seconds(deadline, 1.0 / opt.rate);
    }

    // When the reader is known to be gone, no end line is written.
    if (status != sim_reader_gone) {
        std::fputs(stream_end_line, out);
        // A reader that signalled us need not stay for the end line.
        if (std::fflush(out) != 0 && !term_seen)
            status = status == runner_sim_ok ? sim_reader_gone : status;
    }
    // Printed once, whether the reader was lost during the ticks or at the final flush.
    if (status == sim_reader_gone)
        std::fputs("tqrunner_sim: czytelnik strumienia odszedl\n", stderr);
    // The counts are written after a failure too; their status replaces only a run that was still
    // ok.
    if (int rc = write_counts(opt, counts); rc != runner_sim_ok && status == runner_sim_ok)
        status = rc;
    return status;
}

}  // namespace tq
