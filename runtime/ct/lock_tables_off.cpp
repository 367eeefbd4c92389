// Lock tables and packets of the task's files. The lock client that owns them is not built
// yet: without a lock manager a task has no lock tables and no packets, so there is
// nothing to size again.
#include "lock_tables_int.h"

int lmc_resize_packets()
{
    return 0;
}
