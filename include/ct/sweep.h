// A sweep of a data file: one pass over its slots in slot order, handing every live record of
// the types asked for to the caller, for readers that would otherwise scan the file once per
// type.
//
// Contract: the record numbers name types of one file; the visitor is called with the number
// of the record's type and its address, the record being the current record and the scan
// position of its type (as dt_recfrst and dt_recnext leave them). The visitor may make any
// engine call; the sweep goes on from the slot after the one it handed out. A nonzero return of
// the visitor ends the sweep with that value; a failure to read the file ends it with the
// engine status (as dt_recnext returns it); else 0 once every slot was looked at.
#pragma once

#include "ct/dt.h"

typedef int (*dt_sweep_visitor)(void *context, int record, db_address address);

int dt_recsweep(const int *records, int count, dt_sweep_visitor visit, void *context,
                dt_task *task, int db);
