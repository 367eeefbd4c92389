// The removal mark of a name: set on the name that a scope update found gone, so that the end of
// the update removes it.
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_vob.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

// Resolves the VOB and both oids to database ids first and writes only as the last step, so a
// failed lookup or a wrong type returns with the entry unmarked.
tbs_status_t skf_db_mark_dir_ent_remove(const tbs_uuid_t *vob_uuid, const tbs_oid_t *dir_elem_oid,
                                        const tbs_oid_t *obj_oid, const char *name)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    tbs_dbid_t vob_dbid = 0;
    tbs_status_t st = skf_db_vob_lookup(vob_uuid, &vob_dbid);
    if (st != 0)
        return st;
    db_address vob_dba = 0;
    st = skf_db_dbid_dba(vob_dbid, &vob_dba, TBS_ST_NOT_FOUND);
    if (st != 0)
        return st;
    uint32_t elem_node = 0, mtype = 0;
    st = skf_db_lookup_obj_oid(vob_dbid, dir_elem_oid, &elem_node, &mtype);
    if (st != 0)
        return st;
    if (mtype != SKF_MTYPE_DIR_ELEM)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    uint32_t dir_node = 0;
    // Names are looked up under the node of a directory version, so the element's node has to be
    // turned into its version's node first.
    st = skf_db_elem_get_ver(vob_dbid, elem_node, &dir_node);
    if (st != 0)
        return st;
    uint32_t obj_node = 0;
    // This overwrites mtype, so the directory element check has to come before it.
    st = skf_db_lookup_obj_oid(vob_dbid, obj_oid, &obj_node, &mtype);
    if (st != 0)
        return st;
    if (!skf_mtype_is_version(mtype) && mtype != SKF_MTYPE_SLINK)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    vns_db_dir_ver_ent ent;
    st = skf_db_dir_ver_ent_read_name(vob_dba, dir_node, name, "MARK_REMOVE", &ent, nullptr);
    if (st != 0)
        return st;
    ent.dir_ver_ent_marked = 1;
    // The call takes no address and writes the whole current record: ent must hold the fields just
    // read, and nothing that moves currency may come between the read by name and this write.
    int rc = dt_recwrite(&ent, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_RECWRITE", "MARK_REMOVE", rc);
}
