// The credentials of the calling process: the identifiers of its effective ids, whether it is
// privileged, its supplementary groups, and its credentials captured in the identifier and id
// forms.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "credutl_int.h"
#include "ks/imsg.h"
#include "ks/ks_tls.h"
#include "ks/stg.h"

namespace {

constexpr int kMsgGetgroups = 3;  // "getgroups failed: %s\n"

// Prints the error and leaves errno as it was, so that a caller can report it again.
void report_getgroups(int err)
{
    imsg_print(IMSG_ERROR, &_credutl_ks_msg_table, kMsgGetgroups, imsg_strerror(err));
    errno = err;
}

// Reads the process's supplementary groups into a new heap list: the number, or -1 with errno.
int read_groups(gid_t **list_out)
{
    *list_out = NULL;
    int n = getgroups(0, NULL);
    if (n < 0)
        return -1;
    gid_t *list = (gid_t *)stg_malloc((uint64_t)(n > 0 ? n : 1) * sizeof(gid_t));
    if (list == NULL) {
        errno = ENOMEM;
        return -1;
    }
    int m = n > 0 ? getgroups(n, list) : 0;
    if (m < 0) {
        int err = errno;
        stg_free(list);
        errno = err;
        return -1;
    }
    *list_out = list;
    return m;
}

// Converts at most `limit` groups (no limit when negative) and never more than `capacity` (none
// when negative) into Unix group identifiers at out. The number converted, or -1 after the
// error message.
int convert_groups(int limit, int capacity, credutl_sid_t *out)
{
    gid_t *list;
    int m = read_groups(&list);
    if (m < 0) {
        report_getgroups(errno);
        return -1;
    }
    int n = m;
    if (limit >= 0 && n > limit)
        n = limit;
    if (capacity >= 0 && n > capacity)
        n = capacity;
    for (int i = 0; i < n; i++)
        credutl_unix_gid_to_sid((uint32_t)list[i], &out[i]);
    stg_free(list);
    return n;
}

// Whole identifier credentials with at most `limit` groups (none when negative).
int whole_credentials(int limit, credutl_whole_credentials_t *out)
{
    int n = credutl_getgroups(0, NULL);
    if (n < 0) {
        report_getgroups(errno);
        return 1;
    }
    credutl_sid_t *groups = NULL;
    int count = 0;
    if (n > 0) {
        groups = (credutl_sid_t *)stg_malloc((uint64_t)n * sizeof(credutl_sid_t));
        if (groups == NULL) {
            imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 15);
            return 1;
        }
        count = convert_groups(limit, n, groups);
        if (count < 0) {
            stg_free(groups);
            report_getgroups(errno);
            return 1;
        }
        const credutl_sid_t *egsid = credutl_getgsid();
        for (int i = 0; i < count; i++) {
            if (credutl_sid_eq(&groups[i], egsid)) {
                memmove(&groups[i], &groups[i + 1], (size_t)(count - i - 1) * sizeof groups[0]);
                count--;
                break;
            }
        }
        if (count == 0) {
            stg_free(groups);
            groups = NULL;
        }
    }
    out->usid = *credutl_getusid();
    out->gsid = *credutl_getgsid();
    out->count = count;
    out->groups = groups;
    return 0;
}

// The process's gids (at most `limit`, none when negative) widened to 64 bits in a new heap
// list: the number, or -1 after the error message.
int wide_groups(int limit, credutl_gid_t **wide_out)
{
    *wide_out = NULL;
    gid_t *list;
    int m = read_groups(&list);
    if (m < 0) {
        report_getgroups(errno);
        return -1;
    }
    int n = limit >= 0 && m > limit ? limit : m;
    credutl_gid_t *wide = (credutl_gid_t *)stg_malloc((uint64_t)(n > 0 ? n : 1) * sizeof *wide);
    if (wide == NULL) {
        stg_free(list);
        errno = ENOMEM;
        return -1;
    }
    for (int i = 0; i < n; i++)
        wide[i] = (credutl_gid_t)list[i];
    stg_free(list);
    *wide_out = wide;
    return n;
}

}  // namespace

const credutl_sid_t *credutl_getusid(void)
{
    credutl_sid_t *sid = (credutl_sid_t *)credutl_tls_slot((void **)&ks_tls_get()->credutl.usid,
                                                           sizeof(credutl_sid_t));
    credutl_unix_uid_to_sid((uint32_t)geteuid(), sid);
    return sid;
}

const credutl_sid_t *credutl_getgsid(void)
{
    credutl_sid_t *sid = (credutl_sid_t *)credutl_tls_slot((void **)&ks_tls_get()->credutl.gsid,
                                                           sizeof(credutl_sid_t));
    credutl_unix_gid_to_sid((uint32_t)getegid(), sid);
    return sid;
}

int credutl_is_root(void)
{
    return geteuid() == 0;
}

int credutl_is_privileged(void)
{
    return credutl_is_root();
}

int credutl_getgroups(int mode, credutl_sid_t *out)
{
    if (mode == 0) {
        int n = getgroups(0, NULL);
        if (n < 0)
            report_getgroups(errno);
        return n < 0 ? -1 : n;
    }
    return convert_groups(mode > 0 ? CREDUTL_MAX_GROUPS : -1, -1, out);
}

int credutl_get_sid_credentials(credutl_sid_credentials_t *out)
{
    credutl_sid_t groups[CREDUTL_MAX_GROUPS];
    int n = credutl_getgroups(CREDUTL_MAX_GROUPS, groups);
    if (n < 0) {
        report_getgroups(errno);
        return 1;
    }
    credutl_sid_t usid = *credutl_getusid();
    credutl_sid_t gsid = *credutl_getgsid();
    return credutl_init_sid_credentials(&usid, &gsid, n, groups, out);
}

int credutl_get_whole_credentials(credutl_whole_credentials_t *out)
{
    return whole_credentials(CREDUTL_MAX_GROUPS, out);
}

int credutl_get_complete_whole_credentials(credutl_whole_credentials_t *out)
{
    return whole_credentials(-1, out);
}

int credutl_get_credentials(credutl_credentials_t *out)
{
    credutl_gid_t *wide;
    int n = wide_groups(CREDUTL_MAX_GROUPS, &wide);
    if (n < 0)
        return 1;
    credutl_init_credentials(geteuid(), getegid(), n, wide, out);
    stg_free(wide);
    return 0;
}

int credutl_get_credentials_kvnet(credutl_full_credentials_t *out)
{
    credutl_gid_t *wide;
    int n = wide_groups(-1, &wide);
    if (n < 0)
        return 1;
    int rc = credutl_init_credentials_kvnet(geteuid(), getegid(), n, wide, out);
    stg_free(wide);
    return rc;
}
