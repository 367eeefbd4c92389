// Group lists: all groups of a user (the system's getgrouplist, looked up once per process), by
// uid or by name, the supplementary groups of the process as 64-bit gids, and initgroups.
#include <dlfcn.h>
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>

#include "credutl_int.h"
#include "ks/imsg.h"
#include "ks/kvthread.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "ks/sysutl_user.h"

namespace {

// Answers two separate questions: which groups the system's user data gives a user, and which
// groups the running process holds. The look-ups by uid and by name each find a primary gid and a
// name, then end in sysutl_getgrouplist, which allocates from the caller's area. The process side
// reads 32-bit gids into a heap list, widens them to 64 bits and frees the first list. Zero means
// success throughout, but sysutl_getgroups with capacity 0 returns 1 along with the count.
typedef int (*getgrouplist_fn)(const char *user, gid_t group, gid_t *groups, int *ngroups);

kvthread_mutex_t funcptr_mutex = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);
// Set after the pointer is stored, with release order, so a thread that loads 1 with acquire also
// sees the pointer without taking the mutex.
std::atomic<int> funcptr_searched{0};
getgrouplist_fn funcptr_getgrouplist = NULL;

getgrouplist_fn find_getgrouplist(void)
{
    if (!funcptr_searched.load(std::memory_order_acquire)) {
        kvthread_mutex_lock(&funcptr_mutex);
        // Checked again under the mutex, since another thread may have finished the search while
        // this one waited.
        if (!funcptr_searched.load(std::memory_order_relaxed)) {
            // A null result is kept too, so a missing function is not searched for again.
            funcptr_getgrouplist = (getgrouplist_fn)dlsym(RTLD_DEFAULT, "getgrouplist");
            funcptr_searched.store(1, std::memory_order_release);
        }
        kvthread_mutex_unlock(&funcptr_mutex);
    }
    return funcptr_getgrouplist;
}

// The process's supplementary groups in a new heap list of 32-bit gids (*list null when there
// are none): 0, 12, or the system's error.
int read_process_groups(int *count_out, gid_t **list_out)
{
    *count_out = 0;
    *list_out = NULL;
    int n = getgroups(0, NULL);
    if (n < 0)
        return errno;
    if (n == 0)
        return 0;
    gid_t *list = (gid_t *)stg_malloc((uint64_t)n * sizeof(gid_t));
    if (list == NULL)
        return ENOMEM;
    // The second call may return fewer groups than the first counted, so its own result becomes
    // the count. If the set grew in between, the call fails and its errno is returned.
    int m = getgroups(n, list);
    if (m < 0) {
        int err = errno;
        stg_free(list);
        return err;
    }
    *count_out = m;
    *list_out = list;
    return 0;
}

}  // namespace

int sysutl_getgrouplist(stg_area_t *area, const char *user, gid_t gid, int *count_out,
                        gid_t **list_out)
{
    *count_out = 0;
    *list_out = NULL;
    getgrouplist_fn call = find_getgrouplist();
    if (call == NULL) {
        imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, SYSUTL_MSG_NO_GETGROUPLIST);
        return 1;
    }
    gid_t one;
    int ngroups = 1;
    // A user with a single group is served from the stack variable; otherwise the call fails and
    // leaves the needed size in ngroups.
    if (call(user, gid, &one, &ngroups) >= 0) {
        gid_t *list = (gid_t *)stg_alloc(area, sizeof(gid_t));
        if (list == NULL)
            return 1;
        list[0] = one;
        *list_out = list;
        *count_out = 1;
        return 0;
    }
    // One spare slot allows for a group added between the two calls: 5 groups reported give room
    // for 6.
    int room = ngroups + 1;
    gid_t *list = (gid_t *)stg_alloc(area, (uint64_t)room * sizeof(gid_t));
    if (list == NULL)
        return 1;
    ngroups = room;
    if (call(user, gid, list, &ngroups) < 0) {
        imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, SYSUTL_MSG_GETGROUPLIST, room, ngroups);
        // Only a heap block can be freed on its own here. A block from another area is handed back
        // through *list_out, with the count still 0.
        if (area == STG_AREA_HEAP)
            stg_free(list);
        else
            *list_out = list;
        return 1;
    }
    *list_out = list;
    *count_out = ngroups;
    return 0;
}

int sysutl_getgrouplist_byuid(stg_area_t *area, uid_t uid, gid_t *gid_out, int *count_out,
                              gid_t **list_out)
{
    struct passwd pwd, *pw = NULL;
    char *buf = NULL;
    if (sysutl_getpwuid_r(uid, &pwd, &buf, &pw) != 0 || pw == NULL) {
        *count_out = 0;
        *list_out = NULL;
        return 1;
    }
    *gid_out = pw->pw_gid;
    int rc = sysutl_getgrouplist(area, pw->pw_name, pw->pw_gid, count_out, list_out);
    // pw_name points into buf, so buf must outlive the group look-up.
    stg_free(buf);
    return rc;
}

int sysutl_getgrouplist_byname(stg_area_t *area, const char *name, gid_t *gid_out,
                               int *count_out, gid_t **list_out)
{
    *count_out = 0;
    *list_out = NULL;
    credutl_sid_t gsid;
    int rc = sysutl_user_to_gsid(name, 0, &gsid);
    if (rc != 0)
        return rc;
    *gid_out = (gid_t)credutl_sid_to_gid(&gsid);
    // The gid was resolved from the full name, while the group look-up takes the local form when
    // there is one.
    const char *local = credutl_local_name(name);
    return sysutl_getgrouplist(area, local != NULL ? local : name, *gid_out, count_out,
                               list_out);
}

int sysutl_getgroups(int capacity, int *count_out, uint64_t *gids)
{
    // A size query: gids is not touched, and 1 tells the caller that only the count was filled in.
    if (capacity == 0) {
        int n = getgroups(0, NULL);
        if (n < 0)
            return errno;
        *count_out = n;
        return 1;
    }
    int n;
    gid_t *list;
    int rc = read_process_groups(&n, &list);
    if (rc != 0)
        return rc;
    // Stores the smallest of capacity, CREDUTL_MAX_GROUPS and n, and never a negative number.
    // Groups beyond that are dropped while the return is still 0, so with capacity 4 and 10 groups
    // at most 4 are stored.
    int keep = capacity < CREDUTL_MAX_GROUPS ? capacity : CREDUTL_MAX_GROUPS;
    if (keep > n)
        keep = n;
    if (keep < 0)
        keep = 0;
    for (int i = 0; i < keep; i++)
        gids[i] = (uint64_t)list[i];
    *count_out = keep;
    stg_free(list);
    return 0;
}

int sysutl_getgroups_kvnet(int *count_out, uint64_t **list_out)
{
    *count_out = 0;
    *list_out = NULL;
    int n;
    gid_t *list;
    int rc = read_process_groups(&n, &list);
    if (rc != 0)
        return rc;
    // At least one element is allocated, so on success the list is non-null even when the process
    // has no supplementary groups. The caller owns it.
    uint64_t *wide = (uint64_t *)stg_malloc((uint64_t)(n > 0 ? n : 1) * sizeof(uint64_t));
    if (wide == NULL) {
        stg_free(list);
        return ENOMEM;
    }
    for (int i = 0; i < n; i++)
        wide[i] = (uint64_t)list[i];
    stg_free(list);
    *count_out = n;
    *list_out = wide;
    return 0;
}

int sysutl_initgroups(const char *name, gid_t gid)
{
    return initgroups(name, gid) == 0 ? 0 : 1;
}
