// Page zero of the task's data and key files: loading the delete chain head, next slot and
// stamp counter, handing out and taking back record slots and key nodes through the delete
// chain, stamps, dropping page-zero changes, and freeing the page-zero table.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "ct/byteorder.h"
#include "dict_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "file_os_int.h"
#include "journal_int.h"
#include "lock_client_int.h"
#include "memory_int.h"
#include "overflow_int.h"

const char dio_pz_version[] = "db_NEMBA Version 3.20";

// Journal origin tags of the chain words changed when a slot or node is freed.
enum { DIO_TAG_FREE_NODE = 40, DIO_TAG_FREE_SLOT = 41 };

void dio_pz_encode(const dt_pgzero_entry *pz, char *buf)
{
    dt_put32(buf, static_cast<uint32_t>(pz->dchain));
    dt_put32(buf + 4, static_cast<uint32_t>(pz->next));
    dt_put32(buf + 8, static_cast<uint32_t>(pz->stamp));
}

// Pages that page zero may hand out beyond the end of its file. A page handed out but not
// written yet reads as an empty page; a count far beyond what the file holds comes from a
// damaged page zero, and walking it would read nothing but the file's end.
enum { DIO_PZ_PAGES_BEYOND_END = 1024 };

// The highest next slot (next node) that page zero of the open file may hold.
static int32_t pz_most_next(const dt_file_row *row)
{
    fos_info info;
    if (fos_stat(row->desc, &info) != 0 || row->page_size <= 0)
        return INT32_MAX;   // nothing to check against
    int64_t pages = info.size / row->page_size - 1 + DIO_PZ_PAGES_BEYOND_END;
    int64_t most = (row->type == 'k' ? pages : static_cast<int64_t>(row->slots) * pages) + 1;
    return most < INT32_MAX ? static_cast<int32_t>(most) : INT32_MAX;
}

int dio_pzread(int file)
{
    if (file < 0 || file >= db_global.file_count || file >= db_global.pgzero_count)
        return dberr_code(DT_E_SYSTEM, 64, "file %d", file);
    if (dio_open(file) != 0)
        return db_status;
    const dt_file_row *row = &db_global.files[file];
    char buf[DIO_PZ_BYTES];
    ssize_t n = fos_pread(row->desc, buf, sizeof buf, 0);
    if (n != static_cast<ssize_t>(sizeof buf)) {
        int saved = errno;
        dberr_code(DT_E_READ, 66, "page zero of %s", row->name);
        if (db_global.options & DT_OPT_CLOSE_AFTER_IO)
            dio_close(file);
        errno = saved;
        return DT_E_READ;
    }
    dt_pgzero_entry *pz = &db_global.pgzero[file];
    pz->dchain = dt_get32(buf);
    pz->next = dt_get32(buf + 4);
    pz->stamp = dt_get32(buf + 8);
    pz->changed = 0;
    int32_t most = pz_most_next(row);
    if (db_global.options & DT_OPT_CLOSE_AFTER_IO)
        dio_close(file);
    if (pz->next < 1) {
        // A next slot below 1 can only come from a damaged page zero; taken as it is, the
        // entry would look unread and the file empty.
        pz->next = 0;
        return dberr_code(DT_E_SYSTEM, 65, "page zero of %s", row->name);
    }
    if (pz->next > most) {
        // Slots the file cannot hold: walking them would read nothing but the end of the file.
        int32_t next = pz->next;
        pz->next = 0;
        return dberr_code(DT_E_SYSTEM, 65,
                          "page zero of %s hands out %d, beyond the %d its file allows",
                          row->name, next - 1, most - 1);
    }
    db_status = 0;
    return 0;
}

// Loads page zero of a file when it is not loaded.
static int pz_load(int file)
{
    if (file < 0 || file >= db_global.file_count || file >= db_global.pgzero_count)
        return dberr_code(DT_E_SYSTEM, 64, "file %d", file);
    if (db_global.pgzero[file].next == 0)
        return dio_pzread(file);
    return 0;
}

int dio_pznext_load(int file, int32_t *next)
{
    if (pz_load(file) != 0)
        return db_status;
    *next = db_global.pgzero[file].next;
    return 0;
}

int dio_pzgetts(int file, int32_t *stamp)
{
    if (dio_in_transaction() && o_fileinit(file) != 0)
        return db_status;
    if (pz_load(file) != 0)
        return db_status;
    *stamp = db_global.pgzero[file].stamp;
    return 0;
}

int dio_pzsetts(int file, int32_t *stamp)
{
    *stamp = 0;
    if (!db_global.records_stamped && !db_global.sets_stamped)
        return 0;
    if (pz_load(file) != 0)
        return db_status;
    dt_pgzero_entry *pz = &db_global.pgzero[file];
    pz->stamp++;
    pz->changed = 1;
    *stamp = pz->stamp;
    return 0;
}

