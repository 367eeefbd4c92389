// Lock tables of a task: the lock-manager number of each file, the lock state of each file,
// the lock items of the record types, sets and key fields (the files each covers), the lock
// and free requests sized for the task's files, and the process-wide reply buffer; made at
// open and cut again when a database's rows are removed.
#include "lock_client_int.h"
#include "lock_tables_int.h"

#include <cstdlib>
#include <cstring>

#include "ct/dt.h"
#include "dict_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "memory_int.h"
#include "task_int.h"

namespace {

// Gives lock_reply_p a valid, aligned target before the first lm_grow_reply. It is not heap memory
// and must not be freed.
alignas(lm_lock_reply) unsigned char static_reply[LM_REPLY_STATIC];

// Grows a table of rows of size bytes from *count to n rows (new rows zero).
template <typename T>
int grow(T **table, int16_t *count, int n, int msgno)
{
    // A missing table is allocated even for n = 0, with room for one row while the count stays 0.
    // A smaller n leaves an existing table as it is.
    if (n <= *count && *table != nullptr)
        return 0;
    void *block = *table;
    long old_size = static_cast<long>(*count) * static_cast<long>(sizeof(T));
    long new_size = static_cast<long>(n > 0 ? n : 1) * static_cast<long>(sizeof(T));
    // The caller's pointer and count change only after the allocation succeeds, so the count does
    // not promise rows that were not made.
    if (alloc_table(&block, new_size, old_size) != 0)
        return dberr_code(DT_E_NO_MEMORY, msgno, "");
    *table = static_cast<T *>(block);
    *count = static_cast<int16_t>(n);
    return 0;
}

// Adds a file to an item's list, keeping it in file order and each file once.
void add_file(int16_t *files, int32_t *count, int file)
{
    // The list must have a free slot, as there is no capacity check here; the item builders size
    // it for their worst case.
    int i = *count;
    for (int k = 0; k < *count; k++)
        if (files[k] == file)
            return;
    // Shifts larger entries up to open the slot: adding 4 to 2, 5, 9 moves 9 and 5, giving 2, 4,
    // 5, 9.
    while (i > 0 && files[i - 1] > file) {
        files[i] = files[i - 1];
        i--;
    }
    files[i] = static_cast<int16_t>(file);
    (*count)++;
}

// max_files is the most files the item can ever list, since the list is not grown later. Zero
// still gets one slot. The item starts in mode 'f' with no files.
int make_item(lm_item *item, int max_files, int msgno)
{
    item->files = static_cast<int16_t *>(d_calloc(static_cast<size_t>(max_files > 0 ? max_files : 1),
                                                  sizeof(int16_t)));
    if (item->files == nullptr)
        return dberr_code(DT_E_NO_MEMORY, msgno, "");
    item->count = 0;
    item->mode = item->prev = 'f';
    item->keep = 0;
    return 0;
}

int record_item(int r)
{
    lm_item *item = &db_global.lm_records[r];
    const dt_record_row *rec = &db_global.records[r];
    int nfields = rec->field_count > 0 ? rec->field_count : 0;
    // One slot for the record's own file and one per field, enough even if each field is a key in
    // a file of its own. A record in file 0 with two keys in file 3 ends with 0, 3.
    if (make_item(item, nfields + 1, 102) != 0)
        return db_status;
    add_file(item->files, &item->count, rec->file);
    for (int f = rec->first_field; f < rec->first_field + nfields; f++)
        if (db_global.fields[f].key != 'n')
            add_file(item->files, &item->count, db_global.fields[f].key_file);
    return 0;
}

// Covers the owner's file and each member's file, hence member_count + 1 slots; records sharing a
// file leave one entry.
int set_item(int s)
{
    lm_item *item = &db_global.lm_sets[s];
    const dt_set_row *set = &db_global.sets[s];
    if (make_item(item, set->member_count + 1, 103) != 0)
        return db_status;
    add_file(item->files, &item->count, db_global.records[set->owner].file);
    for (int m = set->first_member; m < set->first_member + set->member_count; m++)
        add_file(item->files, &item->count, db_global.records[db_global.members[m].record].file);
    return 0;
}

// A field that is no key still gets an item, with an empty list, so that lm_keys can be indexed by
// field number.
int key_item(int f)
{
    lm_item *item = &db_global.lm_keys[f];
    if (make_item(item, 1, 104) != 0)
        return db_status;
    if (db_global.fields[f].key != 'n')
        add_file(item->files, &item->count, db_global.fields[f].key_file);
    return 0;
}

// Frees the file lists of rows from up to, but not including, to; the rows themselves stay in the
// table.
void free_items(lm_item *items, int from, int to)
{
    for (int i = from; i < to; i++)
        d_free(&items[i].files);
}

// Cuts count rows from first out of a table of *rows rows.
template <typename T>
void cut_rows(T **table, int16_t *rows, int first, int count)
{
    if (*table == nullptr || first >= *rows)
        return;
    // Clamps the cut to the rows present: with 5 rows, first 3 and count 4, two rows go.
    int n = count < *rows - first ? count : *rows - first;
    std::memmove(*table + first, *table + first + n,
                 sizeof(T) * static_cast<size_t>(*rows - first - n));
    *rows = static_cast<int16_t>(*rows - n);
    if (*rows == 0)
        d_free(table);
}

// Lowers the file indexes of items after a cut of count files from first.
void renumber(lm_item *items, int rows, int first, int count)
{
    // Items of the removed rows must be gone already, since an index inside the cut range is left
    // unchanged. After cutting files 2 and 3, index 5 becomes 3 and 1 stays. The lists remain in
    // file order.
    for (int i = 0; i < rows; i++)
        for (int k = 0; k < items[i].count; k++)
            if (items[i].files[k] >= first + count)
                items[i].files[k] = static_cast<int16_t>(items[i].files[k] - count);
}

}  // namespace

