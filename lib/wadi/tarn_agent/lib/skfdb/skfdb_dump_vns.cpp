// The namespace passes of the dump that stand outside the VOB trees: the view record, the
// load-rule scopes and the elements. Their failures are returned to be kept: the dump goes on
// to "Eof" and is then reported as failed.
#include <string.h>

#include "ks/imsg.h"
#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_dump_int.h"

tbs_status_t skf_db_dump_vns_view(dump_file_info *info, const skf_dump_lists *lists)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    if (skf_db_trans_start(0) != 0)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    // The first view record, as the directory pass met it or as a scan finds it.
    db_address dba = lists->view;
    vns_db_view rec;
    tbs_status_t status = 0;
    int rc = 0;
    if (!lists->view_known)
        rc = dt_recfrst(VNS_VIEW, SKF_DUMP_TASK);
    else if (dba == 0)
        rc = DT_NOT_FOUND;
    if (rc == DT_NOT_FOUND) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_DUMP_NO_VIEW_RECORD);
        status = TBS_ST_NOT_FOUND;
    } else if (rc != 0 || (!lists->view_known && (rc = dt_crget(&dba, SKF_DUMP_TASK)) != 0)) {
        status = skf_ostra_err(rc == 0 ? "D_CRGET" : "D_RECFRST", "DUMP_VNS_VIEW", rc);
    } else if ((rc = skf_read_at(dba, &rec)) != 0) {
        status = skf_ostra_err("D_RECREAD", "OUTPUT_VNS_VIEW", rc);
    } else {
        skf_dump_vns_view view = {rec.vns_view_uuid, rec.vns_view_gn, rec.vns_view_create_gn};
        std::string &line = skf_db_dump_line();
        skf_db_dump_fmt_vns_view(&line, &view);
        status = skf_db_dump_emit(info, line);
    }
    if (status == 0)
        skf_db_trans_end(0);
    else
        skf_db_trans_abort(0);
    return status;
}

namespace {

// The "Lr-Scope" line of the scope record at dba. A name too long for the format is told and the
// scope left out (1084, kept by the pass).
tbs_status_t skf_db_output_lr_scope(dump_file_info *info, db_address dba)
{
    vns_db_lr_scope rec;
    int rc = skf_read_at(dba, &rec);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "OUTPUT_SCOPE", rc);
    size_t length = rec.lr_scope_name_len;
    if (length > SKF_DB_DUMP_SCOPE_NAME_MAX) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_DUMP_SCOPE_NAME_TOO_LONG,
                   (unsigned long)skf_db_dbid(dba), (unsigned long)length,
                   SKF_DB_DUMP_SCOPE_NAME_MAX);
        return TBS_ST_ENAMETOOLONG;
    }
    char name[SKF_DB_DUMP_SCOPE_NAME_MAX + 1];
    tbs_status_t status = skf_db_bytes_string(dba, rec.lr_scope_name, SKF_DB_LR_SCOPE_NAME_INLINE,
                                              rec.lr_scope_bytes_dba, length, name, sizeof name);
    if (status != 0)
        return status;
    skf_dump_lr_scope scope = {rec.lr_scope_oid, rec.lr_scope_gn, rec.lr_scope_done_gn,
                               rec.lr_scope_spare, rec.lr_scope_state, {name, length}};
    std::string &line = skf_db_dump_line();
    skf_db_dump_fmt_lr_scope(&line, &scope);
    return skf_db_dump_emit(info, line);
}

// The "Vns-Element" line of the element record at dba; the element is kept in elems when its
// key find led to this very record and every look-up succeeded.
struct vob_read {
    db_address dba;   // 0 before the first
    tbs_uuid_t uuid;
};

