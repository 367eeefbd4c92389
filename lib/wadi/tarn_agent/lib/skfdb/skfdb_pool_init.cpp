// Setting up the storage pool: the directory ".s" with its 57 buckets, the longest container
// name its file system takes (asked of the file system, or probed), and the pool's descriptor,
// kept open for the life of the process when the pool lies on another device.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ks/fileutl_name.h"
#include "ks/imsg.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"
#include "skfdb_pool_int.h"
#include "tbs/product.h"

size_t max_leaf_len = 0;

namespace {

const mode_t kDirMode = 0777;
const mode_t kProbeMode = 0700;

void forget_kept(void)
{
    if (storage_pool_fd >= 0)
        close(storage_pool_fd);
    storage_pool_fd = -1;
}

// The buckets 0 to 56 (a bucket is a leaf of the pool: making it follows no link); an existing
// bucket is fine.
int make_buckets(void)
{
    for (int i = 0; i < SKF_POOL_BUCKETS; ++i) {
        char path[TBS_PATH_SIZE];
        snprintf(path, sizeof path, SKF_POOL_BUCKET_FORMAT, storage_pool, '/', i);
        if (mkdir(path, kDirMode) != 0 && errno != EEXIST) {
            skf_db_msg(IMSG_WARNING, SKF_MSG_CREATE_DIR, path, imsg_strerror(errno));
            return -1;
        }
    }
    return 0;
}

// The longest leaf name by a probe file of 255 letters: 255, or 14 when the file system refuses
// the name or cuts it (the same name one letter shorter then exists). -1 after a message.
long probe_name_max(int pool)
{
    if (strlen(storage_pool) + 1 + SKF_POOL_PROBE_LEN + 1 > TBS_PATH_SIZE)
        return SKF_POOL_TRUNCATING_LIMIT;
    std::string name(SKF_POOL_PROBE_LEN, 't');
    std::string path = std::string(storage_pool) + "/" + name;
    int fd = openat(pool, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kProbeMode);
    if (fd < 0) {
        if (errno == ENAMETOOLONG)
            return SKF_POOL_TRUNCATING_LIMIT;
        skf_db_msg(IMSG_ERROR, SKF_MSG_CREATE_FILE, path.c_str(), imsg_strerror(errno));
        return -1;
    }
    close(fd);
    long limit = -1;
    std::string shorter(SKF_POOL_PROBE_LEN - 1, 't');
    struct stat st;
    if (fstatat(pool, shorter.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        limit = SKF_POOL_TRUNCATING_LIMIT;
    else if (errno == ENOENT)
        limit = SKF_POOL_PROBE_LEN;
    else
        skf_db_msg(IMSG_ERROR, SKF_MSG_ACCESS,
                     (std::string(storage_pool) + "/" + shorter).c_str(), imsg_strerror(errno));
    if (unlinkat(pool, name.c_str(), 0) != 0) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_UNLINK_FILE, path.c_str(), imsg_strerror(errno));
        return -1;
    }
    return limit;
}

// The longest leaf name of the pool's file system, or -1 after a message.
long name_max(int pool)
{
    errno = 0;
    long limit = fpathconf(pool, _PC_NAME_MAX);
    if (limit > 0)
        return limit;
    int error = errno;
    if (error != 0 && error != EINVAL && error != ENOTSUP && error != ENOSYS)
        skf_db_msg(IMSG_ERROR, SKF_MSG_OP_FAILED, "fpathconf", imsg_strerror(error));
    return probe_name_max(pool);
}

int init(void)
{
    forget_kept();
    max_leaf_len = 0;
    if (access(storage_pool, W_OK) != 0 && mkdir(storage_pool, kDirMode) != 0) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_CREATE_DIR, storage_pool, imsg_strerror(errno));
        return -1;
    }
    if (make_buckets() != 0)
        return -1;
    struct stat view;
    if (stat(".", &view) != 0) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_ACCESS, ".", imsg_strerror(errno));
        return -1;
    }
    int pool = open(storage_pool, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pool < 0) {
        skf_db_msg(IMSG_WARNING, SKF_MSG_OPEN_FILE, storage_pool, imsg_strerror(errno));
        return -1;
    }
    long limit = name_max(pool);
    if (limit < 0) {
        close(pool);
        return -1;
    }
    max_leaf_len = (size_t)limit + SKF_POOL_LEAF_EXTRA;
    struct stat st;
    if (fstat(pool, &st) != 0) {
        skf_db_msg(IMSG_WARNING, SKF_MSG_ACCESS, storage_pool, imsg_strerror(errno));
        close(pool);
        return -1;
    }
    if (st.st_dev == view.st_dev) {
        close(pool);
        return 0;
    }
    char absolute[TBS_PATH_SIZE];
    if (fileutl_abspn(storage_pool, absolute, sizeof absolute) != 0) {
        skf_db_msg(IMSG_WARNING, SKF_MSG_OP_FAILED_ON, "fileutl_abspn", storage_pool,
                     imsg_strerror(errno));
        close(pool);
        return -1;
    }
    storage_pool_fd = pool;
    return 0;
}

}  // namespace

int tarn_storage_init(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return init();
}
