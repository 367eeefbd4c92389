// Invariant checks of the page cache (run in debug and sanitizer builds): the lookup rows,
// their buckets and the in-use chain agree, page and lookup rows point at each other, hold
// counts never fall below zero, and no_modheld counts the database pages that are changed or
// held.
#include "cache_rows_int.h"
#include "invariant_int.h"

namespace {

// Used by the checks only, which builds without them compile away.
[[maybe_unused]] bool in_pool(const dio_lookup *lu, const dio_lookup *rows, int size)
{
    return lu >= rows && lu < rows + size;
}

// Rows of one pool: links to their page rows, hold counts, and each used row once in the
// bucket of its page. Counts the used rows and the changed-or-held ones.
void check_pool(const dio_lookup *rows, const dio_page *pages, int size, bool index_pool,
                int *used, int *changed_or_held)
{
    for (int i = 0; i < size; i++) {
        const dio_lookup *lu = &rows[i];
        CT_INVARIANT(lu->pg_row >= 0 && lu->pg_row < size);
        const dio_page *pg = &pages[lu->pg_row];
        CT_INVARIANT(pg->lu_row == i);
        CT_INVARIANT(pg->holdcnt >= 0);
        if (lu->file == -1) {
            CT_INVARIANT(pg->holdcnt == 0 && !pg->modified && pg->in_map == nullptr);
            continue;
        }
        CT_INVARIANT(lu->owner != nullptr);
        (*used)++;
        if (pg->modified || pg->holdcnt > 0)
            (*changed_or_held)++;
        int found = 0;
        for (const dio_lookup *e = hash[dio_bucket(lu->file, lu->pageno, index_pool)];
             e != nullptr && found < 2; e = e->next_hash)
            found += e == lu;
        CT_INVARIANT(found == 1);
    }
}

}  // namespace

void dio_check_cache()
{
    if (!CT_INVARIANTS_ON || !dio_cache_exists())
        return;
    int db_used = 0, ix_used = 0, changed_or_held = 0, ix_changed = 0;
    check_pool(Db_lookup, Dbpg_table, db_pgtab_sz, false, &db_used, &changed_or_held);
    check_pool(Ix_lookup, Ixpg_table, ix_pgtab_sz, true, &ix_used, &ix_changed);
    CT_INVARIANT(no_modheld == changed_or_held);
    // The buckets hold the used rows and nothing else.
    int in_buckets = 0;
    for (int b = 0; b < hash_db_buckets + hash_ix_buckets; b++) {
        bool index_bucket = b >= hash_db_buckets;
        for (const dio_lookup *e = hash[b]; e != nullptr; e = e->next_hash) {
            CT_INVARIANT(index_bucket ? in_pool(e, Ix_lookup, ix_pgtab_sz)
                                      : in_pool(e, Db_lookup, db_pgtab_sz));
            CT_INVARIANT(e->file != -1 && dio_bucket(e->file, e->pageno, index_bucket) == b);
            CT_INVARIANT(++in_buckets <= db_used + ix_used);
        }
    }
    CT_INVARIANT(in_buckets == db_used + ix_used);
    // The in-use chain: exactly the used database-page rows, linked both ways.
    int chained = 0;
    const dio_lookup *prev = nullptr;
    for (const dio_lookup *lu = in_use_chain; lu != nullptr; prev = lu, lu = lu->next_used) {
        CT_INVARIANT(in_pool(lu, Db_lookup, db_pgtab_sz) && lu->file != -1);
        CT_INVARIANT(lu->prev_used == prev);
        CT_INVARIANT(++chained <= db_used);
    }
    CT_INVARIANT(chained == db_used);
}

void dio_check_page(const dio_page *pg)
{
    CT_INVARIANT(pg->holdcnt >= 0);
    CT_INVARIANT(!pg->modified || pg->buff != nullptr);
    CT_INVARIANT(pg->in_map == nullptr ? pg->buff == pg->own : pg->buff != nullptr);
}
