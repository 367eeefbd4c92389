// The synthetic view's directory: its tree and schema files, the database open, emptied and
// closed, and the write transactions of the batches.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_dump.h"
#include "view_gen.h"

namespace viewgen {

namespace {

std::string copy_file(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return "cannot read " + from;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    if (!out)
        return "cannot write " + to;
    return "";
}

std::string make_dir(const std::string &path)
{
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        return "cannot make " + path + ": " + strerror(errno);
    return "";
}

std::string status_text(tbs_status_t status)
{
    return std::to_string(status);
}

}  // namespace

std::string failed(const char *operation, const std::string &object, tbs_status_t status)
{
    return std::string(operation) + " " + object + ": status " + status_text(status);
}

std::string setup_view(const std::string &view_dir, const std::string &server_dir)
{
    std::string why = make_dir(view_dir);
    if (why.empty())
        why = make_dir(view_dir + "/" SKF_DB_DIR);
    if (why.empty())
        why = make_dir(view_dir + "/" SKF_DB_STORAGE_DIR);
    if (why.empty())
        why = copy_file(server_dir + "/" SKF_DB_NAME ".dbd", view_dir + "/" SKF_DB_DIR "/" SKF_DB_NAME ".dbd");
    if (why.empty())
        why = copy_file(server_dir + "/" SKF_DB_SCHEMA_FILE, view_dir + "/" SKF_DB_DIR "/" SKF_DB_SCHEMA_FILE);
    if (!why.empty())
        return why;
    if (chdir(view_dir.c_str()) != 0)
        return "cannot enter " + view_dir + ": " + strerror(errno);
    static char home[4096];
    if (getcwd(home, sizeof home) == nullptr)
        return std::string("getcwd: ") + strerror(errno);
    view_home = home;
    tbs_status_t status = skf_db_state_file_open();
    if (status != 0)
        return failed("skf_db_state_file_open", view_dir, status);
    if ((status = skf_db_open_db(0, SKF_DB_DEFAULT_PAGES)) != 0)
        return failed("skf_db_open_db", view_dir, status);
    if ((status = skf_db_init_db()) != 0)
        return failed("skf_db_init_db", view_dir, status);
    if ((status = skf_db_state_change('i')) != 0)
        return failed("skf_db_state_change", view_dir, status);
    return "";
}

std::string close_view()
{
    tbs_status_t status = skf_db_close_db();
    return status == 0 ? "" : failed("skf_db_close_db", view_home, status);
}

std::string in_write_transaction(const std::function<std::string()> &body)
{
    tbs_status_t status = skf_db_trans_start(1);
    if (status != 0)
        return failed("skf_db_trans_start", "batch", status);
    std::string why = body();
    if (!why.empty()) {
        skf_db_trans_abort(1);
        return why;
    }
    if ((status = skf_db_trans_end(1)) != 0)
        return failed("skf_db_trans_end", "batch", status);
    return "";
}

}  // namespace viewgen
