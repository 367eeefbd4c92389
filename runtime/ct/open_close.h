// Database open and close as the file layer needs it: closing every file of a task without
// closing its databases.
#pragma once

#include "ct/dt.h"

// When a database is open: closes every database file of the task, the overflow file and
// the activity file; the databases stay open. The first failure of a close is the status.
int dt_closeall(dt_task *task);
