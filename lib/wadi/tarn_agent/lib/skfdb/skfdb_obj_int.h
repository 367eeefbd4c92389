// Shared pieces of the agent's operations on the view database: the test for a view database
// inode, the run of one operation in a transaction of its own, the report of a failure unless
// its status is quiet, the texts of identifiers, the VOB record of an agent's VOB, and the
// share of a name in its directory's status.
#pragma once

#include <initializer_list>

#include "ks/imsg.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_obj_cache.h"
#include "skfdb/skfdb_schema.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"
#include "tbs/fstat.h"
#include "tbs/oid.h"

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

// Prints the error message msg with args and the status text, unless st is 0 or quiet; st.
template <typename... Args>
tbs_status_t tarn_report(tbs_status_t st, std::initializer_list<tbs_status_t> quiet, int msg,
                         Args... args)
{
    if (st != 0 && !tarn_quiet(st, quiet))
        skf_db_msg(IMSG_ERROR, msg, args..., tbs_strerror(st));
    return st;
}

// The dotted texts of identifiers, for messages.
struct Tarn_Uuid_Text {
    explicit Tarn_Uuid_Text(const tbs_uuid_t *uuid) { tbs_uuid_to_str(uuid, text); }
    char text[TBS_UUID_STR_SIZE];
};
struct Tarn_Oid_Text {
    explicit Tarn_Oid_Text(const tbs_oid_t *oid) { tbs_oid_to_str(oid, text); }
    char text[TBS_OID_STR_SIZE];
};

// Inside a write transaction: *dbid is the VOB record of vob, made (named ":") when vob has
// none. vob->dbid is left for the caller to set once the transaction has been committed.
tbs_status_t tarn_vob_record(const view_vob *vob, tbs_dbid_t *dbid);

// Lowering a directory's size by a name's share of it, and a link count by one: never below 0
// (a damaged count is not made worse by wrapping).
static inline void tarn_drop_name_size(tbs_fstat_db_t *fstat, size_t name_len)
{
    int64_t share = static_cast<int64_t>(name_len) + SKF_DB_DIR_ENT_SIZE;
    fstat->size = fstat->size > share ? fstat->size - share : 0;
}
static inline void tarn_drop_link(tbs_fstat_db_t *fstat)
{
    if (fstat->nlink != 0)
        fstat->nlink--;
}
