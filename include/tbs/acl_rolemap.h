// Role maps: the bindings of role names to the identities that hold them (SID form; a holder
// may itself be a role), the walk through role memberships, copies, comparison, binding lists,
// and the effective ACL: a SID ACL whose Role entries are replaced by entries for the roles'
// holders.
//
// Contract of this layer:
// - Bindings and members keep the order in which they were added. Built through
//   tbs_rolemap_acl_add_role_binding, a map has at most one binding per role and a binding holds
//   an identity at most once. Removing a member or a binding moves the last one into its slot.
// - Circles are refused: a role member is not added to (or put in place of a member of) a role
//   when it is that role or already holds it through a chain of bindings ("Role: %s is
//   circularly defined.", 1072). Maps from a file or a peer are built member by member through
//   that check, so a circle in them fails the read or the decode. The membership walk visits
//   every role once, so it ends on any map, even one whose bindings were copied in literally.
// - Role names match without regard to case.
// - Statuses: 0; 1072 for a role identity of another kind and for a circle; 1001 for an empty
//   or invalid role name and for an identity without a text during generation; 1002 when the
//   role or the member to remove or replace is not there; 1062 when memory runs out. A failed
//   call leaves the map as it was; a new handle or list is null on failure.
// - Records carry no lock: one map belongs to one thread at a time.
#pragma once

#include <stdint.h>

#include "ks/credutl.h"
#include "tbs/acl.h"

#ifdef __cplusplus
extern "C" {
#endif

tbs_status_t tbs_rolemap_acl_create(tbs_rolemap_acl_h_t *out);
void tbs_rolemap_acl_free(tbs_rolemap_acl_h_t *map);
// Releases one binding's strings and members; its member count becomes 0.
void tbs_rolemap_acl_role_binding_free(tbs_acl_role_binding_t *binding);
void tbs_rolemap_acl_bindings_free(tbs_rolemap_acl_bindings_t **list);

uint64_t tbs_rolemap_acl_num_role_bindings(tbs_rolemap_acl_h_t map);
tbs_acl_role_binding_t *tbs_rolemap_acl_next_role_binding(tbs_rolemap_acl_h_t map, int *cursor);
uint64_t tbs_rolemap_acl_num_role_binding_ids(const tbs_acl_role_binding_t *binding);
tbs_acl_role_binding_t *tbs_rolemap_acl_find_role_binding(tbs_rolemap_acl_h_t map,
                                                          const tbs_sid_acl_id_t *role);
tbs_sid_acl_id_t *tbs_rolemap_acl_find_binding_id(const tbs_acl_role_binding_t *binding,
                                                  const tbs_sid_acl_id_t *id);
// 1 when some binding holds id as a direct member.
int tbs_rolemap_contains_id(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t *id);
// 1 when start is target, or is held through a chain of bindings by the role target.
int tbs_acl_id_in_role(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t *target,
                       const tbs_sid_acl_id_t *start);

// Adds member to role (a member already there: 0, nothing changed).
tbs_status_t tbs_rolemap_acl_add_role_binding(tbs_rolemap_acl_h_t map,
                                              const tbs_sid_acl_id_t *role,
                                              const tbs_sid_acl_id_t *member);
// Removes member from role; a binding left empty goes too.
tbs_status_t tbs_rolemap_acl_remove_role_binding(tbs_rolemap_acl_h_t map,
                                                 const tbs_sid_acl_id_t *role,
                                                 const tbs_sid_acl_id_t *member);
// Puts new_member in place of old_member (when new_member is there already, old_member is
// removed and the order of the others kept).
tbs_status_t tbs_rolemap_acl_replace_role_binding(tbs_rolemap_acl_h_t map,
                                                  const tbs_sid_acl_id_t *role,
                                                  const tbs_sid_acl_id_t *old_member,
                                                  const tbs_sid_acl_id_t *new_member);

// A copy built member by member through tbs_rolemap_acl_add_role_binding (a null map gives a
// null copy).
tbs_status_t tbs_rolemap_acl_copy(tbs_rolemap_acl_h_t map, tbs_rolemap_acl_h_t *out);
// 1 when *a and *b are both null, or have as many bindings and every binding of *a has one of
// the same role in *b with as many members, all of which are found there.
int tbs_rolemap_acl_cmp(const tbs_rolemap_acl_h_t *a, const tbs_rolemap_acl_h_t *b);
// Literal copies of every binding into a new list or map of exactly the source's size.
tbs_status_t tbs_rolemap_acl_get_bindings(tbs_rolemap_acl_h_t map,
                                          tbs_rolemap_acl_bindings_t **out);
tbs_status_t tbs_rolemap_acl_set_bindings(tbs_rolemap_acl_h_t *out,
                                          const tbs_rolemap_acl_bindings_t *list);
// A new map in which the first User member of each binding becomes the owner's user SID and the
// first Group member the object's group SID (later ones dropped); owner: usid and gsid are read.
tbs_status_t tbs_rolemap_acl_replace_sid_ids(tbs_rolemap_acl_h_t map,
                                             const credutl_sid_credentials_t *owner,
                                             tbs_rolemap_acl_h_t *out);
// The effective ACL: the ACL's entries other than Role entries in their order (equal texts
// merged), then the holders of the roles the ACL names, with the rights of the Role entry
// (roles are expanded one level; a holder that is a role stays a Role entry).
tbs_status_t tbs_rolemap_acl_generate_effective_acl(tbs_sid_acl_h_t acl, tbs_rolemap_acl_h_t map,
                                                    tbs_sid_acl_h_t *out);

#ifdef __cplusplus
}
#endif
