// libtqmanage: bringing a database of an older version up to the current
// one, step by step, each step finding out first whether it is done.
#include "session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tq {

namespace {

using namespace tqmanage;

// The texts of the first column of sql's rows, into out.
int first_column(const char *sql, std::vector<std::string> &out)
{
    if (run_text(sql) != 0)
        return 1;
    result_ptr res(mysql_store_result(db.conn));
    if (!res)
        return 1;
    while (MYSQL_ROW row = mysql_fetch_row(res.get()))
        if (row[0] != nullptr)
            out.emplace_back(row[0]);
    return 0;
}

// One sample as version 1 stored it, in record order.
struct old_sample {
    unsigned long long id;
    std::chrono::sys_days date;
    int second;  // time of day
};

int read_old_samples(const std::string &name, std::vector<old_sample> &out)
{
    if (set_key(name.c_str()) != 0 ||
        run_text("SELECT id, sample_date, TIME_TO_SEC(time_of_day) FROM samples"
                 " WHERE worklog = @tq_key COLLATE utf8mb4_bin ORDER BY id") != 0)
        return 1;
    result_ptr res(mysql_use_result(db.conn));
    if (!res)
        return 1;
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
        int y = 0;
        unsigned m = 0, d = 0;
        if (!row[0] || !row[1] || !row[2] || std::sscanf(row[1], "%d-%u-%u", &y, &m, &d) != 3)
            return 1;
        using namespace std::chrono;
        out.push_back({std::strtoull(row[0], nullptr, 10), sys_days(year(y) / month(m) / day(d)),
                       std::atoi(row[2])});
    }
    return mysql_errno(db.conn) != 0 ? 1 : 0;
}

// The samples of one worklog dated again. Version 1 kept no day counts,
// only dates that moved on whenever the time of day went back, or by the
// count when that was later. A date that moved on while the time of day did
// not go back, or by more than a day, was the count's, and is kept as a
// count; every other step is left to the time of day, which now tells the
// clock going back from a midnight.
struct new_date {
    unsigned long long id;
    MYSQL_TIME date;
    int utc_offset;
};

std::vector<new_date> date_again(const std::string &name, const std::vector<old_sample> &old)
{
    std::vector<new_date> out;
    out.reserve(old.size());
    worklog_dates dates = first_dates(name.c_str());
    for (std::size_t k = 0; k < old.size(); ++k) {
        TQs_data s{};
        s.time = tms{std::uint8_t(old[k].second / 3600), std::uint8_t(old[k].second / 60 % 60),
                     std::uint8_t(old[k].second % 60)};
        long count = -1;
        if (k == 0) {
            count = (old[0].date - dates.start).count();
        } else {
            const long step = (old[k].date - old[k - 1].date).count();
            if (step >= 2 || (step == 1 && old[k].second >= old[k - 1].second))
                count = (dates.date - dates.start).count() + step;
        }
        s.day = count > 0 ? std::uint8_t(count % 256) : 0;
        const dated_sample d = date_sample(dates, s);
        note_stored(dates, d);
        out.push_back({old[k].id, to_mysql_date(d.date), utc_offset_of(d, s)});
    }
    return out;
}

int write_dates(std::vector<new_date> &rows)
{
    static const char sql[] = "UPDATE samples SET sample_date = ?, utc_offset = ? WHERE id = ?";
    stmt_ptr stmt(mysql_stmt_init(db.conn));
    if (!stmt || mysql_stmt_prepare(stmt.get(), sql, sizeof sql - 1) != 0)
        return 1;
    for (std::size_t done = 0; done < rows.size(); done += TQdb_batch_size) {
        unsigned n = unsigned(std::min(TQdb_batch_size, rows.size() - done));
        unsigned array_size = n;
        std::size_t row_size = sizeof(new_date);
        new_date &r = rows[done];
        MYSQL_BIND b[3]{};
        b[0].buffer_type = MYSQL_TYPE_DATE;
        b[0].buffer = &r.date;
        b[1].buffer_type = MYSQL_TYPE_LONG;
        b[1].buffer = &r.utc_offset;
        b[2].buffer_type = MYSQL_TYPE_LONGLONG;
        b[2].buffer = &r.id;
        b[2].is_unsigned = 1;
        if (mysql_stmt_attr_set(stmt.get(), STMT_ATTR_ARRAY_SIZE, &array_size) != 0 ||
            mysql_stmt_attr_set(stmt.get(), STMT_ATTR_ROW_SIZE, &row_size) != 0 ||
            mysql_stmt_bind_param(stmt.get(), b) != 0 || mysql_stmt_execute(stmt.get()) != 0)
            return 1;
    }
    return 0;
}

