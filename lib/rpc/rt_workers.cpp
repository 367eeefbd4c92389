// The event loop's worker-thread setting, which belongs to the RPC server: the number of
// workers given to the server's pool (multithread mode for a count above 0) and read back.
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "svc_int.h"

namespace {

// Messages of the event loop's table.
const int msg_set_mode = 9;
const int msg_set_threads = 10;
const int msg_get_mode = 11;
const int msg_get_threads = 12;

}  // namespace

int rt_set_worker_threads(int count)
{
    if (count < 0)
        return 1;
    int mode = count > 0 ? 1 : 0;
    if (!ks_rpc_control(KS_RPC_SVC_SET_MTMODE, &mode)) {
        imsg_print(IMSG_ERROR, &_rt_ks_msg_table, msg_set_mode);
        return 1;
    }
    if (mode == 1 && !ks_rpc_control(KS_RPC_SVC_SET_THRMAX, &count)) {
        imsg_print(IMSG_ERROR, &_rt_ks_msg_table, msg_set_threads);
        return 1;
    }
    if (!ks_svc_setup_threads())
        pfm_assert_fail("ks_svc_setup_threads()", "lib/ks/rt", 1500);
    return 0;
}

int rt_get_worker_threads(int *count)
{
    int mode = 0;
    if (!ks_rpc_control(KS_RPC_SVC_GET_MTMODE, &mode)) {
        imsg_print(IMSG_ERROR, &_rt_ks_msg_table, msg_get_mode);
        return 1;
    }
    if (mode == 0) {
        *count = 0;
        return 0;
    }
    if (!ks_rpc_control(KS_RPC_SVC_GET_THRMAX, count)) {
        imsg_print(IMSG_ERROR, &_rt_ks_msg_table, msg_get_threads);
        return 1;
    }
    return 0;
}
