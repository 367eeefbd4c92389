// SID ACLs: creation and release, copies, walking and lookup, setting, removing and replacing
// entries and identities, replacing User and Group identifiers by the owner's, filtering for a
// client, comparison and size.
#include <string.h>

#include "acl_int.h"
#include "ks/stg.h"
#include "tbs_int.h"

namespace {

tbs_acl_cooked_info_t *list_of(tbs_sid_acl_h_t acl) { return acl != nullptr ? acl->cooked : nullptr; }

// The same lookup as tbs_acl_cooked_find but returning a position, which removal needs. The 64-bit
// result holds every uint32_t index as well as -1. A null list finds nothing.
int64_t find_index(const tbs_acl_cooked_info_t *list, const tbs_sid_acl_id_t *id)
{
    if (list == nullptr)
        return -1;
    for (uint32_t i = 0; i < list->count; i++)
        if (tbs_sid_acl_id_eq(&list->entries[i].id, id))
            return i;
    return -1;
}

// A copy of id normalised in the SID form (its strings point into id or at static texts).
tbs_status_t normalised(const tbs_sid_acl_id_t *id, tbs_sid_acl_id_t *out)
{
    // The check may point these locals at other text while id stays unchanged. The result only
    // borrows its strings, so it must be copied before it is stored and must not outlive id.
    const char *domain = id->domain;
    const char *name = id->name;
    tbs_status_t status = tbs_acl_utl_sanity_check_id_info(id->kind, &domain, &name, 1);
    if (status != TBS_ST_OK)
        return status;
    *out = *id;
    out->domain = const_cast<char *>(domain);
    out->name = const_cast<char *>(name);
    return TBS_ST_OK;
}

// Does an entry of kind apply to the client? 1 yes, 0 no, -1 a kind that has no meaning.
int applies(const tbs_acl_cooked_ent_t *e, const credutl_sid_credentials_t *client,
            int owner_flag, int group_flag)
{
    switch (e->id.kind) {
    case TBS_ACL_ID_KIND_USER:
        return credutl_sid_eq(&e->id.sid, &client->usid);
    case TBS_ACL_ID_KIND_GROUP:
        return credutl_has_group_sid(&e->id.sid, client);
    case TBS_ACL_ID_KIND_OWNER_USER:
        // Whether the client is the owner, or is in the owner's group, is worked out once by the
        // caller, as it doesn't depend on the entry.
        return owner_flag != 0;
    case TBS_ACL_ID_KIND_OWNER_GROUP:
        return group_flag != 0;
    case TBS_ACL_ID_KIND_DOMAIN:
    case TBS_ACL_ID_KIND_EVERYONE:
    // These kinds aren't compared with the client's credentials here, so filtering keeps them for
    // each client.
    case TBS_ACL_ID_KIND_ROLE:
        return 1;
    default:
        return -1;
    }
}

}  // namespace

tbs_status_t tbs_sid_acl_create(tbs_sid_acl_h_t *out) { return tbs_sid_acl_create_sized(1, out); }

void tbs_sid_acl_free(tbs_sid_acl_h_t *acl)
{
    if (acl == nullptr || *acl == nullptr)
        return;
    // The cooked list goes first, because the next call releases the record that holds the pointer
    // to it.
    tbs_acl_cooked_free(&(*acl)->cooked);
    tbs_acl_free_acl(acl);  // the name-entry part (empty in a SID ACL) and the record
}

void tbs_sid_acl_free_acl(tbs_sid_acl_h_t *acl) { tbs_sid_acl_free(acl); }

// Copies the cooked entries only. An ACL without a cooked list therefore gives an empty SID ACL,
// while a null ACL gives null; both count as success.
tbs_status_t tbs_sid_acl_copy(tbs_sid_acl_h_t acl, tbs_sid_acl_h_t *out)
{
    *out = nullptr;
    if (acl == nullptr)
        return TBS_ST_OK;
    const tbs_acl_cooked_info_t *src = list_of(acl);
    tbs_sid_acl_h_t copy;
    tbs_status_t status = tbs_sid_acl_create_sized(src != nullptr ? src->count : 0, &copy);
    if (status != TBS_ST_OK)
        return status;
    for (uint32_t i = 0; src != nullptr && i < src->count && status == TBS_ST_OK; i++)
        status = tbs_acl_cooked_append(copy->cooked, &src->entries[i].id, src->entries[i].perms);
    if (status != TBS_ST_OK) {
        // A partial copy is dropped as a whole, so *out is either complete or null.
        tbs_sid_acl_free(&copy);
        return status;
    }
    *out = copy;
    return TBS_ST_OK;
}

