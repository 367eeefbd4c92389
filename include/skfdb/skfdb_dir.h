// Directories and directory entries of the view database. A directory inode has one DB_DIR
// record in its INODE_OID_SET; the DB_DIR owns the directory's entries (DIR_ENT_SET, creation
// order). An entry holds one name (25 bytes inline, the rest in a byte chain), its hash, its
// position in the directory, three name-state bits and the hijack identifiers; while it names an
// inode it is also a member of that inode's INODE_OID_SET.
//
// Contract of this layer:
// - Every operation runs inside a transaction its caller holds (changes: a write transaction;
//   the rest: any); a call outside one ends the process (broken invariant).
// - Directories and targets are named by inode dbids: a value without the dbid bit is refused
//   with 1008 (quietly).
// - Names are found by (directory, hash) and a full comparison; a directory never holds two
//   entries of one name: creation over an existing name without an inode gives that entry the
//   target, over one with an inode 1067, and any look-up failure but "not found" is passed back.
// - An entry's position (DIR_ENT_OFFSET) is fixed at creation: 2 for the first entry, else one
//   more than the last entry's. Its cookie is the position plus SKF_DB_COOKIE_BASE; a cookie
//   below the base lists from the first entry. Cookies stay valid while their entry exists.
// - Entry flags: SKF_DB_ENT_ALWAYS in every flags word returned; name-state bits 0, 1, 2 as
//   SKF_DB_ENT_STATE0, SKF_DB_ENT_STATE1, SKF_DB_ENT_HIJACKED; SKF_DB_ENT_NO_INODE (returned only)
//   for an entry that names no inode. Other bits passed in are ignored.
// - After a successful entry look-up the entry is the engine's current record and the current
//   member of DIR_ENT_SET (the hijack operations rely on this).
// - Statuses: 0; 1002 not found; 1008 a failed engine call or a bad dbid; 1067 the name names an
//   inode already; 1072 empty name; 1084 name over 255 bytes or buffer too small; 1085 not
//   empty. Each operation prints its own message on failure, except where it says otherwise.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include "skfdb/skfdb_schema.h"
#include "tbs/fstat.h"
#include "tbs/status.h"

// ---- Entry flags word ----
#define SKF_DB_ENT_ALWAYS 0x1000u
#define SKF_DB_ENT_STATE0 0x800u
#define SKF_DB_ENT_STATE1 0x20u
#define SKF_DB_ENT_HIJACKED 0x200000u
#define SKF_DB_ENT_NO_INODE 0x400u

// ---- Cookies ----
#define SKF_DB_COOKIE_BASE 0x40000000u
#define SKF_DB_FIRST_OFFSET 2u

// Added to a directory's size for each name linked: the name's length plus this.
#define SKF_DB_DIR_ENT_SIZE 43

// One record of a readdir buffer; records follow each other, each SKF_DB_READDIR_RECLEN(len)
// bytes long (header, name and NUL rounded up to 4).
typedef struct view_db_readdir_entry {
    uint32_t dbid;      // target inode dbid, 0 when the entry names no inode
    uint32_t mtype;     // the target's INODE_MTYPE, 0 when none
    uint32_t cookie;    // the entry's cookie
    uint32_t flags;     // entry flags
    uint16_t name_len;  // name length
    char name[2];       // name_len bytes and a NUL
} view_db_readdir_entry;
#define SKF_DB_READDIR_HDR 18
#define SKF_DB_READDIR_RECLEN(len) ((((size_t)(len)) + 22) & ~(size_t)3)

// The DB_DIR of a directory inode (no check for an existing one).
tbs_status_t skf_db_dir_create(tbs_dbid_t dir);

// Finds the DB_DIR and makes it the current owner of DIR_ENT_SET; 1002 quietly when none.
tbs_status_t skf_db_dir_lookup(tbs_dbid_t dir);

// 0 when the directory has no entries, 1085 (quietly) when it has.
tbs_status_t skf_db_dir_empty(tbs_dbid_t dir);

// Creates the entry name in dir (of VOB vob) naming target (0 for none) with the name state of
// flags, or gives an existing entry without an inode the target. cookie may be null.
tbs_status_t skf_db_dir_entry_create(tbs_dbid_t vob, tbs_dbid_t dir, const char *name,
                                     tbs_dbid_t target, uint32_t flags, uint32_t *cookie);

// Finds the entry: its target (0 for none) and, when flags is not null, its flags. 1002 quietly.
tbs_status_t skf_db_dir_entry_lookup(tbs_dbid_t dir, const char *name, tbs_dbid_t *target,
                                     uint32_t *flags);

// Rewrites the entry's name state from flags.
tbs_status_t skf_db_dir_entry_state_set(tbs_dbid_t dir, const char *name, uint32_t flags);

// Deletes the entry with its name chain, or with unlink_only only detaches it from its inode
// (1008 for an entry that names none). *target is the inode it named (0 for none); a failed
// look-up is returned without a further message.
tbs_status_t skf_db_dir_entry_delete(tbs_dbid_t dir, const char *name, int unlink_only,
                                     tbs_dbid_t *target);

// Fills buf with the records of the entries after cookie, in creation order. *used is the bytes
// filled; *end is 1 when the listing reached the last entry. A record is placed only when it is
// shorter than the space left; 1084 when not even the first one fits.
tbs_status_t skf_db_readdir(tbs_dbid_t dir, int cookie, void *buf, size_t bufsize, size_t *used,
                            int32_t *end);

// Creates the entry (as skf_db_dir_entry_create, in the directory's VOB) and updates the stored
// status: the directory's size grows by the name's length plus 43; a target gains a link (and a
// directory target gives its parent one too) and, unless keep_times, its ctime becomes the view
// time; unless keep_times, the directory's mtime follows skf_db_fix_dir_modtime with vob_time
// and its ctime equals it. dir_fstat and target_fstat (may be null) receive what was written.
tbs_status_t skf_db_link(tbs_dbid_t dir, const char *name, tbs_dbid_t target, uint32_t flags,
                         tbs_fstat_db_t *dir_fstat, tbs_fstat_db_t *target_fstat, int keep_times,
                         const struct timeval *vob_time, uint32_t *cookie);

// What the names linked by skf_db_link_growing add to their directory's stored status.
typedef struct skf_db_dir_growth {
    uint32_t nlinks;  // links (one per directory named)
    int64_t bytes;    // size
} skf_db_dir_growth;

// skf_db_link with keep_times for a caller that links many names into one directory (dir, of VOB
// vob): the same checks, entry and target link, but the directory's own inode is left alone and
// its growth added to *growth instead, for the caller to apply with skf_db_inode_add_links once
// the names are linked (before anything reads the directory's status).
tbs_status_t skf_db_link_growing(tbs_dbid_t vob, tbs_dbid_t dir, const char *name,
                                 tbs_dbid_t target, uint32_t flags, skf_db_dir_growth *growth);

// The directory modification time: the view time, or, when vob_time is later than the view
// time, the later of *mtime and vob_time plus one microsecond.
void skf_db_fix_dir_modtime(const struct timeval *vob_time, struct timeval *mtime);

// The inode's first name (into name, at least 256 bytes: up to 255 and a NUL) and the directory
// inode holding it. 1002 when the inode has no name.
tbs_status_t skf_db_find_parent(tbs_dbid_t inode, tbs_dbid_t *parent, char *name);
