// The pool's lost+found directory: containers that nothing claims any more are moved there,
// under their own leaf name or, when that is taken, under the text form of a new identifier.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ks/imsg.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"
#include "skfdb_pool_int.h"

namespace {

// The lost+found directory's path, made (and the directory created) on the first move.
std::string lost_found_path;

const mode_t kDirMode = 0777;

bool prepare(void)
{
    if (!lost_found_path.empty())
        return true;
    try {
        lost_found_path = std::string(storage_pool) + "/" + SKF_POOL_LOST_FOUND;
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (mkdir(lost_found_path.c_str(), kDirMode) != 0 && errno != EEXIST)
        skf_db_msg(IMSG_WARNING, SKF_MSG_CREATE_DIR, lost_found_path.c_str(),
                     imsg_strerror(errno));
    return true;
}

// The destination leaf into dest: false when lost+found, "/" and leaf do not fit size.
bool set_dest(const std::string &leaf, size_t size, char *dest)
{
    std::string path = lost_found_path + "/" + leaf;
    if (path.size() + 1 > size)
        return false;
    memcpy(dest, path.c_str(), path.size() + 1);
    return true;
}

// The text form of a new identifier, or an empty text when none can be made.
std::string new_leaf(void)
{
    tbs_uuid_t uuid;
    if (tbs_uuid_gen(&uuid) != 0)
        return std::string();
    tbs_oid_t oid;
    tbs_uuid_to_oid(&uuid, &oid);
    char text[TBS_OID_STR_SIZE];
    return tbs_oid_to_str(&oid, text);
}

tbs_status_t move(const char *source, size_t size, char *dest)
{
    size_t pool_len = strlen(storage_pool);
    if (strncmp(source, storage_pool, pool_len) != 0 || source[pool_len] != '/' ||
        tarn_storage_name_check(source + pool_len + 1) != 0) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_LINK_FILE, source, imsg_strerror(EINVAL));
        return TBS_ST_EINVAL;
    }
    if (!prepare()) {
        skf_db_int_error(__LINE__, SKF_MSG_NO_MEMORY);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    Pool_Dir pool;
    Pool_Path from;
    int error = pool.fd() >= 0 ? from.resolve(pool.fd(), source + pool_len + 1) : pool.error();
    if (error == ENOENT)
        return TBS_ST_ENOENT;
    if (!set_dest(from.leaf(), size, dest))
        return TBS_ST_ENAMETOOLONG;
    int lost_found = -1;
    if (error == 0) {
        lost_found = openat(pool.fd(), SKF_POOL_LOST_FOUND, O_PATH | O_DIRECTORY | O_NOFOLLOW |
                                                                O_CLOEXEC);
        if (lost_found < 0)
            error = errno;
    }
    if (error == 0)
        error = skf_pool_rename_noreplace(from.dir(), from.leaf(), lost_found, from.leaf());
    if (error == EEXIST) {
        std::string leaf = new_leaf();
        if (!set_dest(leaf, size, dest)) {
            close(lost_found);
            return TBS_ST_ENAMETOOLONG;
        }
        error = leaf.empty() ? EIO
                             : skf_pool_rename_noreplace(from.dir(), from.leaf(), lost_found,
                                                         leaf.c_str());
    }
    if (lost_found >= 0)
        close(lost_found);
    if (error == 0)
        return 0;
    if (error == ENOENT)
        return TBS_ST_ENOENT;
    skf_db_msg(IMSG_ERROR, SKF_MSG_LINK_FILE, dest, imsg_strerror(error));
    return TBS_ST_VIEW_UNKNOWN_ERR;
}

}  // namespace

tbs_status_t move_to_lost_and_found(const char *source, size_t size, char *dest)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    if (size > 0)
        dest[0] = '\0';
    if (source == nullptr || size == 0)
        return TBS_ST_EINVAL;
    tbs_status_t st = move(source, size, dest);
    if (st != 0)
        dest[0] = '\0';
    return st;
}
