// Key positions of a task: made for each key field when its database opens, freed when it
// closes, turned back into remembered positions when their key file changes; the key slot
// and moving-entry buffers; and the work area that each key operation sets first.
#include "key_int.h"

#include <cstring>

#include "dio_int.h"
#include "error_int.h"
#include "memory_int.h"

// Keeps one position row per task-wide key number, together with the globals the tree searches run
// on. key_open builds rows and buffers for newly opened databases, key_close drops one database's
// rows and closes the gap, and key_reset downgrades positions whose path may no longer match the
// tree. key_init has to run before a locate, boundary or scan, because those take the position,
// slot geometry and compare plan from key_wa. The shared state is in db_global, where key_count
// bounds the valid rows of key_positions.
key_work key_wa;

namespace {

// Path entries for a key file with that many slots per node: k + 1, k the smallest integer
// of at least 2 with slots^k >= 16,777,215.
int16_t path_capacity(int slots)
{
    int k = KEY_MIN_DEPTH;
    // With 0 or 1 slots the product would never reach the limit and the loop would not end, so
    // such a file gets the minimum of 3 entries. For 20 slots the product goes 400, 8,000,
    // 160,000, 3,200,000, 64,000,000, so k is 6 and the path has 7 entries.
    if (slots >= 2) {
        long long reach = 1;
        for (int i = 0; i < k; ++i)
            reach *= slots;
        while (reach < 16777215LL) {
            reach *= slots;
            ++k;
        }
    }
    return static_cast<int16_t>(k + 1);
}

void free_position(key_pos *p)
{
    d_free(&p->value);
    d_free(&p->finger_ends);
    d_free(&p->path);
}

// The database that holds a task field index (the current one when none does).
const dt_db_row *field_db(int field_index)
{
    // Ranges are half-open: a database with first_field 10 and field_count 4 holds fields 10 to
    // 13.
    for (int i = 0; i < db_global.db_count; ++i) {
        const dt_db_row *r = &db_global.dbs[i];
        if (field_index >= r->first_field && field_index < r->first_field + r->field_count)
            return r;
    }
    return db_global.curr_db_row;
}

}  // namespace

