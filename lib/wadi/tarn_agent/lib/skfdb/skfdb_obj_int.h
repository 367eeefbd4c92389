// Shared pieces of the agent's operations on the view database: the test for a view database
// inode, the run of one operation in a transaction of its own, and the quiet-status test.
#pragma once

#include <initializer_list>

#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_obj_cache.h"
#include "skfdb/skfdb_schema.h"

// True when the object is a view database inode (not a VOB object).
static inline bool obj_is_view_inode(const obj_entry *obj)
{
    return (obj->dbid & SKF_DB_DBID_BIT) != 0;
}

// Runs body (a callable giving a status) in a transaction of its own, write or read: the
// start's failure is returned as it is; a failing body aborts the transaction and its status is
// returned; otherwise the transaction ends and the end's status (0, or 1008 for a refused
// commit) is returned.
template <typename Body>
tbs_status_t tarn_db_in_trans(int write_flag, Body &&body)
{
    tbs_status_t st = skf_db_trans_start(write_flag);
    if (st != 0)
        return st;
    st = body();
    if (st != 0) {
        skf_db_trans_abort(write_flag);
        return st;
    }
    return skf_db_trans_end(write_flag);
}

// True when st is one of the operation's quiet statuses (returned without a message).
static inline bool tarn_quiet(tbs_status_t st, std::initializer_list<tbs_status_t> quiet)
{
    for (tbs_status_t q : quiet)
        if (st == q)
            return true;
    return false;
}
