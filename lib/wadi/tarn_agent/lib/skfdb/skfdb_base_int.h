// Shared pieces of the base record units (byte chains, VOB records, inodes): the engine's
// database number, the report of a record of an unexpected type, the check of a record made
// current by address, and the saved currency that is always given back.
#pragma once

#include <stdint.h>

#include "ct/currency.h"
#include "ct/dt.h"
#include "ct/key.h"
#include "ct/record.h"
#include "ct/set.h"
#include "ks/imsg.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_schema.h"
#include "skfdb_catalog.h"
#include "tbs/product.h"

// Every engine call of the layer names the default database of view_db_task.
#ifndef SKF_DB_NO
#define SKF_DB_NO DT_DB_DEFAULT
#endif

// Logs an internal error for a record of type found where another was expected; dba is the
// record concerned (printed as a dbid).
static inline void skf_base_unexpected_type(int type, db_address dba)
{
    tbs_log_int_error(SKF_DB_COMPONENT, &_skiff_ostra_db_skfdb_msg_table, SKF_CAT_UNEXPECTED_TYPE,
                      SKF_DB_SOURCE_UNIT, __LINE__, nullptr, type,
                      static_cast<unsigned long>(skf_db_dbid(dba)));
}

// Makes dba current and checks that it holds a record of type expected: 0; 1087 for a deleted
// record or one of another type; 1008 for a failed engine call (reported with tag).
static inline tbs_status_t skf_base_current(db_address dba, int expected, const char *tag)
{
    int rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
    if (rc == DT_DELETED)
        return TBS_ST_ESTALE;
    if (rc != 0)
        return skf_ostra_err("D_CRSET", tag, rc);
    int type = 0;
    rc = dt_crtype(&type, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRTYPE", tag, rc);
    return type == expected ? 0 : TBS_ST_ESTALE;
}

// The whole engine currency, saved on construction and restored by restore() or at the end of
// the scope (the buffer is always freed). A failed restore is reported and returns 1008.
class Skf_Saved_Currency {
public:
    Skf_Saved_Currency() : buffer_(nullptr), rc_(0)
    {
        int size = 0;
        rc_ = dt_rdcurr(&buffer_, &size, &view_db_task);
        if (rc_ != 0)
            buffer_ = nullptr;
    }
    ~Skf_Saved_Currency() { restore(); }
    Skf_Saved_Currency(const Skf_Saved_Currency &) = delete;
    Skf_Saved_Currency &operator=(const Skf_Saved_Currency &) = delete;
    // The engine status of the save (0 when saved).
    int status() const { return rc_; }
    tbs_status_t restore()
    {
        if (buffer_ == nullptr)
            return 0;
        int32_t *buffer = buffer_;
        buffer_ = nullptr;
        int rc = dt_wrcurr(buffer, &view_db_task);
        return rc != 0 ? skf_ostra_err("D_WRCURR", "", rc) : 0;
    }

private:
    int32_t *buffer_;
    int rc_;
};
