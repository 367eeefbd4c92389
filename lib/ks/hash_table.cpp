// Hash tables, generic part: creation and deletion, cells (creation, release and reuse through
// the free list), growth of the bucket array, and the two scans.
#include <string.h>

#include "hash_int.h"

// Implements chained hashing over a bucket array whose sizes come from this ascending list. The
// table record and its cells live in a storage area, while the bucket array is allocated
// separately so that growth can replace it. Each cell stores its full hash value, which lets
// release and growth find its bucket without knowing the key type. Released cells go to a free
// list that creation consults first. Scans keep their position in a cursor that is allocated on
// the first call and freed when the scan ends.
static const uint64_t hash_prime_sizes[30] = {
    1,        2,        3,         7,         17,        31,        61,        127,
    257,      509,      1021,      2053,      4093,      8191,      16381,     32771,
    65537,    131071,   262147,    524287,    1048573,   2097143,   4194301,   8388617,
    16777213, 33554467, 67108859,  134217757, 268435459, 536870909,
};

// The first table entry not below size, looking no further than the 29th entry.
static uint64_t hash_table_entry(uint64_t size)
{
    // A size of 100 gives 127 and a size of 0 gives 1. Sizes above the 29th entry also get that
    // entry, so the result can be smaller than asked.
    int i = 0;
    while (i < 28 && hash_prime_sizes[i] < size)
        i++;
    return hash_prime_sizes[i];
}

uint64_t hash_bucket_count(uint64_t size)
{
    uint64_t n = hash_table_entry(size);
    return n > HASH_MAX_BKTS ? HASH_MAX_BKTS : n;
}

hash_cell_t **hash_cell_order_links(hash_cell_t *cell)
{
    // These two slots exist just in cells allocated while the table was ordered; callers test
    // order first.
    return (hash_cell_t **)cell - 2;
}

int64_t *hash_cell_key(hash_cell_t *cell) { return &cell->key; }
// The data bytes start directly behind the cell record, in the same block.
void *hash_cell_data(hash_cell_t *cell) { return cell + 1; }
uint32_t hash_cell_hval(const hash_cell_t *cell) { return cell->hval; }

static void hash_out_of_memory(void)
{
    imsg_print_shared(IMSG_ERROR, "ks", &_ks_ks_msg_table, 23);
}

hash_ht_t *hash_create_ht(uint64_t size, uint64_t dbytes, int32_t keytype, int32_t copyk,
                          uint64_t key_bytes, hash_fn_t hash_fn, hash_compare_fn_t compare_fn)
{
    uint64_t entry = hash_table_entry(size);
    uint64_t nbkts = entry > HASH_MAX_BKTS ? HASH_MAX_BKTS : entry;
    // Eight bytes are planned per listed bucket, taken before the bucket limit is applied: size
    // 1000 gives 1021 and a chunk of 8168 bytes, unless the cap is lower.
    uint64_t first_chunk = entry * 8;
    if (first_chunk > STG_CHUNK_CAP)
        first_chunk = STG_CHUNK_CAP;
    stg_area_t *area = stg_create_area(first_chunk);
    if (area == NULL) {
        hash_out_of_memory();
        return NULL;
    }
    stg_set_zero(area);
    stg_set_growth(area, 1.5);
    hash_ht_t *table = (hash_ht_t *)stg_alloc(area, sizeof(hash_ht_t));
    hash_cell_t **bkts = NULL;
    if (table != NULL)
        bkts = (hash_cell_t **)stg_malloc(nbkts * sizeof(hash_cell_t *));
    // The bucket array is requested last, so on either failure there is none to free, and deleting
    // the area also releases the record.
    if (table == NULL || bkts == NULL) {
        hash_out_of_memory();
        stg_delete_area(&area);
        return NULL;
    }
    memset(table, 0, sizeof *table);
    memset(bkts, 0, nbkts * sizeof(hash_cell_t *));
    table->bkts = bkts;
    table->area = area;
    table->nbkts = nbkts;
    table->dbytes = dbytes;
    table->keytype = keytype;
    table->copyk = copyk;
    table->key_bytes = key_bytes;
    table->hash_fn = hash_fn;
    table->compare_fn = compare_fn;
    return table;
}

