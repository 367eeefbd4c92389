// The process-wide page cache: its pools and tables, sizing before it exists, making it at
// open, freeing it at the last close, and finding or loading a page with clock replacement.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/uio.h>

#include "cache_rows_int.h"
#include "dict_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "file_map_int.h"
#include "file_os_int.h"
#include "invariant_int.h"
#include "lock_client_int.h"
#include "memory_int.h"
#include "overflow_int.h"

int32_t db_pgtab_sz = 16, ix_pgtab_sz = 4;
dio_lookup *Db_lookup = nullptr, *Ix_lookup = nullptr;
dio_page *Dbpg_table = nullptr, *Ixpg_table = nullptr;
dio_lookup **hash = nullptr;
int32_t hash_db_buckets = 0, hash_ix_buckets = 0;
dio_lookup *in_use_chain = nullptr;
int32_t dbpg_lru_slot = 0, ixpg_lru_slot = 0;
dio_last_hit last_dblu = {nullptr, -1, -1, -1};
int32_t no_modheld = 0;
int16_t working_file = -1;
char *Dbpgbuff = nullptr;
int16_t largest_page = 0;
dio_lookup *dio_file_hash[DIO_FILE_HASH];
int32_t dio_file_hash_prepared = 0;
uint32_t dio_change_count = 0;

enum { DIO_READ_TRIES = 6 };

bool dio_cache_exists()
{
    return Db_lookup != nullptr;
}

int d_setpages(int db_pages, int index_pages)
{
    db_enter(DT_DB_TASK, nullptr);
    if (dio_cache_exists())
        return dberr_code(DT_E_PAGES_PARAM, 6, "");
    db_pgtab_sz = db_pages < 8 ? 8 : db_pages;
    ix_pgtab_sz = index_pages < 2 ? 2 : index_pages;
    db_status = 0;
    return 0;
}

int d_setmapbytes(int64_t bytes)
{
    db_enter(DT_DB_TASK, nullptr);
    fmap_set_budget(bytes < 0 ? 0 : static_cast<uint64_t>(bytes));
    db_status = 0;
    return 0;
}

// --- row bookkeeping ---

namespace {

// The shifts that leave the bits of a bucket number of each pool.
int hash_db_shift = 31, hash_ix_shift = 31;

// The bit count of a power of two.
int log2_of(int32_t power)
{
    int bits = 0;
    while ((1 << bits) < power)
        bits++;
    return bits;
}

// Pages of one file lie in runs: the page number and the file are spread by multiplications and
// the top bits of the product pick the bucket.
inline uint32_t bucket_in(int file, int32_t page, int shift)
{
    uint32_t h = (static_cast<uint32_t>(page) ^ static_cast<uint32_t>(file) * 0x85EBCA77u) *
                 0x9E3779B1u;
    return h >> shift;
}

}  // namespace

int dio_bucket(int file, int32_t page, bool index_pool)
{
    if (index_pool)
        return hash_db_buckets + static_cast<int>(bucket_in(file, page, hash_ix_shift));
    return static_cast<int>(bucket_in(file, page, hash_db_shift));
}

int dio_unhash(dio_lookup *lu, bool index_pool)
{
    dio_lookup **link = &hash[dio_bucket(lu->file, lu->pageno, index_pool)];
    while (*link != nullptr && *link != lu) {
        dio_lookup *other = *link;
        if (other->file == lu->file && other->pageno == lu->pageno && other->owner == lu->owner)
            return dberr_code(DT_E_SYSTEM, 46, "file %d page %d", lu->file, lu->pageno);
        link = &other->next_hash;
    }
    if (*link == nullptr)
        return dberr_code(DT_E_SYSTEM, 45, "file %d page %d", lu->file, lu->pageno);
    *link = lu->next_hash;
    lu->next_hash = nullptr;
    return 0;
}

