// The layer's per-thread block (the thread's transaction state), made on a thread's first use.
#include "skfdb/skfdb_db.h"
#include "tls_impl.h"

// The block holds nothing outside its own area.
static const tls_impl_dtor_t skiff_ostra_tls_dtors[] = {NULL};

TLS_IMPL_DEFINE(skiff_ostra, skiff_ostra_tls_t, skiff_ostra_tls_dtors);

static_assert(sizeof(skiff_ostra_tls_t) == 16, "the per-thread block is 16 bytes");

tbs_boolean_t skiff_ostra_initialized(void)
{
    return skiff_ostra_tls_stg_initialized.load(std::memory_order_relaxed) ? 1 : 0;
}
