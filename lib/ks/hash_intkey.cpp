// Hash tables with 64-bit signed integer keys.
#include <stdint.h>

#include "hash_int.h"

// Supplies the integer hash and comparison to the generic table and wraps its cell operations in
// calls that take the key by value. Lookup, enter and free share one chain search, and they and
// the scans hand back pointers into the cell through one result helper. The key sits in the cell
// itself, so no separate key storage is needed.
hash_ht_t *hash_int_create(uint64_t size, uint64_t dbytes)
{
    return hash_create_ht(size, dbytes, HASH_KEY_INT, 1, 0, hash_int_hash_key_fn,
                          hash_int_compare_keys_fn);
}

uint32_t hash_int_hash_key_fn(const void *key)
{
    // Dropping the two low bits puts keys 4 to 7 on the same hash value, 1, so they share a chain.
    return (uint32_t)((int64_t)(intptr_t)key >> 2);
}

int hash_int_compare_keys_fn(const void *stored_key, const void *key)
{
    return (int64_t)(intptr_t)stored_key == (int64_t)(intptr_t)key;
}

// The cell of key and its chain predecessor, or null.
static hash_cell_t *hash_int_find(hash_ht_t *table, int64_t key, hash_cell_t **predecessor)
{
    uint32_t hval = table->hash_fn((const void *)(intptr_t)key);
    hash_cell_t *prev = NULL;
    for (hash_cell_t *cell = table->bkts[hval % table->nbkts]; cell != NULL; cell = cell->next) {
        // Keys are compared directly here, without going through the table's compare_fn.
        if (cell->key == key) {
            // The predecessor is written on a match alone, and is null when the cell heads its
            // chain.
            if (predecessor != NULL)
                *predecessor = prev;
            return cell;
        }
        prev = cell;
    }
    return NULL;
}

static int hash_int_result(hash_cell_t *cell, int64_t **keyp, void **datap)
{
    // The caller gets the address of the stored key; changing it would leave the cell in the wrong
    // chain.
    if (keyp != NULL)
        *keyp = cell != NULL ? &cell->key : NULL;
    if (datap != NULL)
        *datap = cell != NULL ? hash_cell_data(cell) : NULL;
    return cell != NULL;
}

int hash_int_lookup(hash_ht_t *table, int64_t key, int64_t **keyp, void **datap)
{
    return hash_int_result(hash_int_find(table, key, NULL), keyp, datap);
}

int hash_int_enter(hash_ht_t *table, int64_t key, int64_t **keyp, void **datap)
{
    hash_cell_t *cell = hash_int_find(table, key, NULL);
    if (cell != NULL)
        return hash_int_result(cell, keyp, datap);
    // Creation may grow the table before the key is set, which works because rehashing uses the
    // stored hash value and not the key.
    cell = hash_create_cell(table, table->hash_fn((const void *)(intptr_t)key));
    if (cell != NULL)
        cell->key = key;
    hash_int_result(cell, keyp, datap);
    // FALSE covers both a new cell and a failed allocation; null results tell the failure apart.
    return FALSE;
}

int hash_int_free(hash_ht_t *table, int64_t key, int64_t **keyp, void **datap)
{
    hash_cell_t *prev = NULL;
    hash_cell_t *cell = hash_int_find(table, key, &prev);
    hash_int_result(cell, keyp, datap);
    if (cell == NULL)
        return FALSE;
    hash_free_cell(table, cell, prev);
    return TRUE;
}

int hash_int_next(hash_ht_t *table, hash_cursor_t **cursor, int64_t **keyp, void **datap)
{
    hash_cell_t *cell = NULL;
    hash_next(table, cursor, &cell);
    return hash_int_result(cell, keyp, datap);
}

int hash_int_next_in_order(hash_ht_t *table, hash_cursor_t **cursor, int64_t **keyp,
                           void **datap)
{
    hash_cell_t *cell = NULL;
    hash_next_in_order(table, cursor, &cell);
    return hash_int_result(cell, keyp, datap);
}
