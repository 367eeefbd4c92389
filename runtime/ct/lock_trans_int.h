// What transactions, recovery and the open tell the lock manager, and the shared-mode steps
// of open and close.
//
// Contract: called only when the task uses the lock manager (modes s and x), except
// lmc_checkpoint and lmc_freeall, which do nothing without it.
#pragma once

// The task commits with this log / its commit ended.
int lmc_trcommit(int user, const char *logname);
int lmc_trend(int user);
// A journal checkpoint.
int lmc_checkpoint();
// The opener's recovery is over.
int lmc_recovered(int user);
// Frees every lock of the task.
int lmc_freeall();

// Open step 6 in mode s: lock tables for the new files, record types, sets and keys.
int lm_open_tables();
// Open step 8 with the lock manager: login, registration of the new files (from file
// first_new on) and the recovery the lock manager asks for.
int lm_open_register(int first_new);
// Close steps 5 and 7: the locks on the closed files given up, the files deregistered, and
// after closing everything (all) the logout.
int lm_close(int first_file, int file_count, bool all);