tbs_status_t tbs_sid_acl_get_acl(tbs_sid_acl_h_t acl, tbs_sid_acl_h_t *out)
{
    return tbs_sid_acl_copy(acl, out);
}

// The same deep copy with the arguments the other way round. An ACL already in *out is overwritten
// by the copy and not freed.
tbs_status_t tbs_sid_acl_set_acl(tbs_sid_acl_h_t *out, tbs_sid_acl_h_t acl)
{
    return tbs_sid_acl_copy(acl, out);
}

uint64_t tbs_sid_acl_num_entries(tbs_sid_acl_h_t acl)
{
    const tbs_acl_cooked_info_t *list = list_of(acl);
    return list != nullptr ? list->count : 0;
}

// Start with *cursor at 0. With two entries, the calls return entry 0, entry 1, then null, and the
// cursor stays at 2. The pointer goes into the list itself, so changes to the entry take effect in
// the ACL.
tbs_acl_cooked_ent_t *tbs_sid_acl_next_entry(tbs_sid_acl_h_t acl, int *cursor)
{
    tbs_acl_cooked_info_t *list = list_of(acl);
    // The sign is tested before the cast; a negative cursor would otherwise become a large
    // unsigned number.
    if (list == nullptr || *cursor < 0 || static_cast<uint32_t>(*cursor) >= list->count)
        return nullptr;
    return &list->entries[(*cursor)++];
}

tbs_acl_cooked_ent_t *tbs_sid_acl_find_entry(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id)
{
    return tbs_acl_cooked_find(list_of(acl), id);
}

// The entry's own kind decides which text is renewed: the domain for a Domain entry, the name for
// a Role entry. The sid is assigned after the texts, so it isn't touched when memory runs out.
tbs_status_t tbs_sid_acl_update_id(tbs_acl_cooked_ent_t *entry, const tbs_sid_acl_id_t *id)
{
    if (entry->id.kind == TBS_ACL_ID_KIND_DOMAIN &&
        !tbs_acl_replace_str(&entry->id.domain, id->domain))
        return tbs_acl_no_memory();
    if (entry->id.kind == TBS_ACL_ID_KIND_ROLE && !tbs_acl_replace_str(&entry->id.name, id->name))
        return tbs_acl_no_memory();
    entry->id.sid = id->sid;
    return TBS_ST_OK;
}

tbs_status_t tbs_sid_acl_set_entry(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id,
                                   tbs_acl_permission_set_t perms)
{
    tbs_sid_acl_id_t normal;
    tbs_status_t status = normalised(id, &normal);
    if (status != TBS_ST_OK)
        return status;
    // Bits outside the stored mask are dropped before the test for zero, so a set made up only of
    // such bits is refused like an empty one.
    perms &= TBS_ACL_PERM_STORED_MASK;
    if (perms == 0) {
        imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_EMPTY_PERMS);
        return TBS_ST_EINVAL;
    }
    tbs_acl_cooked_info_t *list = list_of(acl);
    if (list == nullptr)
        return TBS_ST_EINVAL;  // not a SID ACL
    tbs_acl_cooked_ent_t *existing = tbs_acl_cooked_find(list, &normal);
    if (existing != nullptr) {
        status = tbs_sid_acl_update_id(existing, &normal);
        // An existing entry has its permissions replaced, not widened: 0x1 set over 0x6 leaves
        // 0x1. They change only after the identity was updated, so a failure keeps the old ones.
        if (status == TBS_ST_OK)
            existing->perms = perms;
        return status;
    }
    return tbs_acl_cooked_append(list, &normal, perms);
}

tbs_status_t tbs_sid_acl_remove_entry(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id)
{
    tbs_acl_cooked_info_t *list = list_of(acl);
    int64_t i = find_index(list, id);
    if (i < 0)
        return TBS_ST_NOT_FOUND;
    tbs_acl_cooked_remove_at(list, static_cast<uint32_t>(i));
    return TBS_ST_OK;
}

