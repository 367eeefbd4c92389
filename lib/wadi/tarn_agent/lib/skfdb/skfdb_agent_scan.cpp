// The agent's scans of the view: an object's parent directory, and whether and where elements
// are checked out, names hijacked and view-private files kept, each in a read transaction of
// its own.
#include "skfdb/skfdb_agent.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_hijack.h"
#include "skfdb_obj_int.h"

namespace {

// A read-only scan: its status, reported unless it is 1002.
template <typename Scan>
tbs_status_t scan(int msg, Scan &&body)
{
    return tarn_report(tarn_db_in_trans(TARN_DB_READ, body), {TBS_ST_NOT_FOUND}, msg);
}

}  // namespace

tbs_status_t tarn_db_find_parent(const obj_entry *obj, tbs_dbid_t *parent, char *name)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return tarn_db_in_trans(TARN_DB_READ, [&] { return skf_db_find_parent(obj->dbid, parent, name); });
}

tbs_status_t tarn_db_has_checkouts(tbs_boolean_t *any)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return scan(SKF_MSG_VIEW_FIND_CHECKOUTS, [&] { return skf_db_has_checkouts(any); });
}

tbs_status_t tarn_db_has_hijacks(tbs_boolean_t *any)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return scan(SKF_MSG_VIEW_FIND_HIJACKS, [&] { return skf_db_has_hijacks(any); });
}

tbs_status_t tarn_db_find_checkouts(std::vector<skiff_hijack_co_info> *list)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return scan(SKF_MSG_VIEW_FIND_CHECKOUTS, [&] { return skf_db_find_checkouts(list); });
}

tbs_status_t tarn_db_find_hijacks(std::vector<skiff_hijack_co_info> *list)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return scan(SKF_MSG_VIEW_FIND_HIJACKS, [&] { return skf_db_find_hijacks(list); });
}

tbs_status_t tarn_db_find_privates(const tbs_uuid_t *vob_uuid, std::vector<skiff_hijack_co_info> *list,
                                   int by_entries)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return scan(SKF_MSG_VIEW_FIND_PRIVATES,
                [&] { return skf_db_find_privates(vob_uuid, list, by_entries); });
}
