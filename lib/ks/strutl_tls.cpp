// The strutl unit's per-thread result slots, taken from the thread's own storage area on
// first use (they live as long as the thread's block).
#include "ks/ks_tls.h"
#include "ks/stg.h"
#include "strutl_int.h"

static char *slot(char **where, uint64_t size)
{
    if (*where == NULL) {
        ks_tls_block_t *tls = ks_tls_get();
        *where = (char *)stg_alloc(tls->area, size);
    }
    return *where;
}

char *strutl_tls_num_buf(void)
{
    return slot(&ks_tls_get()->strutl_num_buf, STRUTL_NUM_BUF_SIZE);
}

char *strutl_tls_flag_buf(void)
{
    return slot(&ks_tls_get()->strutl_flag_buf, STRUTL_FLAG_BUF_SIZE);
}
