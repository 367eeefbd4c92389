// Installation of the schema files: the dictionary and the schema-version file that the product
// keeps in its server directory, copied into the database directory of a view before its
// database is created.
#include <errno.h>
#include <sys/stat.h>

#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/strutl.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_db_files.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"
#include "tbs/product.h"

namespace {

// Texts of the base services' common catalog.
enum {
    TBS_MSG_COPY = 24,    // "Unable to copy "%s" to "%s": %s.\n"
    TBS_MSG_ACCESS = 25,  // "Unable to access "%s": %s.\n"
    TBS_MSG_CHMOD = 50,   // "Unable to change permissions of "%s": %s.\n"
};

const mode_t kDictionaryMode = 0640;

// Copies the server directory's file name to "db/name", replacing what is there; the target's
// path is left in target (1024 bytes).
tbs_status_t install(const char *name, char *target)
{
    char source[TBS_PATH_SIZE];
    if (tbs_product_server_dir(source, name) == nullptr)
        return TBS_ST_VIEW_UNKNOWN_ERR;  // the overflow is reported already
    if (strutl_concat(target, TBS_PATH_SIZE, 3, SKF_DB_DIR, "/", name) != 0) {
        tbs_log_int_error(SKF_DB_COMPONENT, &_tbs_cmsg_tbs_msg_table, TBS_MSG_STRING_BUF_TOO_SMALL,
                          SKF_DB_SOURCE_UNIT, __LINE__, nullptr);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    errno = 0;
    if (fileutl_cp(source, target, FILEUTL_CP_REPLACE | FILEUTL_WALK_FOLLOW_TOP | FILEUTL_QUIET) != 0) {
        int error = errno != 0 ? errno : EIO;
        imsg_print(IMSG_ERROR, &_tbs_cmsg_tbs_msg_table, TBS_MSG_COPY, source, target,
                   imsg_strerror(error));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    return 0;
}

}  // namespace

tbs_status_t skf_db_init_schema(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    if (skf_db_mkdb_dir() != 0)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    char target[TBS_PATH_SIZE];
    tbs_status_t st = install(SKF_DB_SCHEMA_FILE, target);
    if (st == 0)
        st = install(SKF_DB_NAME ".dbd", target);
    if (st != 0)
        return st;
    struct stat status;
    if (fileutl_stat(target, 1, &status) != 0) {
        imsg_print(IMSG_ERROR, &_tbs_cmsg_tbs_msg_table, TBS_MSG_ACCESS, target,
                   imsg_strerror(errno));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    if (chmod(target, kDictionaryMode) != 0) {
        imsg_print(IMSG_ERROR, &_tbs_cmsg_tbs_msg_table, TBS_MSG_CHMOD, target, imsg_strerror(errno));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    return 0;
}
