// The object-level changes of one object's inode: its deletion with its container, a new
// view-private kind, a new identifier (with the kind of a build session and a container name
// when it has none), and attributes copied into its stored status.
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_obj_ops.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb/skiff_util.h"
#include "skfdb_obj_int.h"

namespace {

// The bits of view_set_attr that select something.
const uint32_t kSelecting = VIEW_ATTR_MODE | VIEW_ATTR_OWNER | VIEW_ATTR_GROUP | VIEW_ATTR_SIZE |
                            VIEW_ATTR_ATIME | VIEW_ATTR_MTIME | VIEW_ATTR_MODE_BIT31;
const uint32_t kModeBits = 07777u;
const uint32_t kModeBit31 = 0x80000000u;

// The suffix of the container name of a copy of a VOB file.
const char kCopySuffix[] = "cow";

// The kind an identifier change gives: view-private without a build session; in one, the
// derived-object kind when its flag word asks for it.
vob_mtype_t session_kind(const view_build_rec *build)
{
    if (build == nullptr || build->session == 0)
        return TARN_MTYPE_PRIVATE;
    return (build->flags & 1u) != 0 ? TARN_MTYPE_SESSION_DO : TARN_MTYPE_SESSION_OBJ;
}

// Runs body in a write transaction of its own; on success the object is flushed from the cache
// inside it, else the caller's reference is given up: the reference ends either way.
template <typename Body>
tbs_status_t ending_reference(obj_entry *obj, Body &&body)
{
    bool flushed = false;
    tbs_status_t st = tarn_db_in_trans(TARN_DB_WRITE, [&] {
        tbs_status_t s = body();
        if (s == 0) {
            obj_flush(obj);
            flushed = true;
        }
        return s;
    });
    if (!flushed)
        obj_free(obj);
    return st;
}

}  // namespace

bool tarn_apply_set_attr(tbs_fstat_db_t *fs, const view_set_attr *attr)
{
    uint32_t f = attr->flags;
    if ((f & VIEW_ATTR_MODE) != 0)
        fs->mode = (fs->mode & ~kModeBits) | (attr->mode & kModeBits);
    if ((f & VIEW_ATTR_MODE_BIT31) != 0)
        fs->mode = (fs->mode & ~kModeBit31) | (attr->mode & kModeBit31);
    if ((f & VIEW_ATTR_OWNER) != 0)
        fs->usid = attr->owner;
    if ((f & VIEW_ATTR_GROUP) != 0)
        fs->gsid = attr->group;
    if ((f & VIEW_ATTR_SIZE) != 0)
        fs->size = attr->size;
    if ((f & VIEW_ATTR_ATIME) != 0)
        fs->atime = attr->atime;
    if ((f & VIEW_ATTR_MTIME) != 0)
        fs->mtime = attr->mtime;
    if ((f & VIEW_ATTR_CTIME_BITS) != 0)
        Skiff_Util::get_view_time(&fs->ctime);
    return (f & kSelecting) != 0;
}

tbs_status_t tarn_db_delete(obj_entry *obj)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    // The object may be gone once flushed: its text is made first.
    Tarn_Obj_Text text(obj);
    tbs_dbid_t dbid = obj->dbid;
    tbs_status_t st = ending_reference(obj, [&] {
        tbs_fstat_db_t fs;
        tbs_status_t s = skf_db_inode_read(dbid, nullptr, nullptr, &fs, nullptr, nullptr);
        if (s == 0 && fs.type == TBS_FTYPE_DIRECTORY)
            s = TBS_ST_ERR;
        return s != 0 ? s : tarn_db_inode_delete(nullptr, dbid, fs.type, 0, nullptr);
    });
    return tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EROFS}, SKF_MSG_VIEW_DELETE, text.text);
}

tbs_status_t tarn_db_set_mtype(obj_entry *obj, vob_mtype_t mtype)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    tbs_status_t st = tarn_db_in_trans(TARN_DB_WRITE, [&] {
        tbs_status_t s = skf_db_inode_read(obj->dbid, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (s != 0)
            return s;
        if (!skf_mtype_is_private(obj->mtype) || !skf_mtype_is_private(mtype)) {
            vob_mtype_t bad = skf_mtype_is_private(obj->mtype) ? mtype : obj->mtype;
            skf_db_int_error(__LINE__, SKF_MSG_UNEXPECTED_MTYPE, static_cast<long>(bad),
                             Tarn_Obj_Text(obj).text);
            return TBS_ST_VIEW_UNKNOWN_ERR;
        }
        return skf_db_inode_set_oid(obj->dbid, nullptr, mtype, 0);
    });
    if (st == 0)
        obj->mtype = mtype;
    return tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EROFS}, SKF_MSG_VIEW_SET_OID,
                       Tarn_Obj_Text(obj).text);
}

tbs_status_t tarn_db_choid(const view_build_rec *build, obj_entry *obj, const tbs_oid_t *oid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    Tarn_Obj_Text text(obj);
    tbs_dbid_t dbid = obj->dbid;
    tbs_status_t st = ending_reference(obj, [&] {
        char container[1024];
        tbs_status_t s = skf_db_inode_set_oid(dbid, oid, session_kind(build), build != nullptr ? build->session : 0);
        if (s == 0)
            s = skf_db_inode_read_text(dbid, container, sizeof container);
        if (s == 0 && container[0] == '\0') {
            if (tarn_storage_create(oid, oid, kCopySuffix, dbid, container, sizeof container) != 0)
                return TBS_ST_CLEARTEXT_FETCH;
            s = skf_db_inode_write_text(dbid, container);
        }
        return s;
    });
    return tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EROFS}, SKF_MSG_VIEW_SET_OID, text.text);
}

tbs_status_t tarn_db_setattr(obj_entry *obj, const view_set_attr *attr)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    tbs_status_t st = tarn_db_in_trans(TARN_DB_WRITE, [&] {
        tbs_fstat_db_t fs;
        tbs_status_t s = skf_db_inode_read(obj->dbid, nullptr, nullptr, &fs, nullptr, nullptr);
        if (s == 0 && tarn_apply_set_attr(&fs, attr))
            s = skf_db_inode_rewrite(obj->dbid, &fs);
        if (s == 0)
            fstat_cache_update_obj(obj, &fs);
        return s;
    });
    return tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EROFS}, SKF_MSG_VIEW_SETATTR,
                       Tarn_Obj_Text(obj).text);
}
