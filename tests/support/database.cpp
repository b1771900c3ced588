#include "database.h"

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

}  // namespace tqtest
