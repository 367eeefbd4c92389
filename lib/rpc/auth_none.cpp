// The AUTH_NONE authentication handle, one per process, with its two bodies encoded once.
#include <pthread.h>
#include <stdlib.h>

#include "rpc/ks_auth.h"

namespace {

// Makes one authentication handle on first use and hands the same pointer to every later caller.
// Creation encodes the null credential and verifier into a private buffer, and marshalling then
// only copies those bytes into the outgoing stream. As the handle is shared and lives as long as
// the process, destroy does nothing.
struct authnone_private {
    char marshalled[20];  // credential and verifier as encoded (16 bytes used)
    u_int length;
};

pthread_mutex_t ks_authnone_lock = PTHREAD_MUTEX_INITIALIZER;
ks_auth *shared_handle;  // null until made

const ks_auth_ops authnone_ops = {
    ks_authnone_verf, ks_authnone_marshal, ks_authnone_validate, ks_authnone_refresh,
    ks_authnone_destroy,
};

ks_auth *make_handle()
{
    ks_auth *auth = static_cast<ks_auth *>(calloc(1, sizeof *auth));
    authnone_private *ap = static_cast<authnone_private *>(calloc(1, sizeof *ap));
    // One test covers both allocations, as free accepts the null one.
    if (auth == nullptr || ap == nullptr) {
        free(auth);
        free(ap);
        return nullptr;
    }
    auth->cred = _ks_null_auth;
    auth->verf = _ks_null_auth;
    auth->ops = &authnone_ops;
    auth->private_data = ap;
    XDR x;
    xdrmem_create(&x, ap->marshalled, sizeof ap->marshalled, XDR_ENCODE);
    bool ok = xdr_ks_opaque_auth(&x, &auth->cred) && xdr_ks_opaque_auth(&x, &auth->verf);
    // The length must be read before XDR_DESTROY ends the stream.
    ap->length = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    if (!ok) {
        free(ap);
        free(auth);
        return nullptr;
    }
    return auth;
}

}  // namespace

ks_auth *ks_authnone_create(void)
{
    pthread_mutex_lock(&ks_authnone_lock);
    // A failed creation leaves the pointer null, so the next call tries again.
    if (shared_handle == nullptr)
        shared_handle = make_handle();
    ks_auth *auth = shared_handle;
    pthread_mutex_unlock(&ks_authnone_lock);
    return auth;
}

void ks_authnone_verf(ks_auth *) {}

bool_t ks_authnone_marshal(ks_auth *auth, XDR *xdrs)
{
    if (auth == nullptr || auth->private_data == nullptr)
        return FALSE;
    authnone_private *ap = static_cast<authnone_private *>(auth->private_data);
    return XDR_PUTBYTES(xdrs, ap->marshalled, ap->length);
}

// Accepts whatever verifier the server returns, without looking at it.
bool_t ks_authnone_validate(ks_auth *, ks_opaque_auth *) { return TRUE; }

// FALSE tells the caller that there is no credential to renew.
bool_t ks_authnone_refresh(ks_auth *, void *) { return FALSE; }

void ks_authnone_destroy(ks_auth *) {}
