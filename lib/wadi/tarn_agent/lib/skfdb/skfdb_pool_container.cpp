// The container operations of the agent's server: containers created, inspected, protected,
// removed, renamed and replaced by their paths relative to the view directory, each object
// reached through the descriptor of its directory without following a symbolic link.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/kvthread.h"
#include "ks/pfm.h"
#include "ks/server_fsobj.h"
#include "ks/stg.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"
#include "skfdb_pool_int.h"

namespace {

// Guards my_creds and my_creds_fetched. skiff_my_creds fills them once under this lock and nothing
// here writes them again, which is why the pointer it returns can be read after the unlock.
kvthread_mutex_t cred_mutex = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_NORAISE);
credutl_sid_credentials_t my_creds;
bool my_creds_fetched = false;

// Mode bits never given to a container, and the set-group-id bit dropped with group execute.
const tbs_fmode_t kSetUid = 04000, kSetGid = 02000, kSticky = 01000, kGroupExec = 00010;

// A path is refused when it is absolute or holds a ".." component.
tbs_status_t check_path(const char *path)
{
    // A null path gets the same status as an absolute one, and the null test must come first
    // because the next test reads path[0].
    if (path == nullptr || path[0] == '/' || skf_pool_has_dotdot(path))
        return TBS_ST_EACCES;
    return 0;
}

// The credentials to give a container: the process's user and the caller's group, which the
// caller must hold as a Unix group. 1063 otherwise.
tbs_status_t creds_for(const credutl_sid_credentials_t *caller, credutl_sid_credentials_t *out)
{
    // The type test comes before the conversion to a group number, and the membership test is
    // reached only for a group that maps to a real number.
    if (caller == nullptr || caller->gsid.type != CREDUTL_SID_TYPE_UNIX ||
        credutl_sid_to_gid(&caller->gsid) == CREDUTL_ID_NOBODY ||
        !credutl_has_group_sid(&caller->gsid, caller))
        return TBS_ST_EACCES;
    // Zeroing first means that only the user and group set below carry a value; nothing else of
    // the caller's credentials reaches the container.
    memset(out, 0, sizeof *out);
    out->usid = skiff_my_creds()->usid;
    out->gsid = caller->gsid;
    out->count = 0;
    return 0;
}

// The path checked and the credentials made for a change the caller asks for.
tbs_status_t check_for(const char *path, const credutl_sid_credentials_t *caller,
                       credutl_sid_credentials_t *creds)
{
    tbs_status_t st = check_path(path);
    return st != 0 ? st : creds_for(caller, creds);
}

// Works in two steps: 06755 loses set-user-id and becomes 02755, then loses set-group-id because
// group execute is on, giving 0755. A mode of 02644 has no group execute and keeps its
// set-group-id bit.
mode_t stripped_mode(tbs_fmode_t mode)
{
    mode &= ~(kSetUid | kSticky);
    if (mode & kGroupExec)
        mode &= ~kSetGid;
    return tbs_fmode_t_to_mode_t(mode);
}

void print_type(long type, const char *path)
{
    skf_db_msg(IMSG_ERROR, SKF_MSG_FILE_TYPE, type, path);
}

tbs_status_t access_failed(const char *path, int error)
{
    skf_db_msg(IMSG_ERROR, SKF_MSG_ACCESS, path, imsg_strerror(error));
    return tbs_errno2status(error);
}

// Resolves path and takes the object's status (st may be null): 0, or the system error.
int locate(const char *path, Pool_Path *at, tbs_fstat_db_t *st)
{
    // Resolving opens just the directories above the last component, so a missing last component
    // shows up only in the status call, which a null st skips. st is written only on success.
    int error = at->resolve_view(path);
    struct stat status;
    if (error == 0 && st != nullptr && (error = at->stat(&status)) == 0)
        tbs_fstat_db_from_stat(&status, st);
    return error;
}