void dio_hash_front(dio_lookup *lu, bool index_pool)
{
    dio_lookup **head = &hash[dio_bucket(lu->file, lu->pageno, index_pool)];
    lu->next_hash = *head;
    *head = lu;
}

void dio_chain_front(dio_lookup *lu)
{
    lu->prev_used = nullptr;
    lu->next_used = in_use_chain;
    if (in_use_chain != nullptr)
        in_use_chain->prev_used = lu;
    in_use_chain = lu;
}

void dio_chain_remove(dio_lookup *lu)
{
    if (lu->prev_used != nullptr)
        lu->prev_used->next_used = lu->next_used;
    else if (in_use_chain == lu)
        in_use_chain = lu->next_used;
    else
        return;  // not in the chain
    if (lu->next_used != nullptr)
        lu->next_used->prev_used = lu->prev_used;
    lu->next_used = lu->prev_used = nullptr;
}

void dio_row_free(dio_lookup *lu)
{
    lu->owner = nullptr;
    lu->file = -1;
    lu->pageno = -1;
    lu->next_hash = nullptr;
    lu->next_tmp = nullptr;
}

// --- making and freeing the cache ---

static void pool_reset(dio_lookup *rows, dio_page *pages, int size)
{
    for (int i = 0; i < size; i++) {
        std::memset(&rows[i], 0, sizeof rows[i]);
        dio_row_free(&rows[i]);
        rows[i].pg_row = i;
        std::memset(&pages[i], 0, sizeof pages[i]);
        pages[i].lu_row = i;
    }
}

void dio_let_go(dio_page *pg)
{
    if (pg->in_map == nullptr)
        return;
    size_t len = static_cast<size_t>(pg->map_len);
    // A page the engine never marked written must hold no private copy: one would hide the
    // file's bytes from every later read of the page.
    CT_INVARIANT(pg->written_in_place || !fmap_written(pg->buff, len));
    fmap_let_go(pg->in_map, pg->buff, len, pg->written_in_place != 0);
    pg->in_map = nullptr;
    pg->written_in_place = 0;
    pg->map_len = 0;
    pg->buff = pg->own;
}

static void pool_free(dio_lookup **rows, dio_page **pages, int size)
{
    if (*pages != nullptr)
        for (int i = 0; i < size; i++) {
            dio_let_go(&(*pages)[i]);
            std::free((*pages)[i].own);
        }
    d_free(rows);
    d_free(pages);
}

static void cache_release()
{
    dio_note_change();
    pool_free(&Db_lookup, &Dbpg_table, db_pgtab_sz);
    pool_free(&Ix_lookup, &Ixpg_table, ix_pgtab_sz);
    d_free(&Dbpgbuff);
    largest_page = 0;
    d_free(&hash);
    hash_db_buckets = hash_ix_buckets = 0;
    in_use_chain = nullptr;
    last_dblu = {nullptr, -1, -1, -1};
    no_modheld = 0;
    working_file = -1;
    dbpg_lru_slot = ixpg_lru_slot = 0;
    std::memset(dio_file_hash, 0, sizeof dio_file_hash);
    dio_file_hash_prepared = 0;
}

// Buckets of a pool of that many rows: a power of two, at least twice the rows.
static int32_t buckets_for(int32_t rows)
{
    int32_t buckets = DIO_HASH_MIN;
    while (buckets < 2 * rows && buckets < (1 << 30))
        buckets *= 2;
    return buckets;
}

// Grows a per-file table of the task to count entries, new ones zero.
static int grow_per_file(void **table, int16_t *have, int count, size_t size)
{
    if (*have >= count && *table != nullptr)
        return 0;
    if (alloc_table(table, static_cast<long>(count) * static_cast<long>(size),
                    static_cast<long>(*have) * static_cast<long>(size)) != 0)
        return db_status;
    *have = static_cast<int16_t>(count);
    return 0;
}