// In the shared mode a file can grow or shrink only inside a transaction or under an
// exclusive lock of the task.
static bool may_change_outside(int file)
{
    return db_global.open_mode != DT_MODE_SHARED || dio_in_transaction() ||
           lmc_holds_excl(file);
}

// Position of a slot in its data file: page and byte within the page.
static void slot_position(const dt_file_row *row, int32_t slot, int32_t *page, int *offset)
{
    *page = (slot - 1) / row->slots + 1;
    *offset = DIO_PAGE_HEADER + ((slot - 1) % row->slots) * row->slot_len;
}

static int pz_grow(int file, int32_t *slot)
{
    const dt_file_row *row = &db_global.files[file];
    dt_pgzero_entry *pz = &db_global.pgzero[file];
    int32_t next = pz->next;
    int msg = row->type == 'k' ? 70 : 71;
    long limit = 2147483647L / row->page_size;
    if (next > DIO_MAX_SLOT)
        return dberr_code(DT_E_FILE_LIMIT, msg, "%s", row->name);
    if (row->type == 'k' && next >= limit)
        return dberr_code(DT_E_FILE_LIMIT, 70, "%s", row->name);
    if (row->type != 'k' && next > static_cast<long>(row->slots) * (limit - 1))
        return dberr_code(DT_E_FILE_LIMIT, 71, "%s", row->name);
    if (next < 1)
        return dberr_code(DT_E_SYSTEM, 72, "%s: next slot %d", row->name, next);
    *slot = next;
    pz->next = next + 1;
    pz->changed = 1;
    db_status = 0;
    return 0;
}

int dio_pzalloc(int file, int32_t *slot)
{
    if (file < 0 || file >= db_global.file_count)
        return dberr_code(DT_E_SYSTEM, 68, "file %d", file);
    if (!may_change_outside(file))
        return dberr_code(DT_E_UPDATE_OUTSIDE, 67, "");
    if (pz_load(file) != 0)
        return db_status;
    const dt_file_row *row = &db_global.files[file];
    dt_pgzero_entry *pz = &db_global.pgzero[file];
    bool reuse = (db_global.options & DT_OPT_REUSE_SLOTS) != 0;
    if (row->type == 'k') {
        if (working_file != file)
            return dberr_code(DT_E_NO_WORKING_FILE, 69, "");
        if (pz->dchain == -1 || !reuse)
            return pz_grow(file, slot);
        int32_t head = pz->dchain;
        if (head < 1 || head >= pz->next)
            return dberr_code(DT_E_SYSTEM, 72, "%s: free node %d", row->name, head);
        char *node;
        if (dio_get(head, &node, 0) != 0)
            return db_status;
        int32_t after = dt_get32(node + DIO_KEY_NEXT_FREE);
        if (after != -1 && (after < 1 || after >= pz->next))
            return dberr_code(DT_E_SYSTEM, 72, "%s: free node %d links to %d", row->name,
                              head, after);
        pz->dchain = after;
        pz->changed = 1;
        *slot = head;
        db_status = 0;
        return 0;
    }
    if (pz->dchain == 0 || !reuse)
        return pz_grow(file, slot);
    int32_t head = pz->dchain;
    if (head < 1 || head >= pz->next)
        return dberr_code(DT_E_SYSTEM, 72, "%s: deleted slot %d", row->name, head);
    int32_t page;
    int offset;
    slot_position(row, head, &page, &offset);
    dio_page *pg;
    dio_lookup *lu;
    if (dio_findpg(file, page, DIO_DB_POOL, &pg, &lu) != 0)
        return db_status;
    const char *p = pg->buff + offset;
    int32_t after = dt_get32(p + 2);
    if (dt_get16(p) >= 0 || after < 0 || after >= pz->next || after == head)
        return dberr_code(DT_E_SYSTEM, 72, "%s: deleted slot %d links to %d", row->name, head,
                          after);
    pz->dchain = after;
    pz->changed = 1;
    *slot = head;
    db_status = 0;
    return 0;
}

static int pzdel_node(int file, int32_t node)
{
    dt_pgzero_entry *pz = &db_global.pgzero[file];
    if (working_file != file)
        return dberr_code(DT_E_NO_WORKING_FILE, 75, "");
    if (node < 1 || node >= pz->next)
        return dberr_code(DT_E_SYSTEM, 74, "%s: node %d", db_global.files[file].name, node);
    char *buf;
    if (dio_get(node, &buf, 1) != 0)
        return db_status;
    dt_put32(buf + DIO_KEY_NEXT_FREE, pz->dchain);
    int jstatus = tjf_journal_pg(file, buf, buf + DIO_KEY_NEXT_FREE, 4, node, DIO_TAG_FREE_NODE);
    pz->dchain = node;
    if (dio_touch(node) != 0)
        return db_status;
    pz->changed = 1;
    db_status = jstatus;
    return jstatus;
}

