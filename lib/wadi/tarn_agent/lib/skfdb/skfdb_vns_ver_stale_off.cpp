// Off form of setting the stale mark of a version: the validation unit that keeps the mark is
// not part of this build. Versions are created with the mark 0 and it is never set, so every
// version reads as current and clearing the mark has nothing to do. Setting it cannot be done
// here: the failure is told and returned, so the caller aborts instead of relying on a mark.
#include "ks/imsg.h"
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb/skfdb_trace.h"

tbs_status_t skf_db_ver_set_stale(tbs_dbid_t vob_dbid, uint32_t node_id, int stale)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)vob_dbid;
    if (stale == 0)
        return 0;
    imsg_print(IMSG_ERROR, "Unable to mark version %u stale: namespace validation is not available.\n", -1,
               node_id);
    return TBS_ST_VIEW_UNKNOWN_ERR;
}
