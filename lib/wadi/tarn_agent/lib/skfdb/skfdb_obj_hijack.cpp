// Hijacked names of the object-level operations: the hijack identifiers read and recorded in
// the cover of a directory's element, a hijack cleared, a hijacked name cleared and unlinked,
// and a name renamed out of the way to the first free name with a suffix.
#include <stdio.h>
#include <string.h>

#include <string>

#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_hijack.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_obj_ops.h"
#include "skfdb/skfdb_vob.h"
#include "skfdb_obj_int.h"

namespace {

// The state of a hijacked name once its hijack is cleared.
uint32_t unhijacked(uint32_t state)
{
    return state & ~(SKF_DB_ENT_HIJACKED | SKF_DB_ENT_STATE0);
}

// Clears the hijack of name in the directory inode dir (1002 when it is not hijacked); *state
// receives the name's cleared state.
tbs_status_t clear_hijack(tbs_dbid_t dir, const char *name, uint32_t *state)
{
    tbs_dbid_t target = 0;
    tbs_status_t st = skf_db_dir_entry_lookup(dir, name, &target, state);
    if (st == 0 && (*state & SKF_DB_ENT_HIJACKED) == 0)
        st = TBS_ST_NOT_FOUND;
    *state = unhijacked(*state);
    if (st == 0)
        st = skf_db_dir_entry_state_set(dir, name, *state);
    return st != 0 ? st : skf_db_hijack(dir, name, &TBS_OID_NULL, &TBS_OID_NULL);
}

// The first name of name+suffix, name+suffix+".1", ... that dir does not hold, into out.
tbs_status_t free_name(tbs_dbid_t dir, const char *name, const char *suffix, char *out)
{
    for (int n = 0;; n++) {
        int len = n == 0 ? snprintf(out, TARN_UNIQUE_NAME_SIZE, "%s%s", name, suffix)
                         : snprintf(out, TARN_UNIQUE_NAME_SIZE, "%s%s.%d", name, suffix, n);
        if (len < 0 || len >= TARN_UNIQUE_NAME_SIZE)
            return TBS_ST_ENAMETOOLONG;
        tbs_dbid_t target = 0;
        tbs_status_t st = skf_db_dir_entry_lookup(dir, out, &target, nullptr);
        if (st == TBS_ST_NOT_FOUND)
            return 0;
        if (st != 0)
            return st;
    }
}

// Runs body with the dbid of the cover of the object's element in a transaction of its own and
// reports its failure (unless quiet) with name and the object; a cover that cannot be made is
// returned as it was reported.
template <typename Body>
tbs_status_t in_cover(obj_entry *obj, const char *name, int write_flag,
                      std::initializer_list<tbs_status_t> quiet, int msg, Body &&body)
{
    tbs_status_t st = 0;
    obj_entry *cover = create_cover_inode(obj_2elem(obj), &st);
    if (cover == nullptr)
        return st;
    st = tarn_db_in_trans(write_flag, [&] { return body(cover); });
    return tarn_report(st, quiet, msg, name, Tarn_Obj_Text(obj).text);
}

}  // namespace

tbs_status_t tarn_db_hijack_get(obj_entry *obj, const char *name, view_vstat *vstat)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return in_cover(obj, name, TARN_DB_READ, {TBS_ST_NOT_FOUND, TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EINVAL},
                    SKF_MSG_VIEW_GET_HIJACK, [&](obj_entry *cover) {
                        return skf_db_hijack_get(cover->dbid, name, &vstat->hijack_oid1, &vstat->hijack_oid2);
                    });
}

tbs_status_t tarn_db_hijack_set(obj_entry *obj, const char *name, const view_vstat *vstat)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return in_cover(obj, name, TARN_DB_WRITE, {}, SKF_MSG_VIEW_HIJACK, [&](obj_entry *cover) {
        return skf_db_hijack(cover->dbid, name, &vstat->hijack_oid1, &vstat->hijack_oid2);
    });
}

tbs_status_t tarn_db_unhijack(obj_entry *obj, const char *name)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return in_cover(obj, name, TARN_DB_WRITE, {}, SKF_MSG_VIEW_UNHIJACK, [&](obj_entry *cover) {
        uint32_t state = 0;
        tbs_status_t s = clear_hijack(cover->dbid, name, &state);
        if (s == 0)
            lookup_invalidate(obj, name);
        return s;
    });
}

tbs_status_t tarn_db_remove_hijack(obj_entry *obj, const char *name)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    obj_entry *elem = obj_2elem(obj);
    struct timeval vob_time_buf;
    const struct timeval *vob_time = tarn_vob_dir_time(obj, &vob_time_buf);
    tbs_status_t st = tarn_db_in_trans(TARN_DB_WRITE, [&] {
        // The directory's inode from the database itself: the cache may not know its cover.
        tbs_dbid_t vob = 0, dir = 0;
        uint32_t state = 0;
        tbs_status_t s = skf_db_vob_lookup(&elem->vob->uuid, &vob);
        if (s == 0)
            s = skf_db_inode_lookup(vob, &elem->oid, &dir);
        if (s == 0)
            s = clear_hijack(dir, name, &state);
        if (s == 0)
            s = tarn_unlink_steps(nullptr, obj, obj_2view_obj(obj), dir, vob_time, name, state);
        return s;
    });
    lookup_invalidate(obj, name);
    return tarn_report(st, {TBS_ST_NOT_FOUND}, SKF_MSG_VIEW_RMHIJACK, name, Tarn_Obj_Text(obj).text);
}

tbs_status_t tarn_db_rename_unique(obj_entry *obj, const char *name, const char *suffix, char *out)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    struct timeval vob_time_buf;
    const struct timeval *vob_time = tarn_vob_dir_time(obj, &vob_time_buf);
    char unique[TARN_UNIQUE_NAME_SIZE];
    tbs_status_t st = in_cover(obj, name, TARN_DB_WRITE, {}, SKF_MSG_VIEW_UNHIJACK, [&](obj_entry *cover) {
        tbs_dbid_t target = 0;
        uint32_t state = 0;
        tbs_status_t s = free_name(cover->dbid, name, suffix, unique);
        if (s == 0)
            s = skf_db_dir_entry_lookup(cover->dbid, name, &target, &state);
        if (s == 0)
            s = skf_db_link(cover->dbid, unique, target, state, nullptr, nullptr, 0, nullptr, nullptr);
        if (s == 0)
            s = tarn_unlink_steps(nullptr, obj, cover, cover->dbid, vob_time, name,
                                  state & ~SKF_DB_ENT_STATE0);
        if (s == 0)
            lookup_invalidate(obj, name);
        return s;
    });
    if (st == 0)
        memcpy(out, unique, sizeof unique);
    return st;
}
