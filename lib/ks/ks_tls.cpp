// The foundation library's per-thread block: its key, get function and thread-end destructor.
#include "ks/ks_tls.h"
#include "tls_impl.h"

TLS_IMPL_DEFINE(ks, ks_tls_block_t, ks_tls_dtors);

int ks_initialized(void)
{
    return ks_tls_stg_initialized.load(std::memory_order_relaxed);
}
