// The synthetic view's directory: made as for a new view, its database created by start-up and
// closed, and the write transactions of the batches.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_dump.h"
#include "skfdb/skfdb_startup.h"
#include "view_gen.h"

namespace viewgen {

namespace {

// An empty file at path.
std::string make_empty_file(const std::string &path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Closing explicitly flushes the file, so that a late write error shows in the stream state
    // tested next.
    out.close();
    if (!out)
        return "cannot write " + path;
    return "";
}

std::string make_dir(const std::string &path)
{
    // An existing directory is accepted. EEXIST is also reported for a plain file of that name, in
    // which case the steps that create entries below it fail instead.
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
    // Start-up installs the schema files from the server directory of the product tree.
    const std::string etc = "/etc";
    if (!server_dir.empty()) {
        // The path must end in exactly "/etc" with something before it: "/opt/tree/etc" gives
        // "/opt/tree", while "/etc" alone or a trailing slash is refused.
        if (server_dir.size() <= etc.size() ||
            server_dir.compare(server_dir.size() - etc.size(), etc.size(), etc) != 0)
            return "the server directory must be the etc directory of a product tree: " +
                   server_dir;
        // Replaces a value already in the environment, and has to happen before start-up runs.
        // With an empty server_dir the variable is left as it is.
        setenv("KELMANEHOME", server_dir.substr(0, server_dir.size() - etc.size()).c_str(), 1);
    }
    std::string why = make_dir(view_dir);
    if (why.empty())
        why = make_dir(view_dir + "/" SKF_DB_STORAGE_DIR);
    // An empty state letter and the marker: start-up creates the database.
    if (why.empty())
        why = make_empty_file(view_dir + "/" SKF_DB_STATE_FILE);
    if (why.empty())
        why = make_empty_file(view_dir + "/" SKF_DB_NEW_DB_MARKER);
    if (!why.empty())
        return why;
    // Entered only after the files are made, because a relative view_dir would resolve differently
    // from inside the directory.
    if (chdir(view_dir.c_str()) != 0)
        return "cannot enter " + view_dir + ": " + strerror(errno);
    // Static, so that the path stays valid after this function returns; close_view still uses
    // view_home in its message.
    static char home[4096];
    if (getcwd(home, sizeof home) == nullptr)
        return std::string("getcwd: ") + strerror(errno);
    view_home = home;
    int32_t created = 0;
    tbs_status_t status = tarn_db_init_int(&created);
    if (status != 0)
        return failed("tarn_db_init_int", view_dir, status);
    // A zero status alone is not enough: start-up must also report that it created a database, or
    // the generator would add its records to one that was already there.
    if (!created)
        return "no database was created in " + view_dir;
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
    // When the start fails, body is not run and there is nothing to abort.
    if (status != 0)
        return failed("skf_db_trans_start", "batch", status);
    std::string why = body();
    if (!why.empty()) {
        // The abort's own status is dropped, so the caller gets the reason body gave, which is the
        // cause of the failure.
        skf_db_trans_abort(1);
        return why;
    }
    // A failed commit is reported like a failed body, so the caller must not count the batch as
    // written.
    if ((status = skf_db_trans_end(1)) != 0)
        return failed("skf_db_trans_end", "batch", status);
    return "";
}

}  // namespace viewgen
