// Dropping the active task's cached pages without writing them (abort, close, a file that
// another process changed), and the per-file change stamps that decide the last case.
#include <cstdlib>
#include <cstring>

#include "cache_rows_int.h"
#include "dict_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "lock_client_int.h"
#include "memory_int.h"

// Asked by clear_cache in shared mode only: a static file, or one under any lock, keeps its cached
// pages and its page-zero entry.
static bool keeps_pages(int file)
{
    return (db_global.files[file].flags & DT_FILE_STATIC) != 0 || lmc_holds_any(file);
}

// A page-zero change not yet written is lost with the entry, and with DT_FILE_WRITTEN cleared
// dio_sync_written passes the file over. The two tables have separate counts, hence the two range
// checks.
static void forget_page_zero(int file)
{
    if (file >= 0 && file < db_global.pgzero_count) {
        db_global.pgzero[file].next = 0;
        db_global.pgzero[file].changed = 0;
    }
    if (file >= 0 && file < db_global.file_count)
        db_global.files[file].flags &= ~DT_FILE_WRITTEN;
}

// Takes rows already linked through next_tmp, because dio_chain_remove alters the in-use chain the
// rows were gathered from. With file at 0 or above, the list must hold rows of that file only; a
// negative file lets it span all files. Changed and held pages are dropped too, unwritten.
int clear_cache(dio_lookup *list, int file)
{
    dio_note_change();
    if (file >= db_global.file_count)
        return dberr_code(DT_E_SYSTEM, 15, "file %d", file);
    bool shared = db_global.open_mode == DT_MODE_SHARED;
    if (shared && file >= 0 && keeps_pages(file))
        return db_status = 0;
    bool dropped_any = false;
    for (dio_lookup *lu = list, *next; lu != nullptr; lu = next) {
        next = lu->next_tmp;
        lu->next_tmp = nullptr;
        if (shared && file < 0 && keeps_pages(lu->file))
            continue;
        dio_page *pg = &Dbpg_table[lu->pg_row];
        pg->ovfl_addr = 0;
        // no_modheld counts a page once whether it is changed, held or both, so one decrement
        // covers it, and it must come before the two fields are cleared.
        if (pg->modified || pg->holdcnt != 0)
            no_modheld--;
        pg->modified = 0;
        pg->holdcnt = 0;
        pg->recently_used = 0;
        // The bucket is chosen by the row's file and page, so the row leaves it before
        // dio_row_free gives the row up.
        if (dio_unhash(lu, false) != 0)
            return db_status;
        dio_let_go(pg);
        dio_row_free(lu);
        dio_chain_remove(lu);
        dropped_any = true;
    }
    if (dropped_any)
        last_dblu = {nullptr, -1, -1, -1};
    dio_check_cache();
    if (file >= 0) {
        forget_page_zero(file);
    } else {
        for (int f = 0; f < db_global.file_count; f++)
            if (!shared || !keeps_pages(f))
                forget_page_zero(f);
    }
    db_status = 0;
    return 0;
}

// The active task's rows of one file (-1: all files), linked through next_tmp.
static dio_lookup *task_rows(int file)
{
    dio_lookup *list = nullptr;
    for (dio_lookup *lu = in_use_chain; lu != nullptr; lu = lu->next_used) {
        if (lu->owner != Nembatask || (file >= 0 && lu->file != file))
            continue;
        lu->next_tmp = list;
        list = lu;
    }
    return list;
}

int dio_clear()
{
    if (!dio_cache_exists())
        return db_status = 0;
    return clear_cache(task_rows(-1), -1);
}

int dio_clrfile(int file)
{
    if (!dio_cache_exists())
        return db_status = 0;
    if (file >= db_global.file_count)
        return dberr_code(DT_E_SYSTEM, 15, "file %d", file);
    return clear_cache(task_rows(file), file);
}

// Index rows are not on the in-use chain, so the whole table is scanned. no_modheld is left alone
// because it counts database pages only.
int dio_ixclear()
{
    if (!dio_cache_exists())
        return db_status = 0;
    for (int i = 0; i < ix_pgtab_sz; i++) {
        dio_lookup *lu = &Ix_lookup[i];
        if (lu->owner != Nembatask || lu->file == -1)
            continue;
        if (dio_unhash(lu, true) != 0)
            return db_status;
        dio_row_free(lu);
        dio_page *pg = &Ixpg_table[lu->pg_row];
        pg->recently_used = 0;
        pg->modified = 0;
        pg->holdcnt = 0;
        pg->ovfl_addr = 0;
        std::free(pg->own);
        pg->own = pg->buff = nullptr;
        pg->buff_size = 0;
    }
    dio_check_cache();
    db_status = 0;
    return 0;
}

// Belongs before a batch of dio_clrfile_cond calls: the buckets are threaded through next_tmp,
// which task_rows reuses, so those of an earlier batch cannot be relied on.
void dio_clrfile_cond_prep()
{
    dio_file_hash_prepared = 0;
}

// Drops the file's pages if its recorded stamp is below stamp, and then records value in either
// case. With 5 recorded, stamp 7 and value 9 drop the pages and leave 9; a following call with
// stamp 9 drops nothing.
int dio_clrfile_cond(int file, uint32_t stamp, uint32_t value)
{
    if (file < 0 || file >= db_global.file_stamp_count)
        return dberr_code(DT_E_SYSTEM, 15, "file %d", file);
    if (db_global.file_stamps[file] < stamp && dio_cache_exists()) {
        if (!dio_file_hash_prepared) {
            for (int i = 0; i < DIO_FILE_HASH; i++)
                dio_file_hash[i] = nullptr;
            for (dio_lookup *lu = in_use_chain; lu != nullptr; lu = lu->next_used) {
                if (lu->owner != Nembatask)
                    continue;
                dio_lookup **head = &dio_file_hash[lu->file % DIO_FILE_HASH];
                lu->next_tmp = *head;
                *head = lu;
            }
            dio_file_hash_prepared = 1;
        }
        // Take this file's rows out of their bucket; the rest of the bucket stays for the
        // other files of the same reply.
        dio_lookup *list = nullptr;
        // link points at the pointer that leads to the current row, so a match is cut out by
        // overwriting that pointer, and link stays put for the next row.
        dio_lookup **link = &dio_file_hash[file % DIO_FILE_HASH];
        while (*link != nullptr) {
            dio_lookup *lu = *link;
            if (lu->file == file) {
                *link = lu->next_tmp;
                lu->next_tmp = list;
                list = lu;
            } else {
                link = &lu->next_tmp;
            }
        }
        if (clear_cache(list, file) != 0)
            return db_status;
    }
    db_global.file_stamps[file] = value;
    db_status = 0;
    return 0;
}

void dio_upgrade_fdtm(int file, uint32_t value)
{
    if (file >= 0 && file < db_global.file_stamp_count)
        db_global.file_stamps[file] = value;
}

void dio_cut_stamps(int first, int count)
{
    if (count < 0) {
        d_free(&db_global.file_stamps);
        db_global.file_stamp_count = 0;
        return;
    }
    int have = db_global.file_stamp_count;
    if (db_global.file_stamps == nullptr || first >= have || count == 0)
        return;
    // The cut ends at the last stamp: with 10 stamps, first 4 and count 8, n is 6 and nothing
    // moves. With count 3, the stamps at 7 to 9 move down to 4 to 6.
    int n = count < have - first ? count : have - first;
    std::memmove(db_global.file_stamps + first, db_global.file_stamps + first + n,
                 sizeof(uint32_t) * static_cast<size_t>(have - first - n));
    db_global.file_stamp_count = static_cast<int16_t>(have - n);
}
