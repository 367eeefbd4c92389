// File-status records: the stored form kept in the view database (tbs_fstat_db_t), the full
// form with a role-map reference (tbs_fstat_full_t), the Unix-like form exchanged with
// clients (tbs_fstat_t); taking the stored form from a file's status, the conversions, the
// mode-bit functions, the access test, the file-type names, the text dumps and the XDR forms.
//
// Contract of this layer:
// - Modes carry set-user-id, set-group-id and the nine permission bits only (mask 06777).
// - Owners and groups are security identifiers in the stored and full forms, uid and gid in
//   the Unix-like form; the map-ids flag of the conversions chooses mapping (set) or
//   NOBODY / -2 (clear).
// - Times are the system's time values; on the wire each is two signed 32-bit integers, and
//   a time outside the 32-bit range fails to encode on every path (never silently cut).
// - The text dumps return 0, or 1 when the text with its terminator does not fit (what fits is
//   kept, cut and terminated) or formatting fails; ctime texts come from the thread-safe form.
// - The functions work on the caller's data; tbs_umask_fmode reads the process umask through
//   the foundation library (which must have snapshotted it: ks_system_init).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "ks/credutl_sid.h"
#include "tbs/status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t tbs_ftype_t;
#define TBS_FTYPE_NULL 0
#define TBS_FTYPE_FILE 1
#define TBS_FTYPE_DIRECTORY 2
#define TBS_FTYPE_BLOCK_DEVICE 3
#define TBS_FTYPE_CHAR_DEVICE 4
#define TBS_FTYPE_SYMLINK 5
#define TBS_FTYPE_FIFO 6

typedef uint32_t tbs_fmode_t;
#define TBS_FMODE_MASK 06777

// Buffer size for tbs_ftype_to_str.
#define TBS_FTYPE_STR_SIZE 32

// Access bits of tbs_access_fstat.
#define TBS_ACCESS_READ 4
#define TBS_ACCESS_WRITE 2
#define TBS_ACCESS_EXECUTE 1

typedef struct tbs_fstat_db_s {
    tbs_ftype_t type;
    tbs_fmode_t mode;
    uint32_t nlink;
    uint32_t reserved;  // always written as 0
    credutl_sid_t usid;
    credutl_sid_t gsid;
    int64_t size;
    uint32_t ino;
    struct timeval xtime;  // later of mtime and ctime from a file; creation time when stored
    struct timeval atime;
    struct timeval mtime;
    struct timeval ctime;
} tbs_fstat_db_t;

typedef struct tbs_fstat_full_s {
    tbs_ftype_t type;
    tbs_fmode_t mode;
    uint32_t rolemap_dbid;  // database id of the governing role map; 0 from the stored form
    uint32_t nlink;
    uint32_t reserved;
    credutl_sid_t usid;
    credutl_sid_t gsid;
    int64_t size;
    uint32_t ino;
    struct timeval xtime;
    struct timeval atime;
    struct timeval mtime;
    struct timeval ctime;
} tbs_fstat_full_t;

typedef struct tbs_fstat_s {
    tbs_ftype_t type;
    tbs_fmode_t mode;
    uint32_t nlink;
    uint32_t uid;
    uint32_t gid;
    uint32_t size;
    uint32_t blsz;
    uint32_t rdev;
    uint32_t blks;
    uint32_t fsid;
    uint32_t ino;
    struct timeval atime;
    struct timeval mtime;
    struct timeval ctime;
} tbs_fstat_t;

// Status of a path (final symbolic link followed when follow is set): 0, or 1 with errno in
// *errno_out.
int tbs_get_fstat_db(const char *path, int follow, tbs_fstat_db_t *out, int *errno_out);
// The stored form of a status the caller took (for callers that reach the object through a
// descriptor).
void tbs_fstat_db_from_stat(const struct stat *st, tbs_fstat_db_t *out);
// Always 0.
tbs_status_t tbs_fstat_cvt_to_db(const tbs_fstat_t *fstat, int map_ids, tbs_fstat_db_t *out);
// 0, or TBS_ST_EFBIG (nothing written) when the size is 2^31 or more.
tbs_status_t tbs_fstat_cvt_from_db(const tbs_fstat_db_t *rec, int map_ids, tbs_fstat_t *out);
tbs_status_t tbs_fstat_cvt_to_full(const tbs_fstat_db_t *rec, tbs_fstat_full_t *out);
tbs_status_t tbs_fstat_cvt_from_full(const tbs_fstat_full_t *full, tbs_fstat_db_t *out);

tbs_fmode_t tbs_mode_t_to_fmode_t(mode_t mode);
// Keeps mask 06777; (tbs_fmode_t)-1 gives (mode_t)-1.
mode_t tbs_fmode_t_to_mode_t(tbs_fmode_t fmode);
tbs_fmode_t tbs_umask_fmode(tbs_fmode_t fmode);
tbs_fmode_t tbs_fmode_make_writable(tbs_fmode_t fmode);

// Read, write and execute rights of the calling process (TBS_ACCESS_* bits): 0, or 1 with
// errno EINVAL when the process's credentials cannot be obtained.
int tbs_access_fstat(const tbs_fstat_db_t *rec, uint32_t *access_out, int *errno_out);

// The type's name into buf (TBS_FTYPE_STR_SIZE bytes); returns buf.
char *tbs_ftype_to_str(tbs_ftype_t type, char *buf);

// Text dumps (style 0 or 1 for the stored form).
int tbs_format_fstat_db(const tbs_fstat_db_t *rec, size_t bufsize, char *buf);
int tbs_format_fstat_db_new(const tbs_fstat_db_t *rec, size_t bufsize, int style, char *buf);
int tbs_format_fstat_full(const tbs_fstat_full_t *full, size_t bufsize, char *buf);
int tbs_format_fstat(const tbs_fstat_t *fstat, size_t bufsize, char *buf);

// ---- XDR codecs (codec(stream, object, user argument), 1 or 0) ----
// A time value as two signed 32-bit integers (seconds, microseconds).
int xdr_timeval(XDR *xdrs, struct timeval *tv, long user);
int xdr_tbs_fstat_db_t(XDR *xdrs, tbs_fstat_db_t *rec, long user);
int xdr_tbs_fstat_t(XDR *xdrs, tbs_fstat_t *fstat, long user);

#ifdef __cplusplus
}
#endif