int dio_init()
{
    int count = db_global.file_count;
    void *stamps = db_global.file_stamps;
    if (grow_per_file(&stamps, &db_global.file_stamp_count, count, sizeof(uint32_t)) != 0)
        return db_status;
    db_global.file_stamps = static_cast<uint32_t *>(stamps);
    int16_t spare = db_global.max_page_size > 0 ? db_global.max_page_size
                                                : static_cast<int16_t>(DIO_OVERFLOW_PAGE);
    bool made = false;
    if (!dio_cache_exists()) {
        Db_lookup = static_cast<dio_lookup *>(d_calloc(db_pgtab_sz, sizeof(dio_lookup)));
        Dbpg_table = static_cast<dio_page *>(d_calloc(db_pgtab_sz, sizeof(dio_page)));
        if (Db_lookup == nullptr || Dbpg_table == nullptr) {
            cache_release();
            return dberr_code(DT_E_NO_MEMORY, 11, "");
        }
        Ix_lookup = static_cast<dio_lookup *>(d_calloc(ix_pgtab_sz, sizeof(dio_lookup)));
        Ixpg_table = static_cast<dio_page *>(d_calloc(ix_pgtab_sz, sizeof(dio_page)));
        if (Ix_lookup == nullptr || Ixpg_table == nullptr) {
            cache_release();
            return dberr_code(DT_E_NO_MEMORY, 12, "");
        }
        hash_db_buckets = buckets_for(db_pgtab_sz);
        hash_ix_buckets = buckets_for(ix_pgtab_sz);
        hash_db_shift = 32 - log2_of(hash_db_buckets);
        hash_ix_shift = 32 - log2_of(hash_ix_buckets);
        hash = static_cast<dio_lookup **>(d_calloc(
            static_cast<size_t>(hash_db_buckets + hash_ix_buckets), sizeof(dio_lookup *)));
        if (hash == nullptr) {
            cache_release();
            return dberr_code(DT_E_NO_MEMORY, 11, "");
        }
        pool_reset(Db_lookup, Dbpg_table, db_pgtab_sz);
        pool_reset(Ix_lookup, Ixpg_table, ix_pgtab_sz);
        last_dblu = {nullptr, -1, -1, -1};
        in_use_chain = nullptr;
        Dbpgbuff = static_cast<char *>(d_alloc(spare));
        if (Dbpgbuff == nullptr) {
            cache_release();
            return dberr_code(DT_E_NO_MEMORY, 13, "");
        }
        largest_page = spare;
        dbpg_lru_slot = ixpg_lru_slot = 0;
        db_global.ofile_hand = 0;
        no_modheld = 0;
        working_file = -1;
        made = true;
    }
    void *pz = db_global.pgzero;
    if (grow_per_file(&pz, &db_global.pgzero_count, count, sizeof(dt_pgzero_entry)) != 0) {
        if (made)
            cache_release();
        return db_status;
    }
    db_global.pgzero = static_cast<dt_pgzero_entry *>(pz);
    if (!made && spare > largest_page) {
        char *buf = static_cast<char *>(d_alloc(spare));
        if (buf == nullptr)
            return dberr_code(DT_E_NO_MEMORY, 10, "");
        d_free(&Dbpgbuff);
        Dbpgbuff = buf;
        largest_page = spare;
    }
    dio_check_cache();
    db_status = 0;
    return 0;
}

void dio_free()
{
    d_free(&db_global.pgzero);
    db_global.pgzero_count = 0;
    d_free(&db_global.file_stamps);
    db_global.file_stamp_count = 0;
    if (task_count < 2)
        cache_release();
}

// --- finding and loading pages ---

// Whether page zero gives the file a page that is not on disk yet (allocated, never
// written): the cache then starts it zeroed.
static int page_allocated(int file, int32_t page, bool *yes)
{
    *yes = false;
    int32_t next;
    if (dio_pznext(file, &next) != 0)
        return db_status;
    const dt_file_row *row = &db_global.files[file];
    if (row->type == 'k')
        *yes = page >= 1 && page < next;
    else if (row->slots > 0 && next >= 2)
        *yes = page >= 1 && page <= (next - 2) / row->slots + 1;
    return 0;
}

