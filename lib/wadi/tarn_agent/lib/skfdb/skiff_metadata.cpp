// Process metadata: gives a file-status record the identities of the running process.
#include "ks/credutl.h"
#include "skfdb/skiff_util.h"

tbs_status_t Skiff_Metadata::replace_fstat_identities(tbs_fstat_db_t *fstat)
{
    credutl_sid_credentials_t creds;
    int status = credutl_get_sid_credentials(&creds);
    if (status != 0)
        return status;
    fstat->usid = creds.usid;
    fstat->gsid = creds.gsid;
    return TBS_ST_OK;
}
