// The server's entry points: readiness reported by descriptor set, mask or poll records,
// serving one transport until it has no buffered request, and the authentication and
// dispatch of one call.
#include "svc_int.h"

namespace {

// The transport registered for fd, or null.
ks_svc_xprt *xprt_of(int fd)
{
    // The lock covers the lookup only. It must not be held while a request is served, because a
    // dispatch function may register or unregister transports, which takes it for writing.
    kvthread_rwlock_rdlock(&ks_svc_fd_lock);
    ks_svc_xprt *xprt = nullptr;
    if (__ks_svc_xports != nullptr && fd >= 0 && fd < KS_SVC_FD_TABLE_SIZE)
        xprt = __ks_svc_xports[fd];
    kvthread_rwlock_unlock(&ks_svc_fd_lock);
    return xprt;
}

// Whether the transport still holds its slot (a dispatch function may have unregistered it).
bool still_registered(ks_svc_xprt *xprt, int fd)
{
    // Compares pointers without following xprt, which may already have been freed.
    kvthread_rwlock_rdlock(&ks_svc_fd_lock);
    bool held = __ks_svc_xports != nullptr && fd >= 0 && fd < KS_SVC_FD_TABLE_SIZE &&
                __ks_svc_xports[fd] == xprt;
    kvthread_rwlock_unlock(&ks_svc_fd_lock);
    return held;
}

}  // namespace

void ks_svc_req_area_init(ks_svc_req_area *area)
{
    area->msg.rm_u.rm_cmb.cb_cred.oa_base = area->cred_body;
    area->msg.rm_u.rm_cmb.cb_verf.oa_base = area->verf_body;
}

void ks_svc_getreqset(rt_fd_set_t *readfds)
{
    ks_svc_set_main_in_select(0);
    for (int word = 0; word < RT_FD_SET_NUM; word++) {
        uint64_t bits = readfds->bits[word];
        while (bits != 0) {
            // Takes the lowest set bit, and the next line clears it. Word 1 with bits 0x5 yields
            // descriptor 64, then 66.
            int bit = ks_ffs(bits) - 1;
            bits &= bits - 1;
            ks_svc_xprt *xprt = xprt_of(word * 64 + bit);
            if (xprt != nullptr)
                ks_svc_getreq_common(xprt);
        }
    }
    ks_svc_set_main_in_select(1);
}

// The mask can name only descriptors 0 to 31.
void ks_svc_getreq(uint32_t mask)
{
    rt_fd_set_t set{};
    set.bits[0] = mask;
    ks_svc_getreqset(&set);
}

// count is the number of records with events, as poll returns it, not the length of the array. The
// loop ends once that many have been seen, so a larger count would read past the records.
void ks_svc_getreq_poll(struct pollfd *records, int count)
{
    for (int i = 0, seen = 0; seen < count; i++) {
        struct pollfd *p = &records[i];
        if (p->revents == 0)
            continue;
        seen++;
        if (p->fd < 0 || p->fd >= KS_SVC_FD_TABLE_SIZE)
            continue;
        // The descriptor is not open, so it is no longer watched; otherwise each wait would report
        // it again. Its table slot is left as it is.
        if (p->revents & POLLNVAL) {
            kvthread_rwlock_wrlock(&ks_svc_fd_lock);
            rt_fd_set_remove(&ks_svc_fdset, p->fd);
            kvthread_rwlock_unlock(&ks_svc_fd_lock);
            continue;
        }
        ks_svc_xprt *xprt = xprt_of(p->fd);
        if (xprt != nullptr)
            ks_svc_getreq_common(xprt);
    }
}

void ks_svc_process_request(ks_svc_xprt *xprt)
{
    // Saved now because xprt may be gone after the dispatch, when the number is needed for the
    // slot check.
    const int fd = xprt->xp_fd;
    ks_svc_req_area area{};
    ks_svc_clntcred_area clntcred;
    for (;;) {
        ks_svc_req_area_init(&area);
        ks_svc_req req{};
        req.rq_clntcred = clntcred.bytes;
        // A failed receive still goes on to the status check, which is how a dead connection gets
        // destroyed.
        if (xprt->xp_ops->xp_recv(xprt, &area.msg))
            ks_svc_handle_message(xprt, &area.msg, &req);
        // A dispatch function may have unregistered (and destroyed) the transport.
        if (!still_registered(xprt, fd))
            return;
        switch (xprt->xp_ops->xp_stat(xprt)) {
        case KS_XPRT_DIED:
            ks_svc_destroy(xprt);
            return;
        case KS_XPRT_MOREREQS:
            continue;
        default:
            return;
        }
    }
}

// TRUE when the call was dispatched or refused by authentication, FALSE when no registered program
// and version matched. Except after a dispatch, an error reply is sent here.
bool_t ks_svc_handle_message(ks_svc_xprt *xprt, ks_rpc_msg *msg, ks_svc_req *req)
{
    const ks_call_body *cb = &msg->rm_u.rm_cmb;
    req->rq_xprt = xprt;
    req->rq_prog = cb->cb_prog;
    req->rq_vers = cb->cb_vers;
    req->rq_proc = cb->cb_proc;
    // Copies the structure but not the body: oa_base still points into the storage behind msg,
    // which must outlive the dispatch.
    req->rq_cred = cb->cb_cred;
    req->rq_peer = xprt->xp_peer;
    int32_t why = _ks_authenticate(req, msg);
    if (why != KS_AUTH_OK) {
        ks_svcerr_auth(xprt, why);
        return TRUE;
    }
    ks_svc_dispatch_t dispatch = nullptr;
    uint32_t low, high;
    bool_t prog_found;
    if (ks_svc_lookup(cb->cb_prog, cb->cb_vers, &dispatch, &low, &high, &prog_found)) {
        dispatch(req, xprt);
        return TRUE;
    }
    // low and high are meaningful only when the program exists in other versions, so they are used
    // in this branch alone.
    if (prog_found)
        ks_svcerr_progvers(xprt, low, high);
    else
        ks_svcerr_noprog(xprt);
    return FALSE;
}
