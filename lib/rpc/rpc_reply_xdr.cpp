// Codecs of reply messages: the reply with its union of accepted and rejected replies.
#include "rpc/ks_rpc_msg.h"

// Encodes, decodes or frees a reply, whichever operation the stream is set to. The message codec
// passes the transaction id and direction, then lets xdr_union pick the accepted or rejected codec
// from this table, which a null codec ends. Each of those passes its status before the union
// member that the status selects.
const struct xdr_discrim ks_reply_dscrm[3] = {
    {KS_MSG_ACCEPTED, reinterpret_cast<xdrproc_t>(xdr_ks_accepted_reply)},
    {KS_MSG_DENIED, reinterpret_cast<xdrproc_t>(xdr_ks_rejected_reply)},
    {-1, nullptr},
};

bool_t xdr_ks_accepted_reply(XDR *xdrs, ks_accepted_reply *ar)
{
    if (!xdr_ks_opaque_auth(xdrs, &ar->ar_verf) || !xdr_enum(xdrs, &ar->ar_stat))
        return FALSE;
    switch (ar->ar_stat) {
    case KS_SUCCESS:
        // Without a results codec only the header is passed, and any results stay in the stream.
        if (ar->ar_u.ar_results.proc == nullptr)
            return TRUE;
        return (*ar->ar_u.ar_results.proc)(xdrs, ar->ar_u.ar_results.where);
    case KS_PROG_MISMATCH:
        return xdr_u_int32_t(xdrs, &ar->ar_u.ar_vers.low) &&
               xdr_u_int32_t(xdrs, &ar->ar_u.ar_vers.high);
    default:
        return TRUE;
    }
}

bool_t xdr_ks_rejected_reply(XDR *xdrs, ks_rejected_reply *rr)
{
    if (!xdr_enum(xdrs, &rr->rj_stat))
        return FALSE;
    switch (rr->rj_stat) {
    case KS_RPC_MISMATCH:
        return xdr_u_int32_t(xdrs, &rr->rj_u.rj_vers.low) &&
               xdr_u_int32_t(xdrs, &rr->rj_u.rj_vers.high);
    case KS_AUTH_ERROR:
        return xdr_enum(xdrs, &rr->rj_u.rj_why);
    // An unknown rejection fails the codec, while an unknown accepted status passes without a
    // body.
    default:
        return FALSE;
    }
}

bool_t xdr_ks_replymsg(XDR *xdrs, ks_rpc_msg *msg)
{
    if (!xdr_u_int32_t(xdrs, &msg->rm_xid) || !xdr_enum(xdrs, &msg->rm_direction))
        return FALSE;
    // Freeing ignores the direction, so a message that failed this test can still be released.
    if (xdrs->x_op != XDR_FREE && msg->rm_direction != KS_REPLY)
        return FALSE;
    ks_reply_body *rb = &msg->rm_u.rm_rmb;
    return xdr_union(xdrs, &rb->rp_stat, reinterpret_cast<char *>(&rb->rp_u), ks_reply_dscrm,
                     NULL_xdrproc_t);
}
