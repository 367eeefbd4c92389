// Conversions of credential records through the user and group databases: names to ids and
// identifiers (unknown names become nobody in their places) and identifiers or ids to fully
// qualified names (unknown ones become the name "nobody"). They never fail.
#include <stdlib.h>
#include <string.h>

#include "credutl_int.h"
#include "ks/stg.h"

namespace {

// Resolves names, ids and identifiers one at a time through the database lookups and puts nobody
// where nothing is found, so the other entries keep their positions. The small helpers each handle
// one entry, and the converters at the end build their records from them. A lookup's record is
// overwritten by the thread's next lookup of the same kind, so the helpers copy the value out or
// duplicate the name before they return.
credutl_gid_t user_id(const char *name)
{
    const credutl_passwd_sid_t *pw = name != NULL && name[0] != '\0' ? credutl_getpwnam(name)
                                                                      : NULL;
    return pw != NULL ? pw->user.uid : CREDUTL_NOBODY_ID;
}

credutl_gid_t group_id(const char *name)
{
    const credutl_group_sid_t *gr = name != NULL && name[0] != '\0' ? credutl_getgrnam(name)
                                                                     : NULL;
    return gr != NULL ? gr->gid : CREDUTL_NOBODY_ID;
}

// An empty name counts as not set, like a null one, and gives nobody without a database lookup.
// The identifier is copied by value, which lets a list be filled from one reused record.
void user_sid(const char *name, credutl_sid_t *out)
{
    const credutl_passwd_sid_t *pw = name != NULL && name[0] != '\0' ? credutl_getpwnam(name)
                                                                      : NULL;
    *out = pw != NULL ? pw->user.sid : CREDUTL_SID_NOBODY;
}

void group_sid(const char *name, credutl_sid_t *out)
{
    const credutl_group_sid_t *gr = name != NULL && name[0] != '\0' ? credutl_getgrnam(name)
                                                                     : NULL;
    *out = gr != NULL ? gr->sid : CREDUTL_SID_NOBODY;
}

// Duplicates the fallback word as well, so the owner of a record can free each name the same way
// without checking for "nobody".
char *name_or_nobody(const char *name)
{
    return strdup(name != NULL ? name : CREDUTL_NOBODY_NAME);
}

// The type test only saves a lookup. A group's identifier passed here also ends as "nobody", since
// credutl_getpwsid finds no user for it.
char *user_name_of_sid(const credutl_sid_t *sid)
{
    const credutl_passwd_sid_t *pw =
        sid->type != CREDUTL_SID_TYPE_NOBODY ? credutl_getpwsid(sid) : NULL;
    return name_or_nobody(pw != NULL ? pw->user.name : NULL);
}

char *group_name_of_sid(const credutl_sid_t *sid)
{
    const credutl_group_sid_t *gr =
        sid->type != CREDUTL_SID_TYPE_NOBODY ? credutl_getgrsid(sid) : NULL;
    return name_or_nobody(gr != NULL ? gr->name : NULL);
}

char *group_name_of_gid(credutl_gid_t gid)
{
    const credutl_group_sid_t *gr = gid != CREDUTL_NOBODY_ID ? credutl_getgrgid(gid) : NULL;
    return name_or_nobody(gr != NULL ? gr->name : NULL);
}

}  // namespace

// Works in two steps: names become numeric ids here, then credutl_credentials_to_sid_credentials
// makes the identifiers, and its result is returned.
int credutl_string_credentials_to_sid_credentials(const credutl_string_credentials_t *src,
                                                  credutl_sid_credentials_t *dst)
{
    credutl_credentials_t ids;
    memset(&ids, 0, sizeof ids);
    ids.uid = user_id(src->user);
    ids.gid = group_id(src->group);
    // Keeps the loop inside the fixed array; groups past CREDUTL_MAX_GROUPS are dropped. A
    // negative count passes through here, skips the loop and is stored as 0 below.
    int32_t n = src->count < CREDUTL_MAX_GROUPS ? src->count : CREDUTL_MAX_GROUPS;
    for (int32_t i = 0; i < n; i++)
        ids.gids[i] = group_id(src->groups[i]);
    ids.count = n > 0 ? n : 0;
    return credutl_credentials_to_sid_credentials(&ids, dst);
}

// Applies no group limit: the list is allocated to fit and belongs to dst afterwards. What dst
// held before is overwritten without being released.
int credutl_whole_string_credentials_to_whole_credentials(
    const credutl_whole_string_credentials_t *src, credutl_whole_credentials_t *dst)
{
    credutl_whole_credentials_t out;
    memset(&out, 0, sizeof out);
    int32_t n = src->groups != NULL ? src->count : 0;
    if (n > 0)
        out.groups = (credutl_sid_t *)stg_malloc((uint64_t)n * sizeof(credutl_sid_t));
    user_sid(src->user, &out.usid);
    group_sid(src->group, &out.gsid);
    // The count is set only together with a list, so dst never pairs a positive count with null
    // groups.
    if (out.groups != NULL) {
        for (int32_t i = 0; i < n; i++)
            group_sid(src->groups[i], &out.groups[i]);
        out.count = n;
    }
    *dst = out;
    return 0;
}

int credutl_sid_credentials_to_string_credentials(const credutl_sid_credentials_t *src,
                                                  credutl_string_credentials_t *dst)
{
    credutl_string_credentials_t out;
    // Zeroing leaves the group entries past the count null.
    memset(&out, 0, sizeof out);
    out.user = user_name_of_sid(&src->usid);
    out.group = group_name_of_sid(&src->gsid);
    int32_t n = src->count < CREDUTL_MAX_GROUPS ? src->count : CREDUTL_MAX_GROUPS;
    for (int32_t i = 0; i < n; i++)
        out.groups[i] = group_name_of_sid(&src->groups[i]);
    out.count = n > 0 ? n : 0;
    *dst = out;
    return 0;
}

// The list comes from calloc and the names from strdup, so releasing the record means freeing each
// name, then the list, in a way that matches the C allocator.
int credutl_whole_credentials_to_whole_string_credentials(
    const credutl_whole_credentials_t *src, credutl_whole_string_credentials_t *dst)
{
    credutl_whole_string_credentials_t out = {NULL, NULL, 0, NULL};
    int32_t n = src->groups != NULL ? src->count : 0;
    if (n > 0)
        out.groups = (char **)calloc((size_t)n, sizeof(char *));
    out.user = user_name_of_sid(&src->usid);
    out.group = group_name_of_sid(&src->gsid);
    if (out.groups != NULL) {
        for (int32_t i = 0; i < n; i++)
            out.groups[i] = group_name_of_sid(&src->groups[i]);
        out.count = n;
    }
    *dst = out;
    return 0;
}

int credutl_credentials_to_string_credentials(const credutl_credentials_t *src,
                                              credutl_string_credentials_t *dst)
{
    credutl_string_credentials_t out;
    memset(&out, 0, sizeof out);
    // The nobody id skips the database, so it reads as "nobody" whatever entries the host has.
    const credutl_passwd_sid_t *pw =
        src->uid != CREDUTL_NOBODY_ID ? credutl_getpwuid(src->uid) : NULL;
    out.user = name_or_nobody(pw != NULL ? pw->user.name : NULL);
    out.group = group_name_of_gid(src->gid);
    int32_t n = src->count < CREDUTL_MAX_GROUPS ? src->count : CREDUTL_MAX_GROUPS;
    for (int32_t i = 0; i < n; i++)
        out.groups[i] = group_name_of_gid(src->gids[i]);
    out.count = n > 0 ? n : 0;
    *dst = out;
    return 0;
}
