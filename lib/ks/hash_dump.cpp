// Hash tables: the dump of a table's record and cells, and its chain-length statistics, on the
// standard output.
#include <stdio.h>

#include "hash_int.h"

// Prints a table in two read-only views, one showing the record and its cells, the other showing
// how evenly the cells are spread. Both walk the bucket array by index and follow next through
// each chain, so the table must not change during the walk. The statistics also walk the free
// list, whose cells are linked through the same next field. Neither view calls the table's hash or
// compare function.
static const char *hash_keytype_name(int32_t keytype)
{
    switch (keytype) {
    case HASH_KEY_INT: return "HASH_KEY_INT";
    case HASH_KEY_STR: return "HASH_KEY_STR";
    case HASH_KEY_FLEN: return "HASH_KEY_FLEN";
    default: return "*unknown*";
    }
}

void hash_dump(hash_ht_t *table)
{
    printf("-------------------------- Hash Table Dump ------------------------------------\n");
    printf("(hash) ht 0x%016lx: bkts=0x%016lx, #bkts=%lu, #cells=%lu, dbytes=%lu,\n",
           (unsigned long)table, (unsigned long)table->bkts, (unsigned long)table->nbkts,
           (unsigned long)table->ncells, (unsigned long)table->dbytes);
    printf("       area=0x%016lx, keytype=%s, copyk=%c", (unsigned long)table->area,
           hash_keytype_name(table->keytype), table->copyk ? 'T' : 'F');
    if (table->keytype == HASH_KEY_FLEN)
        printf(", key_bytes=%lu", (unsigned long)table->key_bytes);
    printf("\n");
    // This line is left out for a table with neither growth nor insertion order switched on, where
    // these fields carry no information.
    if (table->limit != 0 || table->order)
        printf("       limit=%lu, climit=%lu, order=%c, 1cell=0x%016lx, lcell=0x%016lx\n",
               (unsigned long)table->limit, (unsigned long)table->climit, table->order ? 'T' : 'F',
               (unsigned long)table->first_cell, (unsigned long)table->last_cell);
    for (uint64_t b = 0; b < table->nbkts; b++) {
        if (table->bkts[b] == NULL)
            continue;
        printf("bucket %lu:\n", (unsigned long)b);
        for (hash_cell_t *cell = table->bkts[b]; cell != NULL; cell = cell->next) {
            printf("  cell 0x%016lx: ", (unsigned long)cell);
            // An integer key fits on the cell's line. String keys follow on a line of their own,
            // and keys of other types are not printed.
            if (table->keytype == HASH_KEY_INT)
                printf("key=%ld, ", (long)cell->key);
            printf("hval=%u, datap=0x%016lx, next=0x%016lx", cell->hval,
                   (unsigned long)hash_cell_data(cell), (unsigned long)cell->next);
            // The links lie in front of the cell and exist just in ordered tables; reading them in
            // another table would touch memory that belongs to something else.
            if (table->order) {
                hash_cell_t **links = hash_cell_order_links(cell);
                printf(", order=0x%016lx, back=0x%016lx\n", (unsigned long)links[0],
                       (unsigned long)links[1]);
            } else {
                printf("\n");
            }
            if (table->keytype == HASH_KEY_STR)
                printf("    key=\"%s\"\n", (const char *)(intptr_t)cell->key);
        }
    }
}

void hash_dump_stats(hash_ht_t *table)
{
    enum { kLengths = 50 };
    int histogram[kLengths] = {0};
    printf("-------------------------- Hash Table Statistics ------------------------------\n");
    for (uint64_t b = 0; b < table->nbkts; b++) {
        int length = 0;
        for (hash_cell_t *cell = table->bkts[b]; cell != NULL; cell = cell->next)
            length++;
        // The histogram covers lengths 0 to 49. A chain of 50 or more cells still gets its bucket
        // line below but is absent from the summary.
        if (length < kLengths)
            histogram[length]++;
        // Empty buckets get no line here; they show up in the summary as the count for length 0.
        if (length > 0)
            printf("bucket %lu: %d\n", (unsigned long)b, length);
    }
    int free_cells = 0;
    for (hash_cell_t *cell = table->free_cells; cell != NULL; cell = cell->next)
        free_cells++;
    // These are released cells waiting for reuse, which ncells no longer counts.
    if (free_cells > 0)
        printf("Number of entries on free list: %d\n", free_cells);
    printf("\n");
    printf("number of buckets: %lu\n", (unsigned long)table->nbkts);
    printf("number of cells: %lu\n", (unsigned long)table->ncells);
    for (int length = 0; length < kLengths; length++) {
        if (histogram[length] > 0)
            printf("#buckets with %d entries: %d\n", length, histogram[length]);
    }
}
