// SID entry lists, the body of SID ACLs and the cache of name ACLs: creation, appending,
// lookup, removal and release, and the copying of SID identities.
#include <string.h>

#include "acl_int.h"
#include "ks/stg.h"
#include "tbs_int.h"

// Manages growable arrays of SID entries in which count marks the live part and each live entry
// owns its domain and name strings. Appending reserves room, copies the identity and only then
// raises count, so a failed copy adds no entry. Truncating, removing and freeing release the
// strings of the entries they drop. Since the array can move or be reordered, an entry pointer
// from a lookup holds only until the list is next changed.
void tbs_acl_sid_id_release(tbs_sid_acl_id_t *id)
{
    stg_free(id->domain);
    stg_free(id->name);
    id->domain = nullptr;
    id->name = nullptr;
}

void tbs_sid_acl_free_id(tbs_sid_acl_id_t *id)
{
    if (id != nullptr)
        tbs_acl_sid_id_release(id);
}

tbs_status_t tbs_sid_acl_copy_id(const tbs_sid_acl_id_t *src, tbs_sid_acl_id_t *dst)
{
    // Cleared first so that, if a string copy fails, the release finds null for whatever was not
    // copied yet.
    memset(dst, 0, sizeof *dst);
    dst->kind = src->kind;
    dst->sid = src->sid;
    if (!tbs_acl_dup(src->domain, &dst->domain) || !tbs_acl_dup(src->name, &dst->name)) {
        tbs_acl_sid_id_release(dst);
        return tbs_acl_no_memory();
    }
    return TBS_ST_OK;
}

tbs_acl_cooked_info_t *tbs_acl_cooked_new(uint64_t capacity)
{
    tbs_acl_cooked_info_t *list =
        static_cast<tbs_acl_cooked_info_t *>(stg_malloc(sizeof(tbs_acl_cooked_info_t)));
    if (list != nullptr) {
        list->count = 0;
        list->entries = static_cast<tbs_acl_cooked_ent_t *>(
            tbs_dynarray_new(capacity, sizeof(tbs_acl_cooked_ent_t)));
        if (list->entries != nullptr)
            return list;
        stg_free(list);
    }
    tbs_acl_no_memory();
    return nullptr;
}

void tbs_acl_cooked_truncate(tbs_acl_cooked_info_t *list, uint32_t first)
{
    for (uint32_t i = first; i < list->count; i++)
        tbs_acl_sid_id_release(&list->entries[i].id);
    if (first < list->count)
        list->count = first;
}

void tbs_acl_cooked_free(tbs_acl_cooked_info_t **list)
{
    if (*list == nullptr)
        return;
    if ((*list)->entries != nullptr)
        tbs_acl_cooked_truncate(*list, 0);
    tbs_dynarray_free((*list)->entries);
    stg_free(*list);
    *list = nullptr;
}

tbs_status_t tbs_acl_cooked_append(tbs_acl_cooked_info_t *list, const tbs_sid_acl_id_t *id,
                                   tbs_acl_permission_set_t perms)
{
    // The count is 32 bits wide and would wrap to 0 after UINT32_MAX. The sum is widened so that
    // it cannot wrap either.
    if (list->count == UINT32_MAX ||
        !tbs_dynarray_reserve(reinterpret_cast<void **>(&list->entries),
                              static_cast<uint64_t>(list->count) + 1))
        return tbs_acl_no_memory();
    tbs_acl_cooked_ent_t *e = &list->entries[list->count];
    tbs_status_t status = tbs_sid_acl_copy_id(id, &e->id);
    if (status != TBS_ST_OK)
        return status;
    e->perms = perms;
    list->count++;
    return TBS_ST_OK;
}

tbs_acl_cooked_ent_t *tbs_acl_cooked_find(const tbs_acl_cooked_info_t *list,
                                          const tbs_sid_acl_id_t *id)
{
    if (list == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < list->count; i++)
        if (tbs_sid_acl_id_eq(&list->entries[i].id, id))
            return &list->entries[i];
    return nullptr;
}

void tbs_acl_cooked_remove_at(tbs_acl_cooked_info_t *list, uint32_t i)
{
    tbs_acl_sid_id_release(&list->entries[i].id);
    list->count--;
    // The last entry fills the gap, so order is not kept: removing index 1 of 4 moves entry 3 into
    // slot 1 and leaves count at 3. The index must be below count.
    if (i != list->count)
        list->entries[i] = list->entries[list->count];
    // The moved entry now owns the strings, so the old slot is cleared without freeing them.
    memset(&list->entries[list->count], 0, sizeof(tbs_acl_cooked_ent_t));
}

tbs_status_t tbs_sid_acl_create_sized(uint64_t capacity, tbs_sid_acl_h_t *out)
{
    *out = nullptr;
    tbs_acl_pvt_t *acl = static_cast<tbs_acl_pvt_t *>(stg_malloc(sizeof(tbs_acl_pvt_t)));
    if (acl == nullptr)
        return tbs_acl_no_memory();
    // A SID ACL leaves the name entries empty and keeps its whole content in cooked.
    acl->count = 0;
    acl->entries = nullptr;
    acl->cooked = tbs_acl_cooked_new(capacity);
    if (acl->cooked == nullptr) {
        stg_free(acl);
        return TBS_ST_ENOMEM;
    }
    *out = acl;
    return TBS_ST_OK;
}
