// The base object services' per-thread record: its key, get function and per-thread release.
#include "tbs/tbs_tls.h"

#include "tls_impl.h"

namespace {

// The units keep everything in the record's own area: nothing to release before it goes.
const tls_impl_dtor_t tbs_tls_dtors[] = {nullptr};

}  // namespace

TLS_IMPL_DEFINE(tbs, tbs_tls_block_t, tbs_tls_dtors);

void tbs_tls_init_tls_key(void)
{
    kvthread_once(&tbs_tls_once, tbs_tls_make_key);
}

int tbs_initialized(void)
{
    return tbs_tls_stg_initialized.load(std::memory_order_relaxed);
}
