// Transaction activity file (nemba.taf): the list of recovery logs whose commit is being
// copied into the database files, and the replay at open of a commit that a crashed process
// left listed there.
//
// File layout (host byte order): int16 magic (0x3EAF; 0x2EAF once written with the journal
// option on; 0x1EAF old format without the time field, read only), uint32 time, then five
// entries of 1028 bytes {uint16 checksum, 1025-byte NUL-padded log name, one zero byte}.
// The checksum is 0xBEEF plus every name byte (unsigned) up to the first NUL, in 16 bits.
//
// Contract: every call works on the active task and returns the engine status. taf_files is
// process-wide and refreshed by every read. The byte-range lock is taken only when the task
// uses the lock manager, and is never held across calls of the engine's caller. Recovery
// writes only where it may: a listed log must be the task's own log (with the lock manager,
// any user's log, named as the users' logs are), and the files named in it must be files of
// the task's file table, relative, without "..", not symbolic links, and of the page size the
// dictionary gives; anything else is refused without a write.
#pragma once

#include <cstdint>

#include "ct/dt.h"

enum {
    TAF_ENTRIES = 5,
    TAF_NAME_CAP = 1025,
    TAF_ENTRY_BYTES = 1028,
    TAF_FILE_BYTES = 6 + TAF_ENTRIES * TAF_ENTRY_BYTES,   // 5146
    TAF_LOCK_BYTES = 5140,
    TAF_MAGIC = 0x3EAF,
    TAF_MAGIC_JOURNAL = 0x2EAF,
    TAF_MAGIC_OLD = 0x1EAF,
    TAF_CHECKSUM_SEED = 0xBEEF,
    TAF_FREE_LOOKS = 12,      // looks for a free entry before a commit gives up
};

// Process-wide copy of the five names (empty = free), and the seconds between looks for a
// free entry.
extern char taf_files[TAF_ENTRIES][TAF_NAME_CAP];
extern int taf_delay;

// Checksum of an entry's name.
uint16_t taf_checksum(const char *name);

// Opens (creating when missing) and reads the activity file; 0 when already open.
int taf_open();
// Closes it; 0.
int taf_close();
// Opens, locks and reads it, leaving it locked for taf_release. Mode 1 waits for a free
// entry: at most TAF_FREE_LOOKS looks, taf_delay seconds apart, then -906 (740).
int taf_access(int mode);
// Writes the names back (unless read-only) and unlocks.
int taf_release();
// Puts the name into the free entry of lowest index (after taf_access(1)); -906 (741) when
// none is free.
int taf_put(const char *name);
// Adds / removes a log name (taf_access, change, taf_release).
int taf_add(const char *name);
int taf_del(const char *name);
// Syncs the activity file to disk.
int taf_syncfiles();
// Reads / writes the whole file at offset 0.
int read_files();
int write_files();

// At open (without the lock manager, or when the lock manager asks for it): replays every
// log listed in the activity file.
int recovery_check();
// Replays one recovery log (name without the working directory); dt_recover stops the
// process when the replay itself fails (a refused log is returned as an error instead).
int recover(const char *logname, dt_task *task);
int dt_recover(const char *logname, dt_task *task);
// Replays a dead user's log that the lock manager hands out.
int recover_dead_user(const char *logname);
