// File-status texts: the file-type names and the text dumps of the stored, full and
// Unix-like forms.
#include <string.h>
#include <time.h>

#include "ks/imsg.h"
#include "ks/strutl.h"
#include "tbs/fstat.h"

namespace {

// Size of the working buffer, terminator included: a text of 1023 characters fits, and one of 1024
// is reported as cut however large the caller's buffer is.
const int kWorkSize = 1024;
const int kCtimeSize = 26;  // 24 characters, a newline and the terminator

// Type names in the second catalog, by type.
const int kTypeMsg[] = {10, 11, 7, 5, 6, 9, 8};
const int kTypeOtherMsg = 12;  // "type %u"

// The ctime text of a time value's seconds; the newline removed when last is set.
bool time_text(const struct timeval &tv, bool last, char out[kCtimeSize])
{
    time_t sec = tv.tv_sec;
    if (ctime_r(&sec, out) == nullptr) {
        // An empty text keeps the buffer valid for the %s conversions that follow even when the
        // time could not be converted.
        out[0] = '\0';
        return false;
    }
    // ctime_r ends its text with a newline. The dumps rely on it as the line break between times,
    // as in "atime: %smtime: %s", so only the last time loses it.
    if (last) {
        size_t n = strlen(out);
        if (n > 0 && out[n - 1] == '\n')
            out[n - 1] = '\0';
    }
    return true;
}

// Copies the working text into the caller's buffer: 1 when the text was cut anywhere.
int deliver(int needed, const char *work, size_t bufsize, char *buf)
{
    // With no room even for a terminator, buf is not touched and the text counts as cut.
    if (bufsize == 0)
        return 1;
    int cut = strutl_cpy_buf(buf, work, bufsize);
    // The text may have been cut on its way into the working buffer, which the copy cannot notice.
    // The test comes after the copy, so the caller still gets the shortened text along with the 1.
    if (needed < 0 || needed >= kWorkSize)
        return 1;
    return cut ? 1 : 0;
}

}  // namespace

// Types inside the table get their own message, type 2 for instance message 7; from 7 upwards the
// number itself is shown. buf must hold TBS_FTYPE_STR_SIZE bytes, and it is returned so that the
// call can stand as an argument.
char *tbs_ftype_to_str(tbs_ftype_t type, char *buf)
{
    if (type < sizeof kTypeMsg / sizeof kTypeMsg[0])
        imsg_snprintf(buf, TBS_FTYPE_STR_SIZE, &_tbs_tbs_msg_table, kTypeMsg[type]);
    else
        imsg_snprintf(buf, TBS_FTYPE_STR_SIZE, &_tbs_tbs_msg_table, kTypeOtherMsg, type);
    return buf;
}

int tbs_format_fstat_db(const tbs_fstat_db_t *rec, size_t bufsize, char *buf)
{
    return tbs_format_fstat_db_new(rec, bufsize, 0, buf);
}

// Builds the dump in a working buffer and lets deliver cut it to size. Style 1 adds the raw
// seconds and microseconds of each time; any other style gives the short text.
int tbs_format_fstat_db_new(const tbs_fstat_db_t *rec, size_t bufsize, int style, char *buf)
{
    char usid[CREDUTL_SID_STR_SIZE], gsid[CREDUTL_SID_STR_SIZE];
    char at[kCtimeSize], mt[kCtimeSize], ct[kCtimeSize];
    // Every time is formatted, whether or not an earlier one failed.
    bool ok = time_text(rec->atime, false, at);
    // The call stands to the left of &&, so a failure before it cannot skip it and leave mt unset
    // for the format below.
    ok = time_text(rec->mtime, false, mt) && ok;
    ok = time_text(rec->ctime, true, ct) && ok;
    credutl_sid_to_str(&rec->usid, usid);
    credutl_sid_to_str(&rec->gsid, gsid);
    char work[kWorkSize];
    int needed;
    // Here the raw values follow each time on a line of its own. at and mt bring their newline
    // with them, while ct has lost its own, so the format adds one before the last pair.
    if (style == 1)
        needed = strutl_snprintf(
            work, sizeof work,
            "ino: %lu; type: %lu; mode: 0%lo\nusid: %s\ngsid: %s\nnlink: %lu; size: %ld\n"
            "atime: %s       (%ld.%ld)\nmtime: %s       (%ld.%ld)\nctime: %s\n       (%ld.%ld)",
            (unsigned long)rec->ino, (unsigned long)rec->type, (unsigned long)rec->mode, usid,
            gsid, (unsigned long)rec->nlink, (long)rec->size, at, (long)rec->atime.tv_sec,
            (long)rec->atime.tv_usec, mt, (long)rec->mtime.tv_sec, (long)rec->mtime.tv_usec, ct,
            (long)rec->ctime.tv_sec, (long)rec->ctime.tv_usec);
    else
        needed = strutl_snprintf(
            work, sizeof work,
            "ino: %lu; type: %lu; mode: 0%lo\nusid: %s\ngsid: %s\nnlink: %lu; size: %ld\n"
            "atime: %smtime: %sctime: %s",
            (unsigned long)rec->ino, (unsigned long)rec->type, (unsigned long)rec->mode, usid,
            gsid, (unsigned long)rec->nlink, (long)rec->size, at, mt, ct);
    int r = deliver(needed, work, bufsize, buf);
    // A time that could not be converted gives 1 even when the text was delivered whole, so 1 does
    // not always mean a cut.
    return ok ? r : 1;
}

