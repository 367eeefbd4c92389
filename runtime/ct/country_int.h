// Country table of a task: an optional collation table that changes how character strings
// compare (see compare_int.h), loaded from the file "nemba.ctb" in the task's CTBPATH directory
// when the task opens its databases, or built entry by entry with dt_mapchar.
//
// Contract: the table lives in db_global.country (256 entries of dt_country_entry, indexed
// by the unsigned byte value of a character) with db_global.country_loaded set while it
// exists. Everything here works on the active task.
#pragma once

#include "task_int.h"

// Name of the country table file inside the CTBPATH directory.
extern const char dt_ctb_file[];  // "nemba.ctb"

// Makes the zeroed table and marks it loaded: 0, or -904 (message 392) with no table.
int ctbl_alloc();
// Frees the table (when there is one) and clears the loaded flag.
void ctbl_free();

// Loads the country table file of the active task. A file that cannot be opened is no
// error (status 0, no table). A failing entry or a read error ends the load with its status.
int ctb_init();
