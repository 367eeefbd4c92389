// Row bookkeeping shared by the cache's files: bucket of a page, taking a lookup row out of
// its bucket, the in-use chain, making a row free, writing a page with its changed
// neighbours, and the cache's invariant checks.
#pragma once

#include "dio_int.h"

// Bucket of a page: below hash_db_buckets for database pages, from there on for index pages.
int dio_bucket(int file, int32_t page, bool index_pool);
// The active task's row of the page in the pool's buckets, or null.
dio_lookup *dio_bucket_find(int file, int32_t page, bool index_pool);
// Takes a lookup row out of its bucket: 0, or -901 (45: missing, 46: another row under the
// same key).
int dio_unhash(dio_lookup *lu, bool index_pool);
// Puts a lookup row at the front of its bucket.
void dio_hash_front(dio_lookup *lu, bool index_pool);
// The in-use chain of database-page rows.
void dio_chain_front(dio_lookup *lu);
void dio_chain_remove(dio_lookup *lu);
// Makes a lookup row free (no owner, file and page -1).
void dio_row_free(dio_lookup *lu);

// Writes a changed database page of the active task to its own file with the changed pages
// next to it that may go there now as well, in one call when there are any (dio_out_run).
// Outside a transaction (DIO_RUN_ANY) every changed unheld neighbour without a copy in the log
// joins; inside one (DIO_RUN_NEW) only those past what the file had when the transaction began,
// as the page itself; at a flush to the files (DIO_RUN_FLUSH) every changed neighbour, held or
// not, its log copy given up as the flush gives up the page's. The neighbours are marked
// written (unchanged, out of the changed-or-held count when unheld, their file to be synced,
// traced when the page trace is on); the page's own marks are left to the caller.
enum dio_run_mode { DIO_RUN_ANY, DIO_RUN_NEW, DIO_RUN_FLUSH };
int dio_out_neighbours(dio_page *pg, dio_lookup *lu, dio_run_mode mode);

// Invariant checks (invariant_int.h; nothing in release builds): the whole cache, after the
// cache's rows changed; one page, after it was handed out.
void dio_check_cache();
void dio_check_page(const dio_page *pg);
