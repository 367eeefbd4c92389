// The journal catalogue: reading its header and entries, which names are trusted as files of
// the task, and the record, before the commit point, of the catalogue slots of the files a
// transaction changed (new names appended to the catalogue).
#include "journal_int.h"

#include <cerrno>
#include <cstring>

#include "ct/byteorder.h"
#include "dio_int.h"
#include "error_int.h"
#include "file_os_int.h"
#include "invariant_int.h"
#include "path_int.h"
#include "task_int.h"

// Reads the journal catalogue, maps its names to the task's files, and adds names to it. The
// header reader leaves the file position at the first entry and gives the bounds; the entry reader
// then goes forward from there, one entry a call. Before commit, the saving function collects the
// files flagged as changed, has their slots looked up or appended between tjf_access and
// tjf_release, and keeps the file and slot pairs in db_global. A slot is an entry's place in the
// catalogue, counted from 0, so entries must keep their order.
int tcf_read_hdr(int fd, off_t *pos, off_t *end, bool *old)
{
    fos_info st;
    if (fos_stat(fd, &st) != 0)
        return dberr_code(DT_E_TAF_FILE, 220, "%s", std::strerror(errno));
    if (fos_seek(fd, 0) != 0)
        return dberr_code(DT_E_SEEK, 221, "%s", std::strerror(errno));
    unsigned char buf[TCF_HDR_BYTES];
    ssize_t got = fos_read(fd, buf, sizeof buf);
    if (got < 0)
        return dberr_code(DT_E_READ, 222, "Unable to read the tcf header");
    uint32_t magic = dt_host_getu32(buf), version = dt_host_getu32(buf + 4);
    uint32_t length = dt_host_getu32(buf + 8);
    *old = false;
    // Both accepted forms need a full header, so an empty or short file ends at error 224.
    if (got == TCF_HDR_BYTES && magic == TCF_MAGIC && version == TJF_VERSION &&
        length >= TCF_HDR_BYTES) {
        *pos = TCF_HDR_BYTES;
        // A length past the file's end: the rest is not there.
        *end = static_cast<off_t>(length) > st.size ? st.size : static_cast<off_t>(length);
        return db_status = 0;
    }
    if (got == TCF_HDR_BYTES && magic == TCF_MAGIC && version == TJF_OLD_VERSION) {
        // The read above took TCF_HDR_BYTES, so the position is set to where the old header ends;
        // this form gives no length, and the file's size bounds the entries.
        if (fos_seek(fd, TCF_OLD_HDR_BYTES) != TCF_OLD_HDR_BYTES)
            return dberr_code(DT_E_SEEK, 223, "%s", std::strerror(errno));
        *old = true;
        *pos = TCF_OLD_HDR_BYTES;
        *end = st.size;
        return db_status = 0;
    }
    return dberr_code(DT_E_JOURNAL, 224, "Invalid TCF file hdr");
}

// Reads at the file position, which must already match *pos, and moves *pos only past a valid
// entry. With tolerant set, a malformed entry returns 0 with state TJF_READ_JUNK; failed reads are
// errors either way. The name buffer needs TCF_NAME_MAX + 1 bytes, as a pad byte may be read into
// it.
int tcf_read_entry(int fd, char *name, bool tolerant, off_t *pos, off_t end, int *state)
{
    off_t at = *pos;
    unsigned long where = static_cast<unsigned long>(at);
    if (at >= end) {
        *state = TJF_READ_END;
        return db_status = 0;
    }
    *state = TJF_READ_JUNK;
    if (end - at < 4) {
        if (tolerant)
            return db_status = 0;
        return dberr_code(DT_E_JOURNAL, 225, "TCF entry (0x%08lX), premature EOF", where);
    }
    unsigned char head[4];
    if (fos_read(fd, head, sizeof head) != static_cast<ssize_t>(sizeof head))
        return dberr_code(DT_E_READ, 226, "TCF entry (0x%08lX) hdr: errno = %d", where, errno);
    unsigned n = dt_host_getu16(head);
    uint16_t sum = dt_host_getu16(head + 2);
    if (n < 1 || n > TCF_NAME_MAX) {
        if (tolerant)
            return db_status = 0;
        return dberr_code(DT_E_JOURNAL, 229, "TCF entry (0x%08lX) checksum", where);
    }
    // The length counts the terminating null: "ab.dat" has n = 7, and 4 + 7 is padded to 12, so 8
    // bytes follow the head.
    unsigned size = tjf_padded(4 + n);
    if (at + static_cast<off_t>(size) > end) {
        if (tolerant)
            return db_status = 0;
        return dberr_code(DT_E_JOURNAL, 227, "TCF entry (0x%08lX), premature EOF", where);
    }
    if (fos_read(fd, name, size - 4) != static_cast<ssize_t>(size - 4))
        return dberr_code(DT_E_READ, 228, "TCF entry (0x%08lX) name read failed: error = %d",
                          where, errno);
    // The last byte is tested first, which keeps strlen inside the buffer; a null earlier in the
    // name also makes the entry bad.
    if (name[n - 1] != '\0' || std::strlen(name) != n - 1 || tcf_name_sum(name) != sum) {
        if (tolerant)
            return db_status = 0;
        return dberr_code(DT_E_JOURNAL, 229, "TCF entry (0x%08lX) checksum", where);
    }
    *pos = at + static_cast<off_t>(size);
    *state = TJF_READ_ENTRY;
    return db_status = 0;
}

