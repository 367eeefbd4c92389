// Fixed answers the product unit keeps for callers of the library: always connected, no long
// path switch, and the client calls of a memory-checking tool that never runs here.
#include <stdlib.h>

#include "ks/ks_product.h"
#include "ks/strutl.h"

int ks_connected(void) { return TRUE; }

void ks_set_connected(void) {}

void ks_disable_long_path(void) {}

int vexa_is_running(void) { return 0; }

void vexa_mark_as_initialized(const void *address, size_t length)
{
    (void)address;
    (void)length;
}

void vexa_mark_as_uninitialized(void) {}

void vexa_exit(int status) { exit(status); }
