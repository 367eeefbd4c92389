// Names taken away: a name unlinked from its directory (removed, or kept as a white-out
// disconnected from its object), its target losing a link and going when it has none left,
// the directory's size and times kept; and a name's state set.
#include <string.h>

#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_obj_ops.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb/skiff_util.h"
#include "skfdb_obj_int.h"

namespace {

// The target of an unlinked name loses a link from it (and a directory target one of its
// parent's, in *dir_fs). A view-private directory at its last name must be empty and goes; any
// other target goes at no links left, except a directory element's cover, which stays. *gone
// when the inode went; else *target_fs holds its new status.
tbs_status_t drop_target(const view_build_rec *build, tbs_dbid_t target, tbs_fstat_db_t *dir_fs,
                         tbs_fstat_db_t *target_fs, bool *gone)
{
    vob_mtype_t mtype = 0;
    tbs_status_t st = skf_db_inode_read(target, nullptr, nullptr, target_fs, &mtype, nullptr);
    if (st != 0)
        return st;
    bool directory = target_fs->type == TBS_FTYPE_DIRECTORY;
    if (directory)
        tarn_drop_link(dir_fs);
    if (directory && skf_mtype_is_private(mtype) && target_fs->nlink <= 2) {
        st = skf_db_dir_empty(target);
        if (st == 0)
            st = tarn_db_inode_delete(build, target, TBS_FTYPE_DIRECTORY, 0, nullptr);
        *gone = true;
        return st;
    }
    tarn_drop_link(target_fs);
    if (target_fs->nlink == 0 && mtype != SKF_MTYPE_DIR_ELEM) {
        *gone = true;
        return tarn_db_inode_delete(build, target, target_fs->type, 0, nullptr);
    }
    Skiff_Util::get_view_time(&target_fs->ctime);
    return skf_db_inode_rewrite(target, target_fs);
}

}  // namespace

tbs_status_t tarn_unlink_steps(const view_build_rec *build, obj_entry *dir, obj_entry *view,
                               tbs_dbid_t view_dir, const struct timeval *vob_time, const char *name,
                               uint32_t state)
{
    // A name with name-state bit 0 or 1 stays, as a white-out without its object.
    bool keep = (state & (SKF_DB_ENT_STATE0 | SKF_DB_ENT_STATE1)) != 0;
    tbs_fstat_db_t dir_fs, target_fs;
    tbs_dbid_t target = 0;
    bool gone = false;
    tbs_status_t st = skf_db_inode_read(view_dir, nullptr, nullptr, &dir_fs, nullptr, nullptr);
    if (st == 0)
        st = skf_db_dir_entry_lookup(view_dir, name, &target, nullptr);
    // A name to be kept that names nothing already stays as it is.
    if (st == 0 && !(keep && target == 0))
        st = skf_db_dir_entry_delete(view_dir, name, keep, &target);
    if (st == 0 && target != 0)
        st = drop_target(build, target, &dir_fs, &target_fs, &gone);
    if (st != 0)
        return st;
    if (!keep)
        tarn_drop_name_size(&dir_fs, strlen(name));
    skf_db_fix_dir_modtime(vob_time, &dir_fs.mtime);
    dir_fs.ctime = dir_fs.mtime;
    st = skf_db_inode_rewrite(view_dir, &dir_fs);
    if (st != 0)
        return st;
    lookup_view_rm(dir, name,
                   keep ? (state & TARN_ENT_WHITEOUT_KEEP) | SKF_DB_ENT_ALWAYS | SKF_DB_ENT_NO_INODE : 0);
    if (target != 0)
        locate_cache_update(dir->vob, target, gone ? nullptr : &target_fs);
    if (view != nullptr)
        fstat_cache_update_obj(view, &dir_fs);
    return 0;
}

tbs_status_t tarn_db_unlink(const view_build_rec *build, obj_entry *dir, const char *name,
                            uint32_t state)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    obj_entry *view = obj_2view_obj(dir);
    tbs_status_t st = TBS_ST_NOT_FOUND;
    if (view != nullptr) {
        struct timeval vob_time_buf;
        const struct timeval *vob_time = tarn_vob_dir_time(dir, &vob_time_buf);
        st = tarn_db_in_trans(TARN_DB_WRITE, [&] {
            return tarn_unlink_steps(build, dir, view, view->dbid, vob_time, name, state);
        });
    }
    if (st != 0)
        lookup_invalidate(dir, name);
    if (view == nullptr)
        return st;
    return tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EROFS, TBS_ST_ENOTEMPTY},
                       SKF_MSG_VIEW_UNLINK, name, Tarn_Obj_Text(dir).text);
}

tbs_status_t tarn_db_state_set(obj_entry *dir, const char *name, uint32_t state)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    obj_entry *view = obj_2view_obj(dir);
    if (view == nullptr)
        return TBS_ST_NOT_FOUND;
    tbs_status_t st = tarn_db_in_trans(TARN_DB_WRITE, [&] {
        tbs_status_t s = skf_db_dir_entry_state_set(view->dbid, name, state & TARN_ENT_WHITEOUT_KEEP);
        if (s == 0)
            lookup_invalidate(dir, name);
        return s;
    });
    return tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EROFS}, SKF_MSG_VIEW_STATE_SET, name,
                       Tarn_Obj_Text(dir).text);
}