// Each worklog whose samples have no offset yet, in one transaction each.
int date_worklogs_again()
{
    for (;;) {
        std::vector<std::string> names;
        if (first_column("SELECT DISTINCT worklog FROM samples WHERE utc_offset IS NULL LIMIT 100",
                         names) != 0)
            return 1;
        if (names.empty())
            return 0;
        for (const std::string &name : names) {
            if (!valid_worklog_name(name.c_str()))
                return 1;
            std::vector<old_sample> old;
            if (run_text("START TRANSACTION") != 0 || read_old_samples(name, old) != 0) {
                run_text("ROLLBACK");
                return 1;
            }
            std::vector<new_date> rows = date_again(name, old);
            if (write_dates(rows) != 0 || run_text("COMMIT") != 0) {
                run_text("ROLLBACK");
                return 1;
            }
        }
    }
}

// The tables of tqweb, new in version 2, as schema.sql makes them.
const char *const web_tables[] = {
    "CREATE TABLE IF NOT EXISTS web_accounts (name VARCHAR(39) NOT NULL, role VARCHAR(8) NOT NULL, "
    "password VARCHAR(255) NOT NULL, PRIMARY KEY (name)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 "
    "COLLATE=utf8mb4_bin",
    "CREATE TABLE IF NOT EXISTS web_sessions (token_hash CHAR(64) NOT NULL, account VARCHAR(39) "
    "NOT NULL, csrf CHAR(64) NOT NULL, expires BIGINT NOT NULL, PRIMARY KEY (token_hash), KEY "
    "by_expiry (expires), CONSTRAINT session_account FOREIGN KEY (account) REFERENCES web_accounts "
    "(name) ON DELETE CASCADE) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin",
    "CREATE TABLE IF NOT EXISTS web_audit (id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT, at DATETIME "
    "NOT NULL DEFAULT CURRENT_TIMESTAMP, account VARCHAR(39) NOT NULL, what TEXT NOT NULL, PRIMARY "
    "KEY (id)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin",
};

int upgrade_1_to_2()
{
    long long have_column = 0, nullable = 0;
    if (run_text(
            "CREATE TABLE IF NOT EXISTS schema_version (version INT UNSIGNED NOT NULL,"
            " PRIMARY KEY (version)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin") !=
            0 ||
        first_number(
            "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE()"
            " AND table_name = 'samples' AND column_name = 'utc_offset'",
            have_column) != 0)
        return 1;
    // One statement: the column and the index that reads it come together.
    if (have_column == 0 &&
        run_text("ALTER TABLE samples ADD COLUMN utc_offset MEDIUMINT NULL AFTER time_of_day,"
                 " DROP KEY IF EXISTS input_query,"
                 " ADD KEY input_query (workstation, sample_date, worklog, id, time_of_day, input, "
                 "utc_offset)") != 0)
        return 1;
    if (date_worklogs_again() != 0 ||
        first_number(
            "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE()"
            " AND table_name = 'samples' AND column_name = 'utc_offset' AND is_nullable = 'YES'",
            nullable) != 0)
        return 1;
    if (nullable != 0 && run_text("ALTER TABLE samples MODIFY utc_offset MEDIUMINT NOT NULL") != 0)
        return 1;
    for (const char *table : web_tables)
        if (run_text(table) != 0)
            return 1;
    return run_text(
        "INSERT INTO schema_version (version) SELECT 2 FROM DUAL"
        " WHERE NOT EXISTS (SELECT * FROM schema_version)");
}

