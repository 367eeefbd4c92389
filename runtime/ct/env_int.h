// Settings of a task from the environment: DBDPATH, DBFPATH, DBWDIR, CTBPATH, DBUSERID,
// DBLOG, DBTAF and LOCKMGR. A setting already filled (through the API or an earlier open)
// is kept; only empty ones are taken from the environment.
#pragma once

// Fills every empty setting of the active task; 0 or the first failure. The user id is
// required when the task uses the lock manager (lockmgr_used).
int initenv();

// File names of the activity file, journal catalogue and journal.
extern const char dt_taf_file[];  // "nemba.taf"
extern const char dt_tcf_file[];  // "nemba.tcf"
extern const char dt_tjf_file[];  // "nemba.tjf"
