// Private helpers shared by the ACL units: the allocation report, string copies and
// comparison, identity equality, SID entry lists and role bindings, and the stream forms of
// the file readers (which the fuzz target drives too).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "tbs/acl.h"
#include "tbs/acl_rolemap.h"
#include "tbs/acl_text.h"

// Size of the buffers identity texts are made in.
#define TBS_ACL_ID_TEXT_SIZE 1024

// Prints "Operation "tbs_acl" failed: <text of 1062>." and returns 1062.
tbs_status_t tbs_acl_no_memory(void);
// Prints "Operation "<what>" failed: <text of status>." and returns status.
tbs_status_t tbs_acl_op_failed(const char *what, tbs_status_t status);

// A heap copy of s into *out (null stays null): 1, or 0 when memory runs out (*out untouched).
int tbs_acl_dup(const char *s, char **out);
// Replaces *slot by a copy of s unless the two are equal byte for byte: 1, or 0 when memory
// runs out (*slot untouched).
int tbs_acl_replace_str(char **slot, const char *s);
// Equal without regard to case; a null string equals only a null string.
int tbs_acl_str_eq(const char *a, const char *b);
int tbs_acl_is_empty(const char *s);

// Identity equality of the name form and of the SID form.
int tbs_acl_id_eq(const tbs_acl_id_t *a, const tbs_acl_id_t *b);
int tbs_sid_acl_id_eq(const tbs_sid_acl_id_t *a, const tbs_sid_acl_id_t *b);

// ---- SID entry lists ----
// A new list with room for capacity entries; null after the allocation report.
tbs_acl_cooked_info_t *tbs_acl_cooked_new(uint64_t capacity);
// Releases the strings of every entry, the entries and the list; *list becomes null.
void tbs_acl_cooked_free(tbs_acl_cooked_info_t **list);
// Releases the strings of entries first .. count - 1 and sets the count to first.
void tbs_acl_cooked_truncate(tbs_acl_cooked_info_t *list, uint32_t first);
// Appends a copy of id with perms: 0 or 1062 (after the report); the list is unchanged on
// failure.
tbs_status_t tbs_acl_cooked_append(tbs_acl_cooked_info_t *list, const tbs_sid_acl_id_t *id,
                                   tbs_acl_permission_set_t perms);
// The first entry of the same identity (SID form), or null.
tbs_acl_cooked_ent_t *tbs_acl_cooked_find(const tbs_acl_cooked_info_t *list,
                                          const tbs_sid_acl_id_t *id);
// Removes entry i (the last moves into its slot).
void tbs_acl_cooked_remove_at(tbs_acl_cooked_info_t *list, uint32_t i);
// A new empty SID ACL whose list has room for capacity entries; 0 or 1062 (*out null).
tbs_status_t tbs_sid_acl_create_sized(uint64_t capacity, tbs_sid_acl_h_t *out);

// ---- Role bindings ----
// Releases the strings of a SID identity.
void tbs_acl_sid_id_release(tbs_sid_acl_id_t *id);
// A literal copy of count bindings into a new array of exactly that size: 0 or 1062.
tbs_status_t tbs_acl_bindings_copy(const tbs_acl_role_binding_t *src, uint64_t count,
                                   tbs_acl_role_binding_t **out);
void tbs_acl_bindings_release(tbs_acl_role_binding_t *bindings, uint64_t count);

// ---- The file readers over an open stream (path names the stream in messages) ----
tbs_status_t tbs_acl_parse_stream(FILE *stream, const char *path,
                                  const strutl_flag_name_t *table, int n,
                                  const tbs_acl_generic_map_t *map, tbs_acl_h_t *out);
tbs_status_t tbs_sid_acl_parse_stream(FILE *stream, const char *path,
                                      const strutl_flag_name_t *table, int n,
                                      const tbs_acl_generic_map_t *map, tbs_sid_acl_h_t *out);
tbs_status_t tbs_rolemap_acl_parse_stream(FILE *stream, const char *path,
                                          tbs_rolemap_acl_h_t *out);

// ---- Permission names ----
// The caller's names followed by the built-in ones, in out (room for 64); the combined count,
// or -1 for n below 0, above TBS_ACL_MAX_CALLER_PERMS or without a table (with clamp set, the
// first TBS_ACL_MAX_CALLER_PERMS names are used instead and an unusable table gives none).
int tbs_acl_combined_table(const strutl_flag_name_t *table, int n, int clamp,
                           strutl_flag_name_t *out);
