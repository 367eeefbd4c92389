// Growing and cutting the task's heap tables (dictionary rows, database rows, per-set
// arrays): a new block is made, the kept rows copied and the old block freed.
#include <cstring>

#include "dict_int.h"
#include "error_int.h"
#include "memory_int.h"

// Sizes are in bytes, not rows. Going from 96 to 128 bytes keeps the 96 and leaves the 32 new ones
// zero; a smaller size cuts the tail. On an error the old table stays in place and valid.
int alloc_table(void **table, long new_size, long old_size)
{
    if (new_size < 0 || old_size < 0) {
        return dberr_code(DT_E_SYSTEM, 155, "");
    }
    void *block = d_calloc(1, static_cast<size_t>(new_size));
    if (block == nullptr) {
        return dberr_code(DT_E_NO_MEMORY, 153, "");
    }
    long keep = old_size < new_size ? old_size : new_size;
    if (*table != nullptr && keep > 0) {
        memcpy(block, *table, static_cast<size_t>(keep));
    }
    d_free(table);
    *table = block;
    return 0;
}

// Removes rows first to last, both included, by building a smaller block, so pointers into the old
// table are invalid after a successful cut.
int free_table(void **table, int first, int last, int row_count, int row_size)
{
    if (*table == nullptr) {
        return dberr_code(DT_E_NULL_POINTER, 154, "");
    }
    if (row_size <= 0) {
        return dberr_code(DT_E_SYSTEM, 155, "");
    }
    // Ranges that begin just past the end or finish before row 0 count as empty and succeed.
    if (first == row_count || last < 0) {
        return 0;
    }
    if (first < 0 || first > last || last >= row_count) {
        return dberr_code(DT_E_SYSTEM, 155, "");
    }
    int cut = last - first + 1;
    int remain = row_count - cut;
    // No block of zero bytes is made when every row goes.
    if (remain == 0) {
        d_free(table);
        return 0;
    }
    char *block = static_cast<char *>(d_alloc(static_cast<size_t>(remain) * row_size));
    if (block == nullptr) {
        return dberr_code(DT_E_NO_MEMORY, 156, "");
    }
    const char *old = static_cast<const char *>(*table);
    size_t size = static_cast<size_t>(row_size);
    // Two copies close the gap. Cutting rows 4 to 6 of 10 copies rows 0 to 3, then old rows 7 to 9
    // to positions 4 to 6.
    memcpy(block, old, static_cast<size_t>(first) * size);
    memcpy(block + static_cast<size_t>(first) * size, old + static_cast<size_t>(last + 1) * size,
           static_cast<size_t>(row_count - last - 1) * size);
    d_free(table);
    *table = block;
    return 0;
}
