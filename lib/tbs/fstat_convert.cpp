// File-status records: the stored form taken from a file's status, the conversions between
// the stored, full and Unix-like forms, the mode-bit functions and the access test.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "ks/credutl.h"
#include "ks/pfm.h"
#include "ks/sysutl.h"
#include "tbs/fstat.h"

namespace {

// Reduces the mode to one of the kept types. A type that is not kept gives TBS_FTYPE_NULL and not
// an error, so callers that care have to test for it.
tbs_ftype_t ftype_of(mode_t mode)
{
    if (S_ISREG(mode))
        return TBS_FTYPE_FILE;
    if (S_ISDIR(mode))
        return TBS_FTYPE_DIRECTORY;
    if (S_ISFIFO(mode))
        return TBS_FTYPE_FIFO;
    if (S_ISLNK(mode))
        return TBS_FTYPE_SYMLINK;
    if (S_ISBLK(mode))
        return TBS_FTYPE_BLOCK_DEVICE;
    return TBS_FTYPE_NULL;  // character devices and sockets are not kept
}

// The later of two times, seconds then microseconds; b on a tie.
struct timeval later(const struct timeval &a, const struct timeval &b)
{
    if (a.tv_sec != b.tv_sec)
        return a.tv_sec > b.tv_sec ? a : b;
    return a.tv_usec > b.tv_usec ? a : b;
}

}  // namespace

// With follow set, stat looks through a symbolic link, so TBS_FTYPE_SYMLINK can only come from the
// lstat branch. On failure the result is 1, errno is handed over and out is left untouched; on
// success *errno_out is not written.
int tbs_get_fstat_db(const char *path, int follow, tbs_fstat_db_t *out, int *errno_out)
{
    struct stat st;
    if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) {
        *errno_out = errno;
        return 1;
    }
    tbs_fstat_db_from_stat(&st, out);
    return 0;
}

// Only whole seconds are taken from the status; the microseconds of all four times stay 0 from the
// memset.
void tbs_fstat_db_from_stat(const struct stat *st, tbs_fstat_db_t *out)
{
    memset(out, 0, sizeof *out);
    out->type = ftype_of(st->st_mode);
    out->mode = tbs_mode_t_to_fmode_t(st->st_mode);
    out->nlink = static_cast<uint32_t>(st->st_nlink);
    out->reserved = 0;
    credutl_uid_to_sid(&out->usid, st->st_uid);
    credutl_gid_to_sid(&out->gsid, st->st_gid);
    out->size = st->st_size;
    out->ino = static_cast<uint32_t>(st->st_ino);
    out->atime.tv_sec = st->st_atime;
    out->mtime.tv_sec = st->st_mtime;
    out->ctime.tv_sec = st->st_ctime;
    // The later of modification and status change; the access time plays no part.
    // tbs_fstat_cvt_to_db keeps the same rule, with microseconds.
    out->xtime.tv_sec = st->st_mtime > st->st_ctime ? st->st_mtime : st->st_ctime;
}

tbs_status_t tbs_fstat_cvt_to_db(const tbs_fstat_t *f, int map_ids, tbs_fstat_db_t *out)
{
    memset(out, 0, sizeof *out);
    out->type = f->type;
    out->mode = f->mode;
    out->nlink = f->nlink;
    out->reserved = 0;
    // Without mapping, both owners become the nobody identity, and the uid and gid of the source
    // are lost.
    if (map_ids) {
        credutl_uid_to_sid(&out->usid, f->uid);
        credutl_gid_to_sid(&out->gsid, f->gid);
    } else {
        out->usid = CREDUTL_SID_NOBODY;
        out->gsid = CREDUTL_SID_NOBODY;
    }
    out->size = static_cast<int64_t>(f->size);
    out->ino = f->ino;
    // The source form has no such time, so it is derived. With mtime at 100 s 5 us and ctime at
    // 100 s 7 us, ctime is taken.
    out->xtime = later(f->mtime, f->ctime);
    out->atime = f->atime;
    out->mtime = f->mtime;
    out->ctime = f->ctime;
    return TBS_ST_OK;
}

