// Name ACLs: creation and release, normalised and literal copies, walking and lookup, setting
// and removing entries, and comparison.
#include <string.h>

#include "acl_int.h"
#include "ks/stg.h"
#include "tbs_int.h"

namespace {

// Null when memory runs out, with nothing left allocated and nothing printed; the callers make the
// report.
tbs_acl_pvt_t *new_record(uint64_t capacity)
{
    tbs_acl_pvt_t *acl = static_cast<tbs_acl_pvt_t *>(stg_malloc(sizeof(tbs_acl_pvt_t)));
    if (acl == nullptr)
        return nullptr;
    acl->count = 0;
    acl->cooked = nullptr;
    acl->entries =
        static_cast<tbs_acl_entry_t *>(tbs_dynarray_new(capacity, sizeof(tbs_acl_entry_t)));
    if (acl->entries == nullptr) {
        stg_free(acl);
        return nullptr;
    }
    return acl;
}

void release_entries(tbs_acl_pvt_t *acl)
{
    for (uint64_t i = 0; i < acl->count; i++)
        tbs_acl_free_id(&acl->entries[i].id);
    tbs_dynarray_free(acl->entries);
    acl->entries = nullptr;
    acl->count = 0;
}

// Called before entries are set or removed, since the cooked list would no longer match them.
void drop_cache(tbs_acl_pvt_t *acl) { tbs_acl_cooked_free(&acl->cooked); }

// The first match under tbs_acl_id_eq, so case does not matter. id is taken as it is, which means
// that unused strings must already be "" and not null to match stored entries.
int64_t find_index(tbs_acl_h_t acl, const tbs_acl_id_t *id)
{
    for (uint64_t i = 0; i < acl->count; i++)
        if (tbs_acl_id_eq(&acl->entries[i].id, id))
            return static_cast<int64_t>(i);
    return -1;
}

// A literal deep copy sized exactly.
tbs_status_t literal_copy(tbs_acl_h_t acl, tbs_acl_h_t *out)
{
    *out = nullptr;
    // A null ACL copies to null and counts as success.
    if (acl == nullptr)
        return TBS_ST_OK;
    tbs_acl_pvt_t *copy = new_record(acl->count);
    if (copy == nullptr)
        return tbs_acl_no_memory();
    for (uint64_t i = 0; i < acl->count; i++) {
        const tbs_acl_entry_t *src = &acl->entries[i];
        tbs_acl_entry_t *dst = &copy->entries[i];
        dst->id.kind = src->id.kind;
        dst->perms = src->perms;
        // Raised before the strings are copied, so that the release on failure reaches a domain
        // copied just before its name failed.
        copy->count = i + 1;
        if (!tbs_acl_dup(src->id.domain, &dst->id.domain) ||
            !tbs_acl_dup(src->id.name, &dst->id.name)) {
            // Enough for this copy, because its cooked list is still null; the copy never receives
            // one.
            tbs_acl_free_acl(&copy);
            return tbs_acl_no_memory();
        }
    }
    *out = copy;
    return TBS_ST_OK;
}

}  // namespace

tbs_status_t tbs_acl_create(tbs_acl_h_t *out)
{
    *out = new_record(1);
    return *out != nullptr ? TBS_ST_OK : tbs_acl_no_memory();
}

void tbs_acl_free(tbs_acl_h_t *acl)
{
    if (acl == nullptr || *acl == nullptr)
        return;
    // Must come first: tbs_acl_free_acl frees the record without looking at its cooked list, and
    // the pointer would be lost with it.
    drop_cache(*acl);
    tbs_acl_free_acl(acl);
}

// Releases the entries and the record only. An ACL that has a cooked list goes through
// tbs_acl_free instead.
void tbs_acl_free_acl(tbs_acl_h_t *acl)
{
    if (acl == nullptr || *acl == nullptr)
        return;
    release_entries(*acl);
    stg_free(*acl);
    *acl = nullptr;
}

