// The ids of a server process: temporary switches of the effective ids (with the target's
// supplementary groups while away from root), the final step down to "nobody", whether group
// files are root-owned, and the fixed answers of this platform.
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "ks/stg.h"
#include "ks/sysutl_user.h"
#include "server_id_int.h"

// A switch away from euid 0 sets root's supplementary groups aside, installs the target's, then
// changes the effective gid and last the uid; the switch back to uid 0 regains the uid first and
// then restores the groups. The saved list and the group-file flag are shared by the whole process
// and guarded by this mutex. server_establish_nonpriv_identity stands apart: it replaces real,
// effective and saved ids together, so there is no way back from it.
kvthread_mutex_t server_id_mutex = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_NORAISE);

namespace {

// Guarded by server_id_mutex.
int root_own_group_file;
gid_t *saved_groups;  // root's groups while a switch is away from root (heap), or null
int saved_count;

// uid's group list with gid (heap, release with stg_free): the user database's, or just gid.
gid_t *database_groups(uid_t uid, gid_t gid, int *count)
{
    struct passwd pwd, *pw = nullptr;
    char *buf = nullptr;
    gid_t *list = nullptr;
    *count = 0;
    if (sysutl_getpwuid_r(uid, &pwd, &buf, &pw) == 0 && pw != nullptr &&
        sysutl_getgrouplist(STG_AREA_HEAP, pw->pw_name, gid, count, &list) != 0) {
        list = nullptr;
        *count = 0;
    }
    // Released only after the last use of pw, whose strings may lie in this buffer.
    stg_free(buf);
    // An unknown uid or a failed group lookup ends here with a list of gid alone, so null means
    // only that memory ran out.
    if (list == nullptr) {
        list = (gid_t *)stg_malloc(sizeof(gid_t));
        if (list != nullptr) {
            list[0] = gid;
            *count = 1;
        }
    }
    return list;
}

int set_groups(int count, const gid_t *groups)
{
    if (setgroups((size_t)count, groups) == 0)
        return 0;
    int err = errno;
    imsg_print(IMSG_ERROR, &_credutl_ks_msg_table, 0 /* "setgroups failed: %s" */,
               imsg_strerror(err));
    return err;
}

// Puts root's groups back (the caller holds server_id_mutex).
int restore_groups(void)
{
    int rc = 0;
    if (saved_groups != nullptr) {
        rc = set_groups(saved_count, saved_groups);
        stg_free(saved_groups);
        saved_groups = nullptr;
        saved_count = 0;
    }
    return rc;
}

// Sets root's groups aside unless a switch did already (the caller holds server_id_mutex).
int save_groups(void)
{
    if (saved_groups != nullptr)
        return 0;
    int n = getgroups(0, nullptr);
    if (n < 0)
        return errno;
    // The extra element keeps the request above zero bytes when root has no supplementary groups;
    // a non-null list is what marks the groups as saved.
    gid_t *list = (gid_t *)stg_malloc(sizeof(gid_t) * (size_t)(n + 1));
    if (list == nullptr)
        return ENOMEM;
    n = getgroups(n, list);
    if (n < 0) {
        int err = errno;
        stg_free(list);
        return err;
    }
    saved_groups = list;
    saved_count = n;
    return 0;
}

}  // namespace

