// The reentrant user and group lookups of the system library behind buffers that grow on their
// own (the suggested size, then 64 KiB, then 128 KiB), and the recorded login name.
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "ks/sysutl_user.h"

namespace {

// With a suggested size of 1024 the attempts use 1024, 65536 and 131072 bytes.
constexpr long kSecondSize = 65536;
constexpr int kTries = 3;

// sysconf returns -1 when the system has no fixed limit; 1024 is then only a first guess, as the
// caller grows the buffer.
long initial_size(int which)
{
    long size = sysconf(which);
    return size > 0 ? size : 1024;
}

// Runs call(buffer, size, found) with growing buffers. call returns the system's result and sets
// *found when an entry was found; *buf_out is the buffer of a found entry, else null.
template <typename Call>
int grow_lookup(const char *call_name, int size_name, char **buf_out, Call call)
{
    *buf_out = NULL;
    long size = initial_size(size_name);
    for (int attempt = 0; attempt < kTries; attempt++) {
        char *buf = (char *)stg_malloc((uint64_t)size);
        if (buf == NULL)
            return ENOMEM;
        // Cleared so that an ERANGE left by an earlier call isn't taken for this one's.
        errno = 0;
        bool found = false;
        int rc = call(buf, (size_t)size, &found);
        // Saved at once, before stg_free can change errno.
        int err = errno;
        // Accepts both ways of reporting a short buffer: ERANGE as the result, or -1 with ERANGE
        // in errno.
        if (rc == ERANGE || (rc == -1 && err == ERANGE)) {
            stg_free(buf);
            // The old contents aren't needed, so each attempt allocates afresh instead of
            // resizing.
            if (attempt == 0)
                size = size > kSecondSize ? size : kSecondSize;
            else if (attempt == 1)
                size *= 2;
            else {
                imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, SYSUTL_MSG_BUFFER_OVERFLOW,
                           call_name);
                return rc;
            }
            continue;
        }
        // A missing entry gives rc 0 with a null buffer, so a zero return alone doesn't mean that
        // something was found.
        if (rc != 0 || !found) {
            stg_free(buf);
            return rc;
        }
        *buf_out = buf;
        // The buffer now belongs to the caller. The entry's strings point into it, so it must be
        // freed with stg_free, and only after their last use.
        return 0;
    }
    return ERANGE;  // not reached
}

}  // namespace

// On success *result_out points at the caller's pwd, whose strings live in *buf_out. No such user
// returns 0 with both null, so callers test the result pointer as well as the return value.
int sysutl_getpwnam_r(const char *name, struct passwd *pwd, char **buf_out,
                      struct passwd **result_out)
{
    *result_out = NULL;
    int rc = grow_lookup("getpwnam_r", _SC_GETPW_R_SIZE_MAX, buf_out,
                       [&](char *buf, size_t size, bool *found) {
                           int r = getpwnam_r(name, pwd, buf, size, result_out);
                           *found = r == 0 && *result_out != NULL;
                           return r;
                       });
    // Keeps the two outputs in step: without a buffer there is no entry to point at.
    if (*buf_out == NULL)
        *result_out = NULL;
    return rc;
}

// Has the same contract as sysutl_getpwnam_r: the caller frees *buf_out, and an unknown uid is a
// zero return with null outputs.
int sysutl_getpwuid_r(uid_t uid, struct passwd *pwd, char **buf_out, struct passwd **result_out)
{
    *result_out = NULL;
    int rc = grow_lookup("getpwuid_r", _SC_GETPW_R_SIZE_MAX, buf_out,
                       [&](char *buf, size_t size, bool *found) {
                           int r = getpwuid_r(uid, pwd, buf, size, result_out);
                           *found = r == 0 && *result_out != NULL;
                           return r;
                       });
    if (*buf_out == NULL)
        *result_out = NULL;
    return rc;
}

// Group lookup by name; the member list as well as the strings lies in *buf_out, so a large group
// is what makes the buffer grow.
int sysutl_getgrnam_r(const char *name, struct group *grp, char **buf_out,
                      struct group **result_out)
{
    *result_out = NULL;
    int rc = grow_lookup("getgrnam_r", _SC_GETGR_R_SIZE_MAX, buf_out,
                       [&](char *buf, size_t size, bool *found) {
                           int r = getgrnam_r(name, grp, buf, size, result_out);
                           *found = r == 0 && *result_out != NULL;
                           return r;
                       });
    if (*buf_out == NULL)
        *result_out = NULL;
    return rc;
}

// An unknown gid returns 0 with null outputs; a found entry stays valid as long as both grp and
// *buf_out do.
int sysutl_getgrgid_r(gid_t gid, struct group *grp, char **buf_out, struct group **result_out)
{
    *result_out = NULL;
    int rc = grow_lookup("getgrgid_r", _SC_GETGR_R_SIZE_MAX, buf_out,
                       [&](char *buf, size_t size, bool *found) {
                           int r = getgrgid_r(gid, grp, buf, size, result_out);
                           *found = r == 0 && *result_out != NULL;
                           return r;
                       });
    if (*buf_out == NULL)
        *result_out = NULL;
    return rc;
}

// On success the caller owns *name_out and frees it with stg_free; on failure it is null and the
// error number is returned.
int sysutl_getlogin_r(char **name_out)
{
    *name_out = NULL;
    int rc = 0;
    // Two attempts, with 255 and then 510 bytes; the next doubling, 1020, ends the loop.
    for (size_t size = 255; size <= 510; size *= 2) {
        char *buf = (char *)stg_malloc(size);
        if (buf == NULL)
            return ENOMEM;
        rc = getlogin_r(buf, size);
        if (rc == 0) {
            *name_out = buf;
            return 0;
        }
        stg_free(buf);
        // Only a short buffer is worth a second attempt; other errors, such as having no
        // controlling terminal, would not change with the size.
        if (rc != ERANGE)
            break;
    }
    return rc;
}
