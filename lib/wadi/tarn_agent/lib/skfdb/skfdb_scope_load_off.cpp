// Off form of the scope-load unit's move of an entry to another load-rule scope. Without it an
// entry cannot change its scope: the failure is told and returned, so the caller aborts its
// transaction and no entry is left with a scope identifier that its scope set does not match.
#include "ks/imsg.h"
#include "skfdb/skfdb_dir_ver.h"

tbs_status_t skf_db_dir_ver_ent_reconn_scope(db_address entry_dba, const tbs_oid_t *scope_oid)
{
    (void)scope_oid;
    imsg_print(IMSG_ERROR,
               "Unable to move entry 0x%lx to another load-rule scope: scope loads are not "
               "available.\n",
               -1, static_cast<unsigned long>(entry_dba));
    return TBS_ST_VIEW_UNKNOWN_ERR;
}
