// Record identifiers handed to callers (the engine address with the high bit set) and the name
// hash shared by directory entries, namespace names and scope names.
#include "skfdb/skfdb_schema.h"

tbs_status_t skf_db_dbid_dba(tbs_dbid_t dbid, db_address *dba, tbs_status_t zero_status)
{
    *dba = 0;
    if (dbid == 0 && zero_status != 0)
        return zero_status;
    if ((dbid & SKF_DB_DBID_BIT) == 0)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    *dba = dbid & ~SKF_DB_DBID_BIT;
    return 0;
}

uint32_t skf_db_hash_name(const char *name)
{
    uint32_t h = 0;
    for (const signed char *p = reinterpret_cast<const signed char *>(name); *p != 0; ++p)
        h = ((h << 5) | (h >> 27)) + static_cast<uint32_t>(static_cast<int32_t>(*p));
    return h;
}
