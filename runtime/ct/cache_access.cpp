// Access to cached pages: record slots by database address (read, write, release) and key
// nodes of the working file (get, unget, touch), with hold counts and change marks.
#include <cstring>

#include "cache_rows_int.h"
#include "dict_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "lock_client_int.h"
#include "overflow_int.h"

void dio_mark_changed(dio_page *pg)
{
    dio_note_change();
    dio_wrote(pg);
    if (!pg->modified && pg->holdcnt == 0)
        no_modheld++;
    pg->modified = 1;
}

static void hold(dio_page *pg)
{
    if (pg->holdcnt == 0 && !pg->modified)
        no_modheld++;
    pg->holdcnt++;
}

static void unhold(dio_page *pg)
{
    if (pg->holdcnt > 0) {
        pg->holdcnt--;
        if (pg->holdcnt == 0 && !pg->modified)
            no_modheld--;
    }
}

static bool is_static(int file)
{
    return (db_global.files[file].flags & DT_FILE_STATIC) != 0;
}

// File and slot of an address in the current database; msg reports a bad file part.
static int address_file(db_address dba, int msg, int *file, int32_t *slot)
{
    const dt_db_row *db = db_global.curr_db_row;
    int part = static_cast<int>(dba >> 24);
    if (db == nullptr || part >= db->file_count)
        return dberr_code(DT_E_SYSTEM, msg, "address %u", dba);
    *file = db->first_file + part;
    *slot = static_cast<int32_t>(dba & 0xFFFFFF);
    return 0;
}

// The page of the slot found last, so that the slots of one page are found without a
// division: its task, file, geometry, number and first slot.
namespace {
struct slot_page_memo {
    const dt_task_state *task;
    int file;
    int32_t slots, slot_len;
    int32_t page, first;
};
slot_page_memo last_slot_page = {nullptr, -1, 0, 0, 0, 0};
}  // namespace

// Page of a slot and the slot's byte offset in it.
static void slot_page(int file, int32_t slot, int32_t *page, int *offset)
{
    const dt_file_row *row = &db_global.files[file];
    slot_page_memo &m = last_slot_page;
    uint32_t index = static_cast<uint32_t>(slot - m.first);
    if (m.file == file && m.task == Nembatask && index < static_cast<uint32_t>(m.slots) &&
        m.slots == row->slots && m.slot_len == row->slot_len) {
        *page = m.page;
        *offset = DIO_PAGE_HEADER + static_cast<int>(index) * row->slot_len;
        return;
    }
    *page = (slot - 1) / row->slots + 1;
    *offset = DIO_PAGE_HEADER + ((slot - 1) % row->slots) * row->slot_len;
    m = {Nembatask, file, row->slots, row->slot_len, *page, (*page - 1) * row->slots + 1};
}

// A slot that page zero has handed out: from 1 to below the next slot.
static int check_slot(int file, int32_t slot, int msg)
{
    int32_t next;
    if (dio_pznext(file, &next) != 0)
        return db_status;
    if (slot < 1 || slot >= next || db_global.files[file].slots < 1)
        return dberr_code(DT_E_BAD_ADDRESS, msg, "slot %d of %s (next slot %d)", slot,
                          db_global.files[file].name, next);
    return 0;
}

// The cached page holding a handed-out slot and the slot's offset in it. msg_slot: slot not
// handed out; msg_null: page without a buffer.
static int slot_in_page(int file, int32_t slot, int msg_slot, int msg_null, dio_page **pg,
                        int *offset)
{
    if (check_slot(file, slot, msg_slot) != 0)
        return db_status;
    int32_t page;
    slot_page(file, slot, &page, offset);
    dio_lookup *lu;
    if (dio_findpg(file, page, DIO_DB_POOL, pg, &lu) != 0)
        return db_status;
    if ((*pg)->buff == nullptr)
        return dberr_code(DT_E_NULL_POINTER, msg_null, "");
    return 0;
}

// In shared mode a file is read only under one of its locks (static files need none).
static int read_allowed(int file, int msg)
{
    if (db_global.open_mode == DT_MODE_SHARED && !lmc_holds_any(file) && !is_static(file))
        return dberr_code(DT_E_UNLOCKED_ACCESS, msg, "");
    return 0;
}

// A file may change inside a transaction (which first readies its overflow copy) and, in
// shared mode, only under a write or exclusive lock. msg_outside: update outside a
// transaction; msg_unlocked: no write lock.
static int update_allowed(int file, int msg_outside, int msg_unlocked)
{
    if (dio_in_transaction() && o_fileinit(file) != 0)
        return db_status;
    if (db_global.open_mode == DT_MODE_SHARED) {
        bool excl = lmc_holds_excl(file);
        if (!dio_in_transaction() && !excl)
            return dberr_code(DT_E_UPDATE_OUTSIDE, msg_outside, "");
        if (!excl && !lmc_holds_write(file))
            return dberr_code(DT_E_UNLOCKED_ACCESS, msg_unlocked, "");
    }
    return 0;
}

