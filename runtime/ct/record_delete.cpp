// Record deletion: a record whose checks have passed loses all its key entries, gets a last
// stamp when its type is timestamped, and its slot goes to the file's delete chain.
#include "record_int.h"

#include <cstring>

#include "ct/byteorder.h"
#include "check_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "memory_int.h"
#include "record_keys_int.h"

// Keys go first, while the slot still holds the values they are found by, then the stamps, the
// write and the freeing of the slot. A failure returns at once and does not put back key entries
// already removed, so the caller has to undo them.
int r_delrec(int rec_index, db_address address)
{
    char *slot = nullptr;
    if (dio_read(address, &slot, 1) != 0)
        return db_status;
    const dt_record_row *rec = &db_global.records[rec_index];
    char small[256];
    for (int i = rec->first_field; i < rec->first_field + rec->field_count; ++i) {
        const dt_field_row *f = &db_global.fields[i];
        if (f->key == 'n')
            continue;
        // An optional key has an entry only when r_tstopt answers DT_DUPLICATE; deleting one that
        // was not stored would end as a key file error below.
        if (f->flags / DT_FLD_OPTKEY_UNIT != 0 && r_tstopt(f, slot) != DT_DUPLICATE)
            continue;
        const void *value = slot + f->offset;
        char *heap = nullptr;
        if (f->type == 'k') {
            char *buf = small;
            if (f->length > static_cast<int>(sizeof small)) {
                heap = static_cast<char *>(d_alloc(static_cast<size_t>(f->length)));
                if (heap == nullptr) {
                    dio_release(address, 1);
                    return dberr_code(DT_E_NO_MEMORY, 367, "");
                }
                buf = heap;
            }
            r_key_build(i, slot + rec->data_offset, buf, 1);
            value = buf;
        }
        int s = r_key_delete(i, value, address);
        // Freed before s is tested, so that no exit below leaks the buffer.
        d_free(&heap);
        if (s == DT_NOT_FOUND)
            s = dberr_code(DT_E_KEY_FILE, 364, "");
        if (s != 0) {
            dio_release(address, 1);
            db_status = s;
            return s;
        }
    }
    if (rec->flags & DT_REC_STAMPED) {
        int32_t stamp = 0;
        if (dio_pzsetts(rec->file, &stamp) != 0) {
            // db_status is saved because the release may overwrite it.
            int s = db_status;
            dio_release(address, 1);
            db_status = s;
            return s;
        }
        dt_put32(slot + R_CSTAMP, static_cast<uint32_t>(stamp));
        dt_put32(slot + R_USTAMP, static_cast<uint32_t>(stamp));
        // One journal call of 8 bytes covers both stamps, which relies on R_USTAMP following
        // directly after R_CSTAMP.
        if (r_journal(slot, slot + R_CSTAMP, 8, 29) != 0) {
            int s = db_status;
            dio_release(address, 1);
            db_status = s;
            return s;
        }
    }
    if (dio_write(address, nullptr, 1) != 0)
        return db_status;
    // This must come last: it makes the type word negative (type 3 becomes -4) and puts the chain
    // link over the 4 bytes after it.
    return dio_pzdel(rec->file, dba_slot(address));
}
