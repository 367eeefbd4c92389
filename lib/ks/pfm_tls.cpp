// Process and fault management: the per-thread record (inhibit counts, held-lock list head,
// innermost cleanup record, cached thread-state entry) under the key pfm_tls_key.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "pfm_int.h"

// Hands each thread its own zeroed record, created on that thread's first call to pfm_tls_get and
// found again through one shared key. The key is made on demand, with pfm_tls_free registered to
// release a record. Failure to allocate or store a record ends the process, so callers never see
// null.
static kvthread_key_t pfm_tls_key;
static int pfm_tls_key_made;

void pfm_tls_init(void)
{
    if (pfm_get_flag(&pfm_tls_key_made))
        return;
    kvthread_key_create(&pfm_tls_key, pfm_tls_free);
    pfm_set_flag(&pfm_tls_key_made, 1);
}

pfm_tls_t *pfm_tls_get(void)
{
    kvthread_init();
    if (!pfm_get_flag(&pfm_tls_key_made))
        pfm_tls_init();
    pfm_tls_t *record = (pfm_tls_t *)kvthread_get_tls(pfm_tls_key);
    if (record != nullptr)
        return record;
    record = (pfm_tls_t *)calloc(1, sizeof *record);
    if (record == nullptr || kvthread_set_tls(pfm_tls_key, record) != 0) {
        char line[128];
        int n = snprintf(line, sizeof line, " (pfm): [P%u][T%lu]Unable to set PFM TLS %x\n",
                         (unsigned)getpid(), (unsigned long)kvthread_self(),
                         (unsigned)(uintptr_t)record);
        // snprintf returns the length it wanted, which can exceed the buffer, so the write is
        // capped at 127 bytes.
        if (n > 0)
            (void)!write(2, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
        abort();
    }
    return record;
}

void pfm_tls_free(void *record)
{
    if (pfm_get_flag(&pfm_tls_key_made))
        kvthread_set_tls(pfm_tls_key, nullptr);
    free(record);
}