// Renames the identity of one entry and keeps its permissions. Only the new identity is
// normalised; the old one is looked up as given.
tbs_status_t tbs_sid_acl_replace_id(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *old_id,
                                    const tbs_sid_acl_id_t *new_id)
{
    tbs_sid_acl_id_t normal;
    tbs_status_t status = normalised(new_id, &normal);
    if (status != TBS_ST_OK)
        return status;
    // Success here comes before the search, so it doesn't show that the ACL has such an entry.
    if (tbs_sid_acl_id_eq(old_id, &normal))
        return TBS_ST_OK;
    tbs_acl_cooked_info_t *list = list_of(acl);
    int64_t old_index = find_index(list, old_id);
    if (old_index < 0)
        return TBS_ST_NOT_FOUND;
    int64_t new_index = find_index(list, &normal);
    if (new_index >= 0) {
        // The new identity already has an entry, so the two are merged: 0x1 on the old and 0x4 on
        // the new give 0x5. The merge comes before the removal, as removing an entry can shift the
        // indexes.
        list->entries[new_index].perms |= list->entries[old_index].perms;
        tbs_acl_cooked_remove_at(list, static_cast<uint32_t>(old_index));
        return TBS_ST_OK;
    }
    return tbs_sid_acl_update_id(&list->entries[old_index], &normal);
}

// Folds all User entries into one for the owner's user and all Group entries into one for the
// owner's group. Those two are added after the other entries, so the order may differ from the
// input. The input isn't changed.
tbs_status_t tbs_sid_acl_replace_sid_ids(tbs_sid_acl_h_t acl,
                                         const credutl_sid_credentials_t *owner,
                                         tbs_sid_acl_h_t *out)
{
    *out = nullptr;
    tbs_sid_acl_h_t result;
    tbs_status_t status = tbs_sid_acl_create(&result);
    if (status != TBS_ST_OK)
        return status;
    const tbs_acl_cooked_info_t *list = list_of(acl);
    tbs_acl_permission_set_t user_perms = 0, group_perms = 0;
    bool any_user = false, any_group = false;
    for (uint32_t i = 0; list != nullptr && i < list->count && status == TBS_ST_OK; i++) {
        const tbs_acl_cooked_ent_t *e = &list->entries[i];
        if (e->id.kind == TBS_ACL_ID_KIND_USER) {
            // Collected rather than set entry by entry, because tbs_sid_acl_set_entry replaces
            // permissions: Users with 0x1 and 0x2 must end as 0x3, not as the last value.
            user_perms |= e->perms;
            any_user = true;
        } else if (e->id.kind == TBS_ACL_ID_KIND_GROUP) {
            group_perms |= e->perms;
            any_group = true;
        } else {
            status = tbs_sid_acl_set_entry(result, &e->id, e->perms);
        }
    }
    char empty[] = "";
    if (status == TBS_ST_OK && any_user) {
        tbs_sid_acl_id_t user = {TBS_ACL_ID_KIND_USER, empty, empty, owner->usid};
        status = tbs_sid_acl_set_entry(result, &user, user_perms);
    }
    if (status == TBS_ST_OK && any_group) {
        tbs_sid_acl_id_t group = {TBS_ACL_ID_KIND_GROUP, empty, empty, owner->gsid};
        status = tbs_sid_acl_set_entry(result, &group, group_perms);
    }
    if (status != TBS_ST_OK) {
        tbs_sid_acl_free(&result);
        return status;
    }
    *out = result;
    return TBS_ST_OK;
}

