// The rpcbind procedures beside the look-up: registration with the local rpcbind, the list
// of a host's registrations, its time, remote calls through it, and address conversions.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "clnt_int.h"
#include "ks/sysutl_user.h"
#include "rpcb_int.h"

namespace {

// Either status means the rpcbind that answered does not serve the version asked for. Callers then
// repeat the call with an older version; other failures are final.
bool mismatch(ks_clnt_stat st) { return st == KS_RPC_PROG_UNAVAIL || st == KS_RPC_PROG_VERS_MISMATCH; }

// Must run before cl is destroyed, because the detail in cf_error is read from the handle. cf_stat
// keeps the general status given by the caller.
void call_failed(ks_client *cl, ks_clnt_stat status)
{
    ks_rpc_createerr *ce = ks_rpc_get_createerr();
    ce->cf_stat = status;
    ks_clnt_geterr(cl, &ce->cf_error);
}

// The result is borrowed: callers put it in a record for encoding and never free it. The cast only
// satisfies the record's non-const field.
char *owner_name()
{
    const char *login = sysutl_myloginname();
    return const_cast<char *>(login != nullptr ? login : ks_clnt_no_text);
}

// Starts from 0, so if the control request fails the result does not equal KS_RPCB_VERS4 and no
// retry is made.
uint32_t handle_vers(ks_client *cl)
{
    uint32_t vers = 0;
    ks_clnt_control(cl, KS_CLNT_GET_VERS, &vers);
    return vers;
}

void set_vers(ks_client *cl, uint32_t vers) { ks_clnt_control(cl, KS_CLNT_SET_VERS, &vers); }

// Ties each codec to the type of its record at compile time, which the casts to xdrproc_t would
// otherwise hide.
template <typename A, typename R>
ks_clnt_stat rpcb_call(ks_client *cl, uint32_t proc, bool_t (*xargs)(XDR *, A *), A *args,
                       bool_t (*xres)(XDR *, R *), R *res)
{
    return ks_clnt_call(cl, proc, reinterpret_cast<xdrproc_t>(xargs), args,
                        reinterpret_cast<xdrproc_t>(xres), res, ks_rpcb_tottimeout);
}

// A boolean procedure of the local rpcbind with a ks_rpcb argument.
bool_t local_bool_call(ks_client *cl, uint32_t proc, ks_rpcb *parms)
{
    bool_t answer = FALSE;
    ks_clnt_stat st = rpcb_call(cl, proc, xdr_ks_rpcb, parms, xdr_bool, &answer);
    // FALSE can mean a failed call or a refusal by rpcbind; only the failed call records a
    // creation error here.
    if (st != KS_RPC_SUCCESS) {
        call_failed(cl, KS_RPC_PMAP_FAILURE);
        answer = FALSE;
    }
    // Consumes the caller's handle on both outcomes, so callers must not destroy it again.
    ks_clnt_destroy(cl);
    return answer;
}

// The handle to the local rpcbind for an entry and an address (or text): none without either
// (their statuses set).
ks_client *local_for(const ks_netconfig *nconf, const void *what)
{
    if (nconf == nullptr) {
        ks_clnt_createerr(KS_RPC_UNKNOWN_PROTO, 0);
        return nullptr;
    }
    if (what == nullptr) {
        ks_clnt_createerr(KS_RPC_UNKNOWN_ADDR, 0);
        return nullptr;
    }
    return local_ks_rpcb();
}

}  // namespace

bool_t ks_rpcb_set(uint32_t prog, uint32_t vers, const ks_netconfig *nconf,
                   const ks_netbuf *address)
{
    // Checks both pointers before nconf and address are used below.
    ks_client *cl = local_for(nconf, address);
    if (cl == nullptr)
        return FALSE;
    char *uaddr = ks_taddr2uaddr(nconf, address);
    if (uaddr == nullptr) {
        // local_bool_call, which would otherwise release the handle, is not reached on this path.
        ks_clnt_destroy(cl);
        ks_clnt_createerr(KS_RPC_NAME_TO_ADDR_FAILED, 0);
        return FALSE;
    }
    ks_rpcb parms = {prog, vers, const_cast<char *>(nconf->nc_netid), uaddr, owner_name()};
    bool_t answer = local_bool_call(cl, KS_RPCBPROC_SET, &parms);
    // parms only borrows uaddr, so it can go once the call has returned.
    free(uaddr);
    return answer;
}

