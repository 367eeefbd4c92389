// Public currency calls of the engine: the current owner and current member of each set,
// read, set and moved between the current record and the sets, fields of a set's current
// owner read and written, and the whole currency saved into and restored from one buffer.
//
// Contract: as for every dt_ call, the engine status is returned and left in db_status.
// Set and field numbers as in ct/set.h. -8 from dt_csoget and 6 for a deleted record print
// nothing. A failure leaves currency as it was.
//
// Currency buffer (int32_t words, n = the task's set count when it was made):
//   word 0: n; word 1: switches (bit 0 record stamps, bit 1 set stamps);
//   then the current record, n current owners, n current members; with record stamps the
//   current-record stamp, n owner stamps and n member stamps; with set stamps n set stamps.
// A buffer is only filled or restored into a task of the same set count and switches;
// any other is refused with -49 and nothing is copied.
#pragma once

#include <cstdint>

#include "ct/dt.h"

// The set's current owner; -8 when there is none (the output is then 0).
int dt_csoget(int set, db_address *address, dt_task *task, int db);
// Null: the set has no current owner and no current member. Else the record (which must be
// of the set's owner type) becomes its current owner and the current member is cleared.
int dt_csoset(int set, const db_address *address, dt_task *task, int db);
// One field of the set's current owner.
int dt_csoread(int set, int64_t field, void *buffer, dt_task *task, int db);
int dt_csowrite(int set, int64_t field, const void *value, dt_task *task, int db);
// Null: no current member (the owner stays). Else the record (a member type of the set,
// connected in it) becomes current member and its owner current owner.
int dt_csmset(int set, const db_address *address, dt_task *task, int db);

// Current record -> current owner of the set (current member cleared).
int dt_setor(int set, dt_task *task, int db);
// Current owner of the set -> current record.
int dt_setro(int set, dt_task *task, int db);
// Current record -> current member of the set, its owner -> current owner.
int dt_setmr(int set, dt_task *task, int db);
// Current owner of set o -> current member of set m, its owner in m -> current owner of m.
int dt_setmo(int set_m, int set_o, dt_task *task, int db);
// Current owner of set f -> current owner of set t (t's current member cleared).
int dt_setoo(int set_t, int set_f, dt_task *task, int db);

// Task-level calls. dt_rdcurr allocates a currency buffer and fills it; *size receives its
// bytes. dt_rerdcurr fills a buffer made by dt_rdcurr again. dt_wrcurr restores all
// currency from the buffer and frees it (also when it refuses it); null restores nothing.
int dt_rdcurr(int32_t **buffer, int *size, dt_task *task);
int dt_rerdcurr(int32_t *buffer, dt_task *task);
int dt_wrcurr(int32_t *buffer, dt_task *task);