static int pzdel_slot(int file, int32_t slot)
{
    const dt_file_row *row = &db_global.files[file];
    dt_pgzero_entry *pz = &db_global.pgzero[file];
    if (slot < 1 || slot >= pz->next)
        return dberr_code(DT_E_SYSTEM, 74, "%s: slot %d", row->name, slot);
    if (dio_in_transaction() && o_fileinit(file) != 0)
        return db_status;
    int16_t saved_working = working_file;
    working_file = static_cast<int16_t>(file);
    int32_t page;
    int offset;
    slot_position(row, slot, &page, &offset);
    dio_page *pg;
    dio_lookup *lu;
    if (dio_findpg(file, page, DIO_DB_POOL, &pg, &lu) != 0) {
        working_file = saved_working;
        return db_status;
    }
    char *p = pg->buff + offset;
    if (dt_get16(p) < 0) {
        working_file = saved_working;
        return dberr_code(DT_E_SYSTEM, 76, "%s: slot %d is deleted already", row->name, slot);
    }
    // The first deleted slot of the same page, if any: the freed slot joins the chain after
    // it, so that the deleted slots of one page stay next to each other in the chain.
    char *prev = nullptr;
    int32_t first_slot = (page - 1) * row->slots + 1;
    for (int i = 0; i < row->slots && first_slot + i < pz->next; i++) {
        char *q = pg->buff + DIO_PAGE_HEADER + i * row->slot_len;
        if (q != p && dt_get16(q) < 0) {
            prev = q;
            break;
        }
    }
    int16_t type = dt_get16(p);
    dt_put16(p, static_cast<int16_t>(~(type & ~DIO_LOCK_BIT)));
    int status = tjf_journal_pg(file, pg->buff, p, 2, page, DIO_TAG_FREE_SLOT);
    if (prev != nullptr) {
        dt_put32(p + 2, dt_get32(prev + 2));
        dt_put32(prev + 2, slot);
        int s = tjf_journal_pg(file, pg->buff, prev + 2, 4, page, DIO_TAG_FREE_SLOT);
        if (status == 0)
            status = s;
    } else {
        dt_put32(p + 2, pz->dchain);
        pz->dchain = slot;
        pz->changed = 1;
    }
    int s = tjf_journal_pg(file, pg->buff, p + 2, 4, page, DIO_TAG_FREE_SLOT);
    if (status == 0)
        status = s;
    dio_mark_changed(pg);
    working_file = saved_working;
    db_status = status;
    return status;
}

int dio_pzdel(int file, int32_t slot)
{
    if (file < 0 || file >= db_global.file_count)
        return dberr_code(DT_E_SYSTEM, 74, "file %d", file);
    if (!may_change_outside(file))
        return dberr_code(DT_E_UPDATE_OUTSIDE, 73, "");
    if (pz_load(file) != 0)
        return db_status;
    if (db_global.files[file].type == 'k')
        return pzdel_node(file, slot);
    return pzdel_slot(file, slot);
}

void dio_pzclr()
{
    dio_note_change();
    for (int i = 0; i < db_global.pgzero_count; i++) {
        dt_pgzero_entry *pz = &db_global.pgzero[i];
        if (pz->changed) {
            pz->next = 0;
            pz->changed = 0;
        }
    }
}

int dio_iclose(int db)
{
    if (db == -1) {
        d_free(&db_global.pgzero);
        db_global.pgzero_count = 0;
        d_free(&db_global.file_stamps);
        db_global.file_stamp_count = 0;
        return 0;
    }
    if (db < 0 || db >= db_global.db_count)
        return dberr_code(DT_E_BAD_DATABASE, 497, "");
    const dt_db_row *row = &db_global.dbs[db];
    int first = row->first_file;
    int last = first + row->file_count - 1;
    if (db_global.pgzero != nullptr && last < db_global.pgzero_count) {
        void *table = db_global.pgzero;
        if (free_table(&table, first, last, db_global.pgzero_count, sizeof(dt_pgzero_entry)) != 0)
            return db_status;
        db_global.pgzero = static_cast<dt_pgzero_entry *>(table);
        db_global.pgzero_count = static_cast<int16_t>(db_global.pgzero_count - row->file_count);
    }
    if (db_global.file_stamps != nullptr && last < db_global.file_stamp_count) {
        void *table = db_global.file_stamps;
        if (free_table(&table, first, last, db_global.file_stamp_count, sizeof(uint32_t)) != 0)
            return db_status;
        db_global.file_stamps = static_cast<uint32_t *>(table);
        db_global.file_stamp_count =
            static_cast<int16_t>(db_global.file_stamp_count - row->file_count);
    }
    return 0;
}