bool_t ks_rpcb_unset(uint32_t prog, uint32_t vers, const ks_netconfig *nconf)
{
    ks_client *cl = local_ks_rpcb();
    if (cl == nullptr)
        return FALSE;
    // Without an entry, ks_clnt_no_text takes the place of the netid; the address field holds it
    // in either case.
    ks_rpcb parms = {prog, vers,
                     nconf != nullptr ? const_cast<char *>(nconf->nc_netid) : ks_clnt_no_text,
                     ks_clnt_no_text, owner_name()};
    return local_bool_call(cl, KS_RPCBPROC_UNSET, &parms);
}

// The caller owns the list and releases it with the list's codec in free mode. Null is also what a
// successful but empty answer gives, so the result alone does not tell failure from no
// registrations.
ks_rpcblist *ks_rpcb_getmaps(const ks_netconfig *nconf, const char *host)
{
    ks_client *cl = getclnthandle(host, nconf, nullptr);
    if (cl == nullptr)
        return nullptr;
    ks_rpcblist *list = nullptr;
    ks_clnt_stat st = rpcb_call(cl, KS_RPCBPROC_DUMP, xdr_ks_void, (void *)nullptr,
                                xdr_ks_rpcblist_ptr, &list);
    if (mismatch(st) && handle_vers(cl) == KS_RPCB_VERS4) {
        // Empties whatever the first attempt decoded, since the decoder fills existing items
        // instead of allocating new ones. Free mode also sets list back to null.
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_rpcblist_ptr), &list);
        set_vers(cl, KS_RPCB_VERS);
        st = rpcb_call(cl, KS_RPCBPROC_DUMP, xdr_ks_void, (void *)nullptr, xdr_ks_rpcblist_ptr,
                       &list);
    }
    if (st != KS_RPC_SUCCESS) {
        // A reply can break off after some items; they are released and list becomes null, so a
        // partial list is never returned.
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_rpcblist_ptr), &list);
        call_failed(cl, KS_RPC_PMAP_FAILURE);
    }
    ks_clnt_destroy(cl);
    return list;
}

// Tries the transports of the netpath in order until one yields a handle. If the call on that
// handle then fails, the remaining transports are not tried. *timep is written only on success.
bool_t ks_rpcb_gettime(const char *host, time_t *timep)
{
    // No host means this machine, whose clock is read without any call.
    if (host == nullptr || host[0] == '\0') {
        time(timep);
        return TRUE;
    }
    ks_rpc_conf_handle *h = __ks_rpc_setconf("netpath");
    if (h == nullptr) {
        ks_clnt_createerr(KS_RPC_UNKNOWN_PROTO, 0);
        return FALSE;
    }
    ks_rpc_createerr *ce = ks_rpc_get_createerr();
    // Clears what an earlier operation left, so that after the loop a status of KS_RPC_SUCCESS can
    // only mean that no attempt recorded an error.
    memset(ce, 0, sizeof *ce);
    ks_client *cl = nullptr;
    const ks_netconfig *nconf;
    while (cl == nullptr && (nconf = __ks_rpc_getconf(h)) != nullptr)
        cl = getclnthandle(host, nconf, nullptr);
    __ks_rpc_endconf(h);
    if (cl == nullptr) {
        if (ce->cf_stat == KS_RPC_SUCCESS)
            ks_clnt_createerr(KS_RPC_UNKNOWN_PROTO, 0);
        return FALSE;
    }
    // The time travels as 32 unsigned bits. Where time_t is wider, 2147483648 therefore stays
    // positive instead of turning negative.
    uint32_t t = 0;
    ks_clnt_stat st = rpcb_call(cl, KS_RPCBPROC_GETTIME, xdr_ks_void, (void *)nullptr,
                                xdr_u_int32_t, &t);
    if (mismatch(st) && handle_vers(cl) == KS_RPCB_VERS4) {
        set_vers(cl, KS_RPCB_VERS);
        st = rpcb_call(cl, KS_RPCBPROC_GETTIME, xdr_ks_void, (void *)nullptr, xdr_u_int32_t, &t);
    }
    if (st == KS_RPC_SUCCESS)
        *timep = (time_t)t;
    else
        call_failed(cl, KS_RPC_PMAP_FAILURE);
    ks_clnt_destroy(cl);
    return st == KS_RPC_SUCCESS ? TRUE : FALSE;
}

