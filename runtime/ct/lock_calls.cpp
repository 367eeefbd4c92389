// The lmc_ calls: the engine's only way to the lock manager. Each passes its arguments to the
// manager's operation and returns 0 or that operation's failure, reported first. All but the
// free, lock and logout calls return 0 at once when the task does not use the lock manager.
#include "lock_client_int.h"
#include "lock_trans_int.h"

#include "ct/dt.h"
#include "error_int.h"
#include "task_int.h"

namespace {

int reported(int code)
{
    if (code != 0)
        dberr(code, "lock manager call failed");
    return code;
}

bool unused()
{
    return !db_global.lockmgr_used;
}

}  // namespace

int lmc_login(const char *, const char *userid, int *slot)
{
    if (unused())
        return 0;
    *slot = shm_login(userid);
    if (*slot == -1)
        return reported(shm_login_failure);
    return 0;
}

int lmc_logout(int slot)
{
    int code = l_closeuser(slot);
    int unmapped = shm_close_lockmgr();
    if (code == 0 && unmapped != 0)
        code = DT_E_SYSTEM;
    return reported(code);
}

int lmc_dbopen(int slot, lm_open_request *request, int, lm_open_reply *reply, int)
{
    if (unused())
        return 0;
    return reported(l_dbopen(slot, request, reply));
}

int lmc_dbclose(int slot, lm_packet *request)
{
    if (unused())
        return 0;
    return reported(l_dbclose(slot, request));
}

int lmc_lock(int slot, lm_packet *request, int, lm_lock_reply *reply, int)
{
    return reported(l_lock(slot, request, reply));
}

int lmc_free(int slot, lm_packet *request, int)
{
    return reported(l_freelock(slot, request));
}

int lmc_trcommit(int slot, const char *logname)
{
    if (unused())
        return 0;
    return reported(l_trcommit(slot, logname));
}

int lmc_trend(int slot)
{
    if (unused())
        return 0;
    return reported(l_trend(slot));
}

int lmc_settime(int slot, int seconds)
{
    if (unused())
        return 0;
    return reported(l_settime(slot, seconds));
}

int lmc_checkpoint()
{
    if (unused() || !db_global.lm_logged_in)
        return 0;
    return reported(l_force_chkpoint(db_global.lm_user));
}

int lmc_recovered(int slot)
{
    if (unused())
        return 0;
    return reported(l_recovered(slot));
}

int lmc_recovery_failed(int slot)
{
    if (unused())
        return 0;
    return reported(l_recfail(slot));
}
