// Access-control lists of the base object services: the identity kinds, permission bits and
// generic maps; the records of name ACLs (entries naming users and groups by domain and name),
// SID ACLs (entries carrying security identifiers) and role maps; identity normalisation and
// equality; and the operations on name and SID ACLs: creation, release, copies, lookup,
// setting, removing and replacing entries, comparison, filtering for a client and size. Also
// the ACL message catalog. Text forms are in tbs/acl_text.h, permission checks in
// tbs/acl_check.h, role maps in tbs/acl_rolemap.h, XDR forms in tbs/acl_xdr.h.
//
// Contract of this layer:
// - Every string of a record is a heap block (stg_malloc, stg_strdup) owned by the record that
//   holds it, or null. Entry arrays are heap growable arrays (ks_dynarray_t): new arrays start
//   with capacity 1, copies with the count they receive; appending to a full array moves it to
//   a block of max(count + 1, 2 x capacity). Removing an entry moves the last entry into its
//   slot, so the order of the others changes.
// - A name ACL (tbs_acl_h_t) holds name entries; its SID list ("cooked") is a cache built by
//   the first permission check with identifier credentials and dropped whenever an entry is set
//   or removed. A SID ACL (tbs_sid_acl_h_t) holds no name entries; its SID list is the ACL.
// - A stored permission set keeps bits 0 to 26 only (TBS_ACL_PERM_STORED_MASK); a set with
//   none of them left is refused with 1072 and "Empty permission set.".
// - An identity entering an ACL is normalised first (tbs_acl_utl_sanity_check_id_info); a
//   refused identity changes nothing. Strings compare without regard to case under the
//   locale's collation; a null string equals only a null string.
// - Results are tbs statuses: 0, 1001 or 1072 for a refused identity, 1002 for an entry that is
//   not there, 1062 when memory runs out (after "Operation "tbs_acl" failed: ..."). A function
//   that hands out a new handle sets it to null on failure and releases what it built.
// - Records carry no lock: one record belongs to one thread at a time. A permission check of a
//   name ACL with identifier credentials writes the cache (tbs/acl_check.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ks/credutl.h"
#include "ks/credutl_sid.h"
#include "ks/imsg.h"
#include "tbs/status.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Identity kinds (a 32-bit enumeration; values from a file or a peer may be anything) ----
typedef int32_t tbs_acl_id_kind_t;
#define TBS_ACL_ID_KIND_NONE 0         // nobody: never matches
#define TBS_ACL_ID_KIND_USER 1         // one user
#define TBS_ACL_ID_KIND_GROUP 2        // the members of one group
#define TBS_ACL_ID_KIND_DOMAIN 3       // every user of one domain
#define TBS_ACL_ID_KIND_EVERYONE 4     // every client
#define TBS_ACL_ID_KIND_OWNER_USER 5   // the object's owner
#define TBS_ACL_ID_KIND_OWNER_GROUP 6  // the members of the object's group
#define TBS_ACL_ID_KIND_ROLE 7         // the holders of a role (resolved through a role map)
#define TBS_ACL_ID_KIND_MAX 7

// ---- Permission sets ----
typedef uint32_t tbs_acl_permission_set_t;
#define TBS_ACL_PERM_SPECIFIC 0x0000FFFFu       // rights of the object type (caller's names)
#define TBS_ACL_PERM_DELETE 0x00010000u
#define TBS_ACL_PERM_ACL_READ 0x00020000u
#define TBS_ACL_PERM_ACL_WRITE 0x00040000u
#define TBS_ACL_PERM_RESERVED 0x08000000u
#define TBS_ACL_PERM_GENERIC_FULL 0x10000000u
#define TBS_ACL_PERM_GENERIC_EXECUTE 0x20000000u
#define TBS_ACL_PERM_GENERIC_CHANGE 0x40000000u
#define TBS_ACL_PERM_GENERIC_READ 0x80000000u
#define TBS_ACL_PERM_SPECIFIC_OTHER 0x0780FFFFu  // bits 0 to 15 and 23 to 26
#define TBS_ACL_PERM_STANDARD_OTHER 0x007F0000u  // bits 16 to 22
#define TBS_ACL_PERM_GENERIC_OTHER 0xF0000000u   // bits 28 to 31
#define TBS_ACL_PERM_STORED_MASK 0x07FFFFFFu     // what an entry keeps