// Writes a changed database page under its owner's state so that its row can be taken;
// *written tells whether it went out.
static int write_victim(dio_page *pg, dio_lookup *lu, bool *written)
{
    *written = false;
    dt_task prev = Nembatask;
    dt_task owner = lu->owner;
    if (owner != prev && task_switch(&owner) != 0)
        return db_status;
    int file = lu->file;
    bool in_trans = dio_in_transaction();
    int status = 0;
    bool out = false, to_log = false;
    bool runs = !(db_global.options & DT_OPT_CLOSE_AFTER_IO) && pg->ovfl_addr == 0;
    if ((db_global.open_mode == DT_MODE_EXCLUSIVE || lmc_holds_excl(file)) && !in_trans) {
        out = true;
        status = runs ? dio_out_neighbours(pg, lu, DIO_RUN_ANY) : dio_out(pg, lu, 1);
    } else if (in_trans && (no_modheld == db_pgtab_sz || o_in_use())) {
        o_use();
        out = to_log = true;
        // A page past what the file had when the transaction began goes to the file itself.
        status = runs ? o_fileinit(file) : 0;
        if (status == 0)
            status = runs && lu->pageno > o_pages(file) ? dio_out_neighbours(pg, lu, DIO_RUN_NEW)
                                                        : o_write(pg, lu);
    }
    if (out && status == 0) {
        // Pages beyond what the file had when the transaction began went to the file itself;
        // either way the file now needs a sync.
        if (!to_log || lu->pageno > o_pages(file))
            db_global.files[file].flags |= DT_FILE_WRITTEN;
        pg->modified = 0;
        no_modheld--;
        *written = true;
    }
    if (owner != prev) {
        int saved = db_status;
        task_switch(&prev);
        db_status = saved;
    }
    return status;
}

// Reads the page into the taken row's buffer.
static int read_page(int file, int32_t page, bool index_pool, dio_page *pg)
{
    int overflow = db_global.overflow_file;
    int src;
    off_t offset;
    size_t len;
    if (index_pool) {
        src = overflow;
        offset = page;
        len = DIO_OVERFLOW_PAGE;
        pg->ovfl_addr = page;
    } else {
        len = static_cast<size_t>(db_global.files[file].page_size);
        if (pg->ovfl_addr != 0) {
            src = overflow;
            offset = pg->ovfl_addr;
        } else {
            src = file;
            offset = dio_page_offset(file, page);
        }
    }
    if (dio_open(src) != 0)
        return db_status;
    if (pg->buff == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 53, "");
    int fd = db_global.files[src].desc;
    ssize_t n = -1;
    if (!(db_global.options & DT_OPT_CLOSE_AFTER_IO))
        n = fmap_read(fd, pg->buff, len, offset);
    int tries = 0;
    while (n < 0) {
        n = fos_pread(fd, pg->buff, len, offset);
        if (n >= 0)
            break;
        if (errno == EINVAL && ++tries < DIO_READ_TRIES)
            continue;
        int saved = errno;
        dberr_code(DT_E_SYSTEM, 61, "read of %s @ %lld: %s", db_global.files[src].name,
                   static_cast<long long>(offset), std::strerror(saved));
        if (db_global.options & DT_OPT_CLOSE_AFTER_IO)
            dio_close(src);
        return DT_E_SYSTEM;
    }
    int status = 0;
    if (static_cast<size_t>(n) < len) {
        bool zero_fill = true;
        if (src == file && file < db_global.file_count && n == 0) {
            // Nothing of the page is on disk: only a page that page zero hands out (a new
            // slot or node) may start empty; anything else is a damaged pointer.
            bool allocated = false;
            status = page_allocated(file, page, &allocated);
            if (status == 0 && !allocated)
                status = dberr_code(DT_E_READ, 55, "page %d of %s lies past the end of the file",
                                    page, db_global.files[file].name);
            zero_fill = status == 0;
        } else if (!index_pool && src == overflow && file != overflow) {
            status = dberr_code(DT_E_READ, 55, "copy of page %d of %s missing from %s", page,
                                db_global.files[file].name, db_global.files[src].name);
            zero_fill = false;
        }
        if (zero_fill)
            std::memset(pg->buff + n, 0, len - static_cast<size_t>(n));
    }
    if (db_global.options & DT_OPT_CLOSE_AFTER_IO)
        dio_close(src);
    return status;
}

