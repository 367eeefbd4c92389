// The process-wide recursive lock of the product unit (kind 1: holding it defers raises). It
// guards the product unit's caches and the whole message system.
#include "ks/ks_product.h"

kvthread_mutex_t ks_product_crit = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);
