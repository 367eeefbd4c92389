// Text forms of ACLs: identity kinds, identities ("kind:qualifier") and permission sets (lists
// of permission names separated by commas); the readers of ACL files, SID ACL files and
// role-map files; and the printers of ACLs and role maps through the message system, into
// message lists and onto streams (in the forms the readers accept).
//
// Contract of this layer:
// - Permission names come from a combined table: the caller's n names of its object type's
//   specific rights first (at most TBS_ACL_MAX_CALLER_PERMS), then the built-in names
//   "SpecificOther", "Delete", "AclRead", "AclWrite", "StandardOther", "Reserved", "Full",
//   "Execute", "Read", "Change", "GenericOther". Names match without regard to case; a caller's
//   name hides a built-in name written the same way. A generic right in a list stands for the
//   rights the caller's generic map gives it (a null map maps every generic right to nothing).
// - Identity texts: User and Group "domain/name" (name form) or the account (SID form, looked up
//   in the account database; an unknown account is refused with 1001); Domain "domain" (name
//   form only); Everyone, Owner-User, Owner-Group nothing; Role the role name. On input the kind
//   matches without regard to case, the colon may be left out when nothing follows it, and the
//   first "/" or "\" separates domain and name. A text longer than TBS_ACL_MAX_ID_TEXT bytes is
//   refused with 1072.
// - Files hold one entry or binding per line. A line longer than TBS_ACL_MAX_LINE bytes is a
//   syntax error that fails the read. Every failure is printed with its line number and fails
//   the whole read; on success the new ACL or role map is handed out, on failure nothing is.
//   A raise (pfm) that unwinds through a read releases what the read built and is passed on.
// - Results in per-thread buffers (the kind text of an unrecognised kind, the permission text)
//   stay valid until the same thread's next call of the same function.
// - The printers that go through the message system hold fmt_interlock for one whole ACL, so
//   the lines of two ACLs are not interleaved; the stream writers and the role-map printer take
//   no lock.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "ks/imsg.h"
#include "ks/kvthread.h"
#include "ks/strutl.h"
#include "tbs/acl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TBS_ACL_MAX_CALLER_PERMS 53  // the combined table holds 64 names
#define TBS_ACL_BUILTIN_PERMS 11
#define TBS_ACL_MAX_ID_TEXT 1024     // longest identity text accepted
#define TBS_ACL_MAX_LINE 1023        // longest line of an ACL or role-map file (newline aside)
#define TBS_ACL_ACCOUNT_SIZE 1024    // the account text "domain/name" with its terminator

// Held by the message-system printers for one whole ACL (a counted recursive mutex).
extern kvthread_mutex_t fmt_interlock;

// ---- Kinds and identities ----
// The kind's name; "<id-kind-none>" for 0; for any other value "Unrecognized ACL identity type
// (%d)." in the calling thread's buffer.
const char *tbs_acl_utl_id_kind_to_str(tbs_acl_id_kind_t kind);
// 0, or 1072 after "Unrecognized ACL identity type "%s"." ("Domain" only when sid_form is 0).
tbs_status_t tbs_acl_utl_id_kind_from_str(const char *text, int sid_form,
                                          tbs_acl_id_kind_t *kind);
// Parse an identity text into *out (which starts empty; on failure it holds no strings).
// Nothing but the kind is checked here: setting the identity into an ACL normalises it.
tbs_status_t tbs_acl_utl_id_from_str(const char *text, tbs_acl_id_t *out);
// The SID form: User and Group are looked up (1001 after "Unknown ACL identity: ..."), the
// owner kinds and Everyone get CREDUTL_SID_NOBODY, Domain is refused (1072).
tbs_status_t tbs_sid_acl_utl_id_from_str(const char *text, tbs_sid_acl_id_t *out);
// The identifier of an account "domain/name" (the name alone when the domain is empty): 0, or
// 1001 with *sid CREDUTL_SID_NOBODY when it is unknown or its text does not fit.
tbs_status_t tbs_acl_user_to_usid(const char *domain, const char *name, credutl_sid_t *sid);
tbs_status_t tbs_acl_group_to_gsid(const char *domain, const char *name, credutl_sid_t *sid);
// The qualifier (the part after the colon) and the whole identity text into buf (size bytes):
// 0; 1072 for a kind that has no text in the form (printed); 1084 when the text does not fit
// (after "String buffer too small.").
tbs_status_t tbs_acl_utl_id_qual_to_str(const tbs_acl_id_t *id, size_t size, char *buf);
tbs_status_t tbs_sid_acl_utl_id_qual_to_str(const tbs_sid_acl_id_t *id, size_t size, char *buf);
tbs_status_t tbs_acl_utl_id_to_str(const tbs_acl_id_t *id, size_t size, char *buf);
tbs_status_t tbs_sid_acl_utl_id_to_str(const tbs_sid_acl_id_t *id, size_t size, char *buf);

// ---- Permission sets ----
// A list parsed from the empty set into *out (written only on success). 0, or 1072 for an
// unrecognised name (printed) or a caller's table of more than TBS_ACL_MAX_CALLER_PERMS names.
tbs_status_t tbs_acl_utl_perm_set_from_str(const char *text, const strutl_flag_name_t *table,
                                           int n, const tbs_acl_generic_map_t *map,
                                           tbs_acl_permission_set_t *out);
