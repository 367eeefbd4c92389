// Public interface of the engine's transactions and its transaction activity file.
//
// Contract: a transaction belongs to one task. Between dt_trbegin and dt_trend or
// dt_trabort every change of the task's databases stays in the cache and the task's
// overflow file; dt_trend makes the whole change set durable in the overflow file before the
// database files are touched, so that a process that dies at any later point leaves a commit
// that the next open completes. A failure before that point returns its status with the
// transaction still active (the caller aborts); a failure after it ends the process.
// dt_trabort throws every change away. Every call returns the engine status and leaves it in
// db_status.
#pragma once

#include "ct/dt.h"

// Begins a transaction; the first 20 characters of id name it.
int dt_trbegin(const char *id, dt_task *task);
// Commits / aborts the active transaction.
int dt_trend(dt_task *task);
int dt_trabort(dt_task *task);
// Checkpoint limit of the transaction journal.
int dt_settjfsize(long size, dt_task *task);
// Lock retry delay (milliseconds) and attempts of the activity file.
int dt_settafvars(int delay_ms, int attempts, dt_task *task);
// Asks the lock manager for a journal checkpoint.
int dt_checkpoint(dt_task *task);
