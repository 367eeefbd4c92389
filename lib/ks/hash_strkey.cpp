// Hash tables with NUL-terminated string keys, optionally copied into the table's area and
// optionally compared without regard to white space.
#include <ctype.h>
#include <string.h>

#include "hash_int.h"

// Keeps string keys as pointers in the cells of the generic table, pointing either at the caller's
// string or at a copy in the table's area. Lookup, enter and free go through one routine that
// hashes the string, searches the chain once and then branches on the action. The hash and
// comparison are taken from the table record, so the variant that ignores white space has to be
// chosen before the first entry.
hash_ht_t *hash_str_create(uint64_t size, uint64_t dbytes, int32_t copyk)
{
    return hash_create_ht(size, dbytes, HASH_KEY_STR, copyk, 0, hash_str_hash_key_fn,
                          hash_str_compare_keys_fn);
}

uint32_t hash_str_hash_key_fn(const void *key)
{
    uint32_t h = 0;
    // For "ab", h becomes 97 after the first byte, then 97 + ((97 << 7) ^ 98) = 97 + 12514 =
    // 12611. Bytes from 0x80 up are sign-extended, unlike in the white-space variant.
    for (const char *s = (const char *)key; *s != '\0'; s++)
        h = h + ((h << 7) ^ (uint32_t)(int32_t)(signed char)*s);
    return h;
}

int hash_str_compare_keys_fn(const void *stored_key, const void *key)
{
    return strcmp((const char *)stored_key, (const char *)key) == 0;
}

uint32_t hash_str_hash_key_ignore_whitespace_fn(const void *key)
{
    uint32_t h = 0;
    for (const unsigned char *s = (const unsigned char *)key; *s != '\0'; s++) {
        // Skipping spaces gives "a b" the same value as "ab", 12611, which is needed for strings
        // that compare equal to land in one chain.
        if (isspace(*s))
            continue;
        h = h + ((h << 7) ^ (uint32_t)*s);
    }
    return h;
}

int hash_str_compare_keys_ignore_whitespace_fn(const void *stored_key, const void *key)
{
    return strutl_cmp_ignore_whitespace((const char *)stored_key, (const char *)key) == 0;
}

void hash_str_ignore_spaces(hash_ht_t *table)
{
    // Cells already stored carry hash values from the old function and would no longer be found,
    // so a table with entries is left as it is.
    if (table->ncells != 0)
        return;
    table->hash_fn = hash_str_hash_key_ignore_whitespace_fn;
    table->compare_fn = hash_str_compare_keys_ignore_whitespace_fn;
}

static int hash_str_result(hash_cell_t *cell, const char **key, void **datap)
{
    if (key != NULL)
        *key = cell != NULL ? (const char *)(intptr_t)cell->key : NULL;
    if (datap != NULL)
        *datap = cell != NULL ? hash_cell_data(cell) : NULL;
    return cell != NULL;
}

int hash_str_lookup_action(hash_ht_t *table, const char *s, const char **key, void **datap,
                           int action)
{
    if (s == NULL) {
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 24);
        hash_str_result(NULL, key, datap);
        return FALSE;
    }
    // Freeing recycles the cell but not the copied string, which stays in the table's area.
    if (action == HASH_STR_FREE && table->copyk)
        imsg_print(IMSG_WARNING, &_ks_ks_msg_table, 25);
    uint32_t hval = table->hash_fn(s);
    hash_cell_t *prev = NULL;
    hash_cell_t *cell = table->bkts[hval % table->nbkts];
    // The full hash values are compared first, which spares the string comparison for most cells
    // that merely share the bucket.
    while (cell != NULL &&
           !(cell->hval == hval && table->compare_fn((const void *)(intptr_t)cell->key, s))) {
        prev = cell;
        cell = cell->next;
    }
    switch (action) {
    case HASH_STR_ENTER:
        if (cell != NULL)
            return hash_str_result(cell, key, datap);
        {
            // The copy is made after the search has failed, so entering a present key uses no area
            // space. Without copying, the caller's string must outlive its entry.
            const char *stored = s;
            if (table->copyk)
                stored = stg_area_strdup(table->area, s);
            cell = stored != NULL ? hash_create_cell(table, hval) : NULL;
            if (cell != NULL)
                cell->key = (int64_t)(intptr_t)stored;
        }
        hash_str_result(cell, key, datap);
        // A new entry and a failed one both return FALSE; after a failure the results are null.
        return FALSE;
    case HASH_STR_FREE:
        // The results are taken before the release; they point into a cell that the next creation
        // may reuse.
        hash_str_result(cell, key, datap);
        if (cell == NULL)
            return FALSE;
        hash_free_cell(table, cell, prev);
        return TRUE;
    default:
        return hash_str_result(cell, key, datap);
    }
}

int hash_str_lookup(hash_ht_t *table, const char *s, const char **key, void **datap)
{
    return hash_str_lookup_action(table, s, key, datap, HASH_STR_LOOKUP);
}

int hash_str_enter(hash_ht_t *table, const char *s, const char **key, void **datap)
{
    return hash_str_lookup_action(table, s, key, datap, HASH_STR_ENTER);
}

int hash_str_free(hash_ht_t *table, const char *s, const char **key, void **datap)
{
    return hash_str_lookup_action(table, s, key, datap, HASH_STR_FREE);
}

int hash_str_enter_list(hash_ht_t *table, ks_list_t *list)
{
    int all_present = 1;
    for (ks_list_node_t *node = list->head; node != NULL; node = node->next) {
        // The loop goes on after a missing string, so the whole list is entered. An empty list
        // returns 1, and a failed entry counts as not present.
        if (!hash_str_enter(table, (const char *)node->data, NULL, NULL))
            all_present = 0;
    }
    return all_present;
}

int hash_str_next(hash_ht_t *table, hash_cursor_t **cursor, const char **key, void **datap)
{
    hash_cell_t *cell = NULL;
    hash_next(table, cursor, &cell);
    return hash_str_result(cell, key, datap);
}

int hash_str_next_in_order(hash_ht_t *table, hash_cursor_t **cursor, const char **key,
                           void **datap)
{
    hash_cell_t *cell = NULL;
    hash_next_in_order(table, cursor, &cell);
    return hash_str_result(cell, key, datap);
}
