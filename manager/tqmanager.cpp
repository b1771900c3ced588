#include "tqmanager.h"

#include "frame.h"
#include "handles.h"
#include "shown.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace tq;

TQdb_cfg *db_cfg = nullptr;

namespace {

// The longest plan line, in bytes, its line end not counted.
constexpr std::size_t max_shift_line = 48;

// Prints the first columns of every row of the query that just succeeded,
// separated by spaces, one row per line; control characters as escapes.
void print_rows(unsigned columns)
{
    result_ptr res(TQdb_store_result());
    if (!res)
        return;
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
        for (unsigned i = 0; i < columns; ++i) {
            print_shown(row[i]);
            std::putchar(i + 1 < columns ? ' ' : '\n');
        }
    }
}

// A NUL read from standard input would end the text where the database
// sees it: "Jan\0Kowalski" would be stored as "Jan".
const char *nul_message(const std::string &text)
{
    return text.find('\0') == std::string::npos ? nullptr : "Słowo zawiera znak NUL";
}

// Whether word could not be stored as it was read; if so, its message is
// written to standard error.
bool word_refused(const std::string &word)
{
    const char *message = refused_word(word);
    if (message != nullptr)
        std::fprintf(stderr, "%s\n", message);
    return message != nullptr;
}

// Splits text at white space.
std::vector<std::string> split_words(const std::string &text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// Unsigned decimal without sign, as the plan's numbers must be.
bool parse_unsigned(const std::string &text, unsigned &out)
{
    if (text.empty() || text.size() > 10)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (v > 0xffffffffULL)
        return false;
    out = static_cast<unsigned>(v);
    return true;
}

// One line of standard input without its line end; false at the end of
// input with nothing read.
bool read_line(std::string &line)
{
    line.clear();
    int c;
    while ((c = std::getchar()) != EOF) {
        if (c == '\n')
            return true;
        line += static_cast<char>(c);
    }
    return !line.empty();
}

// Stores the plan lines that next_line gives; the first refused line ends
// it with its message (without a line end) in message.
int fill_plan(const char *key, const std::function<bool(std::string &)> &next_line,
              std::string &message)
{
    std::string line;
    while (next_line(line)) {
        if (line.size() > max_shift_line) {
            message = "Za długi wiersz planu zmian (najwyżej " + std::to_string(max_shift_line) +
                      " znaków)";
            return manager_wrong_arguments;
        }
        if (const char *refused = nul_message(line)) {
            message = refused;
            return manager_wrong_arguments;
        }
        std::vector<std::string> f = split_words(line);
        if (f.empty())
            continue;  // blank line
        unsigned workstation = 0, shift = 0;
        if (f.size() != 4 || !parse_unsigned(f[2], workstation) || !parse_unsigned(f[3], shift)) {
            message = "Błędny wiersz planu zmian: " + line;
            return manager_wrong_arguments;
        }
        for (const std::string &word : {f[0], f[1]})
            if (const char *refused = refused_word(word)) {
                message = refused;
                return manager_wrong_arguments;
            }
        if (TQdb_insert_shift(key, f[0].c_str(), f[1].c_str(), workstation, shift) != 0)
            return manager_database_failed;
    }
    return manager_done;
}

// The shift plan is replaced as a whole or not at all.
int replace_plan(const char *key, const std::function<bool(std::string &)> &next_line,
                 std::string &message)
{
    message.clear();
    if (TQdb_begin() != 0)
        return manager_database_failed;
    // The first delete's result is not looked at: the second one's counts.
    TQdb_delete_shift(key);
    if (TQdb_delete_shift(key) != 0) {
        TQdb_rollback();
        return manager_database_failed;
    }
    int status = fill_plan(key, next_line, message);
    if (status == 0 && TQdb_commit() != 0)
        status = manager_database_failed;
    if (status != 0)
        TQdb_rollback();
    return status;
}

const command commands[] = {
    {"get_wls", 2, [](char **a) { return get_wls(std::atoi(a[0]), std::atoi(a[1])); }},
    {"insert_worker", 0, [](char **) { return insert_worker(); }},
    {"get_workers", 0, [](char **) { return get_workers(); }},
    {"delete_worker", 2, [](char **a) { return delete_worker(a[0], a[1]); }},
    {"insert_shift", 1, [](char **a) { return insert_shift(a[0]); }},
    {"get_shift", 1, [](char **a) { return get_shift(a[0]); }},
    {"delete_alldata", 1, [](char **a) { return delete_alldata(a[0]); }},
    {"upgrade_db", 0, [](char **) { return upgrade_db(); }},
    {"drop_old_samples", 1, [](char **a) { return drop_old_samples(a[0]); }},
};

}  // namespace

