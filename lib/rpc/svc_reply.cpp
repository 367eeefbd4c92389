// Replies of the server: results, the accepted and denied error replies, and streaming
// replies whose results are encoded piece by piece into a connection's open record.
#include <stdlib.h>

#include "svc_int.h"

namespace {

// Builds the part shared by all accepted replies. The verifier is taken from the transport, so
// xp_verf must be set before a reply is built. The transaction id is left zero here; the
// connection transport fills it in when it sends.
ks_rpc_msg accepted(ks_svc_xprt *xprt, int32_t stat)
{
    ks_rpc_msg m{};
    m.rm_direction = KS_REPLY;
    m.rm_u.rm_rmb.rp_stat = KS_MSG_ACCEPTED;
    m.rm_u.rm_rmb.rp_u.rp_acpt.ar_verf = xprt->xp_verf;
    m.rm_u.rm_rmb.rp_u.rp_acpt.ar_stat = stat;
    return m;
}

bool_t send_accepted(ks_svc_xprt *xprt, int32_t stat)
{
    ks_rpc_msg m = accepted(xprt, stat);
    return xprt->xp_ops->xp_reply(xprt, &m);
}

// Stores only the pointer and its codec; nothing is encoded yet, so results must stay valid until
// xp_reply has run.
void set_results(ks_rpc_msg *m, xdrproc_t codec, void *results)
{
    m->rm_u.rm_rmb.rp_u.rp_acpt.ar_u.ar_results.where = results;
    m->rm_u.rm_rmb.rp_u.rp_acpt.ar_u.ar_results.proc = codec;
}

// Ends an open streaming reply that failed: the message goes, the transport abandons the
// record.
bool_t abandon_stream(ks_svc_xprt *xprt)
{
    free(xprt->xp_stream_msg);
    xprt->xp_stream_msg = nullptr;
    // A null message tells the transport to abandon the record. This must come before xp_streaming
    // is cleared: the connection transport returns early when the flag is down and would not mark
    // the connection dead.
    xprt->xp_ops->xp_reply_finish(xprt, nullptr);
    xprt->xp_streaming = FALSE;
    return FALSE;
}

}  // namespace

bool_t ks_svc_sendreply(ks_svc_xprt *xprt, xdrproc_t codec, void *results)
{
    ks_rpc_msg m = accepted(xprt, KS_SUCCESS);
    set_results(&m, codec, results);
    return xprt->xp_ops->xp_reply(xprt, &m);
}

bool_t ks_svcerr_noprog(ks_svc_xprt *xprt) { return send_accepted(xprt, KS_PROG_UNAVAIL); }
bool_t ks_svcerr_noproc(ks_svc_xprt *xprt) { return send_accepted(xprt, KS_PROC_UNAVAIL); }
bool_t ks_svcerr_decode(ks_svc_xprt *xprt) { return send_accepted(xprt, KS_GARBAGE_ARGS); }
bool_t ks_svcerr_systemerr(ks_svc_xprt *xprt) { return send_accepted(xprt, KS_SYSTEM_ERR); }

// The range is the one ks_svc_lookup yields when the program is known but the version is not.
bool_t ks_svcerr_progvers(ks_svc_xprt *xprt, uint32_t low, uint32_t high)
{
    ks_rpc_msg m = accepted(xprt, KS_PROG_MISMATCH);
    m.rm_u.rm_rmb.rp_u.rp_acpt.ar_u.ar_vers.low = low;
    m.rm_u.rm_rmb.rp_u.rp_acpt.ar_u.ar_vers.high = high;
    return xprt->xp_ops->xp_reply(xprt, &m);
}

bool_t ks_svcerr_auth(ks_svc_xprt *xprt, int32_t why)
{
    ks_rpc_msg m{};
    m.rm_direction = KS_REPLY;
    m.rm_u.rm_rmb.rp_stat = KS_MSG_DENIED;
    m.rm_u.rm_rmb.rp_u.rp_rjct.rj_stat = KS_AUTH_ERROR;
    m.rm_u.rm_rmb.rp_u.rp_rjct.rj_u.rj_why = why;
    return xprt->xp_ops->xp_reply(xprt, &m);
}

bool_t ks_svcerr_weakauth(ks_svc_xprt *xprt) { return ks_svcerr_auth(xprt, KS_AUTH_TOOWEAK); }

// Opens a streaming reply: header and first results go into the record, which stays open until
// ks_svc_sendreply_finish. A transport carries one such reply at a time, so a second start is
// refused.
bool_t ks_svc_sendreply_start(ks_svc_xprt *xprt, xdrproc_t codec, void *results)
{
    if (xprt->xp_streaming)
        return FALSE;
    // On the heap because the message outlives this call; ks_svc_sendreply_finish or
    // abandon_stream frees it.
    ks_rpc_msg *m = static_cast<ks_rpc_msg *>(malloc(sizeof *m));
    if (m == nullptr)
        return FALSE;
    *m = accepted(xprt, KS_SUCCESS);
    set_results(m, codec, results);
    xprt->xp_stream_msg = m;
    // Set before xp_reply, which looks at this flag to decide whether to end the record.
    xprt->xp_streaming = TRUE;
    if (xprt->xp_ops->xp_reply(xprt, m))
        return TRUE;
    // Nothing stays open after a failed start: the flag and the pointer are reset, so a later
    // finish returns FALSE at once.
    xprt->xp_streaming = FALSE;
    xprt->xp_stream_msg = nullptr;
    free(m);
    return FALSE;
}

XDR *ks_svc_sendreply_get_xdrs(ks_svc_xprt *xprt) { return xprt->xp_ops->xp_reply_get_xdrs(xprt); }

// Encodes the last piece, if there is one, and closes the record. Without an open stream it
// returns FALSE; otherwise the stream is over and its message freed, whether or not the call
// succeeds.
bool_t ks_svc_sendreply_finish(ks_svc_xprt *xprt, xdrproc_t codec, void *results)
{
    ks_rpc_msg *m = xprt->xp_stream_msg;
    if (!xprt->xp_streaming || m == nullptr)
        return FALSE;
    // Null results mean that everything has been written through the stream already.
    if (results != nullptr) {
        XDR *x = xprt->xp_ops->xp_reply_get_xdrs(xprt);
        // A codec that fails may have left half a value in the record, so the reply cannot be
        // completed and the stream is abandoned.
        if (x == nullptr || codec == nullptr || !codec(x, results))
            return abandon_stream(xprt);
    }
    set_results(m, codec, results);
    bool_t ok = xprt->xp_ops->xp_reply_finish(xprt, m);
    xprt->xp_stream_msg = nullptr;
    xprt->xp_streaming = FALSE;
    free(m);
    return ok;
}