// The outcome is the returned status; a failed call is not copied into the creation error as in
// the other procedures. With addr_ptr, its buf and maxlen must describe the caller's buffer, and
// len is set on success.
ks_clnt_stat ks_rpcb_rmtcall(const ks_netconfig *nconf, const char *host, uint32_t prog,
                             uint32_t vers, uint32_t proc, xdrproc_t xdrargs, void *argsp,
                             xdrproc_t xdrres, void *resp, struct timeval tout,
                             ks_netbuf *addr_ptr)
{
    ks_client *cl = getclnthandle(host, nconf, nullptr);
    if (cl == nullptr)
        return KS_RPC_FAILED;
    struct timeval retry = {3, 0};
    ks_clnt_control(cl, KS_CLNT_SET_RETRY_TIMEOUT, &retry);
    // The length stays 0 here because the codec works it out while encoding the arguments.
    ks_rpcb_rmtcallargs a = {prog, vers, proc, 0, argsp, xdrargs};
    ks_rpcb_rmtcallres r = {nullptr, 0, resp, xdrres};
    ks_clnt_stat st = KS_RPC_FAILED;
    // Begins with version 4 and steps down to KS_RPCB_VERS only on a mismatch; any other status,
    // success included, ends the loop.
    for (uint32_t v = KS_RPCB_VERS4; v >= KS_RPCB_VERS; v--) {
        set_vers(cl, v);
        st = ks_clnt_call(cl, KS_RPCBPROC_CALLIT,
                          reinterpret_cast<xdrproc_t>(xdr_ks_rpcb_rmtcallargs), &a,
                          reinterpret_cast<xdrproc_t>(xdr_ks_rpcb_rmtcallres), &r, tout);
        // A failure in here replaces the status although the remote procedure has already run and
        // resp is filled. For example, a 28-byte address with a maxlen of 16 gives len 0 and
        // KS_RPC_FAILED.
        if (st == KS_RPC_SUCCESS && addr_ptr != nullptr) {
            ks_netbuf *na = ks_uaddr2taddr(nconf, r.addr);
            if (na == nullptr) {
                addr_ptr->len = 0;
                st = KS_RPC_NAME_TO_ADDR_FAILED;
            } else if (na->len > addr_ptr->maxlen) {
                addr_ptr->len = 0;
                st = KS_RPC_FAILED;
            } else {
                memcpy(addr_ptr->buf, na->buf, na->len);
                addr_ptr->len = na->len;
            }
            if (na != nullptr)
                free(na->buf);
            free(na);
        }
        if (!mismatch(st))
            break;
        // The next reply must decode into a null pointer, or the text codec would write into the
        // old string's buffer.
        free(r.addr);
        r.addr = nullptr;
    }
    ks_clnt_destroy(cl);
    free(r.addr);
    return st;
}

// Asks the local rpcbind to convert. The caller frees the result's buf and then the result itself.
ks_netbuf *ks_rpcb_uaddr2taddr(const ks_netconfig *nconf, const char *uaddr)
{
    ks_client *cl = local_for(nconf, uaddr);
    if (cl == nullptr)
        return nullptr;
    // The zeroed record has a null buf, which tells xdr_ks_netbuf to allocate one while decoding.
    ks_netbuf *taddr = static_cast<ks_netbuf *>(calloc(1, sizeof *taddr));
    char *text = const_cast<char *>(uaddr);
    ks_clnt_stat st = taddr == nullptr ? KS_RPC_SYSTEM_ERROR
                                       : rpcb_call(cl, KS_RPCBPROC_UADDR2TADDR, xdr_ks_rpcb_text,
                                                   &text, xdr_ks_netbuf, taddr);
    if (st != KS_RPC_SUCCESS) {
        // Decoding may have allocated the buffer before the call failed.
        if (taddr != nullptr)
            free(taddr->buf);
        free(taddr);
        taddr = nullptr;
        call_failed(cl, KS_RPC_PMAP_FAILURE);
    }
    ks_clnt_destroy(cl);
    return taddr;
}

char *ks_rpcb_taddr2uaddr(const ks_netconfig *nconf, const ks_netbuf *taddr)
{
    ks_client *cl = local_for(nconf, taddr);
    if (cl == nullptr)
        return nullptr;
    char *uaddr = nullptr;
    // The codec takes a non-const record and writes its buf pointer back even when encoding, so it
    // gets a copy. The address bytes are still the caller's.
    ks_netbuf arg = *taddr;
    ks_clnt_stat st = rpcb_call(cl, KS_RPCBPROC_TADDR2UADDR, xdr_ks_netbuf, &arg,
                                xdr_ks_rpcb_text, &uaddr);
    if (st != KS_RPC_SUCCESS) {
        // Null unless a text was decoded before the failure; on success the string passes to the
        // caller.
        free(uaddr);
        uaddr = nullptr;
        call_failed(cl, KS_RPC_PMAP_FAILURE);
    }
    ks_clnt_destroy(cl);
    return uaddr;
}
