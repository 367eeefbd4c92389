// The namespace's view record: the one VNS_VIEW record (the first of its type) with the view's
// universal identifier, its generation and the generation it was created with.
#include <string.h>

#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

namespace {

// Makes the view record current and reads it: 1002 when there is none.
tbs_status_t view_read(vns_db_view *rec, const char *tag, const char *read_tag)
{
    int rc = dt_recfrst(VNS_VIEW, &view_db_task, SKF_DB_NO);
    if (rc == DT_NOT_FOUND)
        return TBS_ST_NOT_FOUND;
    if (rc != 0)
        return skf_ostra_err("D_RECFRST", tag, rc);
    rc = dt_recread(rec, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err(read_tag, tag, rc);
}

tbs_status_t view_set_gn(uint32_t gn, const char *tag)
{
    vns_db_view rec;
    tbs_status_t st = view_read(&rec, tag, "D_RECREAD");
    if (st != 0)
        return st;
    rec.vns_view_gn = gn;
    int rc = dt_recwrite(&rec, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_RECWRITE", tag, rc);
}

}  // namespace

tbs_status_t skf_db_create_vns_view(const tbs_uuid_t *view_uuid, uint32_t gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    tbs_status_t st = view_set_gn(gn, "CREATE_VNS_VIEW");
    if (st != TBS_ST_NOT_FOUND)
        return st;
    vns_db_view rec;
    memset(&rec, 0, sizeof rec);
    rec.vns_view_uuid = *view_uuid;
    rec.vns_view_gn = gn;
    rec.vns_view_create_gn = gn;
    int rc = dt_fillnew(VNS_VIEW, &rec, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_FILLNEW", "CREATE_VNS_VIEW", rc);
}

tbs_status_t skf_db_get_vns_view_gn(uint32_t *gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *gn = 0;
    skf_db_trans_read_check();
    vns_db_view rec;
    tbs_status_t st = view_read(&rec, "GET_VIEW_GN", "D_RECFRST");
    if (st == 0)
        *gn = rec.vns_view_gn;
    return st;
}

tbs_status_t skf_db_set_vns_view_gn(uint32_t gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    return view_set_gn(gn, "SET_VIEW_GN");
}