// The rights each generic right stands for, per object type; 0: no expansion.
typedef struct tbs_acl_generic_map {
    tbs_acl_permission_set_t read;
    tbs_acl_permission_set_t change;
    tbs_acl_permission_set_t execute;
    tbs_acl_permission_set_t full;
} tbs_acl_generic_map_t;

// The names of the rights a generic right stands for (tbs/acl_text.h builds and releases it).
typedef struct tbs_acl_child_set {
    char *name;    // "Read", "Change", "Execute" or "Full"; null when the right maps to nothing
    int32_t count;
    char **names;  // heap growable array of count heap strings
} tbs_acl_child_set_t;

typedef struct tbs_acl_generic_child_map {
    tbs_acl_child_set_t read;
    tbs_acl_child_set_t change;
    tbs_acl_child_set_t execute;
    tbs_acl_child_set_t full;
} tbs_acl_generic_child_map_t;

// ---- Identities and entries ----
typedef struct tbs_acl_id {
    tbs_acl_id_kind_t kind;
    char *domain;
    char *name;
} tbs_acl_id_t;

typedef struct tbs_acl_entry {
    tbs_acl_id_t id;
    tbs_acl_permission_set_t perms;
} tbs_acl_entry_t;

typedef struct tbs_sid_acl_id {
    tbs_acl_id_kind_t kind;
    char *domain;
    char *name;
    credutl_sid_t sid;
} tbs_sid_acl_id_t;

typedef struct tbs_acl_cooked_ent {
    tbs_sid_acl_id_t id;
    tbs_acl_permission_set_t perms;
} tbs_acl_cooked_ent_t;

typedef struct tbs_acl_cooked_info {
    uint32_t count;
    tbs_acl_cooked_ent_t *entries;  // growable array
} tbs_acl_cooked_info_t;

typedef struct tbs_acl_pvt {
    uint64_t count;                 // name entries
    tbs_acl_entry_t *entries;       // growable array (null in a SID ACL)
    tbs_acl_cooked_info_t *cooked;  // the SID list: a cache (name ACL) or the ACL (SID ACL)
} tbs_acl_pvt_t;

typedef struct tbs_acl_role_binding {
    tbs_sid_acl_id_t role;          // kind Role
    uint64_t member_count;
    tbs_sid_acl_id_t *members;      // growable array
} tbs_acl_role_binding_t;

typedef struct tbs_rolemap_acl_pvt {
    uint64_t count;
    tbs_acl_role_binding_t *bindings;  // growable array
} tbs_rolemap_acl_pvt_t;

// Copies of bindings carried out of and into a role map (the layout of the role map record).
typedef struct tbs_rolemap_acl_bindings {
    uint64_t count;
    tbs_acl_role_binding_t *bindings;
} tbs_rolemap_acl_bindings_t;

typedef tbs_acl_pvt_t *tbs_acl_h_t;
typedef tbs_acl_pvt_t *tbs_sid_acl_h_t;
typedef tbs_rolemap_acl_pvt_t *tbs_rolemap_acl_h_t;

