// The agent's inventory requests: the view's directory entries and its VOBs, listed from a
// position into the caller's buffer, each call in a read transaction of its own.
#include "skfdb/skfdb_agent.h"
#include "skfdb/skfdb_inventory.h"
#include "skfdb/skfdb_vob.h"
#include "skfdb_obj_int.h"

tbs_status_t tarn_inventory(struct tarn_server_handle *, uint64_t position,
                            const tbs_uuid_t *vob_uuid, const tbs_oid_t *dir_oid, uint64_t filter,
                            size_t bufsize, void *buf, uint64_t *next, size_t *used, int32_t *end)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    tbs_status_t st = tarn_db_in_trans(TARN_DB_READ, [&] {
        return skf_db_inventory(position, vob_uuid, dir_oid, filter, bufsize, buf, next, used, end);
    });
    return tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY}, SKF_MSG_VIEW_INVENTORY);
}

tbs_status_t tarn_inventory_vobs(struct tarn_server_handle *, uint32_t position,
                                 uint32_t filter, int capacity, tbs_uuid_t *uuids, int *count,
                                 db_address *next, int32_t *end)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    tbs_status_t st = TBS_ST_EINVAL;
    if (capacity > 0)
        st = tarn_db_in_trans(TARN_DB_READ, [&] {
            return skf_db_inventory_vobs(position, filter, capacity, uuids, count, next, end);
        });
    return tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY}, SKF_MSG_VIEW_INVENTORY);
}
