// XDR codec of cursor handles: a process-local cursor pointer crosses the wire as a small
// handle into a table of the caller's, and is mapped back on the receiving side.
#include "ks/kvthread.h"
#include "ks/stg.h"
#include "tbs/xdr_tbs.h"
#include "tbs_int.h"

namespace {

constexpr uint64_t kInitialCapacity = 4;

void **new_table(uint64_t capacity)
{
    return static_cast<void **>(tbs_dynarray_new(capacity, sizeof(void *)));
}

// Makes room for index i: the larger of i + 1 and twice the capacity; the table stays as it
// was when memory runs out.
bool grow(void ***table, uint64_t i)
{
    return tbs_dynarray_reserve(reinterpret_cast<void **>(table), i + 1) != 0;
}

}  // namespace

extern "C" {

int xdr_ks_generic_cursor_t(XDR *xdrs, void **cursor, ks_uint32_t *handle, void ***table,
                            u_int *count, kvthread_mutex_t *mutex)
{
    if (xdrs->x_op == XDR_FREE)
        return 1;
    kvthread_mutex_lock(mutex);
    if (*table == nullptr) {
        *table = new_table(kInitialCapacity);
        if (*table != nullptr)
            *count = 1;  // entry 0 is reserved
    }
    bool have_table = *table != nullptr;
    kvthread_mutex_unlock(mutex);
    if (!have_table)
        return 0;

    if (xdrs->x_op == XDR_ENCODE) {
        bool ok = true;
        kvthread_mutex_lock(mutex);
        if (*handle != 0) {
            if (*handle >= *count) {
                ok = false;
            } else {
                (*table)[*handle] = *cursor;
                if (*cursor == nullptr)
                    *handle = 0;
            }
        } else if (*cursor != nullptr) {
            u_int slot = 1;
            while (slot < *count && (*table)[slot] != nullptr)
                slot++;
            if (slot == *count) {
                if (grow(table, slot))
                    *count = slot + 1;
                else
                    ok = false;
            }
            if (ok) {
                (*table)[slot] = *cursor;
                *handle = slot;
            }
        }
        kvthread_mutex_unlock(mutex);
        if (!ok || !xdr_ks_uint32_t(xdrs, handle, 0))
            return 0;
        *handle = 0;
        return 1;
    }

    ks_uint32_t h = 0;
    if (!xdr_ks_uint32_t(xdrs, &h, 0))
        return 0;
    if (h == 0) {
        *cursor = nullptr;
        return 1;
    }
    kvthread_mutex_lock(mutex);
    bool ok = h < *count && (*table)[h] != nullptr;
    if (ok)
        *cursor = (*table)[h];
    kvthread_mutex_unlock(mutex);
    return ok ? 1 : 0;
}

}  // extern "C"