void tbs_acl_free_id(tbs_acl_id_t *id)
{
    if (id == nullptr)
        return;
    stg_free(id->domain);
    stg_free(id->name);
    id->domain = nullptr;
    id->name = nullptr;
}

// Unlike the literal copy, this passes each entry through tbs_acl_set_entry, so identities are
// checked and normalised again and an entry that fails the check fails the copy. Of two equal
// identities the later permissions win.
tbs_status_t tbs_acl_copy(tbs_acl_h_t acl, tbs_acl_h_t *out)
{
    *out = nullptr;
    if (acl == nullptr)
        return TBS_ST_OK;
    tbs_acl_h_t copy;
    tbs_status_t status = tbs_acl_create(&copy);
    if (status != TBS_ST_OK)
        return status;
    for (uint64_t i = 0; i < acl->count && status == TBS_ST_OK; i++)
        status = tbs_acl_set_entry(copy, &acl->entries[i].id, acl->entries[i].perms);
    // Done after the entries, because each tbs_acl_set_entry call drops the cooked list of its
    // ACL.
    if (status == TBS_ST_OK && acl->cooked != nullptr) {
        copy->cooked = tbs_acl_cooked_new(acl->cooked->count);
        status = copy->cooked == nullptr
                     ? TBS_ST_ENOMEM
                     : tbs_acl_copy_cooked_p(acl->cooked, nullptr, 0, 0, &copy->cooked);
    }
    if (status != TBS_ST_OK) {
        tbs_acl_free(&copy);
        return status;
    }
    *out = copy;
    return TBS_ST_OK;
}

tbs_status_t tbs_acl_get_acl(tbs_acl_h_t acl, tbs_acl_h_t *out) { return literal_copy(acl, out); }

// The target comes first here, in reverse of tbs_acl_get_acl; the copy is the same literal one.
tbs_status_t tbs_acl_set_acl(tbs_acl_h_t *out, tbs_acl_h_t acl) { return literal_copy(acl, out); }

uint64_t tbs_acl_num_entries(tbs_acl_h_t acl) { return acl != nullptr ? acl->count : 0; }

// Start with *cursor at 0. Removing during a walk can skip an entry: with A, B, C and the cursor
// at 1, removing A moves C to slot 0, and the walk returns B and ends.
tbs_acl_entry_t *tbs_acl_next_entry(tbs_acl_h_t acl, int *cursor)
{
    if (acl == nullptr || *cursor < 0 || static_cast<uint64_t>(*cursor) >= acl->count)
        return nullptr;
    return &acl->entries[(*cursor)++];
}

// The result points into the entry array, so adding or removing an entry can leave it stale.
tbs_acl_entry_t *tbs_acl_find_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id)
{
    if (acl == nullptr)
        return nullptr;
    int64_t i = find_index(acl, id);
    return i < 0 ? nullptr : &acl->entries[i];
}