void hash_delete_ht(hash_ht_t **table)
{
    if (table == NULL || *table == NULL)
        return;
    // The record itself lies in the area, so the area pointer and the bucket array must be taken
    // from it before the area goes.
    stg_area_t *area = (*table)->area;
    stg_free((*table)->bkts);
    *table = NULL;
    stg_delete_area(&area);
}

void hash_set_dynamic(hash_ht_t *table, uint64_t limit)
{
    table->limit = limit;
    // The limit is the average chain length allowed: 3 with 127 buckets permits 381 cells, and the
    // next one triggers growth. A limit of 0 turns growth off.
    table->climit = limit * table->nbkts;
}

void hash_set_order(hash_ht_t *table)
{
    if (table->ncells == 0)
        table->order = 1;
}

uint64_t hash_get_key_bytes(const hash_ht_t *table)
{
    return table->key_bytes;
}

hash_cell_t *hash_create_cell(hash_ht_t *table, uint32_t hval)
{
    hash_cell_t *cell = table->free_cells;
    if (cell != NULL) {
        table->free_cells = cell->next;
    } else {
        uint64_t links = table->order ? 2 * sizeof(hash_cell_t *) : 0;
        // One block holds the optional order links, the cell record and the data, in that order.
        // The cell pointer is set past the links, so it is not the start of the block in an
        // ordered table.
        char *block = (char *)stg_alloc(table->area, links + sizeof(hash_cell_t) + table->dbytes);
        if (block == NULL)
            return NULL;  // the area has reported it; the table is unchanged
        memset(block, 0, links + sizeof(hash_cell_t) + table->dbytes);
        cell = (hash_cell_t *)(block + links);
    }
    if (table->order) {
        hash_cell_t **links = hash_cell_order_links(cell);
        links[0] = NULL;              // next in insertion order
        links[1] = table->last_cell;  // previous
        // The old last cell gets the new one as its successor; in an empty table the new cell
        // becomes the first as well.
        if (table->last_cell != NULL)
            hash_cell_order_links(table->last_cell)[0] = cell;
        else
            table->first_cell = cell;
        table->last_cell = cell;
    }
    cell->hval = hval;
    // New cells go to the front of the chain, so a chain lists the newest first until a resize
    // relinks it.
    hash_cell_t **head = &table->bkts[hval % table->nbkts];
    cell->next = *head;
    *head = cell;
    table->ncells++;
    // Growth relinks the cells without moving them, so the pointer returned below stays valid.
    if (table->limit != 0 && table->ncells > table->climit)
        hash_resize(table);
    return cell;
}

void hash_free_cell(hash_ht_t *table, hash_cell_t *cell, hash_cell_t *predecessor)
{
    if (table->order) {
        hash_cell_t **links = hash_cell_order_links(cell);
        // Each neighbour is joined to the other; a missing neighbour means the cell was at that
        // end, so the table's end pointer moves instead.
        if (links[1] != NULL)
            hash_cell_order_links(links[1])[0] = links[0];
        else
            table->first_cell = links[0];
        if (links[0] != NULL)
            hash_cell_order_links(links[0])[1] = links[1];
        else
            table->last_cell = links[1];
    }
    // The caller must pass the true chain predecessor. Null means the cell heads its bucket, and a
    // wrong null would drop the cells in front of it from the table.
    if (predecessor != NULL)
        predecessor->next = cell->next;
    else
        table->bkts[cell->hval % table->nbkts] = cell->next;
    table->ncells--;
    // The next field now links the free list, so this has to follow the chain unlinking that reads
    // it.
    cell->next = table->free_cells;
    table->free_cells = cell;
}

