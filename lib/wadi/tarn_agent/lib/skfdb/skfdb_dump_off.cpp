// The dump passes while the dump writer is not part of the build: nothing is dumped, the failure
// is told and returned, so the dumper never reports an incomplete dump as a complete one.
#include "ks/imsg.h"
#include "skfdb/skfdb_dump.h"

tbs_status_t skf_db_dump_passes(dump_file_info *info)
{
    imsg_print(IMSG_ERROR, "Unable to dump view \"%s\": the dump writer is not available.\n", -1,
               view_home != NULL ? view_home : ".");
    (void)info;
    return TBS_ST_VIEW_UNKNOWN_ERR;
}
