// The removal of a stray name with its object: the name goes from its directory and the
// object's inode is deleted whatever its other names, its file container moved to lost+found.
#include <string.h>

#include "skfdb/skfdb_agent.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb_obj_int.h"

tbs_status_t tarn_db_recover_object(const tbs_uuid_t *vob_uuid, const tbs_oid_t *dir_oid,
                                    const char *name, size_t lf_size, char *lf_buf)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    if (lf_buf != nullptr && lf_size != 0)
        lf_buf[0] = '\0';
    tbs_dbid_t vob = 0, dir = 0;
    // Both look-ups report their own failures.
    tbs_status_t st = tarn_db_vob_read(vob_uuid, 0, nullptr, 0, nullptr, &vob);
    if (st == 0)
        st = tarn_db_oid2dbid(vob, dir_oid, &dir, nullptr, nullptr, nullptr);
    if (st != 0)
        return st;
    st = tarn_db_in_trans(TARN_DB_WRITE, [&] {
        tbs_fstat_db_t dfs, tfs;
        tbs_dbid_t target = 0;
        tbs_status_t s = skf_db_inode_read(dir, nullptr, nullptr, &dfs, nullptr, nullptr);
        if (s == 0)
            s = skf_db_dir_entry_delete(dir, name, 0, &target);
        if (s == 0 && target != 0) {
            s = skf_db_inode_read(target, nullptr, nullptr, &tfs, nullptr, nullptr);
            if (s == 0 && tfs.type == TBS_FTYPE_DIRECTORY)
                tarn_drop_link(&dfs);
            if (s == 0)
                s = tarn_db_inode_delete(nullptr, target, tfs.type, lf_size, lf_buf);
        }
        if (s != 0)
            return s;
        tarn_drop_name_size(&dfs, strlen(name));
        return skf_db_inode_rewrite(dir, &dfs);
    });
    return tarn_report(st, {TBS_ST_NOT_FOUND, TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EROFS, TBS_ST_ENOTEMPTY},
                       SKF_MSG_VIEW_RECOVER_OBJECT, Tarn_Oid_Text(dir_oid).text, name);
}