// The working file set for key nodes.
static int working(int *file)
{
    *file = working_file;
    if (*file < 0 || *file >= db_global.file_count)
        return dberr_code(DT_E_NO_WORKING_FILE, 14, "");
    return 0;
}

int dio_read(db_address dba, char **slotp, int do_hold)
{
    *slotp = nullptr;
    int file = 0;
    int32_t slot = 0;
    if (address_file(dba, 21, &file, &slot) != 0)
        return db_status;
    if (read_allowed(file, 22) != 0)
        return db_status;
    int offset;
    dio_page *pg;
    if (slot_in_page(file, slot, 23, 24, &pg, &offset) != 0)
        return db_status;
    *slotp = pg->buff + offset;
    if (do_hold) {
        hold(pg);
        // A slot is held only to be changed (its write follows with dio_write): a change left
        // half made, by an error between the two, must not outlive the page in place either.
        dio_wrote(pg);
    }
    dio_check_page(pg);
    db_status = 0;
    return 0;
}

int dio_write(db_address dba, const void *data, int release)
{
    int file = 0;
    int32_t slot = 0;
    if (address_file(dba, 25, &file, &slot) != 0)
        return db_status;
    int32_t next;
    if (dio_pznext(file, &next) != 0)
        return db_status;
    if (update_allowed(file, 26, 27) != 0)
        return db_status;
    int offset;
    dio_page *pg;
    if (slot_in_page(file, slot, 28, 29, &pg, &offset) != 0)
        return db_status;
    if (data != nullptr)
        std::memmove(pg->buff + offset, data, static_cast<size_t>(db_global.files[file].slot_len));
    dio_mark_changed(pg);
    if (release) {
        if (pg->holdcnt <= 0) {
            pg->holdcnt = 0;
            return dberr_code(DT_E_SYSTEM, 30, "release of an unheld page");
        }
        pg->holdcnt--;
    }
    db_status = 0;
    return 0;
}

int dio_release(db_address dba, int release)
{
    int file = 0;
    int32_t slot = 0;
    if (address_file(dba, 31, &file, &slot) != 0)
        return db_status;
    db_status = 0;
    if (slot < 1 || db_global.files[file].slots < 1)
        return 0;
    int32_t page;
    int offset;
    slot_page(file, slot, &page, &offset);
    dio_page *pg;
    dio_lookup *lu;
    // A page that is not cached holds nothing to release.
    if (dio_findpg(file, page, DIO_LOOKUP_ONLY, &pg, &lu) != 0)
        return db_status = 0;
    if (release)
        unhold(pg);
    return 0;
}

void dio_setdef(int file)
{
    working_file = static_cast<int16_t>(file);
}

int dio_get(int32_t node, char **buf, int do_hold)
{
    *buf = nullptr;
    int file;
    if (working(&file) != 0 || read_allowed(file, 16) != 0)
        return db_status;
    dio_page *pg;
    dio_lookup *lu;
    if (dio_findpg(file, node, DIO_DB_POOL, &pg, &lu) != 0)
        return db_status;
    if (pg->buff == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 17, "");
    if (do_hold) {
        if (pg->holdcnt != 0)
            return dberr_code(DT_E_SYSTEM, 18, "node %d held twice", node);
        hold(pg);
        // A node is held to be changed: whatever becomes of the change, the page in place must
        // not keep it once it is let go.
        dio_wrote(pg);
    }
    dio_check_page(pg);
    *buf = pg->buff;
    db_status = 0;
    return 0;
}

int dio_unget(int32_t node)
{
    int file;
    if (working(&file) != 0)
        return db_status;
    dio_page *pg;
    dio_lookup *lu;
    db_status = 0;
    if (dio_findpg(file, node, DIO_LOOKUP_ONLY, &pg, &lu) != 0)
        return db_status = 0;
    unhold(pg);
    return 0;
}

int dio_touch(int32_t node)
{
    dio_note_change();
    int file;
    if (working(&file) != 0 || update_allowed(file, 19, 20) != 0)
        return db_status;
    dio_page *pg;
    dio_lookup *lu;
    if (dio_findpg(file, node, DIO_DB_POOL, &pg, &lu) != 0)
        return db_status;
    dio_mark_changed(pg);
    if (pg->holdcnt > 0)
        pg->holdcnt--;
    db_status = 0;
    return 0;
}

void dio_lock(dio_lookup *lu)
{
    last_dblu = {lu->owner, lu->file, lu->pageno, lu->pg_row};
}

void dio_unlock()
{
    last_dblu = {nullptr, -1, -1, -1};
}