// ---- The ACL message catalog: "tbs_lib", component "tbs_acl", set 4, 30 messages ----
extern const imsg_msg_table_t _tbs_acl_tbs_msg_table;
#define TBS_ACL_MSG_BAD_KIND_NUM 0        // "Unrecognized ACL identity type (%d).\n"
#define TBS_ACL_MSG_BAD_KIND_STR 1        // "Unrecognized ACL identity type "%s".\n"
#define TBS_ACL_MSG_BAD_PERM 2            // "Unrecognized ACL permission: "%s".\n"
#define TBS_ACL_MSG_EMPTY_DOMAIN 3
#define TBS_ACL_MSG_EMPTY_NAME 4
#define TBS_ACL_MSG_DECODE 5              // "%s: Problem decoding (possibly corrupt) ACL ..."
#define TBS_ACL_MSG_EXCLUDED_PERM 6
#define TBS_ACL_MSG_SYNTAX 7              // "Syntax error on line %d.\n"
#define TBS_ACL_MSG_BAD_IDENTITY_LINE 8   // "Problem parsing identity "%s" on line %d.\n"
#define TBS_ACL_MSG_BAD_PERMS_LINE 9      // "Problem parsing permission set "%s" on line %d: %s.\n"
#define TBS_ACL_MSG_SET_ENTRY_LINE 10     // "Unable to set ACL entry for line %d: %s.\n"
#define TBS_ACL_MSG_EMPTY_PERMS 11        // "Empty permission set.\n"
#define TBS_ACL_MSG_ACL_FORM 12
#define TBS_ACL_MSG_NOT_ROLE 13           // "Identity %s must be a role.\n"
#define TBS_ACL_MSG_CIRCULAR 14           // "Role: %s is circularly defined.\n"
#define TBS_ACL_MSG_BINDING_LINE 15       // "Unable to set role-identity binding for line %d.\n"
#define TBS_ACL_MSG_ROLE_UNDEFINED 16
#define TBS_ACL_MSG_EMPTY_ACL 17          // "# <empty acl>\n"
#define TBS_ACL_MSG_EMPTY_ROLEMAP 18      // "    # <empty rolemap>\n"
#define TBS_ACL_MSG_ENTRY 19              // "    %s %s\n"
#define TBS_ACL_MSG_ROLE 20               // "    %s\n"
#define TBS_ACL_MSG_MEMBER 21             // "      %s\n"
#define TBS_ACL_MSG_EMPTY_ROLE_NAME 22
#define TBS_ACL_MSG_UNKNOWN_IDENTITY 23   // "Unknown ACL identity: %s%s%s.\n"
#define TBS_ACL_MSG_NO_ACCOUNT 24
#define TBS_ACL_MSG_ROLEMAP_FORM 25
#define TBS_ACL_MSG_ENTRY_PLAIN 26        // "%s %s\n"
#define TBS_ACL_MSG_INDENT 27             // "%*s"
#define TBS_ACL_MSG_EMPTY_ACL_INDENTED 28 // "      # <empty acl>\n"
#define TBS_ACL_MSG_BAD_ROLE_NAME 29      // "Invalid role name "%s".\n"

// The trace subsystem of the ACL code.
#define TBS_ACL_TRACE_SUBSYS "tbs_acl"

// ---- Identities ----
// Normalises an identity in place: the two string pointers are replaced as the kind requires
// (a string that becomes empty points at a static empty string). sid_form chooses the SID form.
// 0; 1072 for a kind outside 1 to 7; 1001 for an empty domain or name, or an invalid role name
// (SID form: letters, digits, "_", "-" and ".", not starting with "-"). Prints the refusal.
tbs_status_t tbs_acl_utl_sanity_check_id_info(tbs_acl_id_kind_t kind, const char **domain,
                                              const char **name, int sid_form);

// ---- Name ACLs ----
tbs_status_t tbs_acl_create(tbs_acl_h_t *out);
// Releases the ACL with its cache and sets the handle null; a null pointer or handle is fine.
void tbs_acl_free(tbs_acl_h_t *acl);
// The same for an ACL without a cache (the results of tbs_acl_get_acl and tbs_acl_set_acl).
void tbs_acl_free_acl(tbs_acl_h_t *acl);
void tbs_acl_free_id(tbs_acl_id_t *id);
// A normalised copy: every entry set in order (later duplicates win), then the cache copied.
// A null ACL gives a null copy.
tbs_status_t tbs_acl_copy(tbs_acl_h_t acl, tbs_acl_h_t *out);
// Literal deep copies (no normalisation, no cache) into a record sized exactly.
tbs_status_t tbs_acl_get_acl(tbs_acl_h_t acl, tbs_acl_h_t *out);
tbs_status_t tbs_acl_set_acl(tbs_acl_h_t *out, tbs_acl_h_t acl);
uint64_t tbs_acl_num_entries(tbs_acl_h_t acl);
// The entry at *cursor (start with 0) and the cursor advanced; null at the end.
tbs_acl_entry_t *tbs_acl_next_entry(tbs_acl_h_t acl, int *cursor);
tbs_acl_entry_t *tbs_acl_find_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id);
// Sets the rights of an identity (replacing, not merging); drops the cache.
tbs_status_t tbs_acl_set_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id,
                               tbs_acl_permission_set_t perms);