// Tries the plain name first and, when unique is set, goes on to numbered names until one is free.
// The container gets the credentials from creds_for and the mode from stripped_mode.
tbs_status_t create(const char *path, int unique, const credutl_sid_credentials_t *caller, int type,
                    tbs_fmode_t mode, char **created)
{
    // Cleared before any check, so that every failure below leaves the caller with null rather
    // than an old pointer.
    if (created != nullptr)
        *created = nullptr;
    credutl_sid_credentials_t creds;
    tbs_status_t st = check_for(path, caller, &creds);
    if (st != 0)
        return st;
    if (type != SKF_POOL_TYPE_FILE && type != SKF_POOL_TYPE_DIRECTORY) {
        print_type(type, path);
        return TBS_ST_EINVAL;
    }
    int directory = type == SKF_POOL_TYPE_DIRECTORY;
    Pool_Path at;
    int error = at.resolve_view(path);
    // tried and leaf name the same object and must change together: tried is the full path for
    // messages and the caller, leaf is the name inside at.dir().
    std::string tried = path;
    std::string leaf = at.leaf();
    // A failed resolve skips the loop and is reported below. With unique set and "a/b" taken, the
    // next tries are "a/b.1" and then "a/b.2": each suffix is added to the original name, not to
    // the previous try.
    for (int n = 1; error == 0; ++n) {
        error = server_create_fsobj_at(at.dir(), leaf.c_str(), &creds, stripped_mode(mode), nullptr,
                                       directory);
        if (error != EEXIST || !unique)
            break;
        tried = std::string(path) + "." + std::to_string(n);
        leaf = std::string(at.leaf()) + "." + std::to_string(n);
        // The loop runs only while error is 0, so the EEXIST just handled has to be cleared for
        // the next name to be tried.
        error = 0;
    }
    // A taken name is returned without a message; other errors are reported with the name last
    // tried.
    if (error == EEXIST)
        return TBS_ST_EEXIST;
    if (error != 0) {
        skf_db_msg(IMSG_ERROR, directory ? SKF_MSG_CREATE_DIR : SKF_MSG_CREATE_FILE,
                     tried.c_str(), imsg_strerror(error));
        return tbs_errno2status(error);
    }
    if (created == nullptr)
        return 0;
    *created = stg_strdup(tried.c_str());
    // The caller could not learn the name, so the object just made is removed again. A directory
    // is still new here and needs AT_REMOVEDIR.
    if (*created == nullptr) {
        unlinkat(at.dir(), leaf.c_str(), directory ? AT_REMOVEDIR : 0);
        return TBS_ST_ENOMEM;
    }
    return 0;
}

tbs_status_t fstat_container(const char *path, tbs_fstat_db_t *fstat)
{
    tbs_status_t st = check_path(path);
    if (st != 0)
        return st;
    Pool_Path at;
    int error = locate(path, &at, fstat);
    return error != 0 ? access_failed(path, error) : 0;
}

// Applies the same credential check and mode stripping as create, so a later change cannot give a
// container bits that its creation would have refused.
tbs_status_t protect(const char *path, const credutl_sid_credentials_t *caller, tbs_fmode_t mode)
{
    credutl_sid_credentials_t creds;
    tbs_status_t st = check_for(path, caller, &creds);
    if (st != 0)
        return st;
    Pool_Path at;
    int error = at.resolve_view(path);
    if (error == 0)
        error = server_protect_fsobj_at(at.dir(), at.leaf(), &creds, -1,
                                        (int32_t)stripped_mode(mode), 0, nullptr);
    if (error == 0)
        return 0;
    skf_db_msg(IMSG_ERROR, SKF_MSG_CHMOD, path, imsg_strerror(error));
    return tbs_errno2status(error);
}

// Removes the object at (of type type): 0, or the status after a message.
tbs_status_t remove_at(const char *path, const Pool_Path &at, tbs_ftype_t type)
{
    int error;
    tbs_status_t st;
    // A symbolic link is removed as an object in its own right; its target is not touched.
    if (type == TBS_FTYPE_FILE || type == TBS_FTYPE_SYMLINK) {
        error = server_remove_fsobj_at(at.dir(), at.leaf());
        st = tbs_errno2status(error);
    } else if (type == TBS_FTYPE_DIRECTORY) {
        // The tree is walked from the descriptor held, never through the path's components;
        // the walk stops at the first object it cannot remove.
        error = skf_pool_remove_tree(at.dir(), at.leaf());
        // Any failure of the walk is returned as "not empty", whatever the system error was; the
        // message below still shows that error. Entries removed before the failure stay removed.
        st = TBS_ST_ENOTEMPTY;
    } else {
        print_type((long)type, path);
        return TBS_ST_EINVAL;
    }
    if (error == 0)
        return 0;
    skf_db_msg(IMSG_ERROR, SKF_MSG_REMOVE, path, imsg_strerror(error));
    return st;
}

tbs_status_t remove_container(const char *path)
{
    tbs_status_t st = check_path(path);
    if (st != 0)
        return st;
    Pool_Path at;
    tbs_fstat_db_t fstat;
    int error = locate(path, &at, &fstat);
    if (error != 0)
        return access_failed(path, error);
    return remove_at(path, at, fstat.type);
}

// The two objects of a rename or a replacement.
struct Pair {
    // The pair keeps both directories' descriptors until the operation ends, so the rename acts in
    // the same directories that were examined.
    Pool_Path src, dst;
    tbs_fstat_db_t src_stat, dst_stat;  // dst_stat: when dst_exists
    bool dst_exists = false;

