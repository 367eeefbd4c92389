// Shared pieces of the namespace record units: the compound key values as the engine packs them
// (parts back to back, no padding), the engine's database number, and the checks of a VOB record
// made current by address.
#pragma once

#include <stdint.h>
#include <string.h>

#include "ct/currency.h"
#include "ct/dt.h"
#include "ct/key.h"
#include "ct/record.h"
#include "ct/set.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_schema.h"
#include "tbs/oid.h"

// Every engine call of the layer names the default database of view_db_task.
#define SKF_DB_NO DT_DB_DEFAULT

// (VOB dba, node id): OBJ_NODE_KEY, DIR_VER_KEY, VER_KEY, SLINK_KEY, DIR_VER_ENT_NODE_KEY, ...
struct skf_node_key {
    db_address vob;
    uint32_t node;
};
static_assert(sizeof(skf_node_key) == 8, "node key");

// (VOB dba, oid): OBJ_OID_KEY.
struct skf_oid_key {
    db_address vob;
    tbs_oid_t oid;
};
static_assert(sizeof(skf_oid_key) == 20, "oid key");

// (VOB dba, parent node id, name hash): DIR_VER_ENT_NAME_KEY.
struct skf_name_key {
    db_address vob;
    uint32_t parent;
    uint32_t hash;
};
static_assert(sizeof(skf_name_key) == 12, "name key");

static inline bool skf_oid_is_null(const tbs_oid_t *oid)
{
    return oid == nullptr || tbs_oid_eq(oid, &TBS_OID_NULL);
}

// Makes the address current and checks that it holds a DB_VOB: 0; 1087 for a deleted record or,
// with wrong_type 1087, one of another type (else wrong_type); 1008 for a failed call (reported
// with the object tag).
static inline tbs_status_t skf_db_vob_current(db_address vob_dba, tbs_status_t wrong_type,
                                              const char *tag)
{
    int rc = dt_crset(&vob_dba, &view_db_task, SKF_DB_NO);
    if (rc == DT_DELETED)
        return TBS_ST_ESTALE;
    if (rc != 0)
        return skf_ostra_err("D_CRSET", tag, rc);
    int type = 0;
    rc = dt_crtype(&type, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRTYPE", tag, rc);
    return type == DB_VOB ? 0 : wrong_type;
}

static inline bool skf_mtype_is_version(uint32_t mtype)
{
    return mtype == SKF_MTYPE_DIR_VER || mtype == SKF_MTYPE_FILE_VER_6 || mtype == SKF_MTYPE_FILE_VER;
}

static inline bool skf_mtype_is_element(uint32_t mtype)
{
    return mtype == SKF_MTYPE_DIR_ELEM || mtype == SKF_MTYPE_FILE_ELEM || mtype == SKF_MTYPE_SLINK;
}
