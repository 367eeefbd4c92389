// Shared pieces of the agent's operations on the view database: the test for a view database
// inode, the report of a failure unless its status is quiet, the texts of identifiers, the VOB
// record of an agent's VOB, the share of a name in its directory's status, and the steps shared
// by the object-level operations. Their transactions are tarn_db_in_trans (skfdb_service_int.h).
#pragma once

#include <initializer_list>

#include "ks/imsg.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_obj_cache.h"
#include "skfdb/skfdb_obj_ops.h"
#include "skfdb/skfdb_schema.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"
#include "skfdb_service_int.h"  // tarn_db_in_trans
#include "tbs/fstat.h"
#include "tbs/oid.h"

// True when the object is a view database inode (not a VOB object).
static inline bool obj_is_view_inode(const obj_entry *obj)
{
    return (obj->dbid & SKF_DB_DBID_BIT) != 0;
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

// ---- Object-level operations ----
// Kinds of view-private objects these operations give (skf_mtype_is_private: all of them).
#define TARN_MTYPE_PRIVATE 19       // a view-private object
#define TARN_MTYPE_SESSION_DO 21    // an object of a build session, derived-object kind
#define TARN_MTYPE_PRIVATE_ALT 22   // a view-private object made with the kind flag
#define TARN_MTYPE_SESSION_OBJ 23   // an object of a build session
#define TARN_MTYPE_UNSHAREABLE 26   // a derived object no other view shares

// A name's state says that it exists and names an inode: linking over it replaces it.
static inline bool tarn_state_replaces(uint32_t state)
{
    return (state & SKF_DB_ENT_ALWAYS) != 0 && (state & SKF_DB_ENT_NO_INODE) == 0;
}

// The cached modification time of a VOB directory, copied into *buf: buf, or null for a view
// database inode or when the cache holds no status for it.
const struct timeval *tarn_vob_dir_time(obj_entry *dir, struct timeval *buf);

// Copies the fields that attr selects into *fstat, the change time set to the view time when
// a change-time bit is among them; true when anything was selected.
bool tarn_apply_set_attr(tbs_fstat_db_t *fstat, const view_set_attr *attr);

// Inside the caller's write transaction: unlinks name, whose entry flags are state, from the
// directory inode view_dir (the view object view of the directory object dir, may be null),
// with the VOB directory's time vob_time (may be null). The cache hears of the name, of its
// target and of the directory's status (given to view) on success; on failure the caller tells
// it to forget the name.
tbs_status_t tarn_unlink_steps(const view_build_rec *build, obj_entry *dir, obj_entry *view,
                               tbs_dbid_t view_dir, const struct timeval *vob_time, const char *name,
                               uint32_t state);
