// The object-level queries: a name looked up in a directory, a directory's entries, a
// symbolic link's text and the path of an object's container, each in a read transaction.
#include <stdio.h>

#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_obj_ops.h"
#include "skfdb_obj_int.h"

// Each query does a single database read inside tarn_db_in_trans with TARN_DB_READ, then hands the
// status to tarn_report, which prints a message unless the status is 0 or on that query's quiet
// list. The name lookup goes through the directory's view object, while the others use the dbid of
// the object they are given. The container query also joins the inode's text to the storage
// directory.
tbs_status_t tarn_db_lookup(obj_entry *dir, const char *name, tbs_dbid_t *dbid, uint32_t *state)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    obj_entry *view = obj_2view_obj(dir);
    // Without a view object there is no dbid to search, so the answer comes with neither a
    // transaction nor a message.
    if (view == nullptr)
        return TBS_ST_NOT_FOUND;
    tbs_status_t st = tarn_db_in_trans(TARN_DB_READ, [&] { return skf_db_dir_entry_lookup(view->dbid, name, dbid, state); });
    return tarn_report(st, {TBS_ST_NOT_FOUND, TBS_ST_VIEW_NEEDS_RECOVERY}, SKF_MSG_VIEW_LOOKUP, name,
                       Tarn_Obj_Text(dir).text);
}

tbs_status_t tarn_db_readdir(obj_entry *dir, int cookie, void *buf, size_t bufsize, size_t *used,
                             int32_t *done)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    tbs_status_t st = tarn_db_in_trans(TARN_DB_READ, [&] { return skf_db_readdir(dir->dbid, cookie, buf, bufsize, used, done); });
    return tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY}, SKF_MSG_VIEW_READDIR, Tarn_Obj_Text(dir).text);
}

tbs_status_t tarn_db_readlink(obj_entry *obj, size_t bufsize, char *buf)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    tbs_status_t st = tarn_db_in_trans(TARN_DB_READ, [&] { return skf_db_inode_read_text(obj->dbid, buf, bufsize); });
    return tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_ESTALE}, SKF_MSG_VIEW_READLINK,
                       Tarn_Obj_Text(obj).text);
}

tbs_status_t tarn_db_cltxt_name(obj_entry *obj, size_t size, char *path)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    // Set first, so path is empty when the read fails, and also when the inode's text is empty,
    // which still returns 0.
    if (size != 0)
        path[0] = '\0';
    char text[1024];
    tbs_status_t st = tarn_db_in_trans(TARN_DB_READ, [&] { return skf_db_inode_read_text(obj->dbid, text, sizeof text); });
    if (st == 0 && text[0] != '\0') {
        int n = snprintf(path, size, "%s/%s", SKF_DB_STORAGE_DIR, text);
        // n leaves out the NUL: for a 10-character text it is the storage directory's length plus
        // 11, so size must be at least one larger. A cut path is emptied rather than handed back.
        if (n < 0 || static_cast<size_t>(n) >= size) {
            if (size != 0)
                path[0] = '\0';
            st = TBS_ST_ENAMETOOLONG;
        }
    }
    return tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_ESTALE}, SKF_MSG_VIEW_CLTXT,
                       Tarn_Obj_Text(obj).text);
}
