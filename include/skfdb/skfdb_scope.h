// Load-rule scopes and the namespace view record: scope records created and found by identifier
// and by name, their names, generations and removed state, the listings, the emptiness test, the
// versions of a scope and the scope of a version; the one VNS_VIEW record with the view's
// generation.
//
// Contract of this layer:
// - Every operation runs inside a transaction its caller holds; creating and changing ones need a
//   write transaction. A call outside one ends the process (broken invariant).
// - The default scope is the scope whose identifier is AUTOMATIC_LOAD_SCOPE_OID (name
//   "Automatic", created with generation 1); it is recognised by that identifier only.
// - A scope's name is at most SKF_DB_SCOPE_NAME_MAX bytes (what a listing can hand back); a longer
//   one is refused at creation with 1084, a null identifier with 1072.
// - Statuses: 0; 1002 not found (a missing view record included); 1084 a name too long or a
//   buffer too small; 1008 a failed engine call (printed once) or a bad dbid; 1087 a deleted VOB.
// - Lists are the caller's and are appended to; a failure in the middle of a listing returns at
//   once and leaves what was appended.
// - The look-ups by identifier and by name leave the found LR_SCOPE record current.
#pragma once

#include <stdint.h>

#include <vector>

#include "skfdb/skfdb_schema.h"
#include "tbs/oid.h"
#include "tbs/status.h"

// 7435cff0.95a811e3.0000.00:00:00:00:00:00
extern const tbs_oid_t AUTOMATIC_LOAD_SCOPE_OID;
#define SKF_DB_DEF_SCOPE_NAME "Automatic"
#define SKF_DB_SCOPE_NAME_SIZE 1024
#define SKF_DB_SCOPE_NAME_MAX (SKF_DB_SCOPE_NAME_SIZE - 1)

// LR_SCOPE_STATE: idle, removed (left out of the ordinary listing), load or update in progress.
#define SKF_DB_SCOPE_STATE_IDLE 0
#define SKF_DB_SCOPE_STATE_REMOVED 1
#define SKF_DB_SCOPE_STATE_UPDATE 2

// A scope as the listings hand it back.
typedef struct tarn_scope {
    tbs_oid_t scope_oid;
    tbs_oid_t scope_oid2;                 // always the null identifier
    char scope_name[SKF_DB_SCOPE_NAME_SIZE];  // terminated
    uint32_t scope_gn;                    // current generation
} tarn_scope;

// A version held by a scope.
typedef struct skiff_scope_vers {
    tbs_dbid_t vob_dbid;
    uint32_t node_id;
} skiff_scope_vers;

// Creates the scope, or, when one with the oid exists, sets its generation to gn and its
// completed generation to gn - 1 (and its state to idle when gn is 1), keeping its name.
// name may be null (an empty name).
tbs_status_t skf_db_create_lr_scope(const tbs_oid_t *scope_oid, uint32_t gn, const char *name);
// Creates the default scope when it is missing; an existing one is left as it is.
tbs_status_t skf_db_create_def_scope(void);

// Internal look-ups: the record's address (0 first); 1002 when there is none (the null
// identifier gives 1002 without a search).
tbs_status_t skf_db_lookup_lr_scope_oid(const tbs_oid_t *scope_oid, db_address *dba);
tbs_status_t skf_db_lookup_lr_scope_name(const char *name, db_address *dba);
// The name of scope record rec (at dba) into buf of bufsize bytes, terminated; 1084 when
// bufsize is below the name's length + 1.
tbs_status_t skf_db_get_lr_scope_name(db_address dba, const vns_db_lr_scope *rec, size_t bufsize,
                                      char *buf);
tbs_boolean_t skf_db_is_def_scope(const tbs_oid_t *scope_oid);

// Current generations (0 first).
tbs_status_t skf_db_get_lr_scope_gn(const tbs_oid_t *scope_oid, uint32_t *gn);
tbs_status_t skf_db_get_def_scope_gn(uint32_t *gn);
tbs_status_t skf_db_get_lr_scope_gn_name(const char *name, uint32_t *gn);

tbs_status_t skf_db_get_scope_by_name(const char *name, tarn_scope *scope);
// Every scope that is not removed, in record order; the default scope first when include_first
// is set, never otherwise. An empty scope table lists as empty.
tbs_status_t skf_db_get_lr_scopes(int include_first, std::vector<tarn_scope> &list);
// Every removed scope (state 1).
tbs_status_t skf_db_get_removed_lr_scopes(std::vector<tarn_scope> &list);
// 1 when the scope is removed (never for the default scope); 0 first.
tbs_status_t skf_db_get_lr_scope_removed_flag(const tbs_oid_t *scope_oid, int *removed);
// 1 when the scope holds no names (1 first).
tbs_status_t skf_db_is_lr_scope_empty(const tbs_oid_t *scope_oid, int *empty);
// The same for the default scope as a whole; the VOB uuid does not narrow it.
tbs_status_t skf_db_is_def_scope_vob_empty(const tbs_uuid_t *vob_uuid, int *empty);
// The (VOB dbid, node id) of every name of the scope, in the scope's order.
tbs_status_t skf_db_scope_get_versions(const tbs_oid_t *scope_oid,
                                       std::vector<skiff_scope_vers> &list);
// The scope identifier and generation of the first name that selects the node; 1002 when it has
// none. The second form finds the node by the object's identifier first.
tbs_status_t skf_db_get_ver_scope(tbs_dbid_t vob_dbid, uint32_t node_id, tbs_oid_t *scope_oid,
                                  uint32_t *scope_gn);
tbs_status_t skf_db_get_ver_scope_oid(tbs_dbid_t vob_dbid, const tbs_oid_t *obj_oid,
                                      tbs_oid_t *scope_oid, uint32_t *scope_gn);

// ---- The view record ----
// Stores {uuid, gn, gn}, or, when the record exists, only sets its generation to gn.
tbs_status_t skf_db_create_vns_view(const tbs_uuid_t *view_uuid, uint32_t gn);
// 1002 when the database has no view record.
tbs_status_t skf_db_get_vns_view_gn(uint32_t *gn);
tbs_status_t skf_db_set_vns_view_gn(uint32_t gn);
