// Off form of the namespace validation unit (validated marks, stale marks, removal of names not
// confirmed). This build keeps no stale marks: versions are created current and nothing marks
// them stale, so every version reads as current. Changing the validated marks of a directory's
// names, or removing the names not confirmed, cannot be done here: the failure is told and
// returned, so the caller aborts its transaction instead of reporting work that was not done.
#include "ks/imsg.h"
#include "skfdb/skfdb_dir_ver.h"

tbs_status_t skf_db_ver_get_stale(tbs_dbid_t vob_dbid, uint32_t node_id, int *stale)
{
    (void)vob_dbid;
    (void)node_id;
    *stale = 0;
    return 0;
}

tbs_status_t skf_db_mark_sub_ver_stale(db_address vob_dba, uint32_t dir_node_id, int stale)
{
    (void)vob_dba;
    (void)stale;
    imsg_print(IMSG_ERROR,
               "Unable to change the validated marks under directory version %u: namespace "
               "validation is not available.\n",
               -1, dir_node_id);
    return TBS_ST_VIEW_UNKNOWN_ERR;
}

tbs_status_t skf_db_remove_not_validated_sub_vers(db_address vob_dba, uint32_t dir_node_id,
                                                  int *marked_stale)
{
    (void)vob_dba;
    *marked_stale = 0;
    imsg_print(IMSG_ERROR,
               "Unable to remove the names not confirmed under directory version %u: namespace "
               "validation is not available.\n",
               -1, dir_node_id);
    return TBS_ST_VIEW_UNKNOWN_ERR;
}
