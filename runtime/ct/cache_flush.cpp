// Writing the active task's changed pages and page-zero entries back (the flush), a changed
// page with its changed neighbours in one call, and syncing the task's database files on
// request.
#include <cerrno>
#include <cstring>

#include "cache_rows_int.h"
#include "dict_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "file_os_int.h"
#include "journal_int.h"
#include "overflow_int.h"
#include "trace_int.h"

// Journal origin tag of a page-zero entry written during a transaction.
enum { DIO_TAG_PAGE_ZERO = 42 };

// At most this many pages go out in one write with their neighbours.
enum { WRITE_RUN_MAX = 32 };

// Tells whether a cached page can go out in the same write as its neighbour. DIO_RUN_FLUSH takes
// any changed page with a buffer; other modes leave out held pages and pages with an overflow
// address, and DIO_RUN_NEW also those at or below o_pages. The outputs are set only on success.
static bool joins_run(int file, int32_t page, dio_run_mode mode, dio_page **pgp, dio_lookup **lup)
{
    if (page < 1)
        return false;
    dio_lookup *lu = dio_bucket_find(file, page, false);
    if (lu == nullptr)
        return false;
    dio_page *pg = &Dbpg_table[lu->pg_row];
    if (!pg->modified || pg->buff == nullptr)
        return false;
    if (mode != DIO_RUN_FLUSH && (pg->holdcnt != 0 || pg->ovfl_addr != 0))
        return false;
    if (mode == DIO_RUN_NEW && page <= o_pages(file))
        return false;
    *pgp = pg;
    *lup = lu;
    return true;
}

// Writes pg together with the changed pages directly below and above it. For page 10 with 8, 9 and
// 11 changed, below is 2, the array is laid out as 8, 9, 10, 11, and the upward search starts at
// 10 + (3 - 2) = 11. Neighbours are marked unchanged here, but pg's own modified flag and its
// share of no_modheld are left to the caller.
int dio_out_neighbours(dio_page *pg, dio_lookup *lu, dio_run_mode mode)
{
    int file = lu->file;
    dio_page *pgs[WRITE_RUN_MAX], *below_pg[WRITE_RUN_MAX / 2];
    dio_lookup *lus[WRITE_RUN_MAX], *below_lu[WRITE_RUN_MAX / 2];
    // The neighbours below the page, nearest first; the run is then laid out lowest first.
    int below = 0;
    while (below < WRITE_RUN_MAX / 2 &&
           joins_run(file, lu->pageno - 1 - below, mode, &below_pg[below], &below_lu[below]))
        below++;
    int n = 0;
    for (int i = below - 1; i >= 0; i--, n++) {
        pgs[n] = below_pg[i];
        lus[n] = below_lu[i];
    }
    pgs[n] = pg;
    lus[n] = lu;
    n++;
    while (n < WRITE_RUN_MAX && joins_run(file, lu->pageno + (n - below), mode, &pgs[n], &lus[n]))
        n++;
    if (n == 1)
        return dio_out(pg, lu, 1);
    if (mode == DIO_RUN_FLUSH)
        for (int i = 0; i < n; i++)
            pgs[i]->ovfl_addr = 0;
    if (dio_out_run(pgs, lus, n) != 0)
        return db_status;
    for (int i = 0; i < n; i++) {
        if (pgs[i] == pg)
            continue;
        // With the flag cleared, flush_pages does not write this neighbour again when it comes to
        // its row. A held neighbour stays counted in no_modheld.
        pgs[i]->modified = 0;
        if (pgs[i]->holdcnt == 0)
            no_modheld--;
        if (mode == DIO_RUN_FLUSH && trlog_flag)
            d_trlog(file, lus[i]->pageno, pgs[i]->buff);
    }
    db_global.files[file].flags |= DT_FILE_WRITTEN;
    return 0;
}

// True inside a transaction with the overflow option until trcommit is set; a flush with trcommit
// set writes to the database files themselves.
static bool flush_to_log()
{
    return dio_in_transaction() && (db_global.options & DT_OPT_OVERFLOW) != 0 && !trcommit;
}

static int flush_pages()
{
    bool to_log = flush_to_log();
    for (dio_lookup *lu = in_use_chain; lu != nullptr; lu = lu->next_used) {
        dio_page *pg = &Dbpg_table[lu->pg_row];
        if (lu->owner == Nembatask && pg->modified) {
            int file = lu->file;
            if (to_log) {
                // A page past what the file had when the transaction began goes to the file
                // itself, with its new neighbours.
                if (o_fileinit(file) != 0)
                    return db_status;
                // A page that already has an overflow address, or a task that closes files after
                // each I/O, goes through o_write one page at a time.
                bool new_run = pg->ovfl_addr == 0 && lu->pageno > o_pages(file) &&
                               !(db_global.options & DT_OPT_CLOSE_AFTER_IO);
                int status = new_run ? dio_out_neighbours(pg, lu, DIO_RUN_NEW) : o_write(pg, lu);
                if (status != 0)
                    return db_status;
                // Only new pages are settled here; for a page the file already had, modified and
                // no_modheld stay as o_write left them.
                if (lu->pageno > o_pages(file)) {
                    // A new page went to the file itself.
                    pg->modified = 0;
                    if (pg->holdcnt == 0)
                        no_modheld--;
                    db_global.files[file].flags |= DT_FILE_WRITTEN;
                }
            } else {
                pg->ovfl_addr = 0;
                int status = (db_global.options & DT_OPT_CLOSE_AFTER_IO)
                                 ? dio_out(pg, lu, 1)
                                 : dio_out_neighbours(pg, lu, DIO_RUN_FLUSH);
                if (status != 0)
                    return db_status;
                pg->modified = 0;
                // The hold stays with the caller that holds the page; the row leaves the
                // count of changed-or-held rows only when it is not held.
                if (pg->holdcnt == 0)
                    no_modheld--;
                db_global.files[file].flags |= DT_FILE_WRITTEN;
                if (trlog_flag)
                    d_trlog(file, lu->pageno, pg->buff);
            }
        }
        if (!pg->modified)
            pg->ovfl_addr = 0;
    }
    return 0;
}

