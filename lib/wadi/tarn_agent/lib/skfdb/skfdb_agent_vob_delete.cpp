// The deletion of a VOB record by the agent: allowed only while the VOB holds nothing but
// unnamed, empty directories and no namespace root. Everything that may refuse is checked in a
// read transaction before anything is deleted; the directories and the record then go in one
// write transaction, which the record layer checks again (so a refusal there undoes it all).
#include <vector>

#include "skfdb/skfdb_agent.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb/skfdb_vob.h"
#include "skfdb_obj_int.h"

namespace {

// Inodes read per batch of the walk.
const int kBatch = 10;

// The VOB's inodes, in key order: 0 with *dirs the directories to delete, or 1085 for the first
// that still holds something (a file, a named or non-empty directory).
tbs_status_t deletable_dirs(tbs_dbid_t vob, std::vector<tbs_dbid_t> *dirs)
{
    tbs_oid_t start = TBS_OID_NULL;
    for (;;) {
        tbs_dbid_t batch[kBatch];
        int count = 0;
        tbs_status_t st = skf_db_inode_inventory(vob, &start, batch, kBatch, &count, 1);
        for (int i = 0; st == 0 && i < count; i++) {
            tbs_fstat_db_t fs;
            st = skf_db_inode_read(batch[i], nullptr, &start, &fs, nullptr, nullptr);
            if (st == 0 && (fs.type != TBS_FTYPE_DIRECTORY || fs.nlink != 0))
                st = TBS_ST_ENOTEMPTY;
            if (st == 0)
                st = skf_db_dir_empty(batch[i]);
            if (st == 0)
                dirs->push_back(batch[i]);
        }
        if (st != 0 || count < kBatch)
            return st;
    }
}

}  // namespace

tbs_status_t tarn_db_vob_delete(const tbs_uuid_t *uuid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    std::vector<tbs_dbid_t> dirs;
    tbs_status_t st = tarn_db_in_trans(TARN_DB_READ, [&] {
        tbs_dbid_t vob = 0;
        uint32_t root = 0, scope_gn = 0;
        tbs_status_t s = skf_db_vob_lookup(uuid, &vob);
        if (s == 0) {
            // A namespace root refuses the deletion, whatever its scope.
            s = skf_db_get_vob_root_dir(vob, &root, &scope_gn);
            s = root != 0 ? TBS_ST_ENOTEMPTY : s == TBS_ST_NOT_FOUND ? 0 : s;
        }
        return s != 0 ? s : deletable_dirs(vob, &dirs);
    });
    if (st == 0)
        st = tarn_db_in_trans(TARN_DB_WRITE, [&] {
            for (tbs_dbid_t dir : dirs) {
                tbs_status_t s = tarn_db_inode_delete(nullptr, dir, TBS_FTYPE_DIRECTORY, 0, nullptr);
                if (s != 0)
                    return s;
            }
            return skf_db_vob_delete(uuid);
        });
    return tarn_report(st, {TBS_ST_NOT_FOUND, TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EROFS, TBS_ST_ENOTEMPTY},
                       SKF_MSG_VIEW_VOB_DELETE, Tarn_Uuid_Text(uuid).text);
}
