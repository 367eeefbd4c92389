// XDR forms of ACLs and role maps: the codecs of every ACL type, the fragments by which a long
// SID ACL crosses several messages of at most TBS_ACL_FRAGMENT_MAX entries each, and the stored
// forms (version 1) that turn an ACL into a byte string and back.
//
// Contract of this layer:
// - Codecs have the library's form codec(xdrs, object, user argument) and return 1 or 0; they
//   encode, decode or free by the stream's operation, and the free operation releases what
//   decoding allocated. Strings travel as length (-1 for null) and bytes; every counted array
//   carries its count twice, and the second may not exceed the first.
// - Decoded records are proper records of tbs/acl.h: heap strings, growable arrays. Handles
//   decode into proper ACLs and role maps: a name ACL and a role map are rebuilt through
//   tbs_acl_copy and tbs_rolemap_acl_copy (identities normalised, duplicates merged, circles
//   refused), a SID ACL is taken as it comes. A decoded handle replaces, and releases, what the
//   handle held before.
// - Decoders trust nothing: every count is refused above TBS_XDR_MAX_ARRAY and when the bytes
//   left on an xdrstg stream cannot hold it; the stored forms are decoded over such a stream.
// - Fragments: a sender starts with cursor 0 and encodes fragments until the cursor is 0 again.
//   A receiver passes with every fragment the number of entries it holds so far: 0 for the
//   first, which starts a new ACL in the handle. A fragment is refused when its count is
//   above its total, when a further fragment (cursor above 0) comes without an ACL, when the
//   cursor is not the number of entries held, and when the cursor plus the count exceeds the
//   total; a refused further fragment releases the ACL being assembled and nulls the handle.
// - The stored forms are sized exactly before encoding, so no name is too long for them.
#pragma once

#include <stdint.h>

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "tbs/acl.h"
#include "tbs/status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TBS_ACL_FRAGMENT_MAX 50   // entries in one fragment
#define TBS_ACL_STG_VERSION 1     // version of both stored forms

// The stored forms.
typedef struct tbs_acl_stg {
    uint32_t version;
    uint64_t count;
    tbs_acl_entry_t *entries;
} tbs_acl_stg_t;

typedef struct tbs_sid_acl_stg {
    uint32_t version;
    tbs_acl_cooked_info_t *list;  // null for a null ACL
} tbs_sid_acl_stg_t;

// ---- Codecs ----
int xdr_tbs_acl_id_kind_t(XDR *xdrs, tbs_acl_id_kind_t *kind, long user);
int xdr_tbs_acl_id_kind(XDR *xdrs, tbs_acl_id_kind_t *kind, long user);
int xdr_tbs_acl_permission_set_t(XDR *xdrs, tbs_acl_permission_set_t *perms, long user);
int xdr_tbs_acl_id(XDR *xdrs, tbs_acl_id_t *id, long user);
int xdr_tbs_acl_id_t(XDR *xdrs, tbs_acl_id_t *id, long user);
int xdr_tbs_acl_entry(XDR *xdrs, tbs_acl_entry_t *entry, long user);
int xdr_tbs_acl_entry_t(XDR *xdrs, tbs_acl_entry_t *entry, long user);
// Both strings as they stand.
int xdr_tbs_sid_acl_id(XDR *xdrs, tbs_sid_acl_id_t *id, long user);
// The strings the kind needs: a Domain identity its domain, a Role identity its name, others
// none (User and Group travel by their SID alone); the other string travels as null.
int xdr_tbs_sid_acl_id_t(XDR *xdrs, tbs_sid_acl_id_t *id, long user);
int xdr_tbs_acl_cooked_ent_t(XDR *xdrs, tbs_acl_cooked_ent_t *entry, long user);
// The record without its cache; a character after the entries (never sent) is read and dropped.
int xdr_tbs_acl_pvt_t(XDR *xdrs, tbs_acl_pvt_t *record, long user);
int xdr_tbs_acl_h_t(XDR *xdrs, tbs_acl_h_t *acl, long user);
int xdr_tbs_acl_stg_t(XDR *xdrs, tbs_acl_stg_t *stored, long user);
// An entry list: with a null cursor the whole list; with a cursor one fragment (see above).
int xdr_tbs_acl_cooked_info_block(XDR *xdrs, uint32_t *cursor, tbs_acl_cooked_info_t *list);
int xdr_tbs_acl_cooked_info_t(XDR *xdrs, tbs_acl_cooked_info_t *list, long user);
// A SID ACL handle: a null-ACL flag (TRUE for a null handle), then the list or one fragment.
int xdr_tbs_sid_acl_body(XDR *xdrs, uint32_t *cursor, tbs_sid_acl_h_t *acl);
int xdr_tbs_sid_acl_h_t(XDR *xdrs, tbs_sid_acl_h_t *acl, long user);
int xdr_tbs_sid_acl_fragment_t(XDR *xdrs, uint32_t *cursor, tbs_sid_acl_h_t *acl);
int xdr_tbs_sid_acl_stg_t(XDR *xdrs, tbs_sid_acl_stg_t *stored, long user);
int xdr_tbs_acl_role_binding(XDR *xdrs, tbs_acl_role_binding_t *binding, long user);
int xdr_tbs_acl_role_binding_t(XDR *xdrs, tbs_acl_role_binding_t *binding, long user);
int xdr_tbs_rolemap_acl_pvt_t(XDR *xdrs, tbs_rolemap_acl_pvt_t *record, long user);
int xdr_tbs_rolemap_acl_bindings_t(XDR *xdrs, tbs_rolemap_acl_bindings_t *list, long user);
int xdr_tbs_rolemap_acl_h_t(XDR *xdrs, tbs_rolemap_acl_h_t *map, long user);
int xdr_tbs_acl_generic_map(XDR *xdrs, tbs_acl_generic_map_t *map, long user);
int xdr_tbs_acl_generic_map_t(XDR *xdrs, tbs_acl_generic_map_t *map, long user);
int xdr_tbs_acl_child_set(XDR *xdrs, tbs_acl_child_set_t *set, long user);
int xdr_tbs_acl_child_set_t(XDR *xdrs, tbs_acl_child_set_t *set, long user);
int xdr_tbs_acl_generic_child_map(XDR *xdrs, tbs_acl_generic_child_map_t *map, long user);
int xdr_tbs_acl_generic_child_map_t(XDR *xdrs, tbs_acl_generic_child_map_t *map, long user);
void tbs_acl_xdr_makeprocs(void);
void tbs_acl_xdr_freeprocs(void);

// ---- Stored forms ----
// The stored form as a new heap buffer (release with stg_free) and its length: 0 or 1062.
tbs_status_t tbs_acl_encode(tbs_acl_h_t acl, uint64_t *length, char **buffer);
tbs_status_t tbs_sid_acl_encode(tbs_sid_acl_h_t acl, uint64_t *length, char **buffer);
// A new ACL from a stored form: 0; 1001 for a form that does not decode (printed with the byte
// offset); or the status of the copy (a name ACL is normalised, a SID ACL taken as it is).
tbs_status_t tbs_acl_decode(uint32_t length, const char *buffer, tbs_acl_h_t *out);
tbs_status_t tbs_sid_acl_decode(uint32_t length, const char *buffer, tbs_sid_acl_h_t *out);

#ifdef __cplusplus
}
#endif