// The runs of one worklog from its stored samples, in record order, read in
// pages so that neither the samples nor the runs are held whole.
int build_runs(const std::string &name)
{
    run_book book;
    runs_switch(book, name, 0);
    unsigned seq = 0;
    unsigned long long last_id = 0;
    for (;;) {
        if (set_key(name.c_str()) != 0 ||
            run_text(
                "SELECT id, workstation, input, TO_DAYS(sample_date) - 719528, "
                "TIME_TO_SEC(time_of_day),"
                " utc_offset FROM samples WHERE worklog = @tq_key COLLATE utf8mb4_bin AND id > " +
                std::to_string(last_id) + " ORDER BY id LIMIT 100000") != 0)
            return 1;
        result_ptr res(mysql_store_result(db.conn));
        if (!res)
            return 1;
        if (mysql_num_rows(res.get()) == 0)
            break;
        while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
            for (int i = 0; i < 6; ++i)
                if (row[i] == nullptr)
                    return 1;
            last_id = std::strtoull(row[0], nullptr, 10);
            const int tod = std::atoi(row[4]);
            TQs_data s{};
            s.code = unsigned(std::strtoul(row[1], nullptr, 10));
            s.input = unsigned(std::strtoul(row[2], nullptr, 10));
            s.time =
                tms{std::uint8_t(tod / 3600), std::uint8_t(tod / 60 % 60), std::uint8_t(tod % 60)};
            const std::int64_t day = std::atoll(row[3]);
            const dated_sample d{std::chrono::sys_days(std::chrono::days(day)),
                                 day * 86400 + tod - std::atoll(row[5])};
            runs_add(book, s, d, seq++);
        }
        res.reset();
        if (runs_write(book) != 0)
            return 1;
    }
    runs_close_all(book);
    return runs_write(book);
}

// Runs for every worklog that has none, each worklog in one transaction;
// their hours with them.
int upgrade_2_to_3()
{
    if (run_text(hours_table_sql) != 0 ||
        run_text("CREATE TABLE IF NOT EXISTS sample_runs ("
                 " id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT, worklog CHAR(10) NOT NULL,"
                 " workstation INT UNSIGNED NOT NULL, sample_date DATE NOT NULL, seq INT UNSIGNED "
                 "NOT NULL,"
                 " start_time MEDIUMINT UNSIGNED NOT NULL, utc_offset MEDIUMINT NOT NULL,"
                 " spacing MEDIUMINT UNSIGNED NOT NULL, sample_count INT UNSIGNED NOT NULL,"
                 " input INT UNSIGNED NOT NULL, PRIMARY KEY (id),"
                 " KEY run_query (workstation, sample_date, worklog, seq, start_time, spacing, "
                 "sample_count,"
                 " input, utc_offset), KEY by_worklog (worklog))"
                 " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin") != 0)
        return 1;
    std::vector<std::string> names;
    if (first_column("SELECT name FROM worklogs WHERE NOT EXISTS"
                     " (SELECT * FROM sample_runs r WHERE r.worklog = worklogs.name) ORDER BY name",
                     names) != 0)
        return 1;
    for (const std::string &name : names) {
        if (!valid_worklog_name(name.c_str()))
            return 1;
        // A run killed half-way has left nothing of this worklog's runs.
        if (run_text("START TRANSACTION") != 0 || build_runs(name) != 0 ||
            run_text("COMMIT") != 0) {
            run_text("ROLLBACK");
            return 1;
        }
    }
    return run_text("UPDATE schema_version SET version = 3 WHERE version = 2");
}

// Samples partitioned by month.
int upgrade_3_to_4()
{
    if (partition_samples() != 0)
        return 1;
    return run_text("UPDATE schema_version SET version = 4 WHERE version = 3");
}

