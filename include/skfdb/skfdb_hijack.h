// Hijacked names and view-private files of the view database. A hijacked name (name-state bit
// 2, SKF_DB_ENT_HIJACKED) is a loaded file the user changed in place; its entry carries two
// object identifiers saying what was hijacked. View-private files are the inodes of kind 19,
// each found with its path relative to the nearest directory that is a VOB directory element.
//
// Contract of this layer:
// - Every operation runs inside a transaction its caller holds (skf_db_hijack: a write
//   transaction; the rest: any); the hijack operations and the private searches check it and
//   a call outside one ends the process (broken invariant).
// - The hijack identifiers are DIR_ENT_HIJACK_OID1 and _OID2, null when none is recorded. The
//   first time they are written (set or cleared) the entry's optional key DIR_ENT_HIJACK_VER is
//   stored, and it stays stored; clearing writes two null identifiers. Null identifiers sort
//   first in that key, so the searches walk it backwards and stop at the first null one.
// - Names are up to 255 bytes (SKF_DB_DIR_ENT_NAME_MAX); paths up to 1023 bytes.
// - Lists are the caller's vectors: the searches append; on a failure what was appended stays.
// - Statuses: 0; 1002 not found; 1008 a failed engine call (reported once, through
//   skf_ostra_err) or a bad dbid; 1072 the name is not hijacked; 1084 a path over 1023 bytes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_schema.h"
#include "tbs/oid.h"
#include "tbs/status.h"

// The inode kind of a view-private file or directory.
#define SKF_MTYPE_VIEW_PRIVATE 19

// Records the hijack identifiers of name in directory dir (an inode dbid). Unless the name is
// hijacked, only two null identifiers (a clear) are taken; others give 1072. Every failure,
// "not found" and 1072 included, prints "Dir_entry_hijack of ...".
tbs_status_t skf_db_hijack(tbs_dbid_t dir, const char *name, const tbs_oid_t *oid1,
                           const tbs_oid_t *oid2);

// Reads the hijack identifiers of name in dir: 1072 when the name is not hijacked. Failures
// other than 1002 and 1072 print "Dir_entry_hijack_get of ...".
tbs_status_t skf_db_hijack_get(tbs_dbid_t dir, const char *name, tbs_oid_t *oid1, tbs_oid_t *oid2);

// *any: whether some entry carries a non-null first hijack identifier.
tbs_status_t skf_db_has_hijacks(tbs_boolean_t *any);

// Appends {VOB uuid, directory oid, name} for every entry with a non-null first hijack
// identifier, in descending key order.
tbs_status_t skf_db_find_hijacks(std::vector<skiff_hijack_co_info> *list);

// Appends {VOB uuid, directory element oid, path} for the view-private files of the VOB
// vob_uuid (a null pointer or the null uuid: of every VOB); an unknown VOB lists nothing and
// returns 0. by_entries: every name of a private file (skf_db_find_privates_dir_ent), else
// each file once by its first name (skf_db_find_privates_inode). Names with name-state bit 1
// or 2 (hijacked) set are left out.
tbs_status_t skf_db_find_privates(const tbs_uuid_t *vob_uuid, std::vector<skiff_hijack_co_info> *list,
                                  int by_entries);
tbs_status_t skf_db_find_privates_inode(const tbs_uuid_t *vob_uuid,
                                        std::vector<skiff_hijack_co_info> *list);
tbs_status_t skf_db_find_privates_dir_ent(const tbs_uuid_t *vob_uuid,
                                          std::vector<skiff_hijack_co_info> *list);

// From the directory inode at dir (a plain address) up to the nearest directory element (kind
// 2): each directory's first name and "/" are put before *path; *oid receives the element's
// oid. A directory element given leaves *path as it is. 1002 when a directory on the way has no
// name; 1084 when the path would exceed 1023 bytes.
tbs_status_t skf_db_inode_get_dir_name(db_address dir, std::string *path, tbs_oid_t *oid);
