// The product unit of the foundation library: the process-wide recursive lock that guards the
// product caches and the whole message system.
//
// ks_product_crit is a kvthread mutex of kind 1 (holding it defers raises). It is static and
// needs no initialisation call. The rest of the product unit (start-up, product and host-data
// directories, environment flags) is declared here when that unit is built.
#pragma once

#include "ks/kvthread.h"

#ifdef __cplusplus
extern "C" {
#endif

extern kvthread_mutex_t ks_product_crit;

#ifdef __cplusplus
}
#endif
