// Comparisons of credential records, the membership tests that access checks ask, and the
// editing of the group list of fixed identifier credentials.
#include <string.h>

#include "credutl_int.h"

namespace {

// Compares credential records, tests whether an identifier belongs to a record's user or groups,
// and edits the group array of the fixed form. The membership tests share two helpers and differ
// in the count they pass: fixed records are clamped to their array size, whole records are taken
// at their own count. Record comparison goes slot by slot, so the same groups in another order
// compare as different.
bool str_equal(const char *a, const char *b)
{
    // Two nulls are equal, but null differs from an empty string.
    if (a == NULL || b == NULL)
        return a == b;
    return strcmp(a, b) == 0;
}

// The primary group counts as a member, and a null array is read as an empty list.
bool in_groups(const credutl_sid_t *sid, const credutl_sid_t *gsid, int32_t count,
               const credutl_sid_t *groups)
{
    if (credutl_sid_eq(sid, gsid))
        return true;
    for (int32_t i = 0; groups != NULL && i < count; i++)
        if (credutl_sid_eq(sid, &groups[i]))
            return true;
    return false;
}

bool user_match(const credutl_sid_t *sid, const credutl_sid_t *usid, const credutl_sid_t *gsid,
                int32_t count, const credutl_sid_t *groups)
{
    // Checked first, so these two kinds fail even when the record's own user is the same
    // identifier.
    if (sid->type == CREDUTL_SID_TYPE_NOBODY || sid->type == CREDUTL_SID_TYPE_DONTCARE)
        return false;
    if (credutl_sid_eq(sid, usid))
        return true;
    // An identifier of another kind may name a group.
    return sid->type == CREDUTL_SID_TYPE_OTHER && in_groups(sid, gsid, count, groups);
}

// Keeps loops inside the fixed array; a negative count passes through and simply yields no
// iterations.
int32_t fixed_count(const credutl_sid_credentials_t *c)
{
    return c->count < CREDUTL_MAX_GROUPS ? c->count : CREDUTL_MAX_GROUPS;
}

}  // namespace

int credutl_compare_whole_credentials(const credutl_whole_credentials_t *a,
                                      const credutl_whole_credentials_t *b)
{
    if (a->count != b->count || !credutl_sid_keycmp_fn(&a->usid, &b->usid) ||
        !credutl_sid_keycmp_fn(&a->gsid, &b->gsid))
        return 0;
    // Without groups the pointers do not matter: a null array equals an allocated one.
    if (a->count <= 0)
        return 1;
    if (a->groups == NULL || b->groups == NULL)
        return a->groups == b->groups;
    return memcmp(a->groups, b->groups, (size_t)a->count * sizeof(credutl_sid_t)) == 0;
}

int credutl_compare_whole_string_credentials(const credutl_whole_string_credentials_t *a,
                                             const credutl_whole_string_credentials_t *b)
{
    if (a->count != b->count || !str_equal(a->user, b->user) || !str_equal(a->group, b->group))
        return 0;
    for (int32_t i = 0; i < a->count; i++) {
        // A missing array reads as null names, so it equals an array whose slots are all null.
        const char *x = a->groups != NULL ? a->groups[i] : NULL;
        const char *y = b->groups != NULL ? b->groups[i] : NULL;
        if (!str_equal(x, y))
            return 0;
    }
    return 1;
}

int credutl_has_group(credutl_gid_t gid, const credutl_credentials_t *c)
{
    if (gid == c->gid)
        return 1;
    int32_t n = c->count < CREDUTL_MAX_GROUPS ? c->count : CREDUTL_MAX_GROUPS;
    for (int32_t i = 0; i < n; i++)
        if (c->gids[i] == gid)
            return 1;
    return 0;
}

int credutl_has_group_sid(const credutl_sid_t *sid, const credutl_sid_credentials_t *c)
{
    return in_groups(sid, &c->gsid, fixed_count(c), c->groups);
}

int credutl_has_group_whole(const credutl_sid_t *sid, const credutl_whole_credentials_t *c)
{
    return in_groups(sid, &c->gsid, c->count, c->groups);
}

int credutl_has_user_sid(const credutl_sid_t *sid, const credutl_sid_credentials_t *c)
{
    return user_match(sid, &c->usid, &c->gsid, fixed_count(c), c->groups);
}

int credutl_has_user(const credutl_sid_t *sid, const credutl_whole_credentials_t *c)
{
    return user_match(sid, &c->usid, &c->gsid, c->count, c->groups);
}

// Appends without sorting or looking for duplicates, so adding the same group twice uses two
// slots. A full list returns 1 and stays unchanged.
int credutl_add_group_sid_to_group_list(credutl_sid_credentials_t *c, const credutl_sid_t *sid)
{
    if (c->count >= CREDUTL_MAX_GROUPS)
        return 1;
    c->groups[c->count++] = *sid;
    return 0;
}

// Removes the first match by moving the last entry into its place: {A, B, C} without A becomes {C,
// B}, so order is not kept. The result is 0 whether or not the group was found.
int credutl_remove_group_sid_from_group_list(credutl_sid_credentials_t *c,
                                             const credutl_sid_t *sid)
{
    int32_t n = fixed_count(c);
    for (int32_t i = 0; i < n; i++) {
        if (credutl_sid_eq(&c->groups[i], sid)) {
            c->groups[i] = c->groups[n - 1];
            // Must follow the copy above, since the last slot is its source.
            memset(&c->groups[n - 1], 0, sizeof c->groups[0]);
            c->count = n - 1;
            return 0;
        }
    }
    return 0;
}
