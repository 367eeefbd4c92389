// The stale mark of a version (VER_STALE): read, and set only when it changes.
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_vns_valid.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

// The version record of (dbid, node) made current and read: 1002 when there is none; the VOB
// dbid statuses.
static tbs_status_t skf_db_ver_read(tbs_dbid_t vob_dbid, uint32_t node_id, bool write, const char *tag,
                                    vns_db_ver *rec)
{
    db_address vob = 0;
    // The look-up follows the use: setting the mark goes through the write form, reading it
    // through the read form.
    tbs_status_t st = write ? skf_vob_dba_for_write(vob_dbid, &vob) : skf_vob_dba_for_read(vob_dbid, &vob);
    db_address ver = 0;
    if (st == 0)
        st = skf_db_ver_find(vob, node_id, &ver);
    if (st != 0)
        return st;
    // The version stays the current record after this read, and skf_db_ver_set_stale relies on
    // that for its rewrite.
    int rc = skf_read_at(ver, rec);
    return rc == 0 ? 0 : skf_ostra_err("D_RECREAD", tag, rc);
}

// On failure stale is 0 too, so only the returned status tells a current version from one that
// could not be read.
tbs_status_t skf_db_ver_get_stale(tbs_dbid_t vob_dbid, uint32_t node_id, int *stale)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *stale = 0;
    vns_db_ver rec;
    tbs_status_t st = skf_db_ver_read(vob_dbid, node_id, false, "GET_VER_STALE", &rec);
    if (st != 0)
        return st;
    *stale = static_cast<int>(rec.ver_stale);
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "return ver dbid %u stale=%d", node_id, *stale);
    return 0;
}

tbs_status_t skf_db_ver_set_stale(tbs_dbid_t vob_dbid, uint32_t node_id, int stale)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "SET_VER_STALE";
    // Any nonzero value is stored as 1, so that the comparison below works: a call with 5 on a
    // version marked 1 writes nothing.
    uint32_t mark = stale != 0 ? 1 : 0;
    vns_db_ver rec;
    tbs_status_t st = skf_db_ver_read(vob_dbid, node_id, true, tag, &rec);
    // The status is tested first because rec is not filled after a failure; for an unchanged mark
    // the status returned is 0.
    if (st != 0 || rec.ver_stale == mark)
        return st;
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "setting ver dbid %u stale=%u", node_id, mark);
    rec.ver_stale = mark;
    int rc = dt_recwrite(&rec, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_RECWRITE", tag, rc);
}
