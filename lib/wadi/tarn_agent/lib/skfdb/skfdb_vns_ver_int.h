// Pieces shared by the creation of versions and of symbolic links.
#pragma once

#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_vns_obj.h"

// How often a creation clears a name held by another element before it gives up.
#define SKF_DB_TWIN_CLEARINGS 2

// True when the scope is given and is not the default scope.
tbs_boolean_t skf_db_scope_non_default(const tbs_oid_t *scope_oid);

// The creation check, clearing a name held by something else (an evil twin) and checking again,
// at most SKF_DB_TWIN_CLEARINGS times; a name still held after that gives 1008.
tbs_status_t skf_db_check_clearing_twins(db_address vob, const tbs_oid_t *obj_oid, const tbs_oid_t *elem_oid,
                                         uint32_t parent, uint32_t mtype, const char *name, skf_db_obj_check *chk,
                                         int *cleared = nullptr);

// skf_db_create_vns_ver, telling in *removed whether the creation removed anything on its way (a
// name held by another element, or the version its new one replaced): what a caller remembers of
// the namespace's records stays true when it did not. places (may be null) holds the parent's
// directory version record and the scope's record when the caller knows them, and gets them when
// a new name was created (see skf_db_ent_places; its target is not taken).
tbs_status_t skf_db_create_vns_ver_removing(tbs_dbid_t vob_dbid, uint32_t parent_node, const tbs_oid_t *ver_oid,
                                            const tbs_oid_t *elem_oid, uint32_t mtype, const struct timeval *time,
                                            const char *name, const tbs_fstat_db_t *fstat,
                                            const tbs_oid_t *scope_oid, uint32_t scope_gn, int scope_op,
                                            uint32_t *node_id, tbs_oid_t *other_scope_oid, tbs_oid_t *parent_oid,
                                            int *removed, skf_db_ent_places *places);

// Removes one name of the version or link at owner (members of set): entry when given, else its
// first name in parent when parent is given (1002, nothing removed, when it has none there), else
// none. count gets the number of names before the removal.
tbs_status_t skf_db_remove_one_name(db_address owner, int set, uint32_t parent, db_address entry, const char *tag,
                                    int64_t *count);
