// Journal checkpoints: the catalogued files synced, then the journal and the catalogue cut
// back to their headers (in place, or with the old files renamed aside).
#include "journal_int.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>

#include "ct/byteorder.h"
#include "dio_int.h"
#include "error_int.h"
#include "file_os_int.h"
#include "invariant_int.h"
#include "path_int.h"
#include "task_int.h"

namespace {

// The messages of one file's truncation.
struct truncation {
    const char *what;
    int pre_msg;        // the header rewritten in place first
    const char *pre_detail;
    int close_msg;
    const char *close_detail;
    int open_msg;
    const char *open_detail;
    int init_msg;
    const char *init_detail;
};

// Each pair serves one step of truncate_one, in the order the steps run. The init texts take no
// errno, so the number passed along with them does not show.
const truncation tjf_steps = {
    "TJF",
    522, "TJF pre truncate write failed: errno = %d",
    524, "Tjf_truncate: close of tjf failed, errno=%d",
    236, "TJF open failed: errno = %d",
    525, "TJF init hdr failed",
};
const truncation tcf_steps = {
    "TCF",
    526, "TCF pre truncate write failed: errno = %d",
    528, "Tjf_truncate close of tcf failed, errno=%d",
    237, "TCF open failed: errno = %d",
    529, "TCF init hdr failed",
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The format comes from a table the compiler cannot check, so a text given here may hold at most
// one %d, filled from err.
int report(int msg, const char *detail, int err)
{
    return dberr_code(DT_E_JOURNAL, msg, detail, err);
}
#pragma GCC diagnostic pop

// On success *fd is the descriptor of the reopened file. A failed reopen leaves it at -1, and a
// failed header write leaves the new descriptor in place.
int truncate_one(int32_t *fd, const char *path, const unsigned char *hdr, size_t n, bool keep,
                 const truncation &t)
{
    // In place, the header first: a crash from here on leaves an empty file behind.
    if (!keep && tjf_init_hdr(*fd, hdr, n) != 0)
        return report(t.pre_msg, t.pre_detail, errno);
    // A failed close is reported but does not stop the truncation, since the file is opened afresh
    // below.
    if (fos_close(*fd) != 0)
        report(t.close_msg, t.close_detail, errno);
    *fd = -1;
    // Without keep there is no O_CREAT, so a file that has vanished from its path is a failure and
    // is not silently made anew.
    int flags = O_RDWR | O_TRUNC | O_NOFOLLOW;
    if (keep) {
        // After the rename nothing is left at path, so the open has to create the file.
        tjf_rename_journal(path);
        flags |= O_CREAT;
    }
    int f = open_b(path, flags);
    if (f < 0)
        return report(t.open_msg, t.open_detail, errno);
    *fd = f;
    // O_TRUNC also dropped the header written above, so it is written again here, with the file
    // grown to a whole block and synced.
    if (tjf_init_hdr(f, hdr, n) != 0)
        return report(t.init_msg, t.init_detail, errno);
    return 0;
}

// Syncs a catalogued file. Only a name in the working directory is opened, never through a
// link and for reading only (a sync writes nothing); any other name is passed over.
int sync_entry(int slot, const char *name)
{
    char full[DT_PATH_MAX + 1];
    vpathcpy(full, name, sizeof full);
    // The directory is put before the name only when the name is plain; a failed prefix also makes
    // the entry one to pass over.
    bool plain = tcf_name_plain(name) && dt_prefix_wdir(full) == 0;
    // O_NONBLOCK keeps the open from hanging when the name turns out to be a FIFO.
    int fd = plain ? fos_open(full, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0) : -1;
    // ELOOP is how O_NOFOLLOW refuses a link, which is passed over below. Other failures, a
    // missing file included, fail the checkpoint and so keep the journal.
    if (fd < 0 && plain && errno != ELOOP)
        return dberr_code(DT_E_JOURNAL, 238, "TCF entry(%d) open of %s failed, errno=%d", slot,
                          full, errno);
    fos_info st;
    // The kind is asked of the open descriptor, not of the path, so the file tested is the very
    // one synced.
    if (fd >= 0 && (fos_stat(fd, &st) != 0 || st.kind != FOS_REGULAR)) {
        fos_close(fd);
        fd = -1;
    }
    if (fd < 0) {
        dbout_code(984, DT_OUT_WARNING, "TCF entry(%d) \"%s\" is not a file in the working directory, not synced",
                   slot, name);
        return 0;
    }
    if (fos_sync(fd) != 0) {
        // Saved first, because the close may change errno before the message is made.
        int err = errno;
        fos_close(fd);
        return dberr_code(DT_E_JOURNAL, 530, "TCF entry(%d) sync of %s failed, errno=%d", slot,
                          full, err);
    }
    if (fos_close(fd) != 0)
        return dberr_code(DT_E_JOURNAL, 239, "TCF entry(%d) close of %s failed, errno=%d", slot,
                          full, errno);
    return 0;
}

}  // namespace

int tjf_rename_journal(const char *path)
{
    unsigned t = static_cast<unsigned>(std::time(nullptr));
    char to[DT_PATH_MAX + 32];
    // With path "j" and time 0x65, the names tried are "j.65", then "j.65.0" to "j.65.8".
    for (int i = -1; i < 9; i++) {
        if (i < 0)
            std::snprintf(to, sizeof to, "%s.%x", path, t);
        else
            std::snprintf(to, sizeof to, "%s.%x.%d", path, t, i);
        fos_info st;
        if (fos_path_stat(to, false, &st) == 0)
            continue;
        // errno still comes from the stat above: ENOENT means the name is free.
        if (errno == ENOENT && fos_rename(path, to) == 0)
            return db_status = 0;
        return dberr_code(DT_E_TAF_FILE, 235, "TJF rename of \"%s\" to \"%s\" failed: errno = %d",
                          path, to, errno);
    }
    return db_status = 0;
}

// Both paths and headers are ready before either file is touched. The journal is cut first because
// its entries name files by catalogue slot: a stop between the two steps leaves unused names, not
// entries whose slots are gone.
int tjf_truncate(uint32_t last_id, bool keep)
{
    char tjf[DT_PATH_MAX + 1], tcf[DT_PATH_MAX + 1];
    if (tjf_path(tjf) != 0 || tcf_path(tcf) != 0)
        return db_status;
    unsigned char tjf_hdr[TJF_HDR_BYTES], tcf_hdr[TCF_HDR_BYTES];
    tjf_header empty = tjf_empty_header(last_id);
    tjf_hdr_encode(&empty, tjf_hdr);
    dt_host_put32(tcf_hdr, TCF_MAGIC);
    dt_host_put32(tcf_hdr + 4, TJF_VERSION);
    dt_host_put32(tcf_hdr + 8, TCF_HDR_BYTES);
    if (truncate_one(&db_global.tjf_fd, tjf, tjf_hdr, sizeof tjf_hdr, keep, tjf_steps) != 0)
        return db_status;
    if (truncate_one(&db_global.tcf_fd, tcf, tcf_hdr, sizeof tcf_hdr, keep, tcf_steps) != 0)
        return db_status;
    return db_status = 0;
}

int tjf_chkpoint()
{
    CT_INVARIANT(db_global.tjf_tid == 0);
    if (db_global.tjf_tid != 0)
        return dberr_code(DT_E_JOURNAL, 983, "checkpoint inside journal transaction %u",
                          db_global.tjf_tid);
    if (tjf_open() != 0)
        return db_status;
    int fd = db_global.tcf_fd;
    off_t pos = 0, end = 0;
    bool old = false;
    if (tcf_read_hdr(fd, &pos, &end, &old) != 0)
        return db_status;
    // Noted before the loop, because tcf_read_entry moves pos on.
    bool entries = end > pos;
    char name[TCF_NAME_MAX + 1];
    for (int slot = 0;; slot++) {
        int state = 0;
        if (tcf_read_entry(fd, name, true, &pos, end, &state) != 0)
            return db_status;
        if (state != TJF_READ_ENTRY)
            break;
        // A failed sync returns before the truncation, so the journal still holds the changes that
        // may not have reached the disk.
        if (sync_entry(slot, name) != 0)
            return db_status;
    }
    tjf_header h;
    if (tjf_access(&h) != 0 || tjf_release(nullptr) != 0)
        return db_status;
    // An empty catalogue and a journal of just its 28 header bytes leave nothing to cut, so both
    // files stay as they are.
    if (!entries && h.length == TJF_HDR_BYTES)
        return db_status = 0;
    // The last id goes into the new header, so numbering carries on: after id 57 both last_id and
    // base_id are 57.
    return tjf_truncate(h.last_id, false);
}