// Refuses empty and absolute names and any whole component "..": "a/../b" fails, while "a..b"
// passes.
bool tcf_name_plain(const char *name)
{
    if (name[0] == '\0' || name[0] == '/')
        return false;
    for (const char *p = name;;) {
        const char *slash = std::strchr(p, '/');
        size_t len = slash == nullptr ? std::strlen(p) : static_cast<size_t>(slash - p);
        if (len == 2 && p[0] == '.' && p[1] == '.')
            return false;
        if (slash == nullptr)
            return true;
        p = slash + 1;
    }
}

// Gives the index in db_global.files, or -1 when the name is not plain, is too long or belongs to
// no file of the task. Catalogue names lack the working directory, so it is put in front before
// comparing.
int tcf_task_file(const char *name)
{
    if (!tcf_name_plain(name))
        return -1;
    char full[DT_PATH_MAX + 1];
    vpathcpy(full, name, sizeof full);
    if (std::strlen(name) > DT_PATH_MAX || dt_prefix_wdir(full) != 0)
        return -1;
    for (int file = 0; file < db_global.file_count; file++)
        if (std::strcmp(db_global.files[file].name, full) == 0)
            return file;
    return -1;
}

namespace {

// Appends a catalogue entry for the name at *end.
int append_name(int fd, const char *name, off_t *end)
{
    size_t len = std::strlen(name);
    if (len + 1 > TCF_NAME_MAX)
        return dberr_code(DT_E_JOURNAL, 979, "file name %s too long for the catalogue", name);
    unsigned n = static_cast<unsigned>(len + 1);
    unsigned size = tjf_padded(4 + n);
    if (static_cast<uint64_t>(*end) + size > TJF_LAST_ID)
        return dberr_code(DT_E_JOURNAL, 980, "catalogue length beyond 32 bits");
    // The zeroed array supplies the name's terminating null and the pad byte, as only len bytes
    // are copied in.
    unsigned char entry[4 + TCF_NAME_MAX + 1] = {};
    dt_host_put16(entry, static_cast<uint16_t>(n));
    dt_host_put16(entry + 2, tcf_name_sum(name));
    std::memcpy(entry + 4, name, len);
    if (tjf_grow_file(fd, *end + static_cast<off_t>(size), true) != 0)
        return db_status;
    if (fos_seek(fd, *end) != *end)
        return dberr_code(DT_E_SEEK, 233, "%s", std::strerror(errno));
    if (tjf_write(fd, entry, size) != 0)
        return db_status;
    *end += static_cast<off_t>(size);
    return 0;
}

// Finds each flagged file's slot in the catalogue, appending the names not there; the pairs
// {file, slot} go to pairs (one per flagged file, in the order of todo).
int find_slots(const int *todo, int count, int16_t (*pairs)[2])
{
    int fd = db_global.tcf_fd;
    off_t pos = 0, end = 0;
    bool old = false;
    if (tcf_read_hdr(fd, &pos, &end, &old) != 0)
        return db_status;
    if (old)
        return dberr_code(DT_E_JOURNAL, 978, "a version-1 catalogue takes no new entries");
    bool found[TJF_MAX_FILES] = {};
    int left = count, slot = 0;
    char name[TCF_NAME_MAX + 1];
    while (left > 0) {
        int state = 0;
        // Not tolerant here: slots are counted entry by entry, so a damaged entry would leave the
        // numbers after it unknown.
        if (tcf_read_entry(fd, name, false, &pos, end, &state) != 0)
            return db_status;
        if (state == TJF_READ_END)
            break;
        for (int i = 0; i < count; i++) {
            // Once found, a file is not matched again, so a name entered twice keeps its first
            // slot.
            if (!found[i] && std::strcmp(strip_dbwdir(db_global.files[todo[i]].name), name) == 0) {
                found[i] = true;
                pairs[i][0] = static_cast<int16_t>(todo[i]);
                pairs[i][1] = static_cast<int16_t>(slot);
                left--;
                break;
            }
        }
        slot++;
    }
    if (left == 0)
        return 0;
    // The rest is new to the catalogue: appended at its length, the slots following the last.
    for (int i = 0; i < count; i++) {
        if (found[i])
            continue;
        // Slots are kept as signed 16-bit numbers, so 32767 is the last that can be given out.
        if (slot > INT16_MAX)
            return dberr_code(DT_E_JOURNAL, 980, "catalogue of more than %d entries", INT16_MAX);
        if (append_name(fd, strip_dbwdir(db_global.files[todo[i]].name), &end) != 0)
            return db_status;
        pairs[i][0] = static_cast<int16_t>(todo[i]);
        pairs[i][1] = static_cast<int16_t>(slot++);
    }
    // The header goes last: until it holds the new length, readers stop at the old end, and a
    // retry after a failure appends from there again.
    unsigned char hdr[TCF_HDR_BYTES];
    dt_host_put32(hdr, TCF_MAGIC);
    dt_host_put32(hdr + 4, TJF_VERSION);
    dt_host_put32(hdr + 8, static_cast<uint32_t>(end));
    if (fos_seek(fd, 0) != 0)
        return dberr_code(DT_E_SEEK, 234, "%s", std::strerror(errno));
    if (tjf_write(fd, hdr, sizeof hdr) != 0)
        return db_status;
    return sync_file(fd);
}

}  // namespace

