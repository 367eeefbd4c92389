// Derived objects of the configuration records: which identifiers name a DO, and the listing of
// a VOB's DOs whose inodes have a given kind, resumable from the last record looked at.
#include <string.h>

#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_vob.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_cr_int.h"

namespace {

// Makes the first DB_DO after position the current record and the scan position: 0, 1002 at
// the end. A position that names no live DB_DO starts from the first record.
int first_after(db_address position)
{
    if (position != 0 && skf_base_current(position, DB_DO, "DB_DO") == 0) {
        int rc = dt_recset(DB_DO, &view_db_task, SKF_DB_NO);
        return rc != 0 ? rc : dt_recnext(&view_db_task, SKF_DB_NO);
    }
    int rc = dt_recfrst(DB_DO, &view_db_task, SKF_DB_NO);
    db_address dba = 0;
    while (rc == 0 && (rc = dt_crget(&dba, &view_db_task, SKF_DB_NO)) == 0 && dba <= position)
        rc = dt_recnext(&view_db_task, SKF_DB_NO);
    return rc;
}

tbs_status_t get_dos(db_address position, int32_t mtype, const tbs_uuid_t *uuid, int max,
                     tbs_oid_t *oids, tbs_dbid_t *dbids, uint32_t *nlinks, int *count,
                     db_address *next, int32_t *end)
{
    tbs_dbid_t vob = 0;
    tbs_status_t st = skf_db_vob_lookup(uuid, &vob);
    if (st != 0)
        return st;
    int rc = first_after(position);
    while (rc == 0) {
        db_address dba = 0;
        if ((rc = dt_crget(&dba, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_CRGET", "DB_DO", rc);
        db_do d;
        if ((rc = dt_recread(&d, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_RECREAD", "DB_DO", rc);
        *next = dba;
        if (memcmp(&d.do_vob_uuid, uuid, sizeof *uuid) == 0) {
            // A DO whose inode is gone (its record still referenced by others) is not listed.
            tbs_dbid_t inode = 0;
            st = skf_db_inode_lookup(vob, &d.do_oid, &inode);
            if (st != 0 && st != TBS_ST_NOT_FOUND)
                return st;
            tbs_fstat_db_t fs;
            int32_t kind = 0;
            memset(&fs, 0, sizeof fs);
            if (st == 0 && (st = skf_db_inode_read(inode, nullptr, nullptr, &fs, &kind, nullptr)) != 0)
                return st;
            if (inode != 0 && kind == mtype) {
                oids[*count] = d.do_oid;
                dbids[*count] = inode;
                nlinks[*count] = fs.nlink;
                if (++*count >= max)
                    return 0;
            }
            // The look-ups moved the current record; the scan goes on from this DO.
            if ((rc = dt_crset(&dba, &view_db_task, SKF_DB_NO)) != 0 ||
                (rc = dt_recset(DB_DO, &view_db_task, SKF_DB_NO)) != 0)
                return skf_ostra_err("D_RECSET", "DB_DO", rc);
        }
        rc = dt_recnext(&view_db_task, SKF_DB_NO);
    }
    if (rc != DT_NOT_FOUND)
        return skf_ostra_err("D_RECNEXT", "DB_DO", rc);
    *end = 1;
    return 0;
}

}  // namespace

tbs_status_t skf_db_dos_found(const tbs_oid_t *oids, uint32_t count, int32_t *flags)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    for (uint32_t i = 0; i < count; ++i) {
        tbs_status_t st = skf_cr_find_do(&oids[i]);
        if (st != 0 && st != TBS_ST_NOT_FOUND) {
            skf_db_msg(IMSG_ERROR, SKF_CAT_DOS_FOUND,
                       Skf_Oid_Text(&oids[i]).text, tbs_strerror(st));
            return st;
        }
        flags[i] = st == 0 ? 1 : 0;
    }
    return 0;
}

tbs_status_t skf_db_get_dos(db_address position, int32_t mtype, const tbs_uuid_t *uuid, int max,
                            tbs_oid_t *oids, tbs_dbid_t *dbids, uint32_t *nlinks, int *count,
                            db_address *next, int32_t *end)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    *count = 0;
    *end = 0;
    *next = position;
    tbs_status_t st = max > 0 ? get_dos(position, mtype, uuid, max, oids, dbids, nlinks, count, next, end)
                              : TBS_ST_EINVAL;
    if (st != 0) {
        *end = 1;
        *count = 0;
        skf_db_msg(IMSG_ERROR, SKF_CAT_GET_DOS,
                   static_cast<unsigned long>(position), tbs_strerror(st));
    }
    return st;
}
