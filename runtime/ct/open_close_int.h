// Database open and close inside the engine: the open sequence for every mode, the check of
// a duplicate user id, and closing every file of a task without closing its databases.
#pragma once

#include "ct/dt.h"
#include "ct/open.h"

// The open: incremental (1) adds databases in the mode of the earlier open.
int dopen(const char *names, const char *mode, int incremental);
// -921 (94) when another task of the process with a database open has the active task's
// user id; else 0.
int dupid_check();
