// The cleanup that empties the namespace of a database: directory versions, names, versions and
// symbolic links with the byte chains of their names and texts, the object records (those of
// elements only when asked), the scopes other than the default one, and the VOBs' roots (and
// node counters when the elements go too).
#include <vector>

#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_vns_valid.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

namespace {

// Every record of the type, read in record order: visit(dba, rec) returns a status that ends the
// walk when not 0. The addresses are taken first, so that visit may delete the record.
template <typename Rec, typename Visit>
tbs_status_t for_each_record(int type, const char *tag, Visit visit)
{
    std::vector<db_address> all;
    int rc = 0;
    for (rc = dt_recfrst(type, &view_db_task, SKF_DB_NO); rc == 0; rc = dt_recnext(&view_db_task, SKF_DB_NO)) {
        db_address dba = 0;
        if ((rc = dt_crget(&dba, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_CRGET", tag, rc);
        all.push_back(dba);
    }
    if (rc != DT_NOT_FOUND)
        return skf_ostra_err("D_RECFRST", tag, rc);
    for (db_address dba : all) {
        Rec rec;
        if ((rc = skf_read_at(dba, &rec)) != 0)
            return skf_ostra_err("D_RECREAD", tag, rc);
        tbs_status_t st = visit(dba, rec);
        if (st != 0)
            return st;
    }
    return 0;
}

// Disconnects the record at dba from every set and deletes it, then the byte chain at chain
// (0: none) that held the rest of its name or text.
tbs_status_t delete_record(db_address dba, db_address chain, const char *tag)
{
    int rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
    if (rc == 0)
        rc = dt_disdel(&view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_DISDEL", tag, rc);
    return skf_db_bytes_delete(chain);
}

// Deletes every record of the type; chain(rec) is the head of the byte chain that goes with it.
template <typename Rec, typename Chain>
tbs_status_t delete_all(int type, const char *tag, Chain chain)
{
    return for_each_record<Rec>(type, tag, [&](db_address dba, const Rec &rec) {
        return delete_record(dba, chain(rec), tag);
    });
}

template <typename Rec>
tbs_status_t delete_all(int type, const char *tag)
{
    return delete_all<Rec>(type, tag, [](const Rec &) { return db_address(0); });
}

}  // namespace

tbs_status_t skf_db_cleanup_vns_recs(int elements)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    // The directory versions first: their names then belong to no directory any more.
    tbs_status_t st = delete_all<vns_db_dir_ver>(DIR_VER, "CLNUP-DIR-VER");
    if (st == 0)
        st = delete_all<vns_db_dir_ver_ent>(DIR_VER_ENT, "CLNUP-DIR-VER-ENT",
                                            [](const vns_db_dir_ver_ent &r) { return r.dir_ver_ent_bytes_dba; });
    if (st == 0)
        st = delete_all<vns_db_ver>(VNS_DB_VER, "CLNUP-VERSION");
    if (st == 0)
        st = delete_all<vns_db_slink>(VNS_DB_SLINK, "CLNUP-SLINK",
                                      [](const vns_db_slink &r) { return r.slink_bytes_dba; });
    // The objects: all of them with the elements, else all but the elements' own.
    if (st == 0)
        st = for_each_record<vns_db_obj>(VNS_DB_OBJ, "CLNUP-OBJECT", [&](db_address dba, const vns_db_obj &rec) {
            return elements || !skf_mtype_is_elem(rec.obj_mtype) ? delete_record(dba, 0, "CLNUP-OBJECT")
                                                                 : tbs_status_t(0);
        });
    if (st == 0 && elements)
        st = delete_all<vns_db_elem>(VNS_DB_ELEM, "CLNUP-ELEMENT");
    // The scopes: the default one stays as it is, with its generations and state.
    if (st == 0)
        st = for_each_record<vns_db_lr_scope>(LR_SCOPE, "CLNUP-LR-SCOPE", [](db_address dba, const vns_db_lr_scope &rec) {
            return skf_db_is_def_scope(&rec.lr_scope_oid) ? skf_db_create_def_scope()
                                                          : delete_record(dba, rec.lr_scope_bytes_dba, "CLNUP-LR-SCOPE");
        });
    // The VOBs have no root directory in the view any more; without elements, node ids go on
    // growing, so that no node id of an element is handed out again.
    if (st == 0)
        st = for_each_record<db_vob>(DB_VOB, "CLNUP-VOB", [&](db_address, db_vob &rec) {
            rec.vob_root_dir = 0;
            if (elements)
                rec.vob_node_id = 0;
            int rc = dt_recwrite(&rec, &view_db_task, SKF_DB_NO);
            return rc == 0 ? tbs_status_t(0) : skf_ostra_err("D_RECWRITE", "CLNUP-VOB", rc);
        });
    return st;
}