// The hours of one worklog from its stored runs (the samples of a month
// dropped have none), read per workstation and date in record order.
int build_hours(const std::string &name)
{
    if (set_key(name.c_str()) != 0 ||
        run_text(
            "SELECT workstation, YEAR(sample_date), MONTH(sample_date), DAYOFMONTH(sample_date), "
            "seq,"
            " start_time, utc_offset, spacing, sample_count, input,"
            " (TO_DAYS(sample_date) - 719528) * 86400 + CAST(start_time AS SIGNED) - utc_offset"
            " + CAST(spacing AS SIGNED) * (CAST(sample_count AS SIGNED) - 1)"
            " FROM sample_runs WHERE worklog = @tq_key COLLATE utf8mb4_bin ORDER BY workstation, "
            "sample_date, seq") != 0)
        return 1;
    result_ptr res(mysql_store_result(db.conn));
    if (!res)
        return 1;
    run_book book;
    runs_switch(book, name, 0);
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
        for (int i = 0; i < 11; ++i)
            if (row[i] == nullptr)
                return 1;
        run_row r{};
        std::memcpy(r.worklog, name.data(), std::min(name.size(), sizeof r.worklog));
        r.worklog_length = sizeof r.worklog;
        r.workstation = unsigned(std::strtoul(row[0], nullptr, 10));
        r.date.year = unsigned(std::atoi(row[1]));
        r.date.month = unsigned(std::atoi(row[2]));
        r.date.day = unsigned(std::atoi(row[3]));
        r.date.time_type = MYSQL_TIMESTAMP_DATE;
        r.seq = unsigned(std::strtoul(row[4], nullptr, 10));
        r.start = std::atoi(row[5]);
        r.utc_offset = std::atoi(row[6]);
        r.spacing = unsigned(std::strtoul(row[7], nullptr, 10));
        r.count = unsigned(std::strtoul(row[8], nullptr, 10));
        r.input = unsigned(std::strtoul(row[9], nullptr, 10));
        if (r.count == 0)
            return 1;
        hours_add(book, r, std::atoll(row[10]));
        if (book.closed_hours.size() >= TQdb_batch_size && hours_write(book) != 0)
            return 1;
    }
    hours_close_all(book);
    return hours_write(book);
}

// Hours for every worklog that has runs and none, each worklog in one
// transaction.
int upgrade_4_to_5()
{
    if (run_text(hours_table_sql) != 0)
        return 1;
    std::vector<std::string> names;
    if (first_column("SELECT DISTINCT worklog FROM sample_runs r WHERE NOT EXISTS"
                     " (SELECT * FROM sample_hours h WHERE h.worklog = r.worklog) ORDER BY worklog",
                     names) != 0)
        return 1;
    for (const std::string &name : names) {
        if (!valid_worklog_name(name.c_str()))
            return 1;
        // A run killed half-way has left nothing of this worklog's hours.
        if (run_text("START TRANSACTION") != 0 || build_hours(name) != 0 ||
            run_text("COMMIT") != 0) {
            run_text("ROLLBACK");
            return 1;
        }
    }
    return run_text("UPDATE schema_version SET version = 5 WHERE version = 4");
}

}  // namespace

int TQdb_upgrade()
{
    drop_pending();
    if (db.conn == nullptr || db.schema_version < 1 || db.schema_version > TQdb_schema_current ||
        end_worklog_txn() != 0)
        return 1;
    if (db.schema_version == 1 && upgrade_1_to_2() != 0)
        return 1;
    if (db.schema_version <= 2 && upgrade_2_to_3() != 0)
        return 1;
    if (db.schema_version <= 3 && upgrade_3_to_4() != 0)
        return 1;
    if (db.schema_version <= 4 && upgrade_4_to_5() != 0)
        return 1;
    db.schema_version = TQdb_schema_current;
    return prepare_sample_insert();
}

}  // namespace tq
