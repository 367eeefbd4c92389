// Chained hash tables with integer, string and fixed-length keys.
//
// Contract of this layer:
// - A table's record, cells and copied keys live in a storage area of its own; its bucket array
//   is a heap block. Deleting the table releases all of it.
// - A cell carries the key, the key's hash value and `dbytes` data bytes handed out by address;
//   the address stays valid until the cell is freed (and its memory readable until the next
//   cell is created, which reuses freed cells first, data bytes unchanged).
// - A table may grow (hash_set_dynamic) when its mean chain length passes a limit, may keep its
//   cells in insertion order (hash_set_order), and can be scanned in bucket or insertion order.
//   Cells must not be created or freed during a scan.
// - A cell that cannot be allocated leaves the table unchanged and the entering call returns
//   FALSE with null results. A failed growth leaves the table working with longer chains.
// - A table has no lock: its user serialises access.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ks/list.h"
#include "ks/stg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HASH_KEY_INT 0
#define HASH_KEY_STR 1
#define HASH_KEY_FLEN 2

#define HASH_MAX_BKTS 1048573u

typedef uint32_t (*hash_fn_t)(const void *key);
// TRUE when the stored key and the key are equal.
typedef int (*hash_compare_fn_t)(const void *stored_key, const void *key);

typedef struct hash_cell hash_cell_t;

typedef struct hash_ht {
    hash_cell_t **bkts;       // heap array of nbkts chain heads
    stg_area_t *area;         // record, cells and copied keys
    uint64_t ncells;          // cells in use
    hash_cell_t *first_cell;  // insertion order (order only)
    hash_cell_t *last_cell;
    hash_cell_t *free_cells;  // released cells, linked through next
    uint64_t dbytes;          // data bytes per cell
    uint64_t key_bytes;       // length of fixed-length keys
    uint64_t nbkts;           // bucket count, at most HASH_MAX_BKTS
    uint64_t limit;           // growth trigger as mean chain length; 0: never grow
    uint64_t climit;          // limit * nbkts
    int32_t keytype;          // HASH_KEY_*
    int32_t copyk;            // string keys copied into the area
    int32_t order;            // cells also form a list in insertion order
    hash_fn_t hash_fn;
    hash_compare_fn_t compare_fn;
} hash_ht_t;

// Cells without insertion order start at `next`; with it, two links come first. Use
// hash_cell_key / hash_cell_data rather than the layout.
struct hash_cell {
    hash_cell_t *next;        // chain
    int64_t key;              // the integer, or the key's address
    uint32_t hval;
    uint32_t pad;
    // followed by dbytes data bytes
};

// The key word and the data bytes of a cell.
int64_t *hash_cell_key(hash_cell_t *cell);
void *hash_cell_data(hash_cell_t *cell);
uint32_t hash_cell_hval(const hash_cell_t *cell);

// A scan's position.
typedef struct hash_cursor {
    uint64_t bucket;
    hash_cell_t *cell;
} hash_cursor_t;

// ---- Generic ----
hash_ht_t *hash_create_ht(uint64_t size, uint64_t dbytes, int32_t keytype, int32_t copyk,
                          uint64_t key_bytes, hash_fn_t hash_fn, hash_compare_fn_t compare_fn);
void hash_delete_ht(hash_ht_t **table);
void hash_set_dynamic(hash_ht_t *table, uint64_t limit);
void hash_set_order(hash_ht_t *table);
uint64_t hash_get_key_bytes(const hash_ht_t *table);
// The bucket count chosen for a wanted size.
uint64_t hash_bucket_count(uint64_t size);
// A new cell at the front of its chain (and at the end of the insertion order), or null when
// it cannot be allocated (table unchanged). May grow the table.
hash_cell_t *hash_create_cell(hash_ht_t *table, uint32_t hval);
// Unlinks the cell (predecessor in its chain, or null for the chain's first) and keeps it for
// reuse.
void hash_free_cell(hash_ht_t *table, hash_cell_t *cell, hash_cell_t *predecessor);
void hash_resize(hash_ht_t *table);
int hash_next(hash_ht_t *table, hash_cursor_t **cursor, hash_cell_t **cell);
int hash_next_in_order(hash_ht_t *table, hash_cursor_t **cursor, hash_cell_t **cell);
void hash_term_scan(hash_cursor_t **cursor);
void hash_dump(hash_ht_t *table);
void hash_dump_stats(hash_ht_t *table);

// ---- Integer keys ----
hash_ht_t *hash_int_create(uint64_t size, uint64_t dbytes);
uint32_t hash_int_hash_key_fn(const void *key);   // key: the int64_t value cast to a pointer
int hash_int_compare_keys_fn(const void *stored_key, const void *key);
int hash_int_lookup(hash_ht_t *table, int64_t key, int64_t **keyp, void **datap);
int hash_int_enter(hash_ht_t *table, int64_t key, int64_t **keyp, void **datap);
int hash_int_free(hash_ht_t *table, int64_t key, int64_t **keyp, void **datap);
int hash_int_next(hash_ht_t *table, hash_cursor_t **cursor, int64_t **keyp, void **datap);
int hash_int_next_in_order(hash_ht_t *table, hash_cursor_t **cursor, int64_t **keyp,
                           void **datap);

// ---- String keys ----
#define HASH_STR_LOOKUP 0
#define HASH_STR_ENTER 1
#define HASH_STR_FREE 2
hash_ht_t *hash_str_create(uint64_t size, uint64_t dbytes, int32_t copyk);
uint32_t hash_str_hash_key_fn(const void *key);
int hash_str_compare_keys_fn(const void *stored_key, const void *key);
uint32_t hash_str_hash_key_ignore_whitespace_fn(const void *key);
int hash_str_compare_keys_ignore_whitespace_fn(const void *stored_key, const void *key);
void hash_str_ignore_spaces(hash_ht_t *table);
int hash_str_lookup_action(hash_ht_t *table, const char *s, const char **key, void **datap,
                           int action);
int hash_str_lookup(hash_ht_t *table, const char *s, const char **key, void **datap);
int hash_str_enter(hash_ht_t *table, const char *s, const char **key, void **datap);
int hash_str_free(hash_ht_t *table, const char *s, const char **key, void **datap);
int hash_str_enter_list(hash_ht_t *table, ks_list_t *list);
int hash_str_next(hash_ht_t *table, hash_cursor_t **cursor, const char **key, void **datap);
int hash_str_next_in_order(hash_ht_t *table, hash_cursor_t **cursor, const char **key,
                           void **datap);

#ifdef __cplusplus
}
#endif