void hash_resize(hash_ht_t *table)
{
    if (table->nbkts > HASH_MAX_BKTS - 1)
        return;
    int i = 0;
    // The first listed size above the present one is taken, for example 257 after 127, and then
    // held to the bucket limit.
    while (i < 29 && hash_prime_sizes[i] <= table->nbkts)
        i++;
    uint64_t count = hash_prime_sizes[i];
    if (count > HASH_MAX_BKTS)
        count = HASH_MAX_BKTS;
    hash_cell_t **bkts = (hash_cell_t **)stg_malloc(count * sizeof(hash_cell_t *));
    if (bkts == NULL)
        return;  // keep working with longer chains
    memset(bkts, 0, count * sizeof(hash_cell_t *));
    for (uint64_t b = 0; b < table->nbkts; b++) {
        hash_cell_t *cell = table->bkts[b];
        while (cell != NULL) {
            // The successor is saved first, because relinking the cell overwrites its next field.
            hash_cell_t *next = cell->next;
            hash_cell_t **head = &bkts[cell->hval % count];
            cell->next = *head;
            *head = cell;
            cell = next;
        }
    }
    // The old array is released after the last cell has moved, so a failed allocation above leaves
    // the table fully usable.
    stg_free(table->bkts);
    table->bkts = bkts;
    table->nbkts = count;
    table->climit = count * table->limit;
}

static int hash_scan_end(hash_cursor_t **cursor, hash_cell_t **cell)
{
    // Ending a scan resets the cursor to null, so calling again with it starts a new scan.
    hash_term_scan(cursor);
    *cell = NULL;
    return FALSE;
}

static hash_cursor_t *hash_scan_begin(hash_cursor_t **cursor)
{
    if (*cursor == NULL) {
        *cursor = (hash_cursor_t *)stg_malloc(sizeof(hash_cursor_t));
        if (*cursor != NULL) {
            (*cursor)->bucket = 0;
            (*cursor)->cell = NULL;
        }
    }
    return *cursor;
}

int hash_next(hash_ht_t *table, hash_cursor_t **cursor, hash_cell_t **cell)
{
    // This must be noted before the cursor is created, since afterwards a first call looks like a
    // later one and would follow a null cell.
    int starting = *cursor == NULL;
    hash_cursor_t *c = hash_scan_begin(cursor);
    // A cursor that cannot be allocated looks to the caller like the end of the scan.
    if (c == NULL)
        return hash_scan_end(cursor, cell);
    hash_cell_t *next = NULL;
    uint64_t bucket = 0;
    if (!starting) {
        // The scan continues from the cell returned last, so that cell must not be freed between
        // calls: its next field would lead into the free list. The bucket advances when the chain
        // is used up.
        next = c->cell->next;
        bucket = c->bucket + (next == NULL ? 1 : 0);
    }
    if (next == NULL) {
        while (bucket < table->nbkts && table->bkts[bucket] == NULL)
            bucket++;
        if (bucket >= table->nbkts)
            return hash_scan_end(cursor, cell);
        next = table->bkts[bucket];
    }
    c->bucket = bucket;
    c->cell = next;
    *cell = next;
    return TRUE;
}

int hash_next_in_order(hash_ht_t *table, hash_cursor_t **cursor, hash_cell_t **cell)
{
    int starting = *cursor == NULL;
    hash_cursor_t *c = hash_scan_begin(cursor);
    if (c == NULL)
        return hash_scan_end(cursor, cell);
    hash_cell_t *next;
    // A table without insertion order ends the scan at once, even when it holds cells.
    if (starting)
        next = table->order ? table->first_cell : NULL;
    else
        next = hash_cell_order_links(c->cell)[0];
    if (next == NULL)
        return hash_scan_end(cursor, cell);
    c->cell = next;
    *cell = next;
    return TRUE;
}

void hash_term_scan(hash_cursor_t **cursor)
{
    // A caller that stops a scan early needs this to release the cursor; after a finished scan it
    // has no effect.
    if (cursor != NULL && *cursor != NULL) {
        stg_free(*cursor);
        *cursor = NULL;
    }
}
