// A test double of the agent's object cache behind the layer's cache operations: it records
// every call with its arguments (and whether a transaction was open), answers fstat_get from a
// set of objects whose status it holds, makes the cover objects that locate_cover_set asks
// for and the objects that locate_activate_view_obj hands out, and keeps the statuses it is
// given. One double is installed at a time, for its lifetime.
#pragma once

#include <stdint.h>
#include <string.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_obj_cache.h"

namespace cache_test {

// One call the cache received.
struct Call {
    std::string op;                 // the operation's name
    obj_entry *obj = nullptr;       // the object or directory object
    std::string name;               // the name (lookup_*)
    obj_entry *target = nullptr;    // lookup_view_add's target
    uint32_t state = 0;             // lookup_view_rm / lookup_view_add
    uint32_t cookie = 0;            // lookup_view_add
    tbs_dbid_t dbid = 0;            // the inode concerned
    uint32_t gen = 0;               // locate_cover_set / locate_activate_view_obj
    view_vob *vob = nullptr;        // locate_*
    bool has_fstat = false;         // a status was passed
    tbs_fstat_db_t fstat{};         // that status
    bool in_trans = false;          // a view database transaction was open
};

class CacheDouble {
public:
    CacheDouble()
    {
        current() = this;
        tarn_obj_cache_install(&kOps);
    }
    ~CacheDouble()
    {
        tarn_obj_cache_install(nullptr);
        current() = nullptr;
    }
    CacheDouble(const CacheDouble &) = delete;
    CacheDouble &operator=(const CacheDouble &) = delete;

    std::vector<Call> calls;
    std::set<const obj_entry *> with_fstat;  // fstat_get answers 0 for these, else 1001
    tbs_status_t cover_status = 0;           // locate_cover_set: 0 makes the cover
    tbs_status_t activate_status = 0;        // locate_activate_view_obj: 0 makes an object
    std::deque<obj_entry> made;              // every object made here (stable addresses)

    // A cached object with one reference (its own element).
    obj_entry *object(view_vob *vob, tbs_dbid_t dbid, const tbs_oid_t &oid, vob_mtype_t mtype)
    {
        obj_entry obj;
        memset(static_cast<void *>(&obj), 0, sizeof obj);
        obj.oid = oid;
        obj.dbid = dbid;
        obj.vob = vob;
        obj.elem_link = OBJ_ELEM_SELF;
        obj.mtype = mtype;
        obj.ref_cnt = 1;
        made.push_back(obj);
        return &made.back();
    }

    // The calls of one operation, in order.
    std::vector<Call> of(const std::string &op) const
    {
        std::vector<Call> out;
        for (const Call &call : calls)
            if (call.op == op)
                out.push_back(call);
        return out;
    }
    // The names of the operations called, in order.
    std::vector<std::string> ops() const
    {
        std::vector<std::string> out;
        for (const Call &call : calls)
            out.push_back(call.op);
        return out;
    }

private:
    static CacheDouble *&current()
    {
        static CacheDouble *double_ = nullptr;
        return double_;
    }
    static Call &record(const char *op)
    {
        current()->calls.push_back(Call{});
        Call &call = current()->calls.back();
        call.op = op;
        call.in_trans = skf_ostra_db_trans_state != DB_TRANS_NULL;
        return call;
    }
    static void keep(Call &call, const tbs_fstat_db_t *fstat)
    {
        call.has_fstat = fstat != nullptr;
        if (fstat != nullptr)
            call.fstat = *fstat;
    }

    static void flush() { record("cache_flush"); }
    static void obj_flush(obj_entry *obj) { record("obj_flush").obj = obj; }
    static tbs_status_t fstat_get(obj_entry *obj)
    {
        record("fstat_get").obj = obj;
        return current()->with_fstat.count(obj) != 0 ? 0 : TBS_ST_ERR;
    }
    static void fstat_update(obj_entry *obj, const tbs_fstat_db_t *fstat)
    {
        Call &call = record("fstat_cache_update_obj");
        call.obj = obj;
        keep(call, fstat);
        obj->fstat = *fstat;
        current()->with_fstat.insert(obj);
    }
    static void invalidate(obj_entry *obj, const char *name)
    {
        Call &call = record("lookup_invalidate");
        call.obj = obj;
        call.name = name;
    }
    static void view_rm(obj_entry *dir, const char *name, uint32_t state)
    {
        Call &call = record("lookup_view_rm");
        call.obj = dir;
        call.name = name;
        call.state = state;
    }
    static void view_add(obj_entry *dir, const char *name, obj_entry *target, uint32_t state,
                         uint32_t cookie, tbs_dbid_t target_dbid)
    {
        Call &call = record("lookup_view_add");
        call.obj = dir;
        call.name = name;
        call.target = target;
        call.state = state;
        call.cookie = cookie;
        call.dbid = target_dbid;
    }
    static tbs_status_t cover_set(obj_entry *obj, tbs_dbid_t dbid, uint32_t gen)
    {
        Call &call = record("locate_cover_set");
        call.obj = obj;
        call.dbid = dbid;
        call.gen = gen;
        CacheDouble *self = current();
        if (self->cover_status != 0)
            return self->cover_status;
        obj->cover = self->object(obj->vob, dbid, obj->oid, obj->mtype);
        return 0;
    }
    static void locate_update(view_vob *vob, tbs_dbid_t dbid, const tbs_fstat_db_t *fstat)
    {
        Call &call = record("locate_cache_update");
        call.vob = vob;
        call.dbid = dbid;
        keep(call, fstat);
    }
    static obj_entry *activate(view_vob *vob, tbs_dbid_t dbid, const tbs_oid_t *oid,
                               vob_mtype_t mtype, uint32_t gen, const tbs_fstat_db_t *fstat,
                               tbs_status_t *status)
    {
        Call &call = record("locate_activate_view_obj");
        call.vob = vob;
        call.dbid = dbid;
        call.gen = gen;
        keep(call, fstat);
        CacheDouble *self = current();
        if (self->activate_status != 0) {
            *status = self->activate_status;
            return nullptr;
        }
        obj_entry *obj = self->object(vob, dbid, *oid, mtype);
        obj->fstat = *fstat;
        self->with_fstat.insert(obj);
        return obj;
    }

    static constexpr tarn_obj_cache_ops kOps = {
        flush,    obj_flush, fstat_get, fstat_update,  invalidate,
        view_rm,  view_add,  cover_set, locate_update, activate,
    };
};

}  // namespace cache_test