int key_open()
{
    int first_db = db_global.new_db_first;
    int total = 0;
    for (int i = 0; i < db_global.db_count; ++i)
        total += db_global.dbs[i].key_count;
    int old = db_global.key_count;

    // Buffers sized to the largest key-file slot of the task.
    int need = 0;
    for (int f = 0; f < db_global.file_count; ++f)
        if (db_global.files[f].type == 'k' && db_global.files[f].slot_len > need)
            need = db_global.files[f].slot_len;
    // The buffers only grow here. Both new ones are obtained before either old one is released, so
    // a failed allocation leaves the old pair in use.
    if (need > db_global.key_buf_len) {
        char *slot = static_cast<char *>(d_calloc(1, static_cast<size_t>(need)));
        char *moving = static_cast<char *>(d_calloc(1, static_cast<size_t>(need)));
        if (slot == nullptr || moving == nullptr) {
            d_free(&slot);
            d_free(&moving);
            return dberr_code(DT_E_NO_MEMORY, 446, "");
        }
        // The latest key slot survives the growth; the moving-entry buffer starts afresh.
        if (db_global.key_slot != nullptr)
            memcpy(slot, db_global.key_slot, static_cast<size_t>(db_global.key_buf_len));
        d_free(&db_global.key_slot);
        d_free(&db_global.key_moving);
        db_global.key_slot = slot;
        db_global.key_moving = moving;
        db_global.key_buf_len = need;
    }
    if (total <= old) {
        db_status = 0;
        return 0;
    }

    key_pos *table = static_cast<key_pos *>(d_calloc(static_cast<size_t>(total), sizeof(key_pos)));
    if (table == nullptr)
        return dberr_code(DT_E_NO_MEMORY, 408, "");
    // Rows are copied whole, so their path, value and finger_ends buffers now belong to the new
    // table and the old table is freed without free_position. A key_pos pointer taken earlier,
    // key_wa.curkey included, is stale from here until key_init sets it again.
    if (old > 0)
        memcpy(table, db_global.key_positions, static_cast<size_t>(old) * sizeof(key_pos));
    d_free(&db_global.key_positions);
    db_global.key_positions = table;

    int status = 0;
    for (int d = first_db; d < db_global.db_count && status == 0; ++d) {
        const dt_db_row *r = &db_global.dbs[d];
        for (int fi = r->first_field; fi < r->first_field + r->field_count; ++fi) {
            const dt_field_row *f = &db_global.fields[fi];
            if (f->key == 'n')
                continue;
            int k = f->key_number;
            // A number out of range, or one that a field before took (a damaged dictionary).
            if (k < old || k >= total || db_global.key_positions[k].value != nullptr) {
                // With old 5 and total 8, numbers 5 to 7 are accepted, each once. A non-null value
                // buffer marks a row as taken, which works because new rows start zeroed.
                status = dberr_code(DT_E_SYSTEM, 447, "key number %d", k);
                break;
            }
            key_pos *p = &db_global.key_positions[k];
            const dt_file_row *kf = &db_global.files[f->key_file];
            p->state = KEY_NONE;
            p->top = 0;
            p->field = static_cast<int16_t>(fi);
            p->keyfile = f->key_file;
            p->dba = 0;
            p->capacity = path_capacity(kf->slots);
            p->value = static_cast<char *>(d_calloc(1, static_cast<size_t>(kf->slot_len)));
            // Room for two slots: copies of a leaf's first and last entries, which a later locate
            // compares against to skip the descent from the root.
            p->finger_ends =
                static_cast<char *>(d_calloc(2, static_cast<size_t>(kf->slot_len)));
            if (p->value == nullptr || p->finger_ends == nullptr) {
                status = dberr_code(DT_E_NO_MEMORY, 408, "");
                break;
            }
            p->path = static_cast<key_path_entry *>(
                d_calloc(static_cast<size_t>(p->capacity), sizeof(key_path_entry)));
            if (p->path == nullptr) {
                status = dberr_code(DT_E_NO_MEMORY, 409, "");
                break;
            }
        }
    }
    if (status != 0) {
        // The new positions go again; the table keeps its earlier rows, or goes with the key
        // buffers when no open before this one has any.
        for (int k = old; k < total; ++k)
            free_position(&db_global.key_positions[k]);
        if (old == 0) {
            d_free(&db_global.key_positions);
            d_free(&db_global.key_slot);
            d_free(&db_global.key_moving);
            db_global.key_buf_len = 0;
        } else {
            // Clears the pointers just freed; key_count still equals old, so these rows stay
            // outside the valid range.
            memset(db_global.key_positions + old, 0,
                   static_cast<size_t>(total - old) * sizeof(key_pos));
        }
        return status;
    }
    // Raised only once all new positions are complete, so the failure path above leaves the
    // earlier count standing.
    db_global.key_count = static_cast<int16_t>(total);
    db_status = 0;
    return 0;
}

int key_close(int db)
{
    if (db == -1) {
        for (int k = 0; k < db_global.key_count; ++k)
            free_position(&db_global.key_positions[k]);
        d_free(&db_global.key_positions);
        d_free(&db_global.key_slot);
        d_free(&db_global.key_moving);
        db_global.key_buf_len = 0;
        db_global.key_count = 0;
        db_global.key_last = 0;
        return 0;
    }
    if (db < 0 || db >= db_global.db_count)
        return dberr_code(DT_E_BAD_DATABASE, 497, "");
    const dt_db_row *r = &db_global.dbs[db];
    int first = r->key_base, n = r->key_count;
    // A database without keys, or one whose positions were never made, leaves nothing to free.
    if (n == 0 || db_global.key_positions == nullptr || first + n > db_global.key_count)
        return 0;
    for (int k = first; k < first + n; ++k)
        free_position(&db_global.key_positions[k]);
    int count = db_global.key_count;
    // With 10 rows, first 3 and n 2, rows 5 to 9 move down to 3 to 7, taking their buffers with
    // them.
    memmove(db_global.key_positions + first, db_global.key_positions + first + n,
            static_cast<size_t>(count - first - n) * sizeof(key_pos));
    count -= n;
    for (int k = first; k < count; ++k) {
        key_pos *p = &db_global.key_positions[k];
        // The moved rows index file and field tables that are about to lose this database's rows,
        // so both indexes drop by its counts.
        p->keyfile = static_cast<int16_t>(p->keyfile - r->file_count);
        p->field = static_cast<int16_t>(p->field - r->field_count);
    }
    // key_last is a field index plus 1, with 0 for none. If fields 10 to 13 close, key_last 16
    // (field 15) becomes 12 (field 11), 12 becomes 0, and 5 stays.
    int last = db_global.key_last - 1;
    if (last >= r->first_field + r->field_count)
        db_global.key_last -= r->field_count;
    else if (last >= r->first_field)
        db_global.key_last = 0;
    db_global.key_count = static_cast<int16_t>(count);
    if (count == 0)
        d_free(&db_global.key_positions);
    return 0;
}

