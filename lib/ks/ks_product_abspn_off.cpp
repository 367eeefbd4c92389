// Absolute path names for the product unit while the host:path mapping unit is not in this
// build: no name can be made absolute, so the monitoring-product scan ends as it does for a
// target that cannot be resolved. That unit replaces this file with its path-name call.
#include "ks_product_int.h"

int ks_product_abspn(const char *path, char *buffer, size_t size)
{
    (void)path;
    if (size > 0)
        buffer[0] = '\0';
    return -1;
}
