// Shared pieces of the version, link and element operations: the engine task of every call,
// the (VOB address, node id) key value, and the kind tests.
#pragma once

#include <stdint.h>

#include "ct/currency.h"
#include "ct/key.h"
#include "ct/record.h"
#include "ct/set.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_schema.h"

// The engine task and database of every call of the layer.
#define SKF_TASK &view_db_task, DT_DB_DEFAULT

// The value of a compound key over (VOB address, node id), parts back to back.
struct skf_vkey {
    db_address vob;
    uint32_t node;
};

static inline bool skf_is_elem_kind(uint32_t mtype)
{
    return mtype == SKF_MTYPE_DIR_ELEM || mtype == SKF_MTYPE_FILE_ELEM;
}

static inline bool skf_is_ver_kind(uint32_t mtype)
{
    return mtype == SKF_MTYPE_DIR_VER || mtype == SKF_MTYPE_FILE_VER_6 || mtype == SKF_MTYPE_FILE_VER;
}

// Makes the record at dba current and reads it into rec; the engine status.
template <typename T>
static inline int skf_read_at(db_address dba, T *rec)
{
    int rc = dt_crset(&dba, SKF_TASK);
    return rc != 0 ? rc : dt_recread(rec, SKF_TASK);
}