// Replaces the permissions of an equal identity and does not add to them; otherwise appends a new
// entry. The ACL keeps its own copies of the strings.
tbs_status_t tbs_acl_set_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id,
                               tbs_acl_permission_set_t perms)
{
    const char *domain = id->domain;
    const char *name = id->name;
    tbs_status_t status = tbs_acl_utl_sanity_check_id_info(id->kind, &domain, &name, 0);
    if (status != TBS_ST_OK)
        return status;
    drop_cache(acl);
    // Bits outside the mask are dropped silently, so a set made up only of such bits is refused as
    // empty.
    perms &= TBS_ACL_PERM_STORED_MASK;
    if (perms == 0) {
        imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_EMPTY_PERMS);
        return TBS_ST_EINVAL;
    }
    // Borrows the checked strings for the lookup only, so it is never freed.
    tbs_acl_id_t normal = {id->kind, const_cast<char *>(domain), const_cast<char *>(name)};
    tbs_acl_entry_t *existing = tbs_acl_find_entry(acl, &normal);
    if (existing != nullptr) {
        // Both strings are copied before either is replaced, so a failure changes nothing.
        char *new_domain = nullptr;
        char *new_name = nullptr;
        const tbs_acl_id_t *old = &existing->id;
        // Equality ignores case but this test does not: setting "joe" over "Joe" takes on the new
        // spelling. Identical strings are neither copied nor freed, so id may be the entry's own
        // identity.
        bool domain_same = old->domain != nullptr && strcmp(old->domain, domain) == 0;
        bool name_same = old->name != nullptr && strcmp(old->name, name) == 0;
        if ((!domain_same && !tbs_acl_dup(domain, &new_domain)) ||
            (!name_same && !tbs_acl_dup(name, &new_name))) {
            stg_free(new_domain);
            stg_free(new_name);
            return tbs_acl_no_memory();
        }
        if (!domain_same) {
            stg_free(existing->id.domain);
            existing->id.domain = new_domain;
        }
        if (!name_same) {
            stg_free(existing->id.name);
            existing->id.name = new_name;
        }
        existing->perms = perms;
        return TBS_ST_OK;
    }
    // The array may move here, so the entry's address is taken only afterwards.
    if (!tbs_dynarray_reserve(reinterpret_cast<void **>(&acl->entries), acl->count + 1))
        return tbs_acl_no_memory();
    tbs_acl_entry_t *e = &acl->entries[acl->count];
    // Zeroed so that tbs_acl_free_id finds null for a string that was not copied.
    memset(e, 0, sizeof *e);
    if (!tbs_acl_dup(domain, &e->id.domain) || !tbs_acl_dup(name, &e->id.name)) {
        tbs_acl_free_id(&e->id);
        return tbs_acl_no_memory();
    }
    e->id.kind = id->kind;
    e->perms = perms;
    // Counted last, so a failed append leaves the entries as they were.
    acl->count++;
    return TBS_ST_OK;
}

tbs_status_t tbs_acl_remove_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id)
{
    int64_t i = acl != nullptr ? find_index(acl, id) : -1;
    if (i < 0)
        return TBS_ST_NOT_FOUND;
    drop_cache(acl);
    tbs_acl_free_id(&acl->entries[i].id);
    // The last entry fills the gap, so the order changes. Removing slot 1 of 4 lowers the count to
    // 3, moves slot 3 into slot 1 and clears slot 3, so that the moved strings have one owner.
    acl->count--;
    if (static_cast<uint64_t>(i) != acl->count)
        acl->entries[i] = acl->entries[acl->count];
    memset(&acl->entries[acl->count], 0, sizeof(tbs_acl_entry_t));
    return TBS_ST_OK;
}

// Returns 1 when both have the same number of entries and each entry of a has an equal identity in
// b with at least its permissions, else 0. Two null ACLs give 1; a null and an empty one give 0.
int tbs_acl_cmp_acl(const tbs_acl_h_t *a, const tbs_acl_h_t *b)
{
    tbs_acl_h_t x = a != nullptr ? *a : nullptr;
    tbs_acl_h_t y = b != nullptr ? *b : nullptr;
    if (x == nullptr || y == nullptr)
        return x == y;
    if (x->count != y->count)
        return 0;
    for (uint64_t i = 0; i < x->count; i++) {
        const tbs_acl_entry_t *e = &x->entries[i];
        bool covered = false;
        // The test runs one way: permissions 1 in a against 3 in b leave 1 & ~3 = 0 and pass,
        // while 3 against 1 leaves 2 and fails. Swapping the arguments can thus change the result.
        for (uint64_t j = 0; j < y->count && !covered; j++)
            covered = tbs_acl_id_eq(&e->id, &y->entries[j].id) &&
                      (e->perms & ~y->entries[j].perms) == 0;
        if (!covered)
            return 0;
    }
    return 1;
}
