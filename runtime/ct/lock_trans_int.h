// What transactions, recovery and the open tell the lock manager, and the shared-mode steps
// of open, commit, abort and close.
//
// Contract: the lmc_ calls do nothing (0) when the task does not use the lock manager
// (modes s and x use it); the lm_ steps of commit, abort and the lock tables do nothing
// outside the shared mode s.
#pragma once

// The task commits with this log / its commit ended.
int lmc_trcommit(int user, const char *logname);
int lmc_trend(int user);
// A journal checkpoint.
int lmc_checkpoint();
// The task's recovery (or checkpoint) is over.
int lmc_recovered(int user);
// Frees every lock of the task but its exclusive ones (abort).
int lmc_freeall();

// Commit, before its commit point: every intent lock of the task becomes a write lock.
// 0, DT_NOT_GRANTED (the transaction stays active), or -901 (123, 124).
int lm_commit_upgrade();
// The end of a commit: kept locks become read locks, the others go; the lock tables reset.
int lm_commit_end();
// Abort: the keep counts and flags cleared (the locks themselves go with lmc_freeall).
void lm_abort();

// Open step 6 with the lock manager: the lock tables for the new files (lock_tables_int.h).
int lm_open_tables();
// Open step 8 with the lock manager: login, registration of the new files (from file
// first_new on) and the recovery the lock manager asks for.
int lm_open_register(int first_new);
// A failed open: the login it made is undone, or the files it registered deregistered.
void lm_open_failed(int first_new);
// Close steps 5 and 7: the locks on the closed files given up, the files deregistered, and
// after closing everything (all) the logout.
int lm_close(int first_file, int file_count, bool all);
