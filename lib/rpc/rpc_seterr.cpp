// The call status and its detail that a decoded reply stands for.
#include <string.h>

#include "rpc/ks_rpc_msg.h"

// Flattens the nested statuses of a decoded reply into one call status with its detail. The entry
// point clears the detail and hands the reply to the accepted or the rejected half, which sets the
// status and copies a version range or an authentication reason where the reply has one. A number
// without a mapping becomes KS_RPC_FAILED, with the raw values kept in s1 and s2.
static void accepted(const ks_accepted_reply *ar, ks_rpc_err *error)
{
    switch (ar->ar_stat) {
    case KS_SUCCESS:
        error->re_status = KS_RPC_SUCCESS;
        break;
    case KS_PROG_UNAVAIL:
        error->re_status = KS_RPC_PROG_UNAVAIL;
        break;
    case KS_PROG_MISMATCH:
        error->re_status = KS_RPC_PROG_VERS_MISMATCH;
        error->ru.re_vers.low = ar->ar_u.ar_vers.low;
        error->ru.re_vers.high = ar->ar_u.ar_vers.high;
        break;
    case KS_PROC_UNAVAIL:
        error->re_status = KS_RPC_PROC_UNAVAIL;
        break;
    case KS_GARBAGE_ARGS:
        error->re_status = KS_RPC_CANT_DECODE_ARGS;
        break;
    case KS_SYSTEM_ERR:
        error->re_status = KS_RPC_SYSTEM_ERROR;
        break;
    default:
        // An unknown accepted status of 77, say, is reported with KS_MSG_ACCEPTED in s1 and 77 in
        // s2.
        error->re_status = KS_RPC_FAILED;
        error->ru.re_lb.s1 = KS_MSG_ACCEPTED;
        error->ru.re_lb.s2 = ar->ar_stat;
        break;
    }
}

static void rejected(const ks_rejected_reply *rr, ks_rpc_err *error)
{
    switch (rr->rj_stat) {
    case KS_RPC_MISMATCH:
        error->re_status = KS_RPC_VERS_MISMATCH;
        error->ru.re_vers.low = rr->rj_u.rj_vers.low;
        error->ru.re_vers.high = rr->rj_u.rj_vers.high;
        break;
    case KS_AUTH_ERROR:
        error->re_status = KS_RPC_AUTH_ERROR;
        error->ru.re_why = rr->rj_u.rj_why;
        break;
    default:
        error->re_status = KS_RPC_FAILED;
        error->ru.re_lb.s1 = KS_MSG_DENIED;
        error->ru.re_lb.s2 = rr->rj_stat;
        break;
    }
}

void _ks_seterr_reply(const ks_rpc_msg *msg, ks_rpc_err *error)
{
    // Statuses without detail then leave zeros, not the remains of an earlier call.
    memset(&error->ru, 0, sizeof error->ru);
    const ks_reply_body *rb = &msg->rm_u.rm_rmb;
    switch (rb->rp_stat) {
    case KS_MSG_ACCEPTED:
        accepted(&rb->rp_u.rp_acpt, error);
        break;
    case KS_MSG_DENIED:
        rejected(&rb->rp_u.rp_rjct, error);
        break;
    default:
        // There is no inner status to report here, so s2 stays zero.
        error->re_status = KS_RPC_FAILED;
        error->ru.re_lb.s1 = rb->rp_stat;
        break;
    }
}
