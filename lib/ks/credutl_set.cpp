// Setting the credentials of the calling process from id records: supplementary groups, then
// the group id, then the user id (real and effective, or effective only). A change of ids
// leaves the process not dumpable, as the system makes it.
#include <errno.h>
#include <grp.h>
#include <unistd.h>

#include "credutl_int.h"
#include "ks/imsg.h"
#include "ks/stg.h"

namespace {

enum { kMsgSetgroups = 0, kMsgSetgid = 1, kMsgSetuid = 2 };

int apply(int count, const credutl_gid_t *gids, credutl_gid_t gid, credutl_uid_t uid,
          bool effective_only)
{
    if (count < 0 || gids == NULL)
        count = 0;
    gid_t *list = (gid_t *)stg_malloc((uint64_t)(count > 0 ? count : 1) * sizeof(gid_t));
    if (list == NULL) {
        errno = ENOMEM;
        return 1;
    }
    for (int i = 0; i < count; i++)
        list[i] = (gid_t)gids[i];
    int rc = setgroups((size_t)count, list);
    int err = errno;
    stg_free(list);
    if (rc != 0) {
        imsg_print(IMSG_ERROR, &_credutl_ks_msg_table, kMsgSetgroups, imsg_strerror(err));
        return 1;
    }
    if ((effective_only ? setegid((gid_t)gid) : setgid((gid_t)gid)) != 0) {
        imsg_print(IMSG_ERROR, &_credutl_ks_msg_table, kMsgSetgid, (int)(int32_t)gid,
                   imsg_strerror(errno));
        return 1;
    }
    if ((effective_only ? seteuid((uid_t)uid) : setuid((uid_t)uid)) != 0) {
        imsg_print(IMSG_ERROR, &_credutl_ks_msg_table, kMsgSetuid, (int)(int32_t)uid,
                   imsg_strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int credutl_set_credentials(const credutl_credentials_t *c)
{
    int count = c->count < CREDUTL_MAX_GROUPS ? c->count : CREDUTL_MAX_GROUPS;
    return apply(count, c->gids, c->gid, c->uid, false);
}

int credutl_set_credentials_kvnet(const credutl_full_credentials_t *c)
{
    return apply(c->count, c->gids, c->gid, c->uid, false);
}

int credutl_set_effective_credentials(credutl_credentials_t *c)
{
    if (c->count > CREDUTL_MAX_GROUPS)
        c->count = CREDUTL_MAX_GROUPS;
    return apply(c->count, c->gids, c->gid, c->uid, true);
}
