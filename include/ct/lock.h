// Public lock calls of the engine: record, set and key locks of a database opened in the
// shared mode s, their frees and status, the lock wait time-out, and the record lock bit.
//
// Contract: locks are taken on items: record types (10000 + n), sets (20000 + n) and key
// fields (30000 + the field's position among the fields of its database for dt_lock; a field
// number for dt_keylock), all of the database the call names. Modes: 'r' read, 'w' write and
// 'i' intent to write (inside a transaction; an intent lock becomes a write lock at commit),
// 'x' exclusive, 'k' keep a lock of the transaction as a read lock after it. A lock that is
// not granted within the lock wait time-out (dt_timeout, 10 seconds) gives status 5, with
// nothing of the call kept. Frees are refused inside a transaction; dt_freeall frees every
// lock but the exclusive ones. In the exclusive modes every lock call returns 0 and the
// status calls answer 'f'. The record lock bit calls work on the current record: dt_rlbtst
// gives 8 (set) or 9 (clear), dt_rlbset 8 when the bit was set already. Every call returns
// the engine status.
//
// The lock manager's state is the lock table file named by LOCKMGR (default "lockmgr"),
// made 0600, or 0660 for the group that TARN_LOCK_GROUP names (a name or a number); its boot
// marker "kelmane" lies in TARN_LOCK_MARKER_DIR (default "/var/lock/subsys") and is made when
// missing. SMLM_DEADUSER_FACTOR (4) sets how often a wait looks for dead users (every
// time-out / factor seconds), SMLM_LOCKMAP_INIT_TIME (2) the pause between looks at a table
// being made.
#pragma once

#include <cstdint>

#include "ct/dt.h"

struct dt_lock_item {
    int item;     // 10000 + n, 20000 + n or 30000 + n
    char mode;    // r w x i k
};

int dt_lock(int count, const dt_lock_item *items, dt_task *task, int db);
int dt_reclock(int record, const char *mode, dt_task *task, int db);
int dt_setlock(int set, const char *mode, dt_task *task, int db);
int dt_keylock(int64_t field, const char *mode, dt_task *task, int db);
int dt_recfree(int record, dt_task *task, int db);
int dt_setfree(int set, dt_task *task, int db);
int dt_keyfree(int64_t field, dt_task *task, int db);
int dt_freeall(dt_task *task);
int dt_timeout(int seconds, dt_task *task);

// Current mode of an item: f free, s static (never locked), else r w x i.
int dt_reclstat(int record, char *mode, dt_task *task, int db);
int dt_setlstat(int set, char *mode, dt_task *task, int db);
int dt_keylstat(int64_t field, char *mode, dt_task *task, int db);

// Record lock bit of the current record.
int dt_rlbset(dt_task *task, int db);
int dt_rlbclr(dt_task *task, int db);
int dt_rlbtst(dt_task *task, int db);
