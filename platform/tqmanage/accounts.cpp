// libtqmanage: the accounts, sessions and audit entries of tqweb, and the
// data version its kept reports are checked against.
#include "session.h"

#include <cstring>

namespace tq {

namespace {

using namespace tqmanage;

// Accepts a non-null name that passes TQdb_valid_text and is 1 to TQdb_name_max bytes long, since
// strlen counts bytes, not characters.
bool valid_account_name(const char *name)
{
    if (name == nullptr || !TQdb_valid_text(name))
        return false;
    std::size_t len = std::strlen(name);
    return len > 0 && len <= TQdb_name_max;
}

bool valid_role(const char *role)
{
    // Exact, case-sensitive match: only these two roles can be given to an account.
    return role != nullptr &&
           (std::strcmp(role, "viewer") == 0 || std::strcmp(role, "planner") == 0);
}

// 64 hex digits, as the SHA-256 of a token and a CSRF token are written.
bool valid_hex64(const char *text)
{
    if (text == nullptr || std::strlen(text) != 64)
        return false;
    // strspn counts the leading characters in the set, so 64 means every character is a lowercase
    // hex digit; uppercase is refused.
    return std::strspn(text, "0123456789abcdef") == 64;
}

// The bind points at the caller's variable, which must still exist when the statement runs.
MYSQL_BIND bind_longlong(long long *value)
{
    MYSQL_BIND b{};
    b.buffer_type = MYSQL_TYPE_LONGLONG;
    b.buffer = value;
    return b;
}

// An insert always raises a table's largest id and a removal lowers its
// count; samples are removed only with their worklog's registration, whose
// count then falls, and a worklog registered again brings new sample ids.
constexpr const char *data_version =
    "CONCAT_WS(',', (SELECT COUNT(*) FROM workers), (SELECT IFNULL(MAX(id), 0) FROM workers),"
    " (SELECT COUNT(*) FROM shift_lines), (SELECT IFNULL(MAX(id), 0) FROM shift_lines),"
    " (SELECT COUNT(*) FROM worklogs), (SELECT IFNULL(MAX(id), 0) FROM samples))";

}  // namespace

int TQdb_insert_account(const char *name, const char *role, const char *hash)
{
    // The hash is limited to 255 bytes; any failed check, or begin_call failing, returns 1 before
    // anything is sent.
    if (!valid_account_name(name) || !valid_role(role) || hash == nullptr ||
        !TQdb_valid_text(hash) || std::strlen(hash) > 255 || begin_call() != 0)
        return 1;
    unsigned long l1, l2, l3;
    MYSQL_BIND b[3] = {bind_text(name, &l1), bind_text(role, &l2), bind_text(hash, &l3)};
    return run_change("INSERT INTO web_accounts (name, role, password) VALUES (?, ?, ?)", b);
}

int TQdb_delete_account(const char *name)
{
    if (!valid_account_name(name) || begin_call() != 0)
        return 1;
    unsigned long l1;
    MYSQL_BIND b[1] = {bind_text(name, &l1)};
    unsigned long long n = 0;
    if (run_change("DELETE FROM web_accounts WHERE name = ?", b, &n) != 0)
        return 1;
    // A name that matched no row is a failure, so removing an unknown account returns 1.
    return n > 0 ? 0 : 1;
}

int TQdb_get_accounts()
{
    return run_query("SELECT name, role FROM web_accounts ORDER BY name");
}

int TQdb_get_account(const char *name)
{
    if (name == nullptr || begin_call() != 0)
        return 1;
    // An invalid name still runs a query, with no rows, so the caller sees the same empty result
    // as for an unknown name.
    if (!valid_account_name(name))
        return run_query("SELECT role, password FROM web_accounts WHERE FALSE");
    if (set_key(name) != 0)
        return 1;
    // The name goes in through @tq_key; the binary collation makes the match byte-exact, so a name
    // differing only in case or accents finds nothing.
    return run_query(
        "SELECT role, password FROM web_accounts WHERE name = @tq_key COLLATE utf8mb4_bin");
}

int TQdb_insert_session(const char *token_hash, const char *account, const char *csrf,
                        long long expires)
{
    // Both the token hash and the CSRF token must be 64 lowercase hex digits.
    if (!valid_hex64(token_hash) || !valid_account_name(account) || !valid_hex64(csrf) ||
        begin_call() != 0)
        return 1;
    unsigned long l1, l2, l3;
    MYSQL_BIND b[4] = {bind_text(token_hash, &l1), bind_text(account, &l2), bind_text(csrf, &l3),
                       bind_longlong(&expires)};
    return run_change(
        "INSERT INTO web_sessions (token_hash, account, csrf, expires) VALUES (?, ?, ?, ?)", b);
}

int TQdb_get_sessions(const char *const *token_hashes, unsigned n, long long now)
{
    if ((token_hashes == nullptr && n != 0) || begin_call() != 0)
        return 1;
    // The hashes are checked to be hex digits alone, so they may stand in
    // the text; now is a number the library formats.
    std::string wanted;
    // Invalid hashes are dropped silently: with one valid hash among two, wanted is just that one
    // quoted hash.
    for (unsigned i = 0; i < n; ++i)
        if (valid_hex64(token_hashes[i]))
            wanted += std::string(wanted.empty() ? "'" : ",'") + token_hashes[i] + "'";
    // With no valid hash the list is IN (NULL), which matches no session.
    if (wanted.empty())
        wanted = "NULL";
    // The one-row version table joined ON TRUE means a row always comes back: with no live session
    // it carries the version and NULL session columns.
    return run_query(
        std::string(
            "SELECT v.version, s.token_hash, s.account, s.role, s.csrf, s.expires FROM (SELECT ") +
        data_version +
        " AS version) v LEFT JOIN (SELECT t.token_hash, t.account, a.role, t.csrf, t.expires"
        " FROM web_sessions t JOIN web_accounts a ON a.name = t.account WHERE t.token_hash IN (" +
        wanted + ") AND t.expires > " + std::to_string(now) + ") s ON TRUE");
}

int TQdb_delete_session(const char *token_hash)
{
    if (!valid_hex64(token_hash) || begin_call() != 0)
        return 1;
    unsigned long l1;
    MYSQL_BIND b[1] = {bind_text(token_hash, &l1)};
    // Unlike the account removal, an unknown hash is not a failure here: the result is
    // run_change's alone.
    return run_change("DELETE FROM web_sessions WHERE token_hash = ?", b);
}

int TQdb_delete_expired_sessions(long long now)
{
    if (begin_call() != 0)
        return 1;
    MYSQL_BIND b[1] = {bind_longlong(&now)};
    // The complement of the live test in TQdb_get_sessions, which keeps sessions whose expiry is
    // strictly after now.
    return run_change("DELETE FROM web_sessions WHERE expires <= ?", b);
}

int TQdb_insert_audit(const char *account, const char *what)
{
    // The text of an entry is limited to 65535 bytes.
    if (!valid_account_name(account) || what == nullptr || !TQdb_valid_text(what) ||
        std::strlen(what) > 65535 || begin_call() != 0)
        return 1;
    unsigned long l1, l2;
    MYSQL_BIND b[2] = {bind_text(account, &l1), bind_text(what, &l2)};
    return run_change("INSERT INTO web_audit (account, what) VALUES (?, ?)", b);
}

int TQdb_get_audit(unsigned limit)
{
    // Newest entries first, by id; the limit is formatted into the text as a number.
    return run_query(
        "SELECT DATE_FORMAT(at, '%Y-%m-%d %H:%i:%s'), account, what FROM web_audit"
        " ORDER BY id DESC LIMIT " +
        std::to_string(limit));
}

int TQdb_get_data_version()
{
    // One row with one column: the text of data_version.
    return run_query(std::string("SELECT ") + data_version);
}

}  // namespace tq
