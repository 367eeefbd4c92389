// Server side of authentication: the built-in flavours (AUTH_NONE accepted, AUTH_UNIX
// decoded, AUTH_SHORT rejected) and the registry of further flavours, whose handlers run
// under the registry's mutex.
#include <stdlib.h>

#include "ks/pfm.h"
#include "svc_int.h"

namespace {

struct ks_authsvc {
    uint32_t flavor;
    ks_svc_auth_handler_t handler;
    ks_authsvc *next;
};

ks_authsvc *ks_Auths;
kvthread_mutex_t ks_authsvc_lock = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_NORAISE);

// The handler of a registered flavour, run under the registry's mutex; a raise inside it
// releases the mutex before it goes on.
int32_t run_registered(ks_svc_req *req, ks_rpc_msg *msg)
{
    pfm_cleanup_rec_t rec;
    const bool_t armed = pfm_is_initialized();
    if (armed && PFM_CLEANUP_START(&rec, 0) != 0) {
        if (kvthread_equal(ks_authsvc_lock.owner.load(), kvthread_self()))
            kvthread_mutex_unlock(&ks_authsvc_lock);
        pfm_raise(rec.status);
    }
    kvthread_mutex_lock(&ks_authsvc_lock);
    int32_t why = KS_AUTH_REJECTEDCRED;
    for (ks_authsvc *a = ks_Auths; a != nullptr; a = a->next) {
        if (a->flavor == req->rq_cred.oa_flavor) {
            why = a->handler(req, msg);
            break;
        }
    }
    kvthread_mutex_unlock(&ks_authsvc_lock);
    if (armed)
        pfm_cleanup_rls(&rec);
    return why;
}

}  // namespace

int32_t _ks_authenticate(ks_svc_req *req, ks_rpc_msg *msg)
{
    ks_svc_xprt *xprt = static_cast<ks_svc_xprt *>(req->rq_xprt);
    req->rq_cred = msg->rm_u.rm_cmb.cb_cred;
    xprt->xp_verf.oa_flavor = KS_AUTH_NONE;
    xprt->xp_verf.oa_length = 0;
    switch (req->rq_cred.oa_flavor) {
    case KS_AUTH_NONE:
        return _ks_svcauth_null(req, msg);
    case KS_AUTH_UNIX:
        return _ks_svcauth_unix(req, msg);
    case KS_AUTH_SHORT:
        return _ks_svcauth_short(req, msg);
    default:
        return run_registered(req, msg);
    }
}

int32_t _ks_svcauth_null(ks_svc_req *, ks_rpc_msg *) { return KS_AUTH_OK; }

int32_t _ks_svcauth_short(ks_svc_req *, ks_rpc_msg *) { return KS_AUTH_REJECTEDCRED; }

int ks_svc_auth_reg(uint32_t flavor, ks_svc_auth_handler_t handler)
{
    if (flavor == KS_AUTH_NONE || flavor == KS_AUTH_UNIX || flavor == KS_AUTH_SHORT)
        return 1;
    kvthread_mutex_lock(&ks_authsvc_lock);
    int result = 0;
    for (ks_authsvc *a = ks_Auths; a != nullptr && result == 0; a = a->next)
        if (a->flavor == flavor)
            result = 1;
    if (result == 0) {
        ks_authsvc *a = static_cast<ks_authsvc *>(malloc(sizeof *a));
        if (a == nullptr) {
            result = -1;
        } else {
            *a = {flavor, handler, ks_Auths};
            ks_Auths = a;
        }
    }
    kvthread_mutex_unlock(&ks_authsvc_lock);
    return result;
}
