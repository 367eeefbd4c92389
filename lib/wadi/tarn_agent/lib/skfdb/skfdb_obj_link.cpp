// Names made: a name linked in a directory's cover to an object's cover (or as a white-out),
// replacing the name it had; and a view-private object created with its name, its directory
// record and its container name, then handed out by the cache.
#include <string.h>

#include "ks/pfm.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_obj_ops.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb/skiff_util.h"
#include "skfdb_obj_int.h"

namespace {

// The size a new directory starts with.
const int64_t kNewDirSize = 89;
// The longest container name a creation takes, NUL included.
const size_t kContainerSize = 1024;

// The status a new object starts with: the request's file type, mode 0777, no links, no owner
// or group, every time the view time; then the request's attributes. A directory has its own
// link and the size of an empty one.
tbs_fstat_db_t new_fstat(const view_set_attr *attr)
{
    tbs_fstat_db_t fs{};
    fs.type = attr->type;
    fs.mode = 0777;
    fs.usid = CREDUTL_SID_DONTCARE;
    fs.gsid = CREDUTL_SID_DONTCARE;
    Skiff_Util::get_view_time(&fs.xtime);
    fs.atime = fs.mtime = fs.ctime = fs.xtime;
    tarn_apply_set_attr(&fs, attr);
    if (fs.type == TBS_FTYPE_DIRECTORY) {
        fs.nlink = 1;
        fs.size = kNewDirSize;
    }
    return fs;
}

// File types whose data lives in a container of the pool.
bool has_container(tbs_ftype_t type)
{
    return type == TBS_FTYPE_FILE || type == TBS_FTYPE_BLOCK_DEVICE || type == TBS_FTYPE_CHAR_DEVICE ||
           type == TBS_FTYPE_FIFO;
}

// The container name of the new inode dbid: the given one, or a new one for a file type that
// has a container (bucket of the directory, the name as suffix).
tbs_status_t write_container(tbs_dbid_t dbid, const tbs_fstat_db_t &fs, const char *container,
                             const obj_entry *dir, const tbs_oid_t *oid, const char *name)
{
    if (container != nullptr)
        return strlen(container) + 1 > kContainerSize ? TBS_ST_ENAMETOOLONG
                                                       : skf_db_inode_write_text(dbid, container);
    if (!has_container(fs.type))
        return 0;
    char made[kContainerSize];
    if (tarn_storage_create(&dir->oid, oid, name, dbid, made, sizeof made) != 0)
        return TBS_ST_CLEARTEXT_FETCH;
    return skf_db_inode_write_text(dbid, made);
}

}  // namespace

tbs_status_t tarn_db_link(const view_build_rec *build, obj_entry *dir, const char *name,
                          obj_entry *target, uint32_t state)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    // The old name goes first (it reports its own failure); so do covers that cannot be made.
    tbs_status_t st = tarn_state_replaces(state) ? tarn_db_unlink(build, dir, name, state) : 0;
    obj_entry *dir_cover = st == 0 ? create_cover_inode(obj_2elem(dir), &st) : nullptr;
    obj_entry *target_cover = nullptr;
    if (dir_cover != nullptr && target != nullptr)
        target_cover = create_cover_inode(obj_2elem(target), &st);
    if (dir_cover == nullptr || (target != nullptr && target_cover == nullptr))
        return st;
    struct timeval vob_time_buf;
    const struct timeval *vob_time = tarn_vob_dir_time(dir, &vob_time_buf);
    tbs_dbid_t target_dbid = target_cover != nullptr ? target_cover->dbid : 0;
    uint32_t flags = (state & TARN_ENT_LINK_KEEP) | SKF_DB_ENT_ALWAYS |
                     (target_cover != nullptr ? 0 : SKF_DB_ENT_NO_INODE);
    st = tarn_db_in_trans(TARN_DB_WRITE, [&] {
        tbs_fstat_db_t dir_fs, target_fs;
        uint32_t cookie = 0;
        tbs_status_t s = skf_db_link(dir_cover->dbid, name, target_dbid, flags, &dir_fs, &target_fs, 0,
                                     vob_time, &cookie);
        if (s != 0)
            return s;
        if (target_cover != nullptr)
            fstat_cache_update_obj(target_cover, &target_fs);
        fstat_cache_update_obj(dir_cover, &dir_fs);
        lookup_view_add(dir, name, target, flags, cookie, target_dbid);
        return TBS_ST_OK;
    });
    return tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EROFS}, SKF_MSG_VIEW_LINK, name,
                       Tarn_Obj_Text(dir).text,
                       target != nullptr ? Tarn_Obj_Text(target).text : "white-out");
}

obj_entry *tarn_db_create(const view_build_rec *build, obj_entry *dir, const char *name,
                          const tbs_oid_t *oid, const view_set_attr *attr, uint32_t state,
                          int kind_flag, const char *container, tbs_status_t *status)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    tbs_status_t st = tarn_state_replaces(state) ? tarn_db_unlink(build, dir, name, state) : 0;
    obj_entry *dir_cover = st == 0 ? create_cover_inode(obj_2elem(dir), &st) : nullptr;
    if (dir_cover == nullptr) {
        *status = st;
        return nullptr;
    }
    struct timeval vob_time_buf;
    const struct timeval *vob_time = tarn_vob_dir_time(dir, &vob_time_buf);
    tbs_fstat_db_t fs = new_fstat(attr), obj_fs;
    vob_mtype_t mtype = kind_flag ? TARN_MTYPE_PRIVATE_ALT : TARN_MTYPE_PRIVATE;
    uint32_t flags = (state & TARN_ENT_LINK_KEEP) | SKF_DB_ENT_ALWAYS;
    tbs_dbid_t vob = 0, dbid = 0;
    uint32_t gen = 0, cookie = 0;
    st = tarn_db_in_trans(TARN_DB_WRITE, [&] {
        tbs_fstat_db_t dir_fs;
        tbs_status_t s = tarn_vob_record(dir->vob, &vob);
        if (s == 0)
            s = skf_db_inode_create(vob, oid, &fs, mtype, &dbid, &gen);
        if (s == 0 && fs.type == TBS_FTYPE_DIRECTORY)
            s = skf_db_dir_create(dbid);
        if (s == 0)
            s = write_container(dbid, fs, container, dir, oid, name);
        if (s == 0)
            s = skf_db_link(dir_cover->dbid, name, dbid, flags, &dir_fs, &obj_fs, 0, vob_time, &cookie);
        if (s == 0)
            fstat_cache_update_obj(dir_cover, &dir_fs);
        return s;
    });
    obj_entry *obj = nullptr;
    if (st == 0) {
        dir->vob->dbid = vob;
        obj = locate_activate_view_obj(dir->vob, dbid, oid, mtype, gen, &obj_fs, &st);
        // No object comes with the reason why.
        if (obj == nullptr) {
            PFM_ASSERT(st != TBS_ST_OK);
        } else {
            st = TBS_ST_OK;
            lookup_view_add(dir, name, obj, flags, cookie, dbid);
        }
    }
    *status = tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EROFS}, SKF_MSG_VIEW_CREATE, name,
                          Tarn_Obj_Text(dir).text);
    return obj;
}