// *out = 0, then the add list added and the remove list taken away (*out set on success).
tbs_status_t tbs_acl_utl_perm_set_from_combined_strings(const char *add, const char *remove,
                                                        const strutl_flag_name_t *table, int n,
                                                        const tbs_acl_generic_map_t *map,
                                                        tbs_acl_permission_set_t *out);
// Adds (add 1) or removes (add 0) the rights of a list in *perms over a combined table; the
// generic rights already in *perms are expanded first. On an unrecognised name *perms keeps
// what the names before it did.
tbs_status_t tbs_acl_utl_parse_and_add_or_remove_perms(const tbs_acl_generic_map_t *map,
                                                       const char *text, int add,
                                                       const strutl_flag_name_t *combined,
                                                       int combined_n,
                                                       tbs_acl_permission_set_t *perms);
// The text of a set: generic rights whose whole expansion is present are named by the generic
// name, then every name that covers a bit left, in table order; leftover bits as
// " UNKNOWN(0x%x)". The empty set gives "". At most TBS_ACL_MAX_CALLER_PERMS caller names are
// used.
const char *tbs_acl_utl_perm_set_to_str(tbs_acl_permission_set_t perms,
                                        const strutl_flag_name_t *table, int n,
                                        const tbs_acl_generic_map_t *map);
// The names every generic right stands for (a right mapped to nothing gives an empty set).
tbs_status_t tbs_acl_utl_get_generic_child_map(const strutl_flag_name_t *table, int n,
                                               const tbs_acl_generic_map_t *map,
                                               tbs_acl_generic_child_map_t *out);
void tbs_acl_free_generic_child_map(tbs_acl_generic_child_map_t *map);

// ---- Files ----
// One entry per line: "identity permissions" (the permissions after the last blank or tab; the
// identity may hold blanks). "#" in column 1 starts a comment; empty lines are skipped. A later
// line for the same identity replaces the rights of an earlier one.
tbs_status_t tbs_acl_utl_parse(const char *path, const strutl_flag_name_t *table, int n,
                               const tbs_acl_generic_map_t *map, tbs_acl_h_t *out);
// The same in the SID form; comments may be indented.
tbs_status_t tbs_sid_acl_utl_parse(const char *path, const strutl_flag_name_t *table, int n,
                                   const tbs_acl_generic_map_t *map, tbs_sid_acl_h_t *out);
// Adds the entry of one line of a SID ACL file to *acl (an empty line adds nothing).
tbs_status_t tbs_sid_acl_utl_parse_str(const char *line, int line_number,
                                       const strutl_flag_name_t *table, int n,
                                       const tbs_acl_generic_map_t *map, tbs_sid_acl_h_t *acl);
// One binding per line: "Role:name --> kind:identity" (both sides in the SID form).
tbs_status_t tbs_rolemap_acl_utl_parse(const char *path, tbs_rolemap_acl_h_t *out);

// ---- Printing ----
// "# <empty acl>" or one "    identity permissions" line per entry; the status of an identity
// that has no text ends the output.
tbs_status_t tbs_acl_utl_print(tbs_acl_h_t acl, const strutl_flag_name_t *table, int n,
                               const tbs_acl_generic_map_t *map);
// indent blanks, then "identity permissions" per entry ("      # <empty acl>" when empty); an
// identity without text silently ends the output. Always 0.
tbs_status_t tbs_sid_acl_utl_print_genl(tbs_sid_acl_h_t acl, const strutl_flag_name_t *table,
                                        int n, const tbs_acl_generic_map_t *map, int indent);
tbs_status_t tbs_sid_acl_utl_print(tbs_sid_acl_h_t acl, const strutl_flag_name_t *table, int n,
                                   const tbs_acl_generic_map_t *map);
tbs_status_t tbs_sid_acl_utl_print_indent(tbs_sid_acl_h_t acl, const strutl_flag_name_t *table,
                                          int n, const tbs_acl_generic_map_t *map, int indent);
// "    identity permissions" per entry appended to list (nothing for an empty ACL).
tbs_status_t tbs_acl_to_imsg_list(tbs_acl_h_t acl, const strutl_flag_name_t *table, int n,
                                  const tbs_acl_generic_map_t *map, imsg_list_t *list);
tbs_status_t tbs_sid_acl_to_imsg_list(tbs_sid_acl_h_t acl, const strutl_flag_name_t *table,
                                      int n, const tbs_acl_generic_map_t *map,
                                      imsg_list_t *list);
// The file forms: "identity permissions\n" per entry, "role --> member\n" per member. A failed
// write gives the status of its errno.
tbs_status_t tbs_sid_acl_utl_output(FILE *stream, tbs_sid_acl_h_t acl,
                                    const strutl_flag_name_t *table, int n,
                                    const tbs_acl_generic_map_t *map);
tbs_status_t tbs_rolemap_acl_utl_output(FILE *stream, tbs_rolemap_acl_h_t map);
// "    # <empty rolemap>", or "    role" and "      member" lines.
tbs_status_t tbs_rolemap_acl_utl_print(tbs_rolemap_acl_h_t map);

#ifdef __cplusplus
}
#endif