tbs_status_t tbs_fstat_cvt_from_db(const tbs_fstat_db_t *rec, int map_ids, tbs_fstat_t *out)
{
    // Tested before out is touched, so a refused record leaves the caller's structure as it was.
    // 2147483647 bytes still convert; 2147483648 give TBS_ST_EFBIG.
    if (rec->size >= (static_cast<int64_t>(1) << 31))
        return TBS_ST_EFBIG;
    memset(out, 0, sizeof *out);
    out->type = rec->type;
    out->mode = rec->mode;
    out->nlink = rec->nlink;
    if (map_ids) {
        out->uid = credutl_sid_to_uid(&rec->usid);
        out->gid = credutl_sid_to_gid(&rec->gsid);
    } else {
        out->uid = CREDUTL_ID_NOBODY;
        out->gid = CREDUTL_ID_NOBODY;
    }
    out->size = static_cast<uint32_t>(rec->size);
    // The stored record supplies none of these four, so they get fixed values. In the other
    // direction xtime is dropped here, and tbs_fstat_cvt_to_db works it out again.
    out->blsz = 1024;
    out->rdev = 0;
    out->blks = 0;
    out->fsid = 0;
    out->ino = rec->ino;
    out->atime = rec->atime;
    out->mtime = rec->mtime;
    out->ctime = rec->ctime;
    return TBS_ST_OK;
}

tbs_status_t tbs_fstat_cvt_to_full(const tbs_fstat_db_t *rec, tbs_fstat_full_t *out)
{
    memset(out, 0, sizeof *out);
    out->type = rec->type;
    out->mode = rec->mode;
    // The stored form has no such field. A trip from full to stored and back therefore turns any
    // other value into 0, while the fields copied below survive.
    out->rolemap_dbid = 0;
    out->nlink = rec->nlink;
    out->reserved = rec->reserved;
    out->usid = rec->usid;
    out->gsid = rec->gsid;
    out->size = rec->size;
    out->ino = rec->ino;
    out->xtime = rec->xtime;
    out->atime = rec->atime;
    out->mtime = rec->mtime;
    out->ctime = rec->ctime;
    return TBS_ST_OK;
}

tbs_status_t tbs_fstat_cvt_from_full(const tbs_fstat_full_t *full, tbs_fstat_db_t *out)
{
    memset(out, 0, sizeof *out);
    out->type = full->type;
    out->mode = full->mode;
    out->nlink = full->nlink;
    out->reserved = full->reserved;
    out->usid = full->usid;
    out->gsid = full->gsid;
    out->size = full->size;
    out->ino = full->ino;
    out->xtime = full->xtime;
    out->atime = full->atime;
    out->mtime = full->mtime;
    out->ctime = full->ctime;
    return TBS_ST_OK;
}

// Drops the bits outside TBS_FMODE_MASK; the file type is kept apart, through ftype_of.
tbs_fmode_t tbs_mode_t_to_fmode_t(mode_t mode) { return static_cast<tbs_fmode_t>(mode) & TBS_FMODE_MASK; }

mode_t tbs_fmode_t_to_mode_t(tbs_fmode_t fmode)
{
    // All bits set is passed through as a special value. Masking it would make it look like an
    // ordinary mode.
    if (fmode == static_cast<tbs_fmode_t>(-1))
        return static_cast<mode_t>(-1);
    return static_cast<mode_t>(fmode & TBS_FMODE_MASK);
}

// Clears the bits set in the process's umask: 0666 under a umask of 022 gives 0644.
tbs_fmode_t tbs_umask_fmode(tbs_fmode_t fmode)
{
    uint32_t mask = 0;
    if (sysutl_get_umask(&mask) != TBS_ST_OK)
        pfm_assert_fail("sysutl_get_umask(&mask) == KS_ST_OK", __FILE__, __LINE__);
    return fmode & ~static_cast<tbs_fmode_t>(mask);
}

// The owner gains write permission in any case, group and others only where they can already read.
// The umask is applied last and can take bits away again: under 022, 0444 becomes 0666 and then
// 0644.
tbs_fmode_t tbs_fmode_make_writable(tbs_fmode_t fmode)
{
    fmode |= S_IWUSR;
    if (fmode & S_IRGRP)
        fmode |= S_IWGRP;
    if (fmode & S_IROTH)
        fmode |= S_IWOTH;
    return tbs_umask_fmode(fmode);
}

int tbs_access_fstat(const tbs_fstat_db_t *rec, uint32_t *access_out, int *errno_out)
{
    credutl_sid_credentials_t creds;
    if (credutl_get_sid_credentials(&creds) != 0) {
        *errno_out = EINVAL;
        return 1;
    }
    // The first matching class decides alone, as in the Unix rule, and its three bits are shifted
    // down. For mode 0754 the owner gets 7, a group member 5 and anyone else 4; an owner of a file
    // with mode 0470 gets 4, even when also in the group.
    unsigned shift;
    if (credutl_sid_eq(&creds.usid, &rec->usid))
        shift = 6;
    else if (credutl_has_group_sid(&rec->gsid, &creds))
        shift = 3;
    else
        shift = 0;
    *access_out = (rec->mode >> shift) & 7;
    return 0;
}
