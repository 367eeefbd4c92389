// Off form of setting the stale mark of a version: the validation unit that keeps the mark is
// not part of this build. Versions are created with the mark 0 and it is never set, so every
// version reads as current; asking for a mark changes nothing.
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb/skiff_trace.h"

tbs_status_t skf_db_ver_set_stale(tbs_dbid_t vob_dbid, uint32_t node_id, int stale)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, "ostra", __func__);
    (void)vob_dbid;
    (void)node_id;
    (void)stale;
    return 0;
}
