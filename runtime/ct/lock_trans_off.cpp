// Lock manager's part in transactions, recovery, open and close, not built yet: without a
// lock manager no task holds locks and no checkpoint is asked for; an open in a mode that
// needs the lock manager (s or x) is refused because none is installed.
#include "lock_trans_int.h"

#include "ct/dt.h"
#include "error_int.h"

int lmc_trcommit(int, const char *)
{
    return 0;
}

int lmc_trend(int)
{
    return 0;
}

int lmc_checkpoint()
{
    return 0;
}

int lmc_recovered(int)
{
    return 0;
}

int lmc_freeall()
{
    return 0;
}

int lm_open_tables()
{
    return 0;
}

int lm_open_register(int)
{
    return dberr_code(DT_E_NO_LOCK_MANAGER, 504, "");
}

int lm_close(int, int, bool)
{
    return 0;
}
