// Covers: the view database inode that holds what the view records about a VOB object (its
// names under a VOB directory, a hijack), made the first time it is needed, with the VOB
// record when the view has none yet; and the cached time of a VOB directory.
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_obj_ops.h"
#include "skfdb/skfdb_vob.h"
#include "skfdb_obj_int.h"

namespace {

// The cover's status: the file type of the VOB object's kind, every mode bit (the mode is the
// VOB's), no links, no owner or group of its own, size and times 0.
tbs_status_t cover_fstat(const obj_entry *obj, tbs_fstat_db_t *fs)
{
    *fs = tbs_fstat_db_t{};
    switch (obj->mtype) {
    case 5: case 6: case 8: case 9:
        fs->type = TBS_FTYPE_FILE;
        break;
    case 7:
        fs->type = TBS_FTYPE_SYMLINK;
        break;
    case 2: case 3: case 4:
        fs->type = TBS_FTYPE_DIRECTORY;
        break;
    default:
        skf_db_int_error(__LINE__, SKF_MSG_UNEXPECTED_MTYPE, static_cast<long>(obj->mtype),
                         Tarn_Obj_Text(obj).text);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    fs->mode = 0xFFFFFFFFu;
    fs->usid = CREDUTL_SID_DONTCARE;
    fs->gsid = CREDUTL_SID_DONTCARE;
    return 0;
}

}  // namespace

const struct timeval *tarn_vob_dir_time(obj_entry *dir, struct timeval *buf)
{
    if (obj_is_view_inode(dir) || fstat_get(dir) != 0)
        return nullptr;
    *buf = dir->fstat.mtime;
    return buf;
}

obj_entry *create_cover_inode(obj_entry *obj, tbs_status_t *status)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *status = 0;
    if (obj_is_view_inode(obj))
        return obj;
    if (obj->cover != nullptr)
        return obj->cover;
    tbs_fstat_db_t fs;
    tbs_dbid_t vob = 0;
    tbs_status_t st = cover_fstat(obj, &fs);
    if (st == 0)
        st = tarn_db_in_trans(TARN_DB_WRITE, [&] {
            tbs_dbid_t dbid = 0;
            uint32_t gen = 0;
            tbs_status_t s = tarn_vob_record(obj->vob, &vob);
            if (s == 0)
                s = skf_db_inode_create(vob, &obj->oid, &fs, obj->mtype, &dbid, &gen);
            if (s == 0 && fs.type == TBS_FTYPE_DIRECTORY)
                s = skf_db_dir_create(dbid);
            if (s == 0)
                s = locate_cover_set(obj, dbid, gen);
            // A cache that says yes without a cover breaks its contract: no cover.
            if (s == 0 && obj->cover == nullptr)
                s = TBS_ST_ERR;
            return s;
        });
    if (st == 0) {
        obj->vob->dbid = vob;
        return obj->cover;
    }
    *status = tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EROFS}, SKF_MSG_VIEW_COVER_OBJ,
                          Tarn_Obj_Text(obj).text);
    return nullptr;
}
