// The clearing of a VOB's versioned namespace in the view: its root directory version and
// everything below it deleted, and the VOB left without a root.
#include "skfdb/skfdb_agent.h"
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_service.h"
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb_obj_int.h"

tbs_status_t tarn_db_clean_vns_versions(const tbs_uuid_t *uuid, int)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    tbs_dbid_t vob = 0;
    uint32_t root = 0, scope_gn = 0;
    tbs_status_t st = tarn_db_vob_lookup(uuid, &vob);
    if (st == 0)
        st = tarn_db_get_root_dir(vob, &root, &scope_gn);
    if (st != 0)
        return st;
    // A tree that cannot be deleted leaves the root in place: its failure is the answer.
    return tarn_db_in_trans(TARN_DB_WRITE, [&] {
        tbs_status_t s = root != 0 ? skf_db_delete_vns_ver(vob, root) : 0;
        return s != 0 ? s : skf_db_add_vob_root_dir(vob, 0);
    });
}