// Does nothing unless the journal is active inside a transaction. On success each flagged file has
// its pair stored and its flag cleared; on failure neither is touched.
int tjf_save_files()
{
    if (!db_global.tjf_active || !dio_in_transaction())
        return db_status = 0;
    int todo[TJF_MAX_FILES];
    int count = 0, flagged = 0;
    for (int file = 0; file < db_global.file_count; file++) {
        if (!(db_global.files[file].flags & DT_FILE_JOURNAL))
            continue;
        // Storing stops at the array's end but counting goes on, so the refusal below can report
        // the true number; past that test, count equals flagged.
        if (count < TJF_MAX_FILES)
            todo[count++] = file;
        flagged++;
    }
    if (flagged == 0)
        return db_status = 0;
    // Refused while the transaction can still be aborted.
    if (db_global.tjf_pair_count + flagged > TJF_MAX_FILES)
        return dberr_code(DT_E_JOURNAL, 977, "transaction changes %d files, the journal takes %d",
                          db_global.tjf_pair_count + flagged, TJF_MAX_FILES);
    CT_INVARIANT(db_global.tjf_tid != 0);
    if (tjf_open() != 0 || tjf_access(nullptr) != 0)
        return db_status;
    int16_t pairs[TJF_MAX_FILES][2];
    int status = find_slots(todo, count, pairs);
    // Released even when the lookup failed, and the lookup's error is the one kept.
    int released = tjf_release(nullptr);
    if (status == 0)
        status = released;
    if (status != 0)
        return db_status = status;
    // The flags go only now: a commit tried again after a failure finds them still set.
    for (int i = 0; i < count; i++) {
        db_global.files[todo[i]].flags &= ~DT_FILE_JOURNAL;
        // The limit test above leaves room for these: 3 pairs held and 2 files flagged make 5,
        // tested before anything was written.
        std::memcpy(db_global.tjf_pairs[db_global.tjf_pair_count++], pairs[i], sizeof pairs[i]);
    }
    return db_status = 0;
}
