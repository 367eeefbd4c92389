// Consistency pass 2: the directory entries that name no object and carry neither of the two
// name-state bits that keep a disconnected name are deleted, in one write transaction, and
// their directories' sizes lowered by what each name added.
#include <string.h>

#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_fsck.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_inventory.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb/skfdb_vob.h"

namespace {

const size_t kBufferSize = 8192;

bool stray(const view_inv_entry &entry)
{
    return tbs_oid_eq(&entry.inode_oid, &TBS_OID_NULL) &&
           (entry.flags & (SKF_DB_ENT_STATE0 | SKF_DB_ENT_STATE1)) == 0;
}

// Deletes the entry and takes its share off its directory's size.
tbs_status_t delete_entry(const view_inv_entry &entry)
{
    tbs_dbid_t vob = 0, dir = 0, target = 0;
    tbs_fstat_db_t fstat;
    tbs_status_t st = skf_db_vob_lookup(&entry.vob_uuid, &vob);
    if (st == 0)
        st = skf_db_inode_lookup(vob, &entry.dir_oid, &dir);
    if (st == 0)
        st = skf_db_inode_read(dir, nullptr, nullptr, &fstat, nullptr, nullptr);
    if (st == 0)
        st = skf_db_dir_entry_delete(dir, entry.name, 0, &target);
    if (st != 0)
        return st;
    int64_t share = (int64_t)entry.name_len + SKF_DB_DIR_ENT_SIZE;
    fstat.size = fstat.size > share ? fstat.size - share : 0;
    return skf_db_inode_rewrite(dir, &fstat);
}

tbs_status_t delete_strays(void)
{
    alignas(8) unsigned char buf[kBufferSize];
    uint64_t position = 0;
    for (int32_t end = 0; !end;) {
        size_t used = 0;
        uint64_t next = 0;
        tbs_status_t st =
            skf_db_inventory(position, nullptr, nullptr, 0, sizeof buf, buf, &next, &used, &end);
        for (size_t at = 0; st == 0 && at < used;) {
            const view_inv_entry &entry = *reinterpret_cast<const view_inv_entry *>(buf + at);
            at += SKF_DB_INV_RECLEN(entry.name_len);
            if (stray(entry))
                st = delete_entry(entry);
        }
        if (st != 0)
            return st;
        position = next;
    }
    return 0;
}

}  // namespace

tbs_status_t fsck_pass_2(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    tbs_status_t st = skf_db_trans_start(1);
    if (st != 0)
        return st;
    st = delete_strays();
    if (st != 0) {
        skf_db_trans_abort(1);
        return st;
    }
    return skf_db_trans_end(1);
}