dio_lookup *dio_bucket_find(int file, int32_t page, bool index_pool)
{
    for (dio_lookup *lu = hash[dio_bucket(file, page, index_pool)]; lu != nullptr;
         lu = lu->next_hash)
        if (lu->file == file && lu->pageno == page && lu->owner == Nembatask)
            return lu;
    return nullptr;
}

namespace {

// One pool of the cache: its rows, their pages, its size and its clock hand.
struct pool_view {
    bool index;
    dio_lookup *rows;
    dio_page *pages;
    int size;
    int32_t *hand;
};

pool_view pool_of(bool index_pool)
{
    if (index_pool)
        return {true, Ix_lookup, Ixpg_table, ix_pgtab_sz, &ixpg_lru_slot};
    return {false, Db_lookup, Dbpg_table, db_pgtab_sz, &dbpg_lru_slot};
}

// The active task's row of the page when its bucket holds it (the last hit was looked at
// first); a database page found becomes the last hit.
dio_lookup *cached_row(const pool_view &p, int file, int32_t page)
{
    dio_lookup *hit = dio_bucket_find(file, page, p.index);
    if (hit != nullptr && !p.index)
        last_dblu = {Nembatask, static_cast<int16_t>(file), page, hit->pg_row};
    return hit;
}

// A database page is not cached: the miss is counted and told to the cache callback, and
// *ovoff is where its copy lies in the log (0: in its own file). A full cache of changed or
// held pages inside a transaction puts the log in use.
int note_miss(int file, int32_t page, int32_t *ovoff)
{
    num_cache_misses++;
    if (cache_callback_p != nullptr)
        cache_callback_p(cache_callback_handle, DT_CACHE_READ, file, page, 0);
    if (o_in_use() && file != db_global.overflow_file && o_search(file, page, ovoff) != 0)
        return db_status;
    if (dio_in_transaction() && no_modheld == db_pgtab_sz)
        o_use();
    return 0;
}

// Writes a changed index page to the log under its owner's state so that its row can be
// taken.
int write_index_victim(dio_page *pg, dio_lookup *lu)
{
    dt_task prev = Nembatask;
    dt_task owner = lu->owner;
    if (owner != prev && task_switch(&owner) != 0)
        return db_status;
    int status = dio_out(pg, lu, 0);
    if (owner != prev)
        task_switch(&prev);
    if (status != 0)
        return db_status = status;
    pg->modified = 0;
    return 0;
}

// The clock: *taken is the row that takes the new page, a changed one written out first, or
// -1 when none can be taken (the hand then stays where the turns ended).
int choose_row(const pool_view &p, int *taken)
{
    *taken = -1;
    int i = *p.hand % p.size;
    // Two full turns: the first clears every reference bit, the second reaches every row
    // again, the one just before the hand included (a bound of one row less would miss it,
    // and with all other rows held every second load would fail).
    for (int n = 0; n < 2 * p.size; n++, i = (i + 1) % p.size) {
        dio_page *pg = &p.pages[i];
        if (pg->recently_used) {
            if (pg->holdcnt == 0)
                pg->recently_used = 0;
            continue;
        }
        if (pg->holdcnt != 0)
            continue;
        if (!pg->modified) {
            *taken = i;
            return 0;
        }
        dio_lookup *lu = &p.rows[i];
        if (p.index) {
            if (write_index_victim(pg, lu) != 0)
                return db_status;
            *taken = i;
            return 0;
        }
        bool written;
        if (write_victim(pg, lu, &written) != 0)
            return db_status;
        if (written) {
            *taken = i;
            return 0;
        }
    }
    *p.hand = i;
    return 0;
}

// Makes the page's buffer hold need bytes (the largest page at least).
int size_buffer(dio_page *pg, size_t need)
{
    pg->buff = pg->own;
    if (pg->own != nullptr && static_cast<size_t>(pg->buff_size) >= need)
        return 0;
    size_t want = static_cast<size_t>(largest_page) > need ? static_cast<size_t>(largest_page)
                                                           : need;
    std::free(pg->own);
    pg->own = static_cast<char *>(d_alloc(want));
    pg->buff = pg->own;
    pg->buff_size = pg->own == nullptr ? 0 : static_cast<int32_t>(want);
    if (pg->own == nullptr)
        return dberr_code(DT_E_NO_MEMORY, 44, "");
    return 0;
}

// Points the row at the page in place in the map of its file when the map holds it whole;
// *done tells. Not for pages with a copy in the log, nor under the option that closes files
// after each transfer.
int map_page(int file, int32_t page, dio_page *pg, bool *done)
{
    *done = false;
    if (db_global.options & DT_OPT_CLOSE_AFTER_IO)
        return 0;
    if (dio_open(file) != 0)
        return db_status;
    size_t len = static_cast<size_t>(db_global.files[file].page_size);
    fmap_area *area = nullptr;
    char *at = fmap_page(db_global.files[file].desc, len, dio_page_offset(file, page), &area);
    if (at == nullptr)
        return 0;
    pg->buff = at;
    pg->in_map = area;
    pg->map_len = static_cast<int32_t>(len);
    pg->written_in_place = 0;
    *done = true;
    return 0;
}

// Puts the page into the taken row: out of the bucket of the page it held (or into the
// in-use chain), the page it held let go, the page in place in its file's map or a buffer
// large enough with the page read in, and into its bucket. A row that
// fails is made free again.
int load_row(const pool_view &p, int taken, int file, int32_t page, int32_t ovoff)
{
    dio_page *pg = &p.pages[taken];
    dio_lookup *lu = &p.rows[taken];
    pg->recently_used = 1;
    pg->ovfl_addr = ovoff;
    *p.hand = (taken + 1) % p.size;
    int status = 0;
    if (lu->file != -1)
        status = dio_unhash(lu, p.index);
    else if (!p.index)
        dio_chain_front(lu);
    dio_let_go(pg);
    bool in_place = false;
    if (status == 0 && !p.index && ovoff == 0)
        status = map_page(file, page, pg, &in_place);
    if (status == 0 && !in_place)
        status = size_buffer(pg, p.index ? static_cast<size_t>(DIO_OVERFLOW_PAGE)
                                         : static_cast<size_t>(db_global.files[file].page_size));
    if (status == 0) {
        lu->file = static_cast<int16_t>(file);
        lu->pageno = page;
        lu->owner = Nembatask;
        if (!p.index)
            last_dblu = {Nembatask, static_cast<int16_t>(file), page, taken};
        if (!in_place)
            status = read_page(file, page, p.index, pg);
    }
    if (status != 0) {
        dio_row_free(lu);
        if (!p.index)
            dio_chain_remove(lu);
        pg->recently_used = 0;
        pg->ovfl_addr = 0;
        last_dblu = {nullptr, -1, -1, -1};
        return status;
    }
    dio_hash_front(lu, p.index);
    return 0;
}

// Read-ahead: a page read in just past the pages of the file read in last, above or below
// them (a scan in slot order, a walk in the order of a set, the leaves of a key file found in
// order), has the run of pages that follow it in that direction read with it, in one call, into
// rows that hold nothing changed or held. Only in a cache of at least READ_AHEAD_MIN_CACHE
// pages, a run of at most a sixteenth of it; never while the log holds copies of pages (a copy
// there, not the file, is the page), nor under the option that closes files after each
// transfer, nor after a page handed out in place in a map (its neighbours cost nothing to
// take). A page already cached ends the run; pages the read did not bring in whole are
// dropped again, unreported (a read of one of them later tells what is wrong).
enum { READ_AHEAD_MAX = 32, READ_AHEAD_FILES = 64, READ_AHEAD_MIN_CACHE = 256 };

struct last_read_in {
    const dt_task_state *task;
    int32_t low, high;   // the pages of the file read in last
};
last_read_in last_read[READ_AHEAD_FILES];

int read_ahead_window()
{
    return db_pgtab_sz / 16 < READ_AHEAD_MAX ? db_pgtab_sz / 16 : READ_AHEAD_MAX;
}

// The direction of a run from the page just read in (1 up, -1 down, 0 none); the page becomes
// the last one read in.
int run_direction(int file, int32_t page)
{
    if (file < 0 || file >= READ_AHEAD_FILES)
        return 0;
    last_read_in &last = last_read[file];
    int direction = 0;
    if (last.task == Nembatask) {
        int window = read_ahead_window();
        if (page > last.high && page - last.high <= window)
            direction = 1;
        else if (page < last.low && last.low - page <= window)
            direction = -1;
    }
    last = {Nembatask, page, page};
    return direction;
}

void read_ahead(const pool_view &p, int file, int32_t page, int direction)
{
    int window = read_ahead_window();
    if (p.index || file < 0 || file >= db_global.file_count || db_pgtab_sz < READ_AHEAD_MIN_CACHE ||
        no_modheld != 0 || o_in_use() || (db_global.options & DT_OPT_CLOSE_AFTER_IO) ||
        db_global.files[file].desc < 0)
        return;
    size_t len = static_cast<size_t>(db_global.files[file].page_size);
    // The run's pages, lowest first: above the page, or below it down to page 1.
    int32_t first = direction > 0 ? page + 1 : page - window;
    int32_t count = window;
    if (first < 1) {
        count -= 1 - first;
        first = 1;
    }
    if (first > INT32_MAX - count)
        return;
    int taken_rows[READ_AHEAD_MAX];
    struct iovec iov[READ_AHEAD_MAX];
    int n = 0;
    // Taken from the page outwards, so that a cached page ends the run where it lies.
    for (int k = 0; k < count; k++) {
        int32_t q = direction > 0 ? first + k : first + count - 1 - k;
        if (dio_bucket_find(file, q, false) != nullptr)
            break;
        // Nothing is changed or held: the clock takes a row without writing anything.
        int taken = -1;
        if (choose_row(p, &taken) != 0 || taken < 0) {
            db_status = 0;
            break;
        }
        dio_page *pg = &p.pages[taken];
        dio_lookup *lu = &p.rows[taken];
        bool unhashed = true;
        if (lu->file != -1)
            unhashed = dio_unhash(lu, false) == 0;
        else
            dio_chain_front(lu);
        dio_let_go(pg);
        if (!unhashed || size_buffer(pg, len) != 0) {
            dio_row_free(lu);
            dio_chain_remove(lu);
            break;
        }
        lu->file = static_cast<int16_t>(file);
        lu->pageno = q;
        lu->owner = Nembatask;
        pg->recently_used = 1;   // the clock passes it while the run is taken
        pg->ovfl_addr = 0;
        *p.hand = (taken + 1) % p.size;
        taken_rows[n++] = taken;
    }
    if (n == 0)
        return;
    // The buffers in the order of the file.
    int32_t low = direction > 0 ? first : first + count - n;
    for (int i = 0; i < n; i++) {
        int row = taken_rows[direction > 0 ? i : n - 1 - i];
        iov[i].iov_base = p.pages[row].buff;
        iov[i].iov_len = len;
    }
    int saved = db_status;
    if (cache_callback_p != nullptr)
        for (int i = 0; i < n; i++)
            cache_callback_p(cache_callback_handle, DT_CACHE_READ, file, low + i, 0);
    int fd = db_global.files[file].desc;
    off_t at = dio_page_offset(file, low);
    ssize_t got = fmap_readv(fd, iov, n, at);
    if (got < 0)
        got = fos_preadv(fd, iov, n, at);
    int whole = got > 0 ? static_cast<int>(static_cast<size_t>(got) / len) : 0;
    for (int i = 0; i < n; i++) {
        int row = taken_rows[direction > 0 ? i : n - 1 - i];
        dio_lookup *lu = &p.rows[row];
        p.pages[row].recently_used = 0;   // not used yet: the first to go again
        if (i < whole) {
            dio_hash_front(lu, false);
            num_cache_misses++;
        } else {
            dio_row_free(lu);
            dio_chain_remove(lu);
        }
    }
    if (whole > 0) {
        last_read_in &last = last_read[file];
        last.low = direction > 0 ? page : low;
        last.high = direction > 0 ? low + whole - 1 : page;
    }
    db_status = saved;
}

void hand_out(dio_page *pg, dio_lookup *lu, dio_page **pgp, dio_lookup **lup)
{
    if (pgp != nullptr)
        *pgp = pg;
    if (lup != nullptr)
        *lup = lu;
}

}  // namespace

