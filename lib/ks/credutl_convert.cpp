// Copies of credential records and the changes between their identifier, id and name forms that
// need no user or group database.
#include <stdlib.h>
#include <string.h>

#include "credutl_int.h"
#include "ks/stg.h"

namespace {

// A heap array of n elements of size bytes; null for n == 0 or when allocation fails (the
// allocator reports that).
void *new_array(int32_t n, size_t size)
{
    // Widening n before the multiplication keeps the byte count from overflowing 32 bits. A
    // negative n gives null as well.
    return n > 0 ? stg_malloc((uint64_t)n * size) : NULL;
}

// Applied to group ids when identifiers are turned into numbers; a nonzero keep_nobody_groups lets
// the nobody gid stay in the list.
bool dropped(uint32_t id)
{
    return id == CREDUTL_ID_NOBODY && !keep_nobody_groups;
}

// A system-allocator copy of s (the record's strings are blocks of the system allocator).
char *dup_str(const char *s)
{
    // strdup must not be given null, so an absent name stays absent in the copy.
    return s != NULL ? strdup(s) : NULL;
}

}  // namespace

// dst is overwritten without being released, so it must not own an array on entry. If allocation
// fails the result is still 0, with user and primary group set and an empty list.
int credutl_copy_whole_credentials(const credutl_whole_credentials_t *src,
                                   credutl_whole_credentials_t *dst)
{
    credutl_whole_credentials_t out = {src->usid, src->gsid, 0, NULL};
    int32_t n = src->groups != NULL ? src->count : 0;
    out.groups = (credutl_sid_t *)new_array(n, sizeof(credutl_sid_t));
    if (out.groups != NULL) {
        memcpy(out.groups, src->groups, (size_t)n * sizeof(credutl_sid_t));
        // The count is set only once the array exists, so a nonzero count implies a readable
        // array.
        out.count = n;
    }
    *dst = out;
    return 0;
}

int credutl_sid_credentials_to_whole(const credutl_sid_credentials_t *src,
                                     credutl_whole_credentials_t *dst)
{
    credutl_whole_credentials_t out = {src->usid, src->gsid, 0, NULL};
    // The source array has a fixed size, so a larger count must not drive the copy past its end.
    int32_t n = src->count < CREDUTL_MAX_GROUPS ? src->count : CREDUTL_MAX_GROUPS;
    out.groups = (credutl_sid_t *)new_array(n, sizeof(credutl_sid_t));
    if (out.groups != NULL) {
        memcpy(out.groups, src->groups, (size_t)n * sizeof(credutl_sid_t));
        out.count = n;
    }
    *dst = out;
    return 0;
}

// With one group more than CREDUTL_MAX_GROUPS, a zero cut returns 1 and leaves dst alone, while a
// nonzero cut keeps the leading groups in their order and drops the last.
int credutl_whole_credentials_to_sid(const credutl_whole_credentials_t *src, int cut,
                                     credutl_sid_credentials_t *dst)
{
    int32_t n = src->count;
    if (n > CREDUTL_MAX_GROUPS) {
        if (!cut)
            return 1;
        n = CREDUTL_MAX_GROUPS;
    }
    // A negative count would turn into a huge size in the memcpy below.
    if (n < 0 || src->groups == NULL)
        n = 0;
    credutl_sid_credentials_t out;
    memset(&out, 0, sizeof out);
    out.usid = src->usid;
    out.gsid = src->gsid;
    memcpy(out.groups, src->groups, (size_t)n * sizeof(credutl_sid_t));
    out.count = n;
    *dst = out;
    return 0;
}

// Every gid is converted, nobody included; the filter on nobody applies only in the direction from
// identifiers to ids.
int credutl_credentials_to_sid_credentials(const credutl_credentials_t *src,
                                           credutl_sid_credentials_t *dst)
{
    credutl_sid_credentials_t out;
    memset(&out, 0, sizeof out);
    credutl_uid_to_sid(&out.usid, (uint32_t)src->uid);
    credutl_gid_to_sid(&out.gsid, (uint32_t)src->gid);
    int32_t n = src->count < CREDUTL_MAX_GROUPS ? src->count : CREDUTL_MAX_GROUPS;
    for (int32_t i = 0; i < n; i++)
        credutl_gid_to_sid(&out.groups[i], (uint32_t)src->gids[i]);
    out.count = n > 0 ? n : 0;
    *dst = out;
    return 0;
}