tbs_status_t skf_db_output_vns_elem(dump_file_info *info, db_address dba, skf_dump_elems *elems,
                                    vob_read *last_vob)
{
    vns_db_elem rec;
    int rc = skf_read_at(dba, &rec);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "OUTPUT-ELEM", rc);
    // The VOB record of the element before is not read again.
    db_address vob_dba = rec.elem_vob_dba;
    if (last_vob->dba == 0 || last_vob->dba != vob_dba) {
        db_vob vob;
        rc = skf_read_at(vob_dba, &vob);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", "OUTPUT-ELEM-2", rc);
        *last_vob = {vob_dba, vob.replica_uuid};
    }

    skf_dump_vns_element elem;
    memset(&elem, 0, sizeof elem);
    elem.vob_uuid = last_vob->uuid;
    elem.co_ver_oid = rec.elem_co_ver_oid;
    db_address found_vob = 0, found = 0;
    tbs_status_t status = skf_db_get_vns_elem_info_at(
        skf_db_dbid(vob_dba), rec.elem_node_id, &rec, dba, &found_vob, &found, &elem.elem_oid,
        &elem.mtype, &elem.checked_out, &elem.time, &elem.fstat);
    if (status != 0)
        return status;
    if (found == dba)
        elems->keep({found_vob, rec.elem_node_id, elem.elem_oid});
    std::string &line = skf_db_dump_line();
    skf_db_dump_fmt_vns_element(&line, &elem);
    return skf_db_dump_emit(info, line);
}

// Every record of the type in one read transaction, each through one; the first failure ends
// the pass (aborting the transaction when abort_on_failure). Failures that leave only the one
// record out (1084) are kept and the pass goes on.
template <typename One>
tbs_status_t scan(int record, const char *object, const std::vector<db_address> *known,
                  bool abort_on_failure, One one)
{
    if (skf_db_trans_start(0) != 0)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    tbs_status_t status = 0, kept = 0;
    // The records an earlier sweep met, in their order, else a scan of their own.
    size_t next = 0;
    int rc = known != nullptr ? (known->empty() ? DT_NOT_FOUND : 0)
                              : dt_recfrst(record, SKF_DUMP_TASK);
    const char *scan_op = "D_RECFRST";
    while (rc == 0) {
        skf_db_dump_check_raise();
        db_address dba = 0;
        if (known != nullptr)
            dba = (*known)[next++];
        else if ((rc = dt_crget(&dba, SKF_DUMP_TASK)) != 0) {
            status = skf_ostra_err("D_CRGET", object, rc);
            break;
        }
        tbs_status_t outcome = one(dba);
        if (outcome == TBS_ST_ENAMETOOLONG) {
            kept = outcome;
        } else if (outcome != 0) {
            status = outcome;
            break;
        }
        if (known != nullptr)
            rc = next < known->size() ? 0 : DT_NOT_FOUND;
        else
            rc = dt_recnext(SKF_DUMP_TASK);
        scan_op = "D_RECNEXT";
    }
    if (status == 0 && rc != 0 && rc != DT_NOT_FOUND)
        status = skf_ostra_err(scan_op, object, rc);
    if (status != 0 && abort_on_failure)
        skf_db_trans_abort(0);
    else
        skf_db_trans_end(0);
    return status != 0 ? status : kept;
}

}  // namespace

tbs_status_t skf_db_dump_lr_scope(dump_file_info *info, const skf_dump_lists *lists)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return scan(LR_SCOPE, "DUMP_SCOPE", lists->scopes_known ? &lists->scopes : nullptr, true,
                [info](db_address dba) { return skf_db_output_lr_scope(info, dba); });
}

tbs_status_t skf_db_dump_vns_element(dump_file_info *info, skf_dump_elems *elems)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    elems->clear();
    vob_read last_vob = {0, TBS_UUID_NULL};
    tbs_status_t status =
        scan(VNS_DB_ELEM, "DUMP-ELEM", nullptr, false, [info, elems, &last_vob](db_address dba) {
            return skf_db_output_vns_elem(info, dba, elems, &last_vob);
        });
    elems->order();
    return status;
}