// Unlike the other two dumps, this one writes straight into the caller's buffer, so bufsize alone
// limits the text and kWorkSize does not apply.
int tbs_format_fstat_full(const tbs_fstat_full_t *full, size_t bufsize, char *buf)
{
    char usid[CREDUTL_SID_STR_SIZE], gsid[CREDUTL_SID_STR_SIZE];
    char xt[kCtimeSize], at[kCtimeSize], mt[kCtimeSize], ct[kCtimeSize];
    bool ok = time_text(full->xtime, false, xt);
    ok = time_text(full->atime, false, at) && ok;
    ok = time_text(full->mtime, false, mt) && ok;
    ok = time_text(full->ctime, true, ct) && ok;
    credutl_sid_to_str(&full->usid, usid);
    credutl_sid_to_str(&full->gsid, gsid);
    if (bufsize == 0)
        return 1;
    int needed = strutl_snprintf(
        buf, bufsize,
        "ino: %lu; type: %lu; mode: 0%lo; rolemap dbid: %#lx\nusid: %s\ngsid: %s\n"
        "nlink: %lu; size: %ld\nxtime: %satime: %smtime: %sctime: %s",
        (unsigned long)full->ino, (unsigned long)full->type, (unsigned long)full->mode,
        (unsigned long)full->rolemap_dbid, usid, gsid, (unsigned long)full->nlink,
        (long)full->size, xt, at, mt, ct);
    // needed leaves out the terminator, so a text of 100 characters requires a bufsize of 101;
    // equality already means that the last character was lost.
    if (needed < 0 || static_cast<size_t>(needed) >= bufsize)
        return 1;
    return ok ? 0 : 1;
}

// Shows numeric user and group ids, so no identity texts are built. Its result follows the stored
// form's rule: 1 for a cut text or a failed time.
int tbs_format_fstat(const tbs_fstat_t *f, size_t bufsize, char *buf)
{
    char at[kCtimeSize], mt[kCtimeSize], ct[kCtimeSize];
    bool ok = time_text(f->atime, false, at);
    ok = time_text(f->mtime, false, mt) && ok;
    ok = time_text(f->ctime, true, ct) && ok;
    char work[kWorkSize];
    int needed = strutl_snprintf(
        work, sizeof work,
        "ino: %lu; type: %lu; mode: 0%lo; uid: %lu; gid: %lu\nnlink: %lu; size: %lu; blsz: %lu; "
        "blks: %lu fsid: %lu; rdev %lu\natime: %smtime: %sctime: %s",
        (unsigned long)f->ino, (unsigned long)f->type, (unsigned long)f->mode,
        (unsigned long)f->uid, (unsigned long)f->gid, (unsigned long)f->nlink,
        (unsigned long)f->size, (unsigned long)f->blsz, (unsigned long)f->blks,
        (unsigned long)f->fsid, (unsigned long)f->rdev, at, mt, ct);
    int r = deliver(needed, work, bufsize, buf);
    return ok ? r : 1;
}
