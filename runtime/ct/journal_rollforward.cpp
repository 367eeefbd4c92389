// Roll-forward recovery: the first opener after a crash replays, in commit order, the changes
// of every transaction whose commit entry reached the journal, syncs the files it wrote and
// empties the journal (keeping a damaged one aside). Only catalogued files that are files of
// the task are written.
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
#include "memory_int.h"
#include "path_int.h"
#include "task_int.h"

namespace {

enum { ROW_STEP = 20 };

// A catalogue entry: its full path, the task file it is (-1: not one), its descriptor.
struct tcf_row {
    char path[DT_PATH_MAX + 1];
    int file;
    int fd;
};

// A journal transaction whose start has been read.
struct open_tx {
    off_t start;
    uint32_t id;
    bool has_files;
    int nfiles;
    uint16_t map[TJF_MAX_FILES][2];   // {file number of the writer, catalogue slot}
};

struct rollforward {
    tcf_row *rows = nullptr;
    int count = 0, cap = 0;
    open_tx *txs = nullptr;
    int ntx = 0, txcap = 0;
    unsigned char *buf = nullptr;

    ~rollforward()
    {
        for (int i = 0; i < count; i++)
            if (rows[i].fd >= 0)
                fos_close(rows[i].fd);
        std::free(rows);
        std::free(txs);
        std::free(buf);
    }
};

// Where the last search for a descriptor to give up stopped (process-wide).
int last_closed = -1;

// Grows an array by ROW_STEP entries.
template <typename T>
bool grow(T **items, int *cap)
{
    T *more = static_cast<T *>(std::realloc(*items, sizeof(T) * static_cast<size_t>(*cap + ROW_STEP)));
    if (more == nullptr)
        return false;
    *items = more;
    *cap += ROW_STEP;
    return true;
}

// Reads the catalogue into rows; *junk when it ended damaged.
int read_catalogue(rollforward *r, bool *junk)
{
    int fd = db_global.tcf_fd;
    off_t pos = 0, end = 0;
    bool old = false;
    if (tcf_read_hdr(fd, &pos, &end, &old) != 0)
        return db_status;
    char name[TCF_NAME_MAX + 1];
    for (;;) {
        int state = 0;
        if (tcf_read_entry(fd, name, true, &pos, end, &state) != 0)
            return db_status;
        if (state != TJF_READ_ENTRY) {
            *junk = state == TJF_READ_JUNK;
            return 0;
        }
        if (r->count == r->cap && !grow(&r->rows, &r->cap))
            return dberr_code(DT_E_NO_MEMORY, 270, "");
        tcf_row *row = &r->rows[r->count++];
        vpathcpy(row->path, name, sizeof row->path);
        row->fd = -1;
        row->file = tcf_task_file(name);
        if (dt_prefix_wdir(row->path) != 0)
            row->path[0] = '\0';
    }
}

int open_db_file(int slot, rollforward *r, int *out)
{
    tcf_row *row = &r->rows[slot];
    if (row->fd >= 0) {
        *out = row->fd;
        return 0;
    }
    int fd = fos_open(row->path, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0 && (errno == ENFILE || errno == EMFILE)) {
        // Out of descriptors: one other row gives its up.
        for (int i = 1; i <= r->count; i++) {
            int k = (last_closed + i) % r->count;
            if (k == slot || r->rows[k].fd < 0)
                continue;
            int closed = fos_close(r->rows[k].fd);
            r->rows[k].fd = -1;
            last_closed = k;
            if (closed != 0)
                return dberr_code(DT_E_WRITE, 241, "%s", r->rows[k].path);
            break;
        }
        fd = fos_open(row->path, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0)
            return dberr_code(DT_E_OPEN_FILE, 242, "%s", row->path);
    } else if (fd < 0) {
        return dberr_code(DT_E_JOURNAL, 240, "Roll_forward: TCF entry(%d) file \"%s\": error = %d",
                          slot, row->path, errno);
    }
    fos_info st;
    if (fos_stat(fd, &st) != 0 || st.kind != FOS_REGULAR) {
        fos_close(fd);
        return dberr_code(DT_E_JOURNAL, 982, "Roll_forward: TCF entry(%d) \"%s\" is not a file",
                          slot, row->path);
    }
    row->fd = fd;
    *out = fd;
    return 0;
}

open_tx *find_tx(rollforward *r, uint32_t id)
{
    for (int i = 0; i < r->ntx; i++)
        if (r->txs[i].id == id)
            return &r->txs[i];
    return nullptr;
}

void drop_tx(rollforward *r, open_tx *t)
{
    *t = r->txs[--r->ntx];
}

// Writes the changes of a committed transaction: its entries from its start up to its
// commit entry, read strictly. The file position ends just after the commit entry.
int apply_tx(rollforward *r, const open_tx *t, off_t end, bool apply)
{
    // Every file it changed must be ours before anything of it is written.
    for (int i = 0; apply && i < t->nfiles; i++) {
        const tcf_row *row = &r->rows[t->map[i][1]];
        if (row->file < 0)
            return dberr_code(DT_E_JOURNAL, 981,
                              "Roll_forward: TCF entry(%d) \"%s\" is not a file of the open "
                              "databases",
                              t->map[i][1], row->path);
    }
    int fd = db_global.tjf_fd;
    off_t pos = t->start + TJF_START_LEN;
    if (fos_seek(fd, pos) != pos)
        return dberr_code(DT_E_SEEK, 255, "%s", std::strerror(errno));
    for (;;) {
        off_t at = pos;
        int state = 0;
        if (tjf_read_entry(fd, r->buf, TJF_ENTRY_MAX, false, &pos, end, &state) != 0)
            return db_status;
        if (state != TJF_READ_ENTRY)
            return dberr_code(DT_E_JOURNAL, 256, "");
        uint32_t id = dt_host_getu32(r->buf);
        unsigned length = dt_host_getu16(r->buf + 4);
        unsigned type = dt_host_getu16(r->buf + 6);
        if (id != t->id || type == TJF_ENTRY_FILES)
            continue;
        if (type == TJF_ENTRY_COMMIT)
            return 0;
        if (type != TJF_ENTRY_CHANGE || length < TJF_CHANGE_HDR)
            return dberr_code(DT_E_JOURNAL, 259, "Unknown tjf entry looking for changes (0x%08X)",
                              static_cast<unsigned>(at));
        uint32_t offset = dt_host_getu32(r->buf + 12);
        unsigned file = dt_host_getu16(r->buf + 16);
        int slot = -1;
        for (int i = 0; i < t->nfiles && slot < 0; i++)
            if (t->map[i][0] == file)
                slot = t->map[i][1];
        if (slot < 0)
            return dberr_code(DT_E_JOURNAL, 257, "Invalid file_no in tjf change entry (0x%08X)",
                              static_cast<unsigned>(at));
        if (!apply)
            continue;
        int dbfd = -1;
        if (open_db_file(slot, r, &dbfd) != 0)
            return db_status;
        if (fos_seek(dbfd, offset) != static_cast<off_t>(offset))
            return dberr_code(DT_E_SEEK, 258, "%s", std::strerror(errno));
        if (tjf_write(dbfd, r->buf + TJF_CHANGE_HDR, length - TJF_CHANGE_HDR) != 0)
            return db_status;
    }
}

// Takes the FILES entry of an open transaction.
int take_files(rollforward *r, open_tx *t, unsigned length, off_t at)
{
    unsigned where = static_cast<unsigned>(at);
    if (t->has_files)
        return dberr_code(DT_E_JOURNAL, 264, "Duplicate TJF_ENTRY_FILES found (0x%08X) for 0x%08X",
                          where, static_cast<unsigned>(t->start));
    unsigned k = dt_host_getu16(r->buf + 12);
    if (k > TJF_MAX_FILES || length < TJF_FILES_HDR + 4 * k)
        return dberr_code(DT_E_JOURNAL, 265, "Too many files in TJF_ENTRY_FILES found (0x%08X)",
                          where);
    for (unsigned i = 0; i < k; i++) {
        uint16_t file = dt_host_getu16(r->buf + 14 + 4 * i);
        uint16_t slot = dt_host_getu16(r->buf + 16 + 4 * i);
        if (slot >= r->count)
            return dberr_code(DT_E_JOURNAL, 266, "tjf files tcf_slot %d out of range (0x%08X)",
                              slot, where);
        t->map[i][0] = file;
        t->map[i][1] = slot;
    }
    t->nfiles = static_cast<int>(k);
    t->has_files = true;
    return 0;
}

// Reads the journal's entries in order, applying each transaction at its commit; *junk when
// the journal ended damaged.
int replay(rollforward *r, off_t pos, off_t end, bool apply, bool *junk)
{
    int fd = db_global.tjf_fd;
    for (;;) {
        off_t at = pos;
        int state = 0;
        if (tjf_read_entry(fd, r->buf, TJF_ENTRY_MAX, true, &pos, end, &state) != 0)
            return db_status;
        if (state != TJF_READ_ENTRY) {
            *junk = state == TJF_READ_JUNK;
            return 0;   // transactions still open are never applied
        }
        uint32_t id = dt_host_getu32(r->buf);
        unsigned length = dt_host_getu16(r->buf + 4);
        unsigned type = dt_host_getu16(r->buf + 6);
        unsigned where = static_cast<unsigned>(at);
        open_tx *t = find_tx(r, id);
        switch (type) {
        case TJF_START:
            if (t != nullptr)
                return dberr_code(DT_E_JOURNAL, 261, "Duplicate TJF_START found (0x%08X) for 0x%08X",
                                  where, static_cast<unsigned>(t->start));
            if (r->ntx == r->txcap && !grow(&r->txs, &r->txcap))
                return dberr_code(DT_E_NO_MEMORY, 270, "");
            r->txs[r->ntx++] = open_tx{at, id, false, 0, {}};
            break;
        case TJF_ENTRY_CHANGE:
            if (t == nullptr)
                return dberr_code(DT_E_JOURNAL, 262,
                                  "TJF_START missing for TJF_ENTRY_CHANGE (0x%08X)", where);
            break;
        case TJF_ENTRY_FILES:
            if (t == nullptr)
                return dberr_code(DT_E_JOURNAL, 263,
                                  "TJF_START missing for TJF_ENTRY_FILES (0x%08X)\n", where);
            if (take_files(r, t, length, at) != 0)
                return db_status;
            break;
        case TJF_ENTRY_COMMIT:
        case TJF_ENTRY_ABORT:
            if (t == nullptr)
                return dberr_code(DT_E_JOURNAL, 267,
                                  "TJF_START missing for TJF_ENTRY_COMMIT/ABORT (0x%08X)", where);
            if (type == TJF_ENTRY_COMMIT && apply_tx(r, t, end, apply) != 0)
                return db_status;
            drop_tx(r, t);
            break;
        default:
            std::fprintf(stderr, "Unknown tjf entry type (0x%08X)\n", where);
            return dberr_code(DT_E_JOURNAL, 268, "");
        }
    }
}

// The journal's header: its entries lie in [*pos, *end); *last the last id handed out.
int read_journal_header(off_t *pos, off_t *end, uint32_t *last)
{
    int fd = db_global.tjf_fd;
    fos_info st;
    if (fos_stat(fd, &st) != 0)
        return dberr_code(DT_E_TAF_FILE, 243, "%s", std::strerror(errno));
    if (sync_file(fd) != 0)
        return db_status;
    if (fos_seek(fd, 0) != 0)
        return dberr_code(DT_E_SEEK, 244, "%s", std::strerror(errno));
    unsigned char buf[TJF_HDR_BYTES];
    ssize_t got = fos_read(fd, buf, sizeof buf);
    if (got < 0)
        return dberr_code(DT_E_READ, 245, "TJF file hdr read error");
    tjf_header h = {};
    if (got >= TJF_OLD_HDR_BYTES) {
        h.magic = dt_host_getu32(buf);
        h.version = dt_host_getu32(buf + 4);
    }
    *last = 0;
    if (got == TJF_OLD_HDR_BYTES && h.magic == TJF_MAGIC && h.version == TJF_OLD_VERSION) {
        *pos = TJF_OLD_HDR_BYTES;
        *end = st.size;
        return 0;
    }
    if (got == TJF_HDR_BYTES && h.magic == TJF_MAGIC) {
        tjf_hdr_decode(buf, &h);
        if (h.version == TJF_VERSION && h.length >= TJF_HDR_BYTES) {
            *pos = TJF_HDR_BYTES;
            // A length past the file's end: the rest is not there.
            *end = static_cast<off_t>(h.length) > st.size ? st.size : static_cast<off_t>(h.length);
            *last = h.last_id;
            return 0;
        }
        if (h.version == TJF_OLD_VERSION) {
            if (fos_seek(fd, TJF_OLD_HDR_BYTES) != TJF_OLD_HDR_BYTES)
                return dberr_code(DT_E_SEEK, 246, "%s", std::strerror(errno));
            *pos = TJF_OLD_HDR_BYTES;
            *end = st.size;
            return 0;
        }
    }
    return dberr_code(DT_E_JOURNAL, 247, "Invalid TJF file hdr");
}

// Opens, syncs and closes every catalogued file of the task, in slot order.
int sync_rows(rollforward *r)
{
    for (int slot = 0; slot < r->count; slot++) {
        if (r->rows[slot].file < 0)
            continue;   // never opened: nothing of ours was written there
        int fd = -1;
        if (open_db_file(slot, r, &fd) != 0 || sync_file(fd) != 0)
            return db_status;
        r->rows[slot].fd = -1;
        if (fos_close(fd) != 0)
            return dberr_code(DT_E_WRITE, 269, "%s", r->rows[slot].path);
    }
    return 0;
}

int roll_forward(bool apply)
{
    if (tjf_open() != 0 || tjf_access(nullptr) != 0)
        return db_status;
    rollforward r;
    bool tcf_junk = false, tjf_junk = false;
    off_t pos = 0, end = 0;
    uint32_t last = 0;
    int status = read_catalogue(&r, &tcf_junk);
    if (status == 0) {
        r.buf = static_cast<unsigned char *>(d_alloc(TJF_ENTRY_MAX));
        if (r.buf == nullptr)
            status = dberr_code(DT_E_NO_MEMORY, 270, "");
    }
    if (status == 0)
        status = read_journal_header(&pos, &end, &last);
    if (status == 0)
        status = replay(&r, pos, end, apply, &tjf_junk);
    if (status == 0)
        status = sync_rows(&r);
    if (status != 0) {
        tjf_release(nullptr);
        return db_status = status;
    }
    // A failed truncation is reported by its own message: the next roll-forward finds the
    // journal again.
    tjf_truncate(last, apply && (tjf_junk || tcf_junk));
    return tjf_release(nullptr);
}

// The time as the progress lines give it (24 characters and a newline).
void now_text(char *out)
{
    time_t t = std::time(nullptr);
    if (ctime_r(&t, out) == nullptr)
        std::strcpy(out, "?\n");
}

}  // namespace

int tjf_roll_forward(int apply)
{
    char path[DT_PATH_MAX + 1] = "";
    char when[32];
    if (apply)
        tjf_path(path);
    int status;
    if (dio_read_only()) {
        status = dberr_code(DT_E_READ_ONLY, 260, "");
    } else {
        if (apply) {
            now_text(when);
            std::fflush(stderr);
            dbout_code(532, DT_OUT_INFO, "Rollforward recovery using \"%s\" started %s", path,
                       when);
            std::fflush(stdout);
        }
        status = roll_forward(apply != 0);
    }
    if (apply) {
        now_text(when);
        std::fflush(stderr);
        if (status != 0)
            dbout_code(533, DT_OUT_ERROR, "Rollforward recovery using \"%s\" failed %s: status %d",
                       path, when, status);
        else
            dbout_code(605, DT_OUT_INFO, "Rollforward recovery using \"%s\" finished %s", path,
                       when);
        std::fflush(stdout);
    }
    return db_status = status;
}