namespace {

// A page that is not the last one found: the buckets, else a row taken for it and the page
// loaded. Kept out of line so that the common case stays small.
[[gnu::noinline]] int find_or_load(int file, int32_t page, int pool, dio_page **pgp,
                                   dio_lookup **lup)
{
    const pool_view p = pool_of(pool == DIO_IX_POOL);
    if (file < 0 || file > db_global.file_count || p.rows == nullptr)
        return dberr_code(DT_E_SYSTEM, 42, "file %d", file);
    if (dio_lookup *hit = cached_row(p, file, page)) {
        dio_page *pg = &p.pages[hit->pg_row];
        pg->recently_used = 1;
        dio_check_page(pg);
        hand_out(pg, hit, pgp, lup);
        return 0;
    }
    if (pool == DIO_LOOKUP_ONLY)
        return DT_NOT_FOUND;
    int32_t ovoff = 0;
    if (!p.index && note_miss(file, page, &ovoff) != 0)
        return db_status;
    int taken;
    if (choose_row(p, &taken) != 0)
        return db_status;
    if (taken < 0) {
        dio_check_cache();
        return dberr_code(DT_E_PAGE_FAULT, 43, "");
    }
    int status = load_row(p, taken, file, page, ovoff);
    if (status == 0 && !p.index && ovoff == 0 && p.pages[taken].in_map == nullptr) {
        int direction = run_direction(file, page);
        if (direction != 0)
            read_ahead(p, file, page, direction);
    }
    dio_check_cache();
    if (status != 0)
        return db_status = status;
    hand_out(&p.pages[taken], &p.rows[taken], pgp, lup);
    db_status = 0;
    return 0;
}

}  // namespace

int dio_findpg(int file, int32_t page, int pool, dio_page **pgp, dio_lookup **lup)
{
    hand_out(nullptr, nullptr, pgp, lup);
    if (pool != DIO_IX_POOL) {
        num_cache_accesses++;
        // The page found last, the common case of a run of calls on one record or node.
        if (last_dblu.file == file && last_dblu.pageno == page && last_dblu.task == Nembatask &&
            last_dblu.row >= 0 && last_dblu.row < db_pgtab_sz && file >= 0 &&
            file <= db_global.file_count && Db_lookup != nullptr) {
            num_redundant_cache_accesses++;
            dio_lookup *hit = &Db_lookup[last_dblu.row];
            dio_page *pg = &Dbpg_table[hit->pg_row];
            pg->recently_used = 1;
            dio_check_page(pg);
            hand_out(pg, hit, pgp, lup);
            return 0;
        }
    }
    return find_or_load(file, page, pool, pgp, lup);
}
