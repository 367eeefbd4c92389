// Lock client, not built yet: without a lock manager no task holds any lock, so every
// query answers "no lock". The shared mode, the only one that asks, cannot be opened yet.
#include "lock_client_int.h"

bool lmc_holds_any(int)
{
    return false;
}

bool lmc_holds_excl(int)
{
    return false;
}

bool lmc_holds_write(int)
{
    return false;
}
