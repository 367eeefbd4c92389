// Helpers of the client transports and creators: creation errors, time values, random
// transaction-id seeds, a handle's netid and device, the call-head controls.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "clnt_int.h"
#include "ks/sysutl.h"

// Supplies the small shared pieces of client creation and calls: recording why a creation failed,
// turning timeouts into poll waits, seeding transaction ids, and reading or patching fields of an
// already encoded call head. A handle's netid and device are either heap copies or this shared
// empty text, whose address marks that there is nothing to free.
char ks_clnt_no_text[1] = "";

void ks_clnt_createerr(ks_clnt_stat status, int error)
{
    ks_rpc_createerr *ce = ks_rpc_get_createerr();
    ce->cf_stat = status;
    memset(&ce->cf_error, 0, sizeof ce->cf_error);
    ce->cf_error.re_status = status;
    ce->cf_error.ru.re_errno = error;
}

bool_t xdr_ks_void(XDR *, void *) { return TRUE; }

// Nonzero means the time is unusable. The value -1 passes in both fields, and so does exactly
// 1000000 microseconds.
bool_t ks_time_not_ok(const struct timeval *t)
{
    return t->tv_sec < -1 || t->tv_sec > 100000000 || t->tv_usec < -1 || t->tv_usec > 1000000;
}

int64_t ks_clnt_msec(const struct timeval *t)
{
    return (int64_t)t->tv_sec * 1000 + (int64_t)t->tv_usec / 1000;
}

int64_t ks_clnt_now_msec(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int ks_clnt_poll_left(int64_t deadline)
{
    // A negative deadline means no limit, and poll takes -1 as waiting forever.
    if (deadline < 0)
        return -1;
    int64_t left = deadline - ks_clnt_now_msec();
    if (left <= 0)
        return 0;
    // Poll takes an int, so waits above about 24.8 days are cut to INT32_MAX milliseconds.
    return left > INT32_MAX ? INT32_MAX : (int)left;
}

uint32_t ks_clnt_random32(void)
{
    uint32_t v;
    if (sysutl_get_random_bytes(&v, sizeof v) == 0)
        return v;
    // Without random bytes, process id and clock are mixed, so processes starting together still
    // tend to differ.
    struct timeval now;
    gettimeofday(&now, nullptr);
    return (uint32_t)getpid() ^ (uint32_t)now.tv_sec ^ (uint32_t)now.tv_usec;
}

bool_t ks_clnt_set_texts(ks_client *cl, const ks_netconfig *nconf)
{
    // The old texts go first, so a failed copy leaves the handle with the shared empty text and
    // not with dangling pointers.
    ks_clnt_free_texts(cl);
    if (nconf == nullptr)
        return TRUE;
    char *netid = strdup(nconf->nc_netid != nullptr ? nconf->nc_netid : "");
    char *device = strdup(nconf->nc_device != nullptr ? nconf->nc_device : "");
    if (netid == nullptr || device == nullptr) {
        free(netid);
        free(device);
        return FALSE;
    }
    cl->netid = netid;
    cl->device = device;
    return TRUE;
}

void ks_clnt_free_texts(ks_client *cl)
{
    if (cl->netid != ks_clnt_no_text)
        free(cl->netid);
    if (cl->device != ks_clnt_no_text)
        free(cl->device);
    cl->netid = ks_clnt_no_text;
    cl->device = ks_clnt_no_text;
}

bool_t ks_clnt_head_control(char *head, int32_t xid_bias, u_int request, void *info,
                            bool_t *result)
{
    uint32_t *value = static_cast<uint32_t *>(info);
    char *xid = head + 4 * KS_CLNT_HEAD_XID;
    char *prog = head + 4 * KS_CLNT_HEAD_PROG;
    char *vers = head + 4 * KS_CLNT_HEAD_VERS;
    switch (request) {
    case KS_CLNT_GET_XID:
        *value = ks_rpc_load32(xid);
        break;
    // With a bias of -1, setting 100 stores 101, and the move brings it back to 100 on the wire.
    case KS_CLNT_SET_XID:
        // The call moves the stored id by the bias before it sends.
        ks_rpc_store32(xid, *value - (uint32_t)xid_bias);
        break;
    case KS_CLNT_GET_VERS:
        *value = ks_rpc_load32(vers);
        break;
    case KS_CLNT_SET_VERS:
        ks_rpc_store32(vers, *value);
        break;
    case KS_CLNT_GET_PROG:
        *value = ks_rpc_load32(prog);
        break;
    case KS_CLNT_SET_PROG:
        ks_rpc_store32(prog, *value);
        break;
    default:
        return FALSE;
    }
    *result = TRUE;
    return TRUE;
}

void ks_clnt_free_verf(ks_rpc_msg *reply)
{
    // A denied reply's union holds no verifier.
    if (reply->rm_u.rm_rmb.rp_stat != KS_MSG_ACCEPTED)
        return;
    ks_opaque_auth *verf = &reply->rm_u.rm_rmb.rp_u.rp_acpt.ar_verf;
    if (verf->oa_base == nullptr)
        return;
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_opaque_auth), verf);
    // Cleared so that a second call returns early and does not free twice.
    verf->oa_base = nullptr;
}
