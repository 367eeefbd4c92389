// The view database open's seam for tests: the engine open that skf_db_open_db calls after
// setting the page count. It is dt_open unless a test puts in its own (to see the page counts
// tried, or to have the engine run out of memory); programs never change it.
#pragma once

#include "ct/dt.h"

typedef int (*skf_db_engine_open_fn)(int pages, const char *name, const char *mode, dt_task *task);
extern skf_db_engine_open_fn skf_db_engine_open;
