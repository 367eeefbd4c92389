// Container names: a free name made for a new container in the bucket of an object, and the
// removal of a container file or directory by its name.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "ks/imsg.h"
#include "ks/sysutl.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"
#include "skfdb_pool_int.h"
#include "tbs/product.h"

uint64_t name_sequencer = 0;

namespace {

// Names up to this size are refused before any is made.
const size_t kMinNameSize = 20;
// Counter values tried for a free name before giving up.
const int kNameTries = 65536;

// The name for the counter value seq into buf (size bytes).
void format_name(uint32_t bucket, tbs_dbid_t dbid, uint64_t seq, const char *suffix, char *buf,
                 size_t size)
{
    snprintf(buf, size, "%05ld%c%08x%06x", (long)bucket, '/', (unsigned)dbid,
             (unsigned)(uint32_t)seq);
    size_t used = strlen(buf);
    snprintf(buf + used, size - used, "%s", suffix);
    used = strlen(buf);
    if (used > 0 && buf[used - 1] == '.')
        buf[used - 1] = '!';
}

// Whether the container name is free: 0 free, EEXIST taken, else the error of the look-up.
int name_free(int pool, const char *name)
{
    Pool_Path path;
    int error = path.resolve(pool, name);
    struct stat st;
    if (error == 0)
        error = path.stat(&st);
    return error == 0 ? EEXIST : error == ENOENT ? 0 : error;
}

int create_name(const tbs_oid_t *bucket_oid, const char *suffix, tbs_dbid_t dbid, char *buf,
                size_t size)
{
    if (name_sequencer == 0)
        name_sequencer = (uint64_t)time(nullptr);
    if (size <= kMinNameSize) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (suffix == nullptr)
        suffix = "";
    if (strchr(suffix, '/') != nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Until the pool is set up its name limit is unknown: the buffer bounds the name.
    size_t limit = max_leaf_len != 0 && max_leaf_len < size ? max_leaf_len : size;
    uint32_t bucket = tarn_storage_bucket(bucket_oid);
    Pool_Dir pool;
    char last[TBS_PATH_SIZE] = "";
    for (int i = 0; i < kNameTries; ++i) {
        format_name(bucket, dbid, name_sequencer++, suffix, buf, limit);
        char path[TBS_PATH_SIZE];
        if (!skf_pool_join(path, buf)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        // A name cut inside the counter's digits stays the same name: no free one follows.
        if (strcmp(last, buf) == 0)
            break;
        snprintf(last, sizeof last, "%s", buf);
        int error = pool.fd() >= 0 ? name_free(pool.fd(), buf) : pool.error();
        if (error == 0)
            return 0;
        if (error != EEXIST) {
            skf_db_msg(IMSG_ERROR, SKF_MSG_ACCESS, path, imsg_strerror(error));
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// Unlinks the container; 0 or the system error.
int unlink_name(const Pool_Dir &pool, const char *name, int flags)
{
    if (pool.fd() < 0)
        return pool.error();
    Pool_Path path;
    int error = path.resolve(pool.fd(), name);
    if (error == 0 && unlinkat(path.dir(), path.leaf(), flags) != 0)
        error = errno;
    return error;
}

// The directory part of a container path for the NFS flush ("." when it has none).
void flush_dir(const char *path)
{
    char dir[TBS_PATH_SIZE];
    snprintf(dir, sizeof dir, "%s", path);
    char *slash = strrchr(dir, '/');
    if (slash == nullptr)
        snprintf(dir, sizeof dir, ".");
    else
        *slash = '\0';
    sysutl_nfs_flush(dir);
}

bool refusal_traced(void)
{
    return imsg_get_desired_verbosity() > 0 && imsg_should_trace(SKF_POOL_TRACE_SUBSYS, 1);
}

}  // namespace

uint32_t tarn_storage_bucket(const tbs_oid_t *oid)
{
    return tbs_oid_to_hash32(oid) % SKF_POOL_BUCKETS;
}

int tarn_storage_create(const tbs_oid_t *bucket_oid, const tbs_oid_t *obj_oid, const char *suffix,
                        tbs_dbid_t dbid, char *buf, size_t size)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)obj_oid;
    return create_name(bucket_oid, suffix, dbid, buf, size);
}

tbs_status_t tarn_storage_remove(const char *name)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    char path[TBS_PATH_SIZE];
    if (!skf_pool_join(path, name != nullptr ? name : "")) {
        errno = ENAMETOOLONG;
        return TBS_ST_ENAMETOOLONG;
    }
    int error = tarn_storage_name_check(name) != 0 ? EINVAL : 0;
    if (error == 0) {
        Pool_Dir pool;
        error = unlink_name(pool, name, 0);
        if (error != 0 && error != ENOENT) {
            flush_dir(path);
            error = unlink_name(pool, name, 0);
        }
    }
    if (error == 0 || error == ENOENT)
        return 0;
    if (error != EACCES || refusal_traced())
        skf_db_msg(IMSG_WARNING, SKF_MSG_UNLINK_FILE, path, imsg_strerror(error));
    errno = error;
    return tbs_errno2status(error);
}

int tarn_storage_remove_dir(const char *name)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    char path[TBS_PATH_SIZE];
    if (!skf_pool_join(path, name != nullptr ? name : "")) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int error = tarn_storage_name_check(name) != 0 ? EINVAL : 0;
    if (error == 0) {
        Pool_Dir pool;
        error = unlink_name(pool, name, AT_REMOVEDIR);
    }
    if (error == 0 || error == ENOENT || error == EEXIST)
        return 0;
    if (error == ENOTEMPTY)
        return 1;
    skf_db_msg(IMSG_WARNING, SKF_MSG_REMOVE, path, imsg_strerror(error));
    errno = error;
    return -1;
}
