// A sweep of one key: every entry of the key handed to the caller in key order, its value in
// natural form (as dt_keyread gives it) with the address of its record, in one walk of the key
// file's tree, for readers that would otherwise find the entries one by one.
//
// Contract: the visitor makes no engine call; nothing is made current and no key position
// moves. A nonzero return of the visitor ends the sweep with that value; an inconsistent tree
// ends it with -910 (the node's count, a child link or the depth out of bounds) and a failed
// read with the engine status; else 0 once every entry was handed out (0 for an empty key).
#pragma once

#include "ct/dt.h"

typedef int (*dt_key_visitor)(void *context, const void *value, db_address address);

int dt_keysweep(int64_t field, dt_key_visitor visit, void *context, dt_task *task, int db);
