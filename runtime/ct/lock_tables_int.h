// Lock tables and lock requests of a task's files (lock client unit), as the dictionary
// tables change size.
#pragma once

#include "dict_int.h"

// Open, with the lock manager used: the lock-manager number of each new file and, in mode
// s, the lock state of the new files, the lock items of the new record types, sets and
// fields, and the requests sized for the file count. 0 or -904 (102 to 105).
int lm_open_tables();
// Makes the task's lock and free requests again for its file count: 0 or -904 (105).
int lm_make_packets();
// Grows the process-wide reply buffer for the task's file count: 0 or -904 (99).
int lm_grow_reply();
// Cuts one database's rows out of the lock tables (its row as it was before the cut; null:
// every table freed) and makes the requests again.
int lm_cut_tables(const dt_db_row *db);