int server_switch_effective_ids(uid_t uid, gid_t gid, int count, const gid_t *groups,
                                uid_t *old_uid, gid_t *old_gid)
{
    uid_t was_uid = geteuid();
    gid_t was_gid = getegid();
    // From 0 to 500 saves and replaces the groups, from 500 to 0 restores them; 500 to 600 or 0 to
    // 0 leaves them alone.
    bool leaving_root = was_uid == 0 && uid != 0;
    bool returning = was_uid != 0 && uid == 0;
    kvthread_mutex_lock(&server_id_mutex);
    int rc = 0;
    if (leaving_root) {
        rc = save_groups();
        gid_t *own = nullptr;
        if (rc == 0 && groups == nullptr) {
            own = database_groups(uid, gid, &count);
            groups = own;
            if (own == nullptr)
                rc = ENOMEM;
        }
        // This has to come before seteuid, because setgroups needs the privilege that goes with
        // euid 0.
        if (rc == 0)
            rc = set_groups(count, groups);
        stg_free(own);
        if (rc != 0)
            restore_groups();
    }
    // The gid goes before the uid: once euid 0 is given up, an arbitrary gid would be refused.
    if (rc == 0 && setegid(gid) != 0) {
        rc = errno;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_SETEGID, (int)gid,
                   imsg_strerror(rc));
        if (leaving_root)
            restore_groups();
    }
    if (rc == 0 && seteuid(uid) != 0) {
        rc = errno;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_SETEUID, (int)uid,
                   imsg_strerror(rc));
        // The failed seteuid left the euid as it was, so the old egid can be put back.
        setegid(was_gid);
        if (leaving_root)
            restore_groups();
    }
    // Possible only now that euid is 0 again.
    if (rc == 0 && returning)
        rc = restore_groups();
    kvthread_mutex_unlock(&server_id_mutex);
    // The caller's variables stay untouched on failure.
    if (rc == 0) {
        if (old_uid != nullptr)
            *old_uid = was_uid;
        if (old_gid != nullptr)
            *old_gid = was_gid;
    }
    return rc;
}

int server_set_effective_ids(uid_t uid, gid_t gid, uid_t *old_uid, gid_t *old_gid)
{
    // The count of 0 has no effect: with a null list, a switch away from root gets both list and
    // count from the database.
    return server_switch_effective_ids(uid, gid, 0, nullptr, old_uid, old_gid);
}

int server_establish_nonpriv_identity(void)
{
    struct passwd pwd, *pw = nullptr;
    char *buf = nullptr;
    int rc = sysutl_getpwnam_r("nobody", &pwd, &buf, &pw);
    if (rc != 0 || pw == nullptr) {
        stg_free(buf);
        return EINVAL;
    }
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    stg_free(buf);

    int result = 0;
    // Groups, then gid, then uid: the last step gives up the privilege the first two need. Each
    // step is tried even after an error, and the latest error is returned.
    if (setgroups(1, &gid) != 0)
        result = errno;
    if (setresgid(gid, gid, gid) != 0)
        result = errno;
    if (setresuid(uid, uid, uid) != 0)
        result = errno;
    if (result != 0)
        return result;
    uid_t ru, eu, su;
    gid_t rg, eg, sg, groups[2];
    // Two places suffice to detect a surplus: two groups give n = 2, and more make getgroups fail
    // with -1, so both miss the required 1.
    int n = getgroups(2, groups);
    if (getresuid(&ru, &eu, &su) != 0 || getresgid(&rg, &eg, &sg) != 0 || ru != uid ||
        eu != uid || su != uid || rg != gid || eg != gid || sg != gid || n != 1 ||
        groups[0] != gid)
        return EPERM;
    return 0;
}

void server_advice_impersonation(void)
{
    kvthread_mutex_lock(&server_id_mutex);
    // The flag is only ever set, never cleared, so one call as root holds for the life of the
    // process.
    if (credutl_is_root())
        root_own_group_file = 1;
    kvthread_mutex_unlock(&server_id_mutex);
}

int server_root_owns_group_files(void)
{
    kvthread_mutex_lock(&server_id_mutex);
    int value = root_own_group_file;
    kvthread_mutex_unlock(&server_id_mutex);
    return value;
}

int server_enable_network_write(void)
{
    return 1;
}

int server_take_ownership(const char *path, int *flag_out)
{
    (void)path;
    // The path is not used; the answer is 1 with the flag at 0, and flag_out may be null.
    if (flag_out != nullptr)
        *flag_out = 0;
    return 1;
}

int server_replace_server_process_group(void)
{
    return 0;
}
