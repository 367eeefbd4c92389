// The walk over every record of one type in slot order that the searches and listings share: it
// resumes after a given address and survives visitors that move the engine's currency.
#pragma once

#include "skfdb_record_int.h"

// Calls visit(dba, &stop) for every record of type whose address is greater than after (0:
// every record), in slot order; a deleted record or one of another type at after starts the
// walk from the first record (the records after it still follow in address order). visit
// returns a status (a failure ends the walk with it) and sets stop to end the walk early. The
// scan position is set again from each record before the next step, so visit may move the
// currency freely. 0 at the end of the records; 1008 for a failed engine call (reported with
// tag).
template <typename Visit>
tbs_status_t skf_scan_records(int type, const char *tag, db_address after, Visit visit)
{
    const char *step = "D_RECFRST";
    int rc = 0;
    if (after == 0) {
        rc = dt_recfrst(type, &view_db_task, SKF_DB_NO);
    } else {
        tbs_status_t st = skf_base_current(after, type, tag);
        if (st == TBS_ST_ESTALE) {
            rc = dt_recfrst(type, &view_db_task, SKF_DB_NO);
        } else if (st != 0) {
            return st;
        } else {
            rc = dt_recset(type, &view_db_task, SKF_DB_NO);
            if (rc != 0)
                return skf_ostra_err("D_RECSET", tag, rc);
            rc = dt_recnext(&view_db_task, SKF_DB_NO);
            step = "D_RECNEXT";
        }
    }
    for (;;) {
        if (rc == DT_NOT_FOUND)
            return 0;
        if (rc != 0)
            return skf_ostra_err(step, tag, rc);
        db_address dba = 0;
        rc = dt_crget(&dba, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRGET", tag, rc);
        if (dba > after) {
            bool stop = false;
            tbs_status_t st = visit(dba, &stop);
            if (st != 0 || stop)
                return st;
            rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
            if (rc != 0)
                return skf_ostra_err("D_CRSET", tag, rc);
            rc = dt_recset(type, &view_db_task, SKF_DB_NO);
            if (rc != 0)
                return skf_ostra_err("D_RECSET", tag, rc);
        }
        rc = dt_recnext(&view_db_task, SKF_DB_NO);
        step = "D_RECNEXT";
    }
}
