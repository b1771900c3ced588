#include "database.h"

#include "files.h"

#include <cstdlib>

namespace tqtest {

std::string db_dir()
{
    const char *env = std::getenv("TQ_TEST_DB_DIR");
    return env != nullptr && *env != '\0' ? env : TQ_TEST_DB_DIR;
}

std::string tqdb_local_path()
{
    return source_path("tools/tqdb-local");
}

std::string ini_path(const std::string &dir)
{
    return dir + "/tqdb.ini";
}

run_result tqdb_local(const std::string &command, const std::string &dir)
{
    return run({tqdb_local_path(), command, dir});
}

std::string admin_sql(const std::string &sql, const std::string &dir, const std::string &delimiter)
{
    run_result r = run({tqdb_local_path(), "client", dir, "--batch", "--skip-column-names",
                        "--delimiter=" + delimiter, "-e", sql});
    if (r.status != 0)
        return "ERROR " + r.err;
    return r.out;
}

void make_management_dir(const std::filesystem::path &dir, const std::filesystem::path &trans_dir)
{
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(ini_path(), dir / "tqdb.ini",
                               std::filesystem::copy_options::overwrite_existing);
    write_file(dir / "tqwl2db.ini", "[main]\ntrans_dir = " + trans_dir.string() + "\n");
}

void make_station_dir(const std::filesystem::path &dir)
{
    std::filesystem::create_directories(dir);
    write_file(dir / "pre-trans.sh", "exit 0\n");
    write_file(dir / "post-trans.sh", "exit 0\n");
}

}  // namespace tqtest