// Dropped groups leave no gap because out.count is also the write index. Groups mapping to 10,
// nobody and 20 give {10, 20} with count 2, or all three when keep_nobody_groups is set.
int credutl_sid_credentials_to_credentials(const credutl_sid_credentials_t *src,
                                           credutl_credentials_t *dst)
{
    credutl_credentials_t out;
    memset(&out, 0, sizeof out);
    out.uid = credutl_sid_to_uid(&src->usid);
    out.gid = credutl_sid_to_gid(&src->gsid);
    int32_t n = src->count < CREDUTL_MAX_GROUPS ? src->count : CREDUTL_MAX_GROUPS;
    for (int32_t i = 0; i < n; i++) {
        uint32_t gid = credutl_sid_to_gid(&src->groups[i]);
        if (!dropped(gid))
            out.gids[out.count++] = gid;
    }
    *dst = out;
    return 0;
}

int credutl_whole_credentials_to_kvnet(const credutl_whole_credentials_t *src,
                                       credutl_full_credentials_t *dst)
{
    credutl_full_credentials_t out = {credutl_sid_to_uid(&src->usid),
                                      credutl_sid_to_gid(&src->gsid), 0, NULL};
    int32_t n = src->groups != NULL ? src->count : 0;
    // Sized for the whole source list before filtering. If every group is dropped, the count is 0
    // but the array still exists and must be released with credutl_free_credentials_kvnet.
    out.gids = (credutl_gid_t *)new_array(n, sizeof(credutl_gid_t));
    if (out.gids != NULL) {
        for (int32_t i = 0; i < n; i++) {
            uint32_t gid = credutl_sid_to_gid(&src->groups[i]);
            if (!dropped(gid))
                out.gids[out.count++] = gid;
        }
    }
    *dst = out;
    return 0;
}

int credutl_full_credentials_to_whole_credentials(const credutl_full_credentials_t *src,
                                                  credutl_whole_credentials_t *dst)
{
    credutl_whole_credentials_t out;
    memset(&out, 0, sizeof out);
    credutl_uid_to_sid(&out.usid, (uint32_t)src->uid);
    credutl_gid_to_sid(&out.gsid, (uint32_t)src->gid);
    // A null array is treated as no groups, whatever the count says.
    int32_t n = src->gids != NULL ? src->count : 0;
    out.groups = (credutl_sid_t *)new_array(n, sizeof(credutl_sid_t));
    if (out.groups != NULL) {
        for (int32_t i = 0; i < n; i++)
            credutl_gid_to_sid(&out.groups[i], (uint32_t)src->gids[i]);
        out.count = n;
    }
    *dst = out;
    return 0;
}

// Each name gets its own block, so source and copy are released independently. Null names keep
// their index, and the count includes them.
int credutl_copy_string_credentials(const credutl_string_credentials_t *src,
                                    credutl_string_credentials_t *dst)
{
    credutl_string_credentials_t out;
    memset(&out, 0, sizeof out);
    out.user = dup_str(src->user);
    out.group = dup_str(src->group);
    int32_t n = src->count < CREDUTL_MAX_GROUPS ? src->count : CREDUTL_MAX_GROUPS;
    for (int32_t i = 0; i < n; i++)
        out.groups[i] = dup_str(src->groups[i]);
    // A negative source count is stored as 0.
    out.count = n > 0 ? n : 0;
    *dst = out;
    return 0;
}

// Copies count names into a new whole name record.
static int to_whole_strings(const char *user, const char *group, int32_t count,
                            char *const *groups, credutl_whole_string_credentials_t *dst)
{
    credutl_whole_string_credentials_t out = {dup_str(user), dup_str(group), 0, NULL};
    if (count > 0) {
        // This array comes from calloc, not new_array, because
        // credutl_free_whole_string_credentials releases it with free(). The zeroed slots read as
        // null names until they are filled.
        out.groups = (char **)calloc((size_t)count, sizeof(char *));
        if (out.groups != NULL) {
            for (int32_t i = 0; i < count; i++)
                out.groups[i] = dup_str(groups[i]);
            out.count = count;
        }
    }
    *dst = out;
    return 0;
}

int credutl_string_credentials_to_whole_string_credentials(
    const credutl_string_credentials_t *src, credutl_whole_string_credentials_t *dst)
{
    // to_whole_strings trusts its count, so the limit of the fixed array has to be applied here.
    int32_t n = src->count < CREDUTL_MAX_GROUPS ? src->count : CREDUTL_MAX_GROUPS;
    return to_whole_strings(src->user, src->group, n, src->groups, dst);
}

int credutl_copy_whole_string_credentials(const credutl_whole_string_credentials_t *src,
                                          credutl_whole_string_credentials_t *dst)
{
    // Passing 0 for a null array keeps to_whole_strings from indexing it.
    return to_whole_strings(src->user, src->group, src->groups != NULL ? src->count : 0,
                            src->groups, dst);
}
