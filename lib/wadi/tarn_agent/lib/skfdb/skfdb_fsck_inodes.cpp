// Consistency pass 1: every inode checked against its container in one write transaction,
// the containers that inodes still hold recorded by their file-system inode numbers, then the
// pool's buckets walked and every container that no inode holds moved to lost+found.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_fsck.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"
#include "skfdb_pool_int.h"
#include "tbs/product.h"

namespace {

const int kChains = 127;
const size_t kChunk = 1024;
const int kBatch = 10;

// The containers claimed by inodes, by file-system inode number: 127 chains in one storage
// area, released as a whole.
class Claims {
public:
    Claims()
    {
        area_ = stg_create_area(kChunk);
        if (area_ != nullptr)
            heads_ = static_cast<Entry **>(stg_alloc(area_, kChains * sizeof(Entry *)));
        if (heads_ != nullptr)
            memset(heads_, 0, kChains * sizeof(Entry *));
        else
            lost();
    }
    ~Claims() { release(); }
    Claims(const Claims &) = delete;
    Claims &operator=(const Claims &) = delete;

    bool present() const { return heads_ != nullptr; }
    // The inode that claimed ino, 0 when none.
    tbs_dbid_t owner(uint64_t ino) const
    {
        for (const Entry *e = heads_[ino % kChains]; e != nullptr; e = e->next)
            if (e->ino == ino)
                return e->dbid;
        return 0;
    }
    void add(uint64_t ino, tbs_dbid_t dbid)
    {
        Entry *e = static_cast<Entry *>(stg_alloc(area_, sizeof(Entry)));
        if (e == nullptr) {
            // Without the whole record the pool walk could move a claimed container.
            lost();
            return;
        }
        e->ino = ino;
        e->dbid = dbid;
        e->next = heads_[ino % kChains];
        heads_[ino % kChains] = e;
    }
    void release()
    {
        if (area_ != nullptr)
            stg_delete_area(&area_);
        heads_ = nullptr;
    }

private:
    struct Entry {
        Entry *next;
        uint64_t ino;
        tbs_dbid_t dbid;
    };
    void lost()
    {
        skf_db_int_error(__LINE__, SKF_MSG_NO_MEMORY);
        release();
    }
    stg_area_t *area_ = nullptr;
    Entry **heads_ = nullptr;
};

bool file_like(tbs_ftype_t type)
{
    return type == TBS_FTYPE_FILE || type == TBS_FTYPE_BLOCK_DEVICE ||
           type == TBS_FTYPE_CHAR_DEVICE || type == TBS_FTYPE_FIFO;
}

// The file-system inode number of the container text names: 0 or the system error.
int examine(const char *text, uint64_t *ino)
{
    if (tarn_storage_name_check(text) != 0)
        return EINVAL;
    Pool_Dir pool;
    if (pool.fd() < 0)
        return pool.error();
    Pool_Path path;
    struct stat st;
    int error = path.resolve(pool.fd(), text);
    if (error == 0)
        error = path.stat(&st);
    if (error == 0)
        *ino = st.st_ino;
    return error;
}

// Records the container of the inode dbid; a container claimed already is told and not
// recorded again.
void claim(Claims *claims, uint64_t ino, tbs_dbid_t dbid, const char *text)
{
    if (!claims->present())
        return;
    tbs_dbid_t owner = claims->owner(ino);
    if (owner == 0)
        claims->add(ino, dbid);
    else if (owner != dbid)
        skf_db_msg(IMSG_WARNING, SKF_MSG_FSCK_SHARED, text, (unsigned long)dbid, (unsigned long)owner);
}

enum Verdict { KEEP, REMOVE, REMOVE_QUIET };

struct Inode {
    tbs_dbid_t dbid;
    tbs_oid_t oid;
    tbs_fstat_db_t fstat;
    int32_t mtype;
    tbs_dbid_t vob;
    char text[TBS_PATH_SIZE];
};

// The verdict on one inode; *claimed when its container was examined already. A status that
// must end the pass goes to *st.
Verdict judge(Inode *in, Claims *claims, bool *claimed, tbs_status_t *st)
{
    char oid_text[TBS_OID_STR_SIZE];
    const tbs_fstat_db_t &fs = in->fstat;
    if (file_like(fs.type)) {
        if (fs.nlink == 0)
            return REMOVE;
        if (!skf_mtype_is_private(in->mtype) || in->text[0] == '\0')
            return KEEP;
        *claimed = true;
        uint64_t ino = 0;
        int error = examine(in->text, &ino);
        if (error == 0)
            claim(claims, ino, in->dbid, in->text);
        if (error != ENOENT)
            return KEEP;
        skf_db_msg(IMSG_WARNING, SKF_MSG_FSCK_MISSING, in->text, tbs_oid_to_str(&in->oid, oid_text));
        return REMOVE;
    }
    if (fs.type == TBS_FTYPE_SYMLINK)
        return fs.nlink != 0 ? KEEP : REMOVE;
    if (fs.type != TBS_FTYPE_DIRECTORY)
        return REMOVE;
    if (in->text[0] != '\0' && tarn_storage_remove_dir(in->text) == 0) {
        *st = skf_db_inode_write_text(in->dbid, "");
        if (*st != 0)
            return KEEP;
        in->text[0] = '\0';
    }
    if (skf_mtype_is_private(in->mtype))
        return fs.nlink <= 1 ? REMOVE : KEEP;
    if (in->mtype == 2 || in->mtype == 4) {
        tbs_status_t empty = skf_db_dir_empty(in->dbid);
        if (empty == 0)
            return REMOVE_QUIET;
        if (empty != TBS_ST_ENOTEMPTY)
            *st = empty;
    }
    return KEEP;
}

// Deletes the inode with its container (a file container goes to lost+found); false when it
// stays.
bool remove(const Inode &in, Verdict verdict)
{
    char oid_text[TBS_OID_STR_SIZE];
    tbs_oid_to_str(&in.oid, oid_text);
    if (verdict == REMOVE)
        skf_db_msg(IMSG_WARNING, SKF_MSG_FSCK_REMOVED, oid_text);
    char lost_found[TBS_PATH_SIZE];
    tbs_status_t st = tarn_db_inode_delete(nullptr, in.dbid, in.fstat.type, sizeof lost_found,
                                           lost_found);
    if (st != 0) {
        skf_db_msg(IMSG_WARNING, SKF_MSG_REMOVE, oid_text, tbs_strerror(st));
        return false;
    }
    if (lost_found[0] != '\0')
        skf_db_msg(IMSG_WARNING, SKF_MSG_FSCK_MOVED, in.text, lost_found);
    return true;
}

// One inode of the walk: 0, or the status that ends the pass.
tbs_status_t check(tbs_dbid_t dbid, Claims *claims, Inode *in)
{
    in->dbid = dbid;
    tbs_status_t st = skf_db_inode_read(dbid, nullptr, &in->oid, &in->fstat, &in->mtype, &in->vob);
    if (st == 0)
        st = skf_db_inode_read_text(dbid, in->text, sizeof in->text);
    if (st != 0)
        return st;
    bool claimed = false;
    Verdict verdict = judge(in, claims, &claimed, &st);
    if (st != 0)
        return st;
    bool alive = verdict == KEEP || !remove(*in, verdict);
    // Whatever its kind, an inode that stays holds the container its text names (a link's
    // text is its target).
    uint64_t ino = 0;
    if (alive && !claimed && in->fstat.type != TBS_FTYPE_SYMLINK && in->text[0] != '\0' &&
        examine(in->text, &ino) == 0)
        claim(claims, ino, in->dbid, in->text);
    return 0;
}

// Phase A: the inode walk in (VOB, oid) order, 10 at a time.
tbs_status_t check_inodes(Claims *claims)
{
    tbs_status_t st = skf_db_trans_start(1);
    if (st != 0)
        return st;
    tbs_dbid_t vob = 0;
    tbs_oid_t oid = TBS_OID_NULL;
    Inode in;
    memset(&in, 0, sizeof in);
    for (;;) {
        tbs_dbid_t dbids[kBatch];
        int count = 0;
        st = skf_db_inode_inventory(vob, &oid, dbids, kBatch, &count, 0);
        for (int i = 0; st == 0 && i < count; ++i) {
            st = check(dbids[i], claims, &in);
            vob = in.vob;
            oid = in.oid;
        }
        if (st != 0) {
            skf_db_trans_abort(1);
            return st;
        }
        if (count == 0)
            return skf_db_trans_end(1);
    }
}

// Every container of one bucket that no inode holds goes to lost+found.
void sweep_bucket(Pool_Listing *bucket, const std::string &bucket_path, const Claims &claims)
{
    for (const char *name; (name = bucket->next()) != nullptr;) {
        std::string path = bucket_path + "/" + name;
        struct stat st;
        if (fstatat(bucket->fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            skf_db_msg(IMSG_ERROR, SKF_MSG_ACCESS, path.c_str(), imsg_strerror(errno));
            continue;
        }
        if (claims.owner(st.st_ino) != 0)
            continue;
        char dest[TBS_PATH_SIZE];
        if (move_to_lost_and_found(path.c_str(), sizeof dest, dest) == 0)
            skf_db_msg(IMSG_WARNING, SKF_MSG_FSCK_MOVED, path.c_str(), dest);
    }
    if (bucket->error() != 0)
        skf_db_msg(IMSG_ERROR, SKF_MSG_READ_DIR, bucket_path.c_str(), imsg_strerror(bucket->error()));
}

// Phase B: the buckets of the pool (every directory in it but lost+found).
tbs_status_t sweep_pool(const Claims &claims)
{
    Pool_Listing pool(AT_FDCWD, storage_pool, true);
    if (pool.fd() < 0) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_OPEN_DIR, storage_pool, imsg_strerror(pool.error()));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    for (const char *name; (name = pool.next()) != nullptr;) {
        if (strcmp(name, SKF_POOL_LOST_FOUND) == 0)
            continue;
        std::string path = std::string(storage_pool) + "/" + name;
        struct stat st;
        if (fstatat(pool.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            skf_db_msg(IMSG_ERROR, SKF_MSG_ACCESS, path.c_str(), imsg_strerror(errno));
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            continue;
        Pool_Listing bucket(pool.fd(), name);
        if (bucket.fd() < 0) {
            skf_db_msg(IMSG_ERROR, SKF_MSG_OPEN_DIR, path.c_str(), imsg_strerror(bucket.error()));
            continue;
        }
        sweep_bucket(&bucket, path, claims);
    }
    if (pool.error() != 0)
        skf_db_msg(IMSG_ERROR, SKF_MSG_READ_DIR, storage_pool, imsg_strerror(pool.error()));
    return 0;
}

}  // namespace

tbs_status_t fsck_pass_1(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    Claims claims;
    tbs_status_t st = check_inodes(&claims);
    if (st != 0 || !claims.present())
        return st;
    return sweep_pool(claims);
}
