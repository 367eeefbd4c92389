// The error reporter of failed engine calls: one message naming the call and the object, or, when
// the system says a file is missing, a message that a view database component cannot be found;
// and the report of a record of the wrong type where a record was to be read.
#include <errno.h>
#include <string.h>

#include "ks/imsg.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"
#include "skfdb_record_int.h"

tbs_status_t skf_ostra_err(const char *operation, const char *object, int status)
{
    int error = errno;   // before anything else can change it
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    if (error != ENOENT)
        skf_db_msg(IMSG_ERROR, SKF_MSG_INTERNAL_DB, operation, object, status, tbs_strerror(error));
    else if (strcmp(object, SKF_DB_NAME) == 0)
        skf_db_msg(IMSG_ERROR, SKF_MSG_NO_COMPONENT, operation);
    else
        skf_db_msg(IMSG_ERROR, SKF_MSG_NO_COMPONENT_OBJ, object, operation);
    return TBS_ST_VIEW_UNKNOWN_ERR;
}

void skf_db_report_damaged_type(db_address dba, int found, int expected)
{
    skf_db_msg(IMSG_ERROR, SKF_MSG_DAMAGED_TYPE, (unsigned long)skf_db_dbid(dba), found, expected);
    // The caller's report of the failed read is about the record, not about a missing file.
    errno = 0;
}