// In the overflow case each changed entry goes to o_pzwrite and the journal, and changed is not
// cleared here, so that a later flush to the files can still write the entry. Otherwise it is
// written at offset 0 of its file, and the written files are then synced.
static int flush_page_zero()
{
    if (flush_to_log()) {
        for (int file = 0; file < db_global.pgzero_count; file++) {
            dt_pgzero_entry *pz = &db_global.pgzero[file];
            if (!pz->changed)
                continue;
            if (o_pzwrite(file) != 0)
                return db_status;
            char buf[DIO_PZ_BYTES];
            dio_pz_encode(pz, buf);
            if (tjf_journal(file, 0, buf, sizeof buf, DIO_TAG_PAGE_ZERO) != 0)
                return db_status;
        }
        return 0;
    }
    for (int file = 0; file < db_global.pgzero_count; file++) {
        dt_pgzero_entry *pz = &db_global.pgzero[file];
        if (!pz->changed)
            continue;
        // Tested inside the loop, so a read-only task with no changed entry gets no error.
        if (dio_read_only())
            return dberr_code(DT_E_READ_ONLY, 62, "");
        char buf[DIO_PZ_BYTES];
        dio_pz_encode(pz, buf);
        if (dio_open(file) != 0)
            return db_status;
        ssize_t n = fos_pwrite(db_global.files[file].desc, buf, sizeof buf, 0);
        if (n != static_cast<ssize_t>(sizeof buf)) {
            // Reporting the error could change errno, so the value left by the write is saved
            // first and put back for the caller.
            int saved = errno;
            dberr_code(DT_E_WRITE, 63, "page zero of %s: %s", db_global.files[file].name,
                       n < 0 ? std::strerror(saved) : "short write");
            errno = saved;
            return DT_E_WRITE;
        }
        if (db_global.options & DT_OPT_CLOSE_AFTER_IO)
            dio_close(file);
        // Cleared only after a full write, so a failed flush leaves the entry to be tried again.
        pz->changed = 0;
        db_global.files[file].flags |= DT_FILE_WRITTEN;
        if (trlog_flag)
            d_trlog(file, 0, buf);
    }
    return dio_sync_written(db_global.options & DT_OPT_CLOSE_AFTER_IO);
}

// Files are synced only with DT_OPT_SYNC; without it the flag is just cleared. If opening or
// syncing fails, the flag stays set on that file.
int dio_sync_written(int close_after)
{
    for (int file = 0; file < db_global.file_count; file++) {
        dt_file_row *row = &db_global.files[file];
        if (!(row->flags & DT_FILE_WRITTEN))
            continue;
        if (db_global.options & DT_OPT_SYNC) {
            if (dio_open(file) != 0 || commit_file(file, row->desc) != 0)
                return db_status;
        }
        row->flags &= ~DT_FILE_WRITTEN;
        if (close_after)
            dio_close(file);
    }
    return 0;
}

// Pages go out before page zero, whose step ends with the sync when writing to the files, so one
// sync per file covers both.
int dio_flush()
{
    if (!dio_cache_exists())
        return db_status = 0;
    if (flush_pages() != 0)
        return db_status;
    last_dblu = {nullptr, -1, -1, -1};
    dio_check_cache();
    if (flush_page_zero() != 0)
        return db_status;
    db_status = 0;
    return 0;
}

// A db of -1 means all files, and so does any other value when there is at most one database,
// since db is then not checked.
int dt_isyncfiles(dt_task *task, int db)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    if (db_global.open_mode == DT_MODE_CLOSED)
        return db_status;
    if (dio_in_transaction())
        return dberr_code(DT_E_IN_TRANSACTION, 157, "");
    int first = 0, count = db_global.file_count;
    if (db != -1 && db_global.db_count > 1) {
        if (db < 0 || db >= db_global.db_count)
            return dberr_code(DT_E_BAD_DATABASE, 497, "");
        first = db_global.dbs[db].first_file;
        count = db_global.dbs[db].file_count;
    }
    // The flush covers all files of the task even when one database was chosen; only the syncing
    // below is limited to it, and that is done whether or not DT_OPT_SYNC is set.
    if (dio_flush() != 0)
        return db_status;
    for (int file = first; file < first + count; file++) {
        if (dio_open(file) != 0)
            return db_status;
        if (sync_file(db_global.files[file].desc) != 0)
            return db_status;
        db_global.files[file].flags &= ~DT_FILE_WRITTEN;
        if (db_global.options & DT_OPT_CLOSE_AFTER_IO)
            dio_close(file);
    }
    if (db_global.taf_fd >= 0 && sync_file(db_global.taf_fd) != 0)
        return db_status;
    db_status = 0;
    return 0;
}

// A closed database counts as success here, whereas dt_isyncfiles returns the status it finds.
int dt_syncfiles(dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    if (db_global.open_mode == DT_MODE_CLOSED)
        return db_status = 0;
    return dt_isyncfiles(nullptr, -1);
}