    // Both paths checked and resolved, the source's status taken and the destination looked
    // for: 0 or the status (after a message naming the path).
    tbs_status_t locate(const char *from, const char *to)
    {
        tbs_status_t st = check_path(from);
        if (st == 0)
            st = check_path(to);
        if (st != 0)
            return st;
        // The "::" is needed because this member function hides the free function of the same
        // name.
        int error = ::locate(from, &src, &src_stat);
        if (error != 0)
            return access_failed(from, error);
        error = dst.resolve_view(to);
        struct stat status;
        if (error == 0 && (error = dst.stat(&status)) == 0)
            tbs_fstat_db_from_stat(&status, &dst_stat);
        // A destination that is not there is a normal result: ENOENT leaves dst_exists false and
        // returns 0, and dst_stat is then unset and must not be read.
        dst_exists = error == 0;
        if (error != 0 && error != ENOENT)
            return access_failed(to, error);
        return 0;
    }
};

tbs_status_t rename_to(const char *from, const char *to, const Pool_Path &src, const Pool_Path &dst)
{
    // Should the destination appear after Pair::locate looked for it, this fails with EEXIST
    // instead of overwriting it.
    int error = skf_pool_rename_noreplace(src.dir(), src.leaf(), dst.dir(), dst.leaf());
    if (error == 0)
        return 0;
    skf_db_msg(IMSG_ERROR, SKF_MSG_RENAME, from, to, imsg_strerror(error));
    return tbs_errno2status(error);
}

tbs_status_t rename_container(const char *from, const char *to)
{
    Pair pair;
    tbs_status_t st = pair.locate(from, to);
    if (st != 0)
        return st;
    if (pair.dst_exists)
        return TBS_ST_EEXIST;
    // Null times set both timestamps to now, on the link itself if the source is one. This comes
    // before the rename, so a failure leaves the container under its old name.
    if (utimensat(pair.src.dir(), pair.src.leaf(), nullptr, AT_SYMLINK_NOFOLLOW) != 0) {
        // errno is saved at once, since the message call could change it before the status is
        // derived.
        int error = errno;
        skf_db_msg(IMSG_ERROR, SKF_MSG_OP_FAILED_ON, "utime", from, imsg_strerror(error));
        return tbs_errno2status(error);
    }
    return rename_to(from, to, pair.src, pair.dst);
}

tbs_status_t replace_container(const char *from, const char *to)
{
    Pair pair;
    tbs_status_t st = pair.locate(from, to);
    if (st != 0)
        return st;
    // Types are compared before anything is removed, so replacing a directory with a file, for
    // example, fails with both objects intact.
    if (pair.dst_exists && pair.dst_stat.type != pair.src_stat.type) {
        print_type((long)pair.dst_stat.type, to);
        return TBS_ST_EINVAL;
    }
    // There must be no return between this call and pfm_enable; that is why the outcome is carried
    // in st.
    pfm_inhibit();
    // The old destination has to go first because rename_to never replaces. If its removal fails,
    // the rename is skipped and the source stays where it was.
    st = pair.dst_exists ? remove_at(to, pair.dst, pair.dst_stat.type) : 0;
    if (st == 0)
        st = rename_to(from, to, pair.src, pair.dst);
    pfm_enable();
    return st;
}

}  // namespace

const credutl_sid_credentials_t *skiff_my_creds(void)
{
    kvthread_mutex_lock(&cred_mutex);
    if (!my_creds_fetched) {
        // The flag is set only after a successful fetch, and a failed one panics, so callers never
        // have to test for null.
        if (credutl_get_sid_credentials(&my_creds) != 0)
            PFM_PANIC();
        my_creds_fetched = true;
    }
    kvthread_mutex_unlock(&cred_mutex);
    return &my_creds;
}

// created may be null; otherwise it receives a string from stg_strdup that the caller then owns,
// or null on failure.
tbs_status_t tarn_storage_create_container(struct tarn_server_handle *handle, const char *path,
                                           int unique, const credutl_sid_credentials_t *caller,
                                           int type, tbs_fmode_t mode, char **created)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)handle;
    return create(path, unique, caller, type, mode, created);
}

// fstat is filled only when the result is 0.
tbs_status_t tarn_storage_fstat_container(struct tarn_server_handle *handle, const char *path,
                                          tbs_fstat_db_t *fstat)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)handle;
    return fstat_container(path, fstat);
}

tbs_status_t tarn_storage_protect_container(struct tarn_server_handle *handle, const char *path,
                                            const credutl_sid_credentials_t *caller,
                                            tbs_fmode_t mode)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)handle;
    return protect(path, caller, mode);
}

tbs_status_t tarn_storage_remove_container(struct tarn_server_handle *handle, const char *path)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)handle;
    return remove_container(path);
}

// An existing destination gives TBS_ST_EEXIST with the source unchanged, its timestamps included.
tbs_status_t tarn_storage_rename_container(struct tarn_server_handle *handle, const char *from,
                                           const char *to)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)handle;
    return rename_container(from, to);
}

// Unlike the rename, accepts an existing destination, provided it has the source's type.
tbs_status_t tarn_storage_replace_container(struct tarn_server_handle *handle, const char *from,
                                            const char *to)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)handle;
    return replace_container(from, to);
}