int key_init(int field_index)
{
    if (field_index < 0 || field_index >= db_global.field_count)
        return dberr_code(DT_E_NOT_A_KEY, 410, "");
    const dt_field_row *f = &db_global.fields[field_index];
    if (f->key == 'n')
        return dberr_code(DT_E_NOT_A_KEY, 410, "");
    if (f->key_number < 0 || f->key_number >= db_global.key_count ||
        db_global.key_positions == nullptr)
        return dberr_code(DT_E_SYSTEM, 447, "key number %d without a position", f->key_number);
    const dt_file_row *kf = &db_global.files[f->key_file];
    key_wa.fldno = field_index;
    key_wa.cfld_ptr = f;
    key_wa.keyno = f->key_number;
    // Entries store the number relative to the database: key number 7 with key_base 5 is searched
    // for as 2.
    key_wa.prefix = f->key_number - field_db(field_index)->key_base;
    key_wa.keyfile = f->key_file;
    key_wa.key_len = f->length;
    key_wa.curkey = &db_global.key_positions[f->key_number];
    key_wa.slot_len = kf->slot_len;
    key_wa.max_slots = kf->slots;
    key_wa.mid_slot = kf->slots / 2;
    key_wa.unique = f->key == 'u';
    key_wa.key_data = KEY_SLOT_DATA;
    // The plan depends on the dictionary, fixed while the database is open, and on whether
    // strings compare through a country table.
    key_pos *pos = key_wa.curkey;
    int8_t plan_state = db_global.country_loaded && db_global.country != nullptr
                            ? static_cast<int8_t>(KEY_PLAN_COUNTRY)
                            : static_cast<int8_t>(KEY_PLAN_PLAIN);
    // A new row has plan_state KEY_PLAN_NONE, so its first use builds the plan; later calls
    // rebuild it only when a country table has come into or gone out of use.
    if (pos->plan_state != plan_state) {
        cmp_plan_build(f, &pos->plan);
        pos->plan_state = plan_state;
    }
    key_wa.plan = &pos->plan;
    // Node reads pass just a node number, so the working file must be this key's file before any
    // of them.
    dio_setdef(f->key_file);
    key_mark_last(field_index);
    db_status = 0;
    return 0;
}

int key_reset(int keyfile)
{
    bool all = keyfile == db_global.file_count;
    for (int k = 0; k < db_global.key_count; ++k) {
        key_pos *p = &db_global.key_positions[k];
        // Value and address stay valid while the path does not; key_scan later locates them again.
        // Leaving KEY_ON and KEY_BETWEEN also stops a locate from starting at the old leaf. The
        // other states hold no path to invalidate.
        if ((all || p->keyfile == keyfile) && (p->state == KEY_ON || p->state == KEY_BETWEEN))
            p->state = KEY_REMEMBERED;
    }
    db_status = 0;
    return 0;
}

void key_mark_last(int field_index)
{
    db_global.key_last = field_index + 1;
}

key_pos *key_last_position()
{
    int fi = db_global.key_last - 1;
    // The stored index is checked again because databases may have closed since it was recorded.
    // The pointer returned goes stale when key_open or key_close changes the table.
    if (fi < 0 || fi >= db_global.field_count || db_global.key_positions == nullptr)
        return nullptr;
    int k = db_global.fields[fi].key_number;
    if (db_global.fields[fi].key == 'n' || k < 0 || k >= db_global.key_count)
        return nullptr;
    return &db_global.key_positions[k];
}
