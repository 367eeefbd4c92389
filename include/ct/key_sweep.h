// A sweep of keys: every entry of each key handed to the caller in key order, its value in
// natural form (as dt_keyread gives it) with the address of its record, in one walk of each
// key's tree, for readers that would otherwise find the entries one by one. The walks of the
// keys go on side by side, each key's entries in its own order, so that keys whose nodes share
// the stretches of one key file are read in one pass over it.
//
// Contract: up to 8 keys; the visitor is given the key's place in the list, and makes no
// engine call; nothing is made current and no key position moves. A nonzero return of the
// visitor ends the sweep with that value; an inconsistent tree ends it with -910 (a node's
// count, a child link or the depth out of bounds) and a failed read with the engine status;
// else 0 once every entry was handed out (0 for keys without entries).
#pragma once

#include "ct/dt.h"

typedef int (*dt_keys_visitor)(void *context, int which, const void *value, db_address address);

int dt_keysweep(const int64_t *fields, int count, dt_keys_visitor visit, void *context,
                dt_task *task, int db);
