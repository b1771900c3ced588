// The account commands of tqweb: add, remove, list; Argon2id hashes by
// libsodium.
#include "tqweb.h"

#include "database_lib.h"
#include "frame.h"
#include "handles.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace tq {

namespace {

// The audit's name for a change made on the command line.
constexpr const char *console_account = "(konsola)";

// An account name: 1 to TQdb_name_max bytes of UTF-8 without spaces or
// control characters, so that the list stays one name a line.
bool valid_account(const std::string &name)
{
    // Three cases fail before the byte scan: an empty name, a name longer than TQdb_name_max, and
    // text that TQdb_valid_text rejects.
    if (name.empty() || name.size() > TQdb_name_max || !TQdb_valid_text(name.c_str()))
        return false;
    // Each byte is read as unsigned, so UTF-8 lead and continuation bytes (0x80 and up) pass. Only
    // space, the C0 controls and DEL end the check, so "Jan Kowalski" fails at its space (0x20).
    for (unsigned char c : name)
        if (c <= ' ' || c == 0x7f)
            return false;
    return true;
}

// The password: the first line of standard input, without its line end.
int read_password(std::string &password)
{
    password.clear();
    int c;
    // Reads one byte at a time up to a newline or end of input. The size check comes before the
    // append, so an overlong line stops being read once more than password_max bytes are held.
    while ((c = std::getchar()) != EOF && c != '\n') {
        if (password.size() > password_max) {
            std::fprintf(stderr, "Za długie hasło (najwyżej %zu znaków)\n", password_max);
            return web_bad_password;
        }
        password += static_cast<char>(c);
    }
    if (std::ferror(stdin)) {
        std::fputs("Nie udana próba odczytu hasła ze standardowego wejścia\n", stderr);
        return web_bad_password;
    }
    // A CRLF line end leaves '\r' behind after the loop. It is dropped before the length checks so
    // it never counts toward either limit.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.size() > password_max) {
        std::fprintf(stderr, "Za długie hasło (najwyżej %zu znaków)\n", password_max);
        return web_bad_password;
    }
    if (password.size() < password_min) {
        std::fprintf(stderr, "Za krótkie hasło (co najmniej %zu znaków)\n", password_min);
        return web_bad_password;
    }
    return web_done;
}

int open_database()
{
    // The configuration is read from tqdb.ini in the current working directory.
    TQdb_cfg *cfg = make_TQdb_cfg("tqdb.ini");
    if (cfg == nullptr) {
        std::fputs("Plik konfiguracyjny nie zawiera niezbędnych danych\n", stderr);
        return web_config_unusable;
    }
    // TQdb_init_schema has its own status, web_schema_unknown, after report_schema_version is
    // called. Any other nonzero result is a general database failure.
    switch (TQdb_init(cfg)) {
    case 0: return web_done;
    case TQdb_init_schema: report_schema_version(); return web_schema_unknown;
    default: std::fputs("Błąd przy inicjalizacji dazy danych", stderr); return web_database_failed;
    }
}

// True when the account exists; status set when the query failed.
bool account_exists(const std::string &name, int &status)
{
    status = web_done;
    // The lookup is a query followed by TQdb_store_result, and the row set is held in res. Any
    // fetched row means the account exists; an empty set means it does not.
    if (TQdb_get_account(name.c_str()) != 0) {
        status = web_database_failed;
        return false;
    }
    result_ptr res(TQdb_store_result());
    if (!res) {
        status = web_database_failed;
        return false;
    }
    return mysql_fetch_row(res.get()) != nullptr;
}

int add_user(const std::string &name, const std::string &role)
{
    // Name and role are checked before the password is read, so a rejected command consumes no
    // standard input.
    if (!valid_account(name)) {
        std::fputs("Nieprawidłowa nazwa konta (1 do 39 bajtów UTF-8, bez spacji)\n", stderr);
        return web_bad_name;
    }
    if (role != "viewer" && role != "planner") {
        std::fputs("Nieznana rola konta (viewer albo planner)\n", stderr);
        return web_bad_role;
    }
    std::string password;
    if (int status = read_password(password))
        return status;
    // crypto_pwhash_str writes a NUL-terminated hash string, carrying its own salt and parameters,
    // into a buffer of crypto_pwhash_STRBYTES bytes.
    char hash[crypto_pwhash_STRBYTES];
    int hashed =
        crypto_pwhash_str(hash, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
    // The plain password is wiped right after hashing, whether the hash succeeded or not.
    sodium_memzero(password.data(), password.size());
    if (hashed != 0) {
        std::fputs("Brak pamięci na skrót hasła\n", stderr);
        return web_hash_failed;
    }
    // The database is opened only after hashing, so a hashing failure never touches it.
    if (int status = open_database())
        return status;
    int status = web_done;
    // account_exists returns false both for a missing account and for a failed query, so status
    // must be checked after the existence test.
    if (account_exists(name, status)) {
        std::fprintf(stderr, "Konto %s już istnieje\n", name.c_str());
        return web_account_exists;
    }
    if (status != web_done)
        return status;
    if (TQdb_insert_account(name.c_str(), role.c_str(), hash) != 0)
        return web_database_failed;
    // The audit row is written only after the account insert succeeded, under console_account as
    // the actor.
    std::string what = "dodane konto " + name + " (" + role + ")";
    if (TQdb_insert_audit(console_account, what.c_str()) != 0)
        return web_database_failed;
    return web_done;
}

int remove_user(const std::string &name)
{
    if (int status = open_database())
        return status;
    int status = web_done;
    // As in add_user, a false result is told apart by status: either a database failure or a truly
    // missing account.
    if (!account_exists(name, status)) {
        if (status != web_done)
            return status;
        std::fprintf(stderr, "Nie ma konta %s\n", name.c_str());
        return web_no_such_account;
    }
    if (TQdb_delete_account(name.c_str()) != 0)
        return web_database_failed;
    std::string what = "usunięte konto " + name;
    if (TQdb_insert_audit(console_account, what.c_str()) != 0)
        return web_database_failed;
    return web_done;
}

int list_users()
{
    if (int status = open_database())
        return status;
    if (TQdb_get_accounts() != 0)
        return web_database_failed;
    result_ptr res(TQdb_store_result());
    if (!res)
        return web_database_failed;
    // Prints the first two columns of each row, separated by one space, one row per line.
    while (MYSQL_ROW row = mysql_fetch_row(res.get()))
        std::printf("%s %s\n", row[0], row[1]);
    return web_done;
}

}  // namespace

int user_command(const std::vector<std::string> &args)
{
    // sodium_init must succeed before any libsodium call. A negative result stops every command,
    // list and remove included.
    if (sodium_init() < 0) {
        std::fputs("Brak pamięci na skrót hasła\n", stderr);
        return web_hash_failed;
    }
    // Dispatch is by verb and exact argument count. A known verb with the wrong count gives
    // web_wrong_arguments, e.g. {"add","jan"}; anything else gives web_unknown_command.
    if (args.size() == 3 && args[0] == "add")
        return add_user(args[1], args[2]);
    if (args.size() == 2 && args[0] == "remove")
        return remove_user(args[1]);
    if (args.size() == 1 && args[0] == "list")
        return list_users();
    if (!args.empty() && (args[0] == "add" || args[0] == "remove" || args[0] == "list"))
        return web_wrong_arguments;
    return web_unknown_command;
}

}  // namespace tq