// Appends the entries of src to the list already in *dst, either all of them (null filter) or
// those that apply to the client. The two flags matter only with a filter.
tbs_status_t tbs_acl_copy_cooked_p(const tbs_acl_cooked_info_t *src,
                                   const credutl_sid_credentials_t *filter, int owner_flag,
                                   int group_flag, tbs_acl_cooked_info_t **dst)
{
    if (src == nullptr) {
        *dst = nullptr;
        return TBS_ST_OK;
    }
    tbs_acl_cooked_info_t *list = *dst;
    // Remembers where the new entries begin. If *dst had three entries and an append fails later,
    // the list is cut back to those three.
    uint32_t first = list->count;
    tbs_status_t status = TBS_ST_OK;
    for (uint32_t i = 0; i < src->count && status == TBS_ST_OK; i++) {
        const tbs_acl_cooked_ent_t *e = &src->entries[i];
        if (filter != nullptr) {
            int a = applies(e, filter, owner_flag, group_flag);
            if (a < 0) {
                // One entry of an unknown kind fails the whole copy; it isn't just left out.
                status = TBS_ST_ERR;
                break;
            }
            if (a == 0)
                continue;
        }
        status = tbs_acl_cooked_append(list, &e->id, e->perms);
    }
    if (status != TBS_ST_OK)
        tbs_acl_cooked_truncate(list, first);
    return status;
}

tbs_status_t tbs_sid_acl_filter(tbs_sid_acl_h_t acl, const credutl_sid_credentials_t *client,
                                const credutl_sid_credentials_t *owner, tbs_sid_acl_h_t *out)
{
    *out = nullptr;
    tbs_sid_acl_h_t result;
    tbs_status_t status = tbs_sid_acl_create(&result);
    if (status != TBS_ST_OK)
        return status;
    const tbs_acl_cooked_info_t *list = list_of(acl);
    // Without this test a null source would make tbs_acl_copy_cooked_p clear result's list
    // pointer. As it stands, an ACL without a cooked list filters to an empty SID ACL.
    if (list != nullptr) {
        // The user flag needs the client's user to equal the owner's. The group flag needs only
        // that the owner's group is among the client's groups.
        int owner_flag = credutl_sid_eq(&client->usid, &owner->usid);
        int group_flag = credutl_has_group_sid(&owner->gsid, client);
        status = tbs_acl_copy_cooked_p(list, client, owner_flag, group_flag, &result->cooked);
    }
    if (status != TBS_ST_OK) {
        tbs_sid_acl_free(&result);
        return status;
    }
    *out = result;
    return TBS_ST_OK;
}

int tbs_sid_acl_cmp_acl(const tbs_sid_acl_h_t *a, const tbs_sid_acl_h_t *b)
{
    tbs_sid_acl_h_t x = a != nullptr ? *a : nullptr;
    tbs_sid_acl_h_t y = b != nullptr ? *b : nullptr;
    // Two absent ACLs are equal; an absent one differs from an empty one.
    if (x == nullptr || y == nullptr)
        return x == y;
    uint32_t nx = static_cast<uint32_t>(tbs_sid_acl_num_entries(x));
    uint32_t ny = static_cast<uint32_t>(tbs_sid_acl_num_entries(y));
    if (nx != ny)
        return 0;
    for (uint32_t i = 0; i < nx; i++) {
        const tbs_acl_cooked_ent_t *e = &x->cooked->entries[i];
        bool covered = false;
        for (uint32_t j = 0; j < ny && !covered; j++) {
            const tbs_acl_cooked_ent_t *f = &y->cooked->entries[j];
            covered = tbs_sid_acl_id_eq(&e->id, &f->id) && (e->perms & ~f->perms) == 0;
        }
        if (!covered)
            return 0;
    }
    return 1;
}

// Adds a fixed amount per entry and the lengths of its texts, without terminating zeros; a null
// text counts 0. A SID entry with domain "abc" and name "de" adds 42 + 3 + 2 = 47, a name entry
// with the same texts 8 + 3 + 2 = 13.
uint64_t tbs_sid_acl_size(tbs_sid_acl_h_t acl)
{
    if (acl == nullptr)
        return 0;
    auto len = [](const char *s) -> uint64_t { return s != nullptr ? strlen(s) : 0; };
    uint64_t size = 0;
    // Both arrays are summed, so the function works for name ACLs and SID ACLs alike; the array
    // that isn't used adds nothing.
    const tbs_acl_cooked_info_t *list = acl->cooked;
    for (uint32_t i = 0; list != nullptr && i < list->count; i++)
        size += 42 + len(list->entries[i].id.domain) + len(list->entries[i].id.name);
    for (uint64_t i = 0; i < acl->count; i++)
        size += 8 + len(acl->entries[i].id.domain) + len(acl->entries[i].id.name);
    return size;
}
