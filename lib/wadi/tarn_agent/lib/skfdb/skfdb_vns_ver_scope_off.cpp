// Off form of bringing a name to a load-rule scope: the scope load and update unit is not part
// of this build. A name that is already in the scope gets the scope's generation; moving a name
// (or a directory's names) to another scope cannot be done here: the failure is told and
// returned, so the caller aborts its transaction instead of leaving a name in the wrong scope.
#include <string.h>

#include "ks/imsg.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

static tbs_status_t skf_db_scope_move_off(const char *what, unsigned long where)
{
    imsg_print(IMSG_ERROR, "Unable to move %s 0x%lx to another load-rule scope: scope loads are not available.\n",
               -1, what, where);
    return TBS_ST_VIEW_UNKNOWN_ERR;
}

tbs_status_t skf_db_dir_ver_ent_update_scope(db_address entry_dba, const tbs_oid_t *scope_oid, uint32_t scope_gn,
                                             tbs_oid_t *other_scope_oid, int *changed, int *moved_to_default)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)other_scope_oid;
    *changed = 0;
    *moved_to_default = 0;
    const tbs_oid_t *scope =
        scope_oid == nullptr || tbs_oid_eq(scope_oid, &TBS_OID_NULL) ? &AUTOMATIC_LOAD_SCOPE_OID : scope_oid;
    vns_db_dir_ver_ent ent;
    int rc = skf_read_at(entry_dba, &ent);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "DIR_VER_ENT", rc);
    if (!tbs_oid_eq(&ent.dir_ver_ent_scope_oid, scope))
        return skf_db_scope_move_off("entry", entry_dba);
    if (ent.dir_ver_ent_scope_gn == scope_gn)
        return 0;
    ent.dir_ver_ent_scope_gn = scope_gn;
    if ((rc = dt_recwrite(&ent, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_RECWRITE", "DIR_VER_ENT", rc);
    return 0;
}

tbs_status_t skf_db_dir_ver_reconn_sub_ver_scope(db_address vob_dba, uint32_t dir_node_id,
                                                 const tbs_oid_t *scope_oid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)vob_dba;
    (void)scope_oid;
    return skf_db_scope_move_off("the names of directory version", dir_node_id);
}
