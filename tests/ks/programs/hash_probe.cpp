// Test helper: hash tables whose cells cannot be allocated (run with the allocator returning
// null instead of aborting). Facts go to standard output.
#include <stdio.h>

#include "ks/hash.h"

int main()
{
    hash_ht_t *t = hash_int_create(5, (uint64_t)1 << 50);
    hash_ht_t *s = hash_str_create(5, (uint64_t)1 << 50, 1);
    if (t == NULL || s == NULL)
        return 2;
    int64_t *keyp = (int64_t *)1;
    void *datap = (void *)1;
    int entered = hash_int_enter(t, 5, &keyp, &datap);
    printf("int %d %d %d %lu %d\n", entered, keyp == NULL, datap == NULL,
           (unsigned long)t->ncells, hash_int_lookup(t, 5, &keyp, &datap));
    const char *key = "x";
    entered = hash_str_enter(s, "k", &key, &datap);
    printf("str %d %d %d %lu %d\n", entered, key == NULL, datap == NULL, (unsigned long)s->ncells,
           hash_str_lookup(s, "k", &key, &datap));
    // The table still works once memory is there: a table with small cells beside it.
    hash_ht_t *u = hash_int_create(5, 8);
    printf("small %d\n", hash_int_enter(u, 5, &keyp, &datap) == 0 && datap != NULL);
    hash_delete_ht(&t);
    hash_delete_ht(&s);
    hash_delete_ht(&u);
    printf("deleted %d\n", t == NULL && s == NULL && u == NULL);
    return 0;
}
