// The set-key list: key values put aside with dt_setkey for the next dt_makenew, one entry
// per field, newest first.
#include "ct/set.h"

#include <cstring>

#include "check_int.h"
#include "error_int.h"
#include "memory_int.h"
#include "set_int.h"

namespace {

// One entry: the field's task index and its value (the field's length plus one byte).
struct sk_entry {
    int16_t field;
    char value[1];
};

// Linear search of the active task's list. A field has at most one entry, because dt_setkey
// overwrites the one found here instead of adding a second.
sk_entry *sk_find(int field_index)
{
    ll_list *list = &db_global.set_keys;
    if (!ll_access(list))
        return nullptr;
    for (void **item = ll_first(list); item != nullptr; item = ll_next(list)) {
        sk_entry *e = static_cast<sk_entry *>(*item);
        if (e->field == field_index)
            return e;
    }
    return nullptr;
}

}  // namespace

// The result points into the list entry itself: a later dt_setkey of the same field changes the
// bytes in place, and sk_free ends its life.
const char *sk_value(int field_index)
{
    const sk_entry *e = sk_find(field_index);
    return e == nullptr ? nullptr : e->value;
}

void sk_free()
{
    ll_list *list = &db_global.set_keys;
    // Entries go before the list, since the walk reaches them through its items.
    if (ll_access(list)) {
        for (void **item = ll_first(list); item != nullptr; item = ll_next(list))
            d_free(reinterpret_cast<sk_entry **>(item));
    }
    ll_free(list);
}

int dt_setkey(int64_t field, const void *value, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int fi = 0;
    dt_field_row *f = nullptr;
    if (nfld_check(field, nullptr, &fi, nullptr, &f) != 0)
        return db_status;
    if (f->key == 'n')
        return dberr_code(DT_E_NOT_A_KEY, 393, "");
    if (value == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 827, "");
    size_t len = static_cast<size_t>(f->length > 0 ? f->length : 0);
    sk_entry *e = sk_find(fi);
    if (e == nullptr) {
        e = static_cast<sk_entry *>(d_calloc(1, sizeof(sk_entry) + len));
        if (e == nullptr)
            return dberr_code(DT_E_NO_MEMORY, 394, "");
        e->field = static_cast<int16_t>(fi);
        // On success the list owns the entry until sk_free; on failure it is still ours to free.
        if (ll_prepend(&db_global.set_keys, e) != 0) {
            d_free(&e);
            return db_status = DT_E_NO_MEMORY;  // the list reported it
        }
    }
    // Clears what a longer earlier value left behind. With length 4, five bytes are zeroed and at
    // most four copied, so the last stays NUL.
    memset(e->value, 0, len + 1);
    const char *v = static_cast<const char *>(value);
    // A one-dimensional char array is copied as a string, stopping at its NUL; the memcpy case
    // reads all len bytes from the caller.
    if (f->type == 'c' && f->dims[0] != 0 && f->dims[1] == 0)
        strncpy(e->value, v, len);
    else if (f->type == 'c' && f->dims[0] == 0)
        e->value[0] = v[0];
    else
        memcpy(e->value, v, len);
    return db_status = 0;
}
