// Whether a journal transaction committed, for the replay of a recovery log: its commit entry
// looked for in the journal.
#include "journal_int.h"

#include "ct/byteorder.h"
#include "error_int.h"
#include "file_os_int.h"
#include "memory_int.h"
#include "task_int.h"

// Scans the journal entry by entry from just after its header and lets the first commit or abort
// entry of the id decide: 0 for a commit, DT_NOT_FOUND for an abort or when neither turns up.
// Access to the journal is held during the scan, and db_status ends equal to the return value.
int tjf_recover_commit(uint32_t tid)
{
    // Id 0 means the transaction journalled nothing, so there is no entry to look for.
    if (tid == 0)
        return db_status = 0;
    if (tjf_open() != 0)
        return db_status;
    tjf_header h;
    if (tjf_access(&h) != 0)
        return db_status;
    int fd = db_global.tjf_fd;
    fos_info st;
    if (fos_stat(fd, &st) != 0) {
        tjf_release(nullptr);
        return dberr_code(DT_E_TAF_FILE, 985, "journal status");
    }
    // Read into a buffer of its own: the caller's pending entries stay as they are.
    unsigned char *buf = static_cast<unsigned char *>(d_alloc(TJF_ENTRY_MAX));
    if (buf == nullptr) {
        tjf_release(nullptr);
        return dberr_code(DT_E_NO_MEMORY, 986, "");
    }
    off_t pos = TJF_HDR_BYTES;
    off_t end = static_cast<off_t>(h.length) > st.size ? st.size : static_cast<off_t>(h.length);
    int result = DT_NOT_FOUND;
    for (;;) {
        off_t at = pos;
        int state = 0;
        if (tjf_read_entry(fd, buf, TJF_ENTRY_MAX, true, &pos, end, &state) != 0) {
            result = db_status;
            break;
        }
        // The end of the entries or a damaged tail: no verdict was met, so DT_NOT_FOUND stands.
        if (state != TJF_READ_ENTRY)
            break;
        uint32_t id = dt_host_getu32(buf);
        unsigned type = dt_host_getu16(buf + 6);
        if (type < TJF_START || type > TJF_ENTRY_ABORT) {
            result = dberr_code(DT_E_JOURNAL, 271, "Unknown tjf entry type (0x%08lX)",
                                static_cast<unsigned long>(at));
            break;
        }
        if (id == tid && (type == TJF_ENTRY_COMMIT || type == TJF_ENTRY_ABORT)) {
            result = type == TJF_ENTRY_COMMIT ? 0 : DT_NOT_FOUND;
            break;
        }
    }
    d_free(&buf);
    int released = tjf_release(nullptr);
    // A failed release replaces a verdict, but never an earlier error.
    if (result == 0 || result == DT_NOT_FOUND)
        result = released != 0 ? released : result;
    return db_status = result;
}
