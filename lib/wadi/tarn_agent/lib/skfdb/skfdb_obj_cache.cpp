// The object cache's entry points in this program: the installed table of the agent's cache
// (or the stand-ins that answer without one), and the object functions obj_2elem,
// obj_2view_obj and obj_free.
#include "skfdb/skfdb_obj_cache.h"

#include "ks/pfm.h"
#include "skfdb_obj_int.h"

// Grows by OBJ_ENTRY_SIZE each time obj_free takes a reference count to zero; atomic, so additions
// from several threads are not lost.
std::atomic<uint64_t> obj_zero_ref_size{0};

namespace {

// ---- The stand-ins: no cache in this program ----
void none_flush() {}
void none_obj(obj_entry *) {}
// Fails instead of returning 0, so a caller does not take the object's status for fetched when no
// cache is installed.
tbs_status_t none_fstat_get(obj_entry *) { return TBS_ST_ERR; }
void none_fstat_update(obj_entry *, const tbs_fstat_db_t *) {}
void none_name(obj_entry *, const char *) {}
void none_view_rm(obj_entry *, const char *, uint32_t) {}
void none_view_add(obj_entry *, const char *, obj_entry *, uint32_t, uint32_t, tbs_dbid_t) {}
tbs_status_t none_cover_set(obj_entry *, tbs_dbid_t, uint32_t) { return TBS_ST_ERR; }
void none_locate_update(view_vob *, tbs_dbid_t, const tbs_fstat_db_t *) {}
obj_entry *none_activate(view_vob *, tbs_dbid_t, const tbs_oid_t *, vob_mtype_t, uint32_t,
                         const tbs_fstat_db_t *, tbs_status_t *status)
{
    // No object, and a status that says so: the caller never sees "no object, no failure".
    *status = TBS_ST_ERR;
    return nullptr;
}

// Filled by position, so the order must follow the members of tarn_obj_cache_ops; a member
// appended there without an entry here would be a null pointer, which the forwarding functions
// would call.
const tarn_obj_cache_ops kStandIns = {
    none_flush,    none_obj,       none_fstat_get,     none_fstat_update, none_name,
    none_view_rm,  none_view_add,  none_cover_set,     none_locate_update, none_activate,
};

// Never null, which is why the functions below call through it without a check.
const tarn_obj_cache_ops *cache_ops = &kStandIns;

}  // namespace

void tarn_obj_cache_install(const tarn_obj_cache_ops *ops)
{
    cache_ops = ops != nullptr ? ops : &kStandIns;
}

void cache_flush(void)
{
    cache_ops->cache_flush();
}

void obj_flush(obj_entry *obj)
{
    cache_ops->obj_flush(obj);
}

tbs_status_t fstat_get(obj_entry *obj)
{
    return cache_ops->fstat_get(obj);
}

void fstat_cache_update_obj(obj_entry *obj, const tbs_fstat_db_t *fstat)
{
    cache_ops->fstat_cache_update_obj(obj, fstat);
}

void lookup_invalidate(obj_entry *obj, const char *name)
{
    cache_ops->lookup_invalidate(obj, name);
}

void lookup_view_rm(obj_entry *dir, const char *name, uint32_t state)
{
    cache_ops->lookup_view_rm(dir, name, state);
}

void lookup_view_add(obj_entry *dir, const char *name, obj_entry *target, uint32_t state,
                     uint32_t cookie, tbs_dbid_t target_dbid)
{
    cache_ops->lookup_view_add(dir, name, target, state, cookie, target_dbid);
}

tbs_status_t locate_cover_set(obj_entry *obj, tbs_dbid_t dbid, uint32_t gen)
{
    return cache_ops->locate_cover_set(obj, dbid, gen);
}

void locate_cache_update(view_vob *vob, tbs_dbid_t dbid, const tbs_fstat_db_t *fstat)
{
    cache_ops->locate_cache_update(vob, dbid, fstat);
}

obj_entry *locate_activate_view_obj(view_vob *vob, tbs_dbid_t dbid, const tbs_oid_t *oid,
                                    vob_mtype_t mtype, uint32_t gen, const tbs_fstat_db_t *fstat,
                                    tbs_status_t *status)
{
    return cache_ops->locate_activate_view_obj(vob, dbid, oid, mtype, gen, fstat, status);
}

// With a null elem, an OBJ_ELEM_OPTIONAL object stands for itself, while an OBJ_ELEM_LINKED one
// gives null, which callers must expect.
obj_entry *obj_2elem(obj_entry *obj)
{
    switch (obj->elem_link) {
    case OBJ_ELEM_SELF:
        return obj;
    case OBJ_ELEM_OPTIONAL:
        return obj->elem != nullptr ? obj->elem : obj;
    case OBJ_ELEM_LINKED:
        return obj->elem;
    default:
        PFM_PANIC();
    }
}

// Null when the object has no element or the element has no cover yet; tarn_db_adopt turns that
// into TBS_ST_NOT_FOUND.
obj_entry *obj_2view_obj(obj_entry *obj)
{
    if (obj_is_view_inode(obj))
        return obj;
    obj_entry *elem = obj_2elem(obj);
    return elem != nullptr ? elem->cover : nullptr;
}

// Gives up one reference; at zero the object is only counted in obj_zero_ref_size, its memory is
// not released here.
void obj_free(obj_entry *obj)
{
    if (obj == nullptr)
        return;
    // Set on every call, not just the last: a count of 3 drops to 2 with the flag already on, so
    // the flag does not mean unreferenced.
    obj->flags |= OBJ_FLAG_FREED;
    // Must come before the decrement, which from 0 would step past the zero test below.
    PFM_ASSERT(obj->ref_cnt != 0);
    if (--obj->ref_cnt == 0)
        obj_zero_ref_size += OBJ_ENTRY_SIZE;
}