lm_lock_reply *lock_reply_p = reinterpret_cast<lm_lock_reply *>(static_reply);
// Starts at 0 although the static buffer exists: it counts heap space only.
int32_t lock_reply_size = 0;

// Rebuilds both packets for the current file count, dropping the old ones and their contents. When
// neither the open mode nor the mode letter says shared, none are left and the sizes are 0.
int lm_make_packets()
{
    int n = db_global.file_count;
    d_free(&db_global.lm_req);
    d_free(&db_global.lm_free);
    db_global.lm_req_size = db_global.lm_free_size = 0;
    if (db_global.open_mode != DT_MODE_SHARED && db_global.mode_letter != 's')
        return 0;
    // Each packet is a header followed by one entry per file, so a single request can name all the
    // task's files.
    size_t req = sizeof(lm_packet) + sizeof(lm_lock_entry) * static_cast<size_t>(n);
    size_t fre = sizeof(lm_packet) + sizeof(int16_t) * static_cast<size_t>(n);
    db_global.lm_req = static_cast<lm_packet *>(d_calloc(1, req));
    db_global.lm_free = static_cast<lm_packet *>(d_calloc(1, fre));
    if (db_global.lm_req == nullptr || db_global.lm_free == nullptr) {
        // Frees whichever of the two was made, so that one packet is not left without the other;
        // the sizes are still 0.
        d_free(&db_global.lm_req);
        d_free(&db_global.lm_free);
        return dberr_code(DT_E_NO_MEMORY, 105, "");
    }
    db_global.lm_req->capacity = db_global.lm_free->capacity = n;
    db_global.lm_req_size = static_cast<int32_t>(req);
    db_global.lm_free_size = static_cast<int32_t>(fre);
    return 0;
}

// The buffer serves the whole process and does not shrink: a task with fewer files keeps the
// larger one. Each file adds 8 bytes to the base size. Old contents are not carried over.
int lm_grow_reply()
{
    int32_t need = 8 * db_global.file_count + LM_REPLY_BASE;
    if (need <= lock_reply_size)
        return 0;
    // Allocated before the old buffer is released, so on failure the old one stays usable.
    void *block = d_calloc(1, static_cast<size_t>(need));
    if (block == nullptr)
        return dberr_code(DT_E_NO_MEMORY, 99, "");
    if (reinterpret_cast<unsigned char *>(lock_reply_p) != static_reply)
        std::free(lock_reply_p);
    lock_reply_p = static_cast<lm_lock_reply *>(block);
    lock_reply_size = need;
    return 0;
}