int init_cfg_and_TQdb()
{
    db_cfg = make_TQdb_cfg("tqdb.ini");
    if (db_cfg == nullptr)
        return manager_config_unusable;
    switch (TQdb_init(db_cfg)) {
    case 0: return manager_done;
    case TQdb_init_schema: return manager_schema_unknown;
    default: return manager_database_failed;
    }
}

void free_cfg_and_TQdb()
{
    TQdb_free();
    std::fflush(stdout);
}

int get_wls(int a, int b)
{
    if (TQdb_get_wls(a, b) != 0)
        return manager_database_failed;
    print_rows(1);
    TQdb_reset_connection(db_cfg);
    std::puts("---");
    if (TQdb_get_planed_shift(a, b) != 0)
        return manager_database_failed;
    print_rows(1);
    return manager_done;
}

int insert_worker()
{
    std::string text, line;
    std::vector<std::string> words;
    // The two words may stand on one line or on several.
    while (words.size() < 2 && read_line(line)) {
        text += line;
        text += '\n';
        words = split_words(text);
    }
    if (words.size() < 2) {
        std::fputs("Brak imienia lub nazwiska na wejściu\n", stderr);
        return manager_wrong_arguments;
    }
    if (word_refused(words[0]) || word_refused(words[1]))
        return manager_wrong_arguments;
    return TQdb_insert_worker(words[0].c_str(), words[1].c_str()) == 0 ? manager_done
                                                                       : manager_database_failed;
}

int get_workers()
{
    if (TQdb_get_workers() != 0)
        return manager_database_failed;
    print_rows(2);
    return manager_done;
}

// A name that could never be stored names no worker: the change fails.
int delete_worker(const char *first, const char *second)
{
    return TQdb_delete_worker(first, second) == 0 ? manager_done : manager_database_failed;
}

int insert_shift(const char *key)
{
    std::string message;
    int status = replace_plan(key, read_line, message);
    if (!message.empty())
        std::fprintf(stderr, "%s\n", message.c_str());
    return status;
}

int replace_shift_plan(const char *key, const std::string &lines, std::string &message)
{
    std::size_t at = 0;
    // The lines of text as standard input would give them: the last one
    // without its line end counts too.
    auto next_line = [&](std::string &line) {
        if (at >= lines.size())
            return false;
        std::size_t end = lines.find('\n', at);
        if (end == std::string::npos)
            end = lines.size();
        line.assign(lines, at, end - at);
        at = end + 1;
        return true;
    };
    return replace_plan(key, next_line, message);
}

const char *refused_word(const std::string &word)
{
    if (const char *message = nul_message(word))
        return message;
    if (!TQdb_valid_text(word.c_str()))
        return "Słowo nie jest tekstem UTF-8";
    if (TQdb_has_control(word.c_str()))
        return "Słowo zawiera znak sterujący";
    static const std::string too_long =
        "Za długie słowo (najwyżej " + std::to_string(TQdb_name_max) + " znaków)";
    if (word.size() > TQdb_name_max)
        return too_long.c_str();
    return nullptr;
}

int get_shift(const char *key)
{
    if (TQdb_get_shift(key) != 0)
        return manager_database_failed;
    print_rows(4);
    return manager_done;
}

int delete_alldata(const char *key)
{
    return TQdb_delete_alldata(key) == 0 ? manager_done : manager_database_failed;
}

int drop_old_samples(const char *months)
{
    // A whole number of months, 0 to 1200, in decimal digits only: a typing
    // error must not drop every month.
    unsigned keep = 0;
    if (!parse_unsigned(months, keep) || keep > 1200) {
        std::fprintf(stderr, "Nieprawidłowa liczba miesięcy: %s\n", months);
        return manager_wrong_arguments;
    }
    int dropped = 0;
    if (TQdb_drop_sample_months(static_cast<int>(keep), &dropped) != 0) {
        std::fputs("Nie udało się usunąć starych próbek\n", stderr);
        return manager_database_failed;
    }
    std::printf("Usunięte miesiące próbek: %d\n", dropped);
    return manager_done;
}

int upgrade_db()
{
    const int found = TQdb_schema_version();
    if (found > TQdb_schema_current) {
        report_schema_version();
        return manager_schema_unknown;
    }
    if (TQdb_upgrade() != 0) {
        std::fprintf(stderr,
                     "Nie udało się uaktualnić bazy danych do wersji %d; uruchom ponownie\n",
                     TQdb_schema_current);
        return manager_database_failed;
    }
    if (found == TQdb_schema_current)
        std::printf("Baza danych jest w wersji %d\n", TQdb_schema_current);
    else
        std::printf("Baza danych uaktualniona z wersji %d do wersji %d\n", found,
                    TQdb_schema_current);
    return manager_done;
}

int tqmanager_main(int argc, char **argv)
{
    int status =
        start_management({free_cfg_and_TQdb, init_cfg_and_TQdb, true, "upgrade_db"}, argc, argv);
    if (status == frame_ready)
        status = run_command(commands, argc, argv);
    return finish_management(status);
}
