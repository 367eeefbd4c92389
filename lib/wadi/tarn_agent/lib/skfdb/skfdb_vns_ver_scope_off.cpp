// Off form of moving names between load-rule scopes: the scope load and update unit is not part
// of this build. A name stays in the scope it was created in with its generation; nothing is
// reported as changed or moved, so callers take their unchanged path.
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb/skiff_trace.h"

tbs_status_t skf_db_dir_ver_ent_update_scope(db_address entry_dba, const tbs_oid_t *scope_oid, uint32_t scope_gn,
                                             tbs_oid_t *other_scope_oid, int *changed, int *moved_to_default)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, "ostra", __func__);
    (void)entry_dba;
    (void)scope_oid;
    (void)scope_gn;
    (void)other_scope_oid;
    *changed = 0;
    *moved_to_default = 0;
    return 0;
}

tbs_status_t skf_db_dir_ver_reconn_sub_ver_scope(db_address vob_dba, uint32_t dir_node_id,
                                                 const tbs_oid_t *scope_oid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, "ostra", __func__);
    (void)vob_dba;
    (void)dir_node_id;
    (void)scope_oid;
    return 0;
}