tbs_status_t tbs_acl_remove_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id);
// 1 when *a and *b are equal in this sense: both null, or the same count and every entry of *a
// has an entry of the same identity in *b whose rights include all of its rights. This is a
// subset test: a *b with wider rights on the same identities compares equal. A caller that
// skips storing an ACL because it is unchanged compares both ways.
int tbs_acl_cmp_acl(const tbs_acl_h_t *a, const tbs_acl_h_t *b);

// ---- SID ACLs ----
tbs_status_t tbs_sid_acl_create(tbs_sid_acl_h_t *out);
void tbs_sid_acl_free(tbs_sid_acl_h_t *acl);
void tbs_sid_acl_free_acl(tbs_sid_acl_h_t *acl);
void tbs_sid_acl_free_id(tbs_sid_acl_id_t *id);
// Copies kind, SID and heap copies of the strings into dst (overwritten, not released first).
tbs_status_t tbs_sid_acl_copy_id(const tbs_sid_acl_id_t *src, tbs_sid_acl_id_t *dst);
// Literal copies of every entry in order, in a record sized exactly (null gives null).
tbs_status_t tbs_sid_acl_copy(tbs_sid_acl_h_t acl, tbs_sid_acl_h_t *out);
tbs_status_t tbs_sid_acl_get_acl(tbs_sid_acl_h_t acl, tbs_sid_acl_h_t *out);
tbs_status_t tbs_sid_acl_set_acl(tbs_sid_acl_h_t *out, tbs_sid_acl_h_t acl);
uint64_t tbs_sid_acl_num_entries(tbs_sid_acl_h_t acl);
tbs_acl_cooked_ent_t *tbs_sid_acl_next_entry(tbs_sid_acl_h_t acl, int *cursor);
tbs_acl_cooked_ent_t *tbs_sid_acl_find_entry(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id);
tbs_status_t tbs_sid_acl_set_entry(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id,
                                   tbs_acl_permission_set_t perms);
tbs_status_t tbs_sid_acl_remove_entry(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id);
// Gives an entry the identity's SID and, for Domain and Role entries, its domain or name; the
// entry's kind and other strings stay.
tbs_status_t tbs_sid_acl_update_id(tbs_acl_cooked_ent_t *entry, const tbs_sid_acl_id_t *id);
// Moves the rights of old_id to new_id (merged into an entry new_id has already).
tbs_status_t tbs_sid_acl_replace_id(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *old_id,
                                    const tbs_sid_acl_id_t *new_id);
// A new ACL in which all User entries become one entry for the owner's user SID and all Group
// entries one entry for the object's group SID (owner: usid and gsid are read).
tbs_status_t tbs_sid_acl_replace_sid_ids(tbs_sid_acl_h_t acl,
                                         const credutl_sid_credentials_t *owner,
                                         tbs_sid_acl_h_t *out);
// A new ACL of the entries that apply to the client (owner: usid and gsid are read).
tbs_status_t tbs_sid_acl_filter(tbs_sid_acl_h_t acl, const credutl_sid_credentials_t *client,
                                const credutl_sid_credentials_t *owner, tbs_sid_acl_h_t *out);
// Appends the entries of src to *dst (which must hold a list), all of them, or with a filter
// only those that apply to it (an entry of kind 0 or above 7 then fails with 1001). A null src
// sets *dst to null. On failure the entries appended by this call are released again.
tbs_status_t tbs_acl_copy_cooked_p(const tbs_acl_cooked_info_t *src,
                                   const credutl_sid_credentials_t *filter, int owner_flag,
                                   int group_flag, tbs_acl_cooked_info_t **dst);
// The same subset test as tbs_acl_cmp_acl, over the SID entries.
int tbs_sid_acl_cmp_acl(const tbs_sid_acl_h_t *a, const tbs_sid_acl_h_t *b);
// 42 plus the string lengths per SID entry, 8 plus the string lengths per name entry.
uint64_t tbs_sid_acl_size(tbs_sid_acl_h_t acl);

#ifdef __cplusplus
}
#endif
