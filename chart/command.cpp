// The command line of tqwykres: options, the report, the picture.
#include "tqwykres.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <getopt.h>

namespace tq {

namespace {

const char usage_text[] =
    "Użycie: tqwykres -o WYKRES.png|WYKRES.svg [-w PIKSELE] [RAPORT]\n"
    "Rysuje raport tekstowy tqraport (z pliku RAPORT albo ze standardowego\n"
    "wejścia) jako wykres słupkowy; format wynika z rozszerzenia pliku wykresu.\n"
    "  -o, --output=PLIK     plik wykresu, .png albo .svg\n"
    "  -w, --width=PIKSELE   szerokość wykresu, od 480 do 2400 (domyślnie 960)\n"
    "  -h, --help            ten tekst\n"
    "  -V, --version         wersja programu\n";

int usage_error()
{
    std::fputs(usage_text, stderr);
    return wykres_usage;
}

// --help and --version: a text that does not reach standard output is a
// failure like a picture that cannot be written.
int print(const char *text)
{
    if (std::fputs(text, stdout) == EOF || std::fflush(stdout) != 0)
        return wykres_output_failed;
    return wykres_done;
}

bool parse_width(const char *text, int &out)
{
    if (*text < '0' || *text > '9')
        return false;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v < chart_width_min || v > chart_width_max)
        return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

int tqwykres_main(int argc, char **argv)
{
    // A file-size limit then fails the write, which removes the temporary
    // file, instead of killing the program with the file left behind.
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
        std::perror("signal");
        return wykres_output_failed;
    }

    static const option long_options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"width", required_argument, nullptr, 'w'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    std::string output;
    int width = chart_width_default;
    opterr = 0;  // the messages below are the program's own
    optind = 0;  // a fresh scan on every call
    int c;
    while ((c = getopt_long(argc, argv, ":o:w:hV", long_options, nullptr)) != -1) {
        switch (c) {
        case 'o': output = optarg; break;
        case 'w':
            if (!parse_width(optarg, width)) {
                std::fprintf(stderr, "Zła wartość opcji --width: %s\n", optarg);
                return usage_error();
            }
            break;
        case 'h': return print(usage_text);
        case 'V': return print("tqwykres (TQ) " TQ_VERSION "\n");
        case ':':
            std::fprintf(stderr, "Brak wartości opcji %s\n", argv[optind - 1]);
            return usage_error();
        default:
            if (optopt != 0)
                std::fprintf(stderr, "Nieznana opcja: -%c\n", optopt);
            else
                std::fprintf(stderr, "Nieznana opcja: %s\n", argv[optind - 1]);
            return usage_error();
        }
    }
    if (output.empty()) {
        std::fputs("Brak pliku wykresu (-o)\n", stderr);
        return usage_error();
    }
    chart_format format;
    if (!chart_format_of(output, format)) {
        std::fprintf(stderr, "Nieznany format wykresu: %s (.png albo .svg)\n", output.c_str());
        return usage_error();
    }
    if (argc - optind > 1) {
        std::fprintf(stderr, "Nieoczekiwany argument: %s\n", argv[optind + 1]);
        return usage_error();
    }
    // "-" is standard input, as no argument is.
    const char *input =
        optind < argc && std::strcmp(argv[optind], "-") != 0 ? argv[optind] : nullptr;

    std::string text;
    if (int status = read_report(input, text))
        return status;
    chart_report report;
    report_error error;
    if (parse_report(text, report, error) != wykres_done) {
        std::fprintf(stderr, "Błędny raport, wiersz %zu: %s\n", error.line, error.reason.c_str());
        return wykres_bad_report;
    }
    return write_chart(report, format, width, output);
}

}  // namespace tq
