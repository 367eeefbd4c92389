// The normal forms of credential records: fixed identifier credentials (groups sorted, unique,
// without the primary group and without nobody or don't care) and id credentials (gids
// ascending, unique, without the primary gid), with the process-wide keep_nobody_groups flag.
#define PFM_SOURCE_FILE "lib/ks/credutl_init"
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "credutl_int.h"
#include "ks/pfm.h"
#include "ks/stg.h"

uint32_t keep_nobody_groups = 0;

namespace {

int gid_compare(const void *a, const void *b)
{
    credutl_gid_t x = *(const credutl_gid_t *)a, y = *(const credutl_gid_t *)b;
    return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

int credutl_init_sid_credentials(const credutl_sid_t *usid, const credutl_sid_t *gsid,
                                 int32_t count, const credutl_sid_t *groups,
                                 credutl_sid_credentials_t *out)
{
    credutl_sid_t usid_copy = *usid, gsid_copy = *gsid;
    credutl_sid_t taken[CREDUTL_MAX_GROUPS];
    int n = 0;
    for (int32_t i = 0; i < count && n < CREDUTL_MAX_GROUPS; i++) {
        const credutl_sid_t *g = &groups[i];
        if (credutl_sid_eq(g, &gsid_copy) || g->type == CREDUTL_SID_TYPE_NOBODY ||
            g->type == CREDUTL_SID_TYPE_DONTCARE)
            continue;
        taken[n++] = *g;
    }
    qsort(taken, (size_t)n, sizeof taken[0], sid_compare);
    memset(out->groups, 0, sizeof out->groups);
    out->usid = usid_copy;
    out->gsid = gsid_copy;
    int kept = 0;
    for (int i = 0; i < n; i++) {
        if (kept > 0 && credutl_sid_eq(&taken[i], &out->groups[kept - 1]))
            continue;
        out->groups[kept++] = taken[i];
    }
    out->count = kept;
    return 0;
}

// Builds the normal id form into gids_out (room for count gids; a limit of 0 means none).
// 0, or 1 with errno ENOMEM.
static int init_ids(credutl_gid_t gid, int32_t count, const credutl_gid_t *gids, int limit,
                    credutl_gid_t *gids_out, int32_t *count_out)
{
    if (limit > 0 && !(count <= limit))
        pfm_assert_fail("ngroup <= maxgroups", PFM_SOURCE_FILE, __LINE__);
    *count_out = 0;
    if (count <= 0)
        return 0;
    credutl_gid_t *scratch = (credutl_gid_t *)stg_malloc((uint64_t)count * sizeof *scratch);
    if (scratch == NULL) {
        errno = ENOMEM;
        return 1;
    }
    int n = 0;
    for (int32_t i = 0; i < count; i++)
        if (gids[i] != gid)
            scratch[n++] = gids[i];
    qsort(scratch, (size_t)n, sizeof *scratch, gid_compare);
    int kept = 0;
    for (int i = 0; i < n; i++) {
        if (kept > 0 && scratch[i] == gids_out[kept - 1])
            continue;
        gids_out[kept++] = scratch[i];
    }
    *count_out = kept;
    stg_free(scratch);
    return 0;
}

void credutl_init_credentials(credutl_uid_t uid, credutl_gid_t gid, int32_t count,
                              const credutl_gid_t *gids, credutl_credentials_t *out)
{
    // The record may be built from its own gids: work on a copy.
    credutl_gid_t copy[CREDUTL_MAX_GROUPS];
    if (count > 0 && count <= CREDUTL_MAX_GROUPS && gids == out->gids)
        gids = (const credutl_gid_t *)memcpy(copy, gids, (size_t)count * sizeof *gids);
    memset(out->gids, 0, sizeof out->gids);
    out->uid = uid;
    out->gid = gid;
    init_ids(gid, count, gids, CREDUTL_MAX_GROUPS, out->gids, &out->count);
}

int credutl_init_credentials_kvnet(credutl_uid_t uid, credutl_gid_t gid, int32_t count,
                                   const credutl_gid_t *gids, credutl_full_credentials_t *out)
{
    out->uid = uid;
    out->gid = gid;
    out->count = 0;
    out->gids = (credutl_gid_t *)stg_malloc((uint64_t)(count > 0 ? count : 1) * sizeof *gids);
    if (out->gids == NULL) {
        errno = ENOMEM;
        return 1;
    }
    if (init_ids(gid, count, gids, 0, out->gids, &out->count) != 0) {
        stg_free(out->gids);
        out->gids = NULL;
        errno = ENOMEM;
        return 1;
    }
    return 0;
}