// Can run again as more databases are opened: existing rows keep their items and lock modes, and
// only the added rows are built. Outside mode 's', just the lock-manager numbers are made.
int lm_open_tables()
{
    if (grow(&db_global.lm_ids, &db_global.lm_id_count, db_global.file_count, 102) != 0)
        return db_status;
    if (db_global.mode_letter != 's')
        return 0;
    if (grow(&db_global.lm_files, &db_global.lm_file_count, db_global.file_count, 102) != 0)
        return db_status;
    // Taken before grow raises the count: going from 3 records to 5 builds items 3 and 4.
    int first = db_global.lm_record_count;
    if (grow(&db_global.lm_records, &db_global.lm_record_count, db_global.record_count, 102) != 0)
        return db_status;
    for (int r = first; r < db_global.lm_record_count; r++)
        if (record_item(r) != 0)
            return db_status;
    first = db_global.lm_set_count;
    if (db_global.set_count > 0 &&
        grow(&db_global.lm_sets, &db_global.lm_set_count, db_global.set_count, 103) != 0)
        return db_status;
    for (int s = first; s < db_global.lm_set_count; s++)
        if (set_item(s) != 0)
            return db_status;
    first = db_global.lm_key_count;
    if (db_global.field_count > 0 &&
        grow(&db_global.lm_keys, &db_global.lm_key_count, db_global.field_count, 104) != 0)
        return db_status;
    for (int f = first; f < db_global.lm_key_count; f++)
        if (key_item(f) != 0)
            return db_status;
    // Packets depend on the file count, so they are remade even when no item was added.
    return lm_make_packets();
}

// With null, everything goes. Otherwise the row's first indexes and counts must still describe the
// positions before the cut, while the packets are sized from db_global.file_count as it stands at
// this call.
int lm_cut_tables(const dt_db_row *db)
{
    if (db == nullptr) {
        // The lists are reached through the item tables, so they are freed before them.
        free_items(db_global.lm_records, 0, db_global.lm_record_count);
        free_items(db_global.lm_sets, 0, db_global.lm_set_count);
        free_items(db_global.lm_keys, 0, db_global.lm_key_count);
        d_free(&db_global.lm_records);
        d_free(&db_global.lm_sets);
        d_free(&db_global.lm_keys);
        d_free(&db_global.lm_files);
        d_free(&db_global.lm_ids);
        d_free(&db_global.lm_req);
        d_free(&db_global.lm_free);
        db_global.lm_record_count = db_global.lm_set_count = db_global.lm_key_count = 0;
        db_global.lm_file_count = db_global.lm_id_count = 0;
        db_global.lm_req_size = db_global.lm_free_size = 0;
        dio_cut_stamps(0, -1);
        return 0;
    }
    auto drop_items = [](lm_item **items, int16_t *rows, int first, int count) {
        int end = first + count < *rows ? first + count : *rows;
        // Frees the lists before cut_rows moves later rows over their pointers, which would
        // otherwise leak them.
        if (*items != nullptr && first < *rows)
            free_items(*items, first, end);
        cut_rows(items, rows, first, count);
    };
    drop_items(&db_global.lm_records, &db_global.lm_record_count, db->first_record,
               db->record_count);
    drop_items(&db_global.lm_sets, &db_global.lm_set_count, db->first_set, db->set_count);
    drop_items(&db_global.lm_keys, &db_global.lm_key_count, db->first_field, db->field_count);
    // Runs after the drops, when the remaining items are those of other databases, whose later
    // files have moved down.
    renumber(db_global.lm_records, db_global.lm_record_count, db->first_file, db->file_count);
    renumber(db_global.lm_sets, db_global.lm_set_count, db->first_file, db->file_count);
    renumber(db_global.lm_keys, db_global.lm_key_count, db->first_file, db->file_count);
    // Cut by the same file range, so a row's index in these tables still matches the renumbered
    // files.
    cut_rows(&db_global.lm_files, &db_global.lm_file_count, db->first_file, db->file_count);
    cut_rows(&db_global.lm_ids, &db_global.lm_id_count, db->first_file, db->file_count);
    dio_cut_stamps(db->first_file, db->file_count);
    return lm_make_packets();
}
