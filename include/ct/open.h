// Public interface of database open and close.
//
// Contract: dt_open closes every database the task has open and opens the ';'-separated
// databases in the mode given by its first character: "c", "n", "o", "t" exclusive without
// the lock manager ("c" without the recovery check), "s" shared and "x" exclusive with the
// lock manager; a null mode counts as "x". The open completes any commit that a crashed
// process left in the activity file. dt_iopen adds databases in the mode of the earlier open.
// A failed open leaves the task as it was (a full open has closed the earlier databases).
// dt_close / dt_iclose roll back an active transaction, write the cached pages and close one
// database (its number) or, with -1, all. Every call returns the engine status.
#pragma once

#include "ct/dt.h"

int dt_open(const char *names, const char *mode, dt_task *task);
int dt_iopen(const char *names, dt_task *task);
int dt_close(dt_task *task);
int dt_iclose(dt_task *task, int db);
// Closes every file of the task (database files, overflow file, activity file) while its
// databases stay open.
int dt_closeall(dt_task *task);
