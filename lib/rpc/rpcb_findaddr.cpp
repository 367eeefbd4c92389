// The address look-up of a service: the portmapper first for IPv4 transports, then rpcbind's
// address list (version 4, over a datagram handle) and its GETADDR from version 4 down to 3.
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>

#include "clnt_int.h"
#include "rpcb_int.h"

namespace {

// Finds the address of a service by asking the host's rpcbind in stages. __ks_rpcb_findaddr tries
// ask_portmapper for inet, ask_address_list for circuit transports and then ask_getaddr, moving on
// only while the question is open. A single handle travels through the stages and is reused,
// replaced or destroyed on the way. A failed call that ends the search leaves its reason in the
// creation error. The address found is allocated, and ks_rpcb_getaddr copies it into a buffer of
// the caller.
bool mismatch(ks_clnt_stat st) { return st == KS_RPC_PROG_UNAVAIL || st == KS_RPC_PROG_VERS_MISMATCH; }

bool circuit(const ks_netconfig *nconf)
{
    return nconf->nc_semantics == KS_NC_CONNECTION ||
           nconf->nc_semantics == KS_NC_CONNECTION_ORDERLY;
}

// The creation error of a failed call on a handle.
void call_failed(ks_client *cl, ks_clnt_stat status)
{
    // The detail is taken from the handle, so this must run before the handle is destroyed.
    ks_rpc_createerr *ce = ks_rpc_get_createerr();
    ce->cf_stat = status;
    ks_clnt_geterr(cl, &ce->cf_error);
}

void set_vers(ks_client *cl, uint32_t vers) { ks_clnt_control(cl, KS_CLNT_SET_VERS, &vers); }

// Copies the handle's server address's IPv6 scope into a found address.
void fix_scope(ks_client *cl, ks_netbuf *address)
{
    ks_netbuf svc;
    // Universal address text carries no scope, so a link-local result needs the one under which
    // rpcbind itself was reached.
    if (ks_clnt_control(cl, KS_CLNT_GET_SVC_ADDR, &svc))
        __ks_rpc_fixup_addr(address, &svc);
}

void free_netbuf(ks_netbuf *nb)
{
    if (nb != nullptr)
        free(nb->buf);
    free(nb);
}

// The portmapper step. TRUE when it settled the look-up (*address the result, or null with
// the creation error set); FALSE when rpcbind is to be asked, over the handle kept in *cl.
bool ask_portmapper(uint32_t prog, uint32_t vers, const ks_netconfig *nconf, const char *host,
                    ks_client **cl, char **uaddr, ks_netbuf **address)
{
    *address = nullptr;
    // For tcp the question travels over udp, yet the parameters still ask for the TCP port.
    const bool tcp = strcmp(nconf->nc_netid, "tcp") == 0;
    const ks_netconfig *pmapconf = tcp ? ks_getnetconfigent("udp") : nconf;
    if (pmapconf == nullptr) {
        ks_clnt_createerr(KS_RPC_UNKNOWN_PROTO, 0);
        return true;
    }
    *cl = getclnthandle(host, pmapconf, uaddr);
    // Settled as a failure: true, with the address still null.
    if (*cl == nullptr)
        return true;
    set_vers(*cl, KS_PMAP_VERS);
    ks_pmap parms = {prog, vers, tcp ? (u_long)IPPROTO_TCP : (u_long)IPPROTO_UDP, 0};
    u_short port = 0;
    ks_clnt_stat st = ks_clnt_call(*cl, KS_PMAPPROC_GETPORT, reinterpret_cast<xdrproc_t>(xdr_ks_pmap),
                                   &parms, reinterpret_cast<xdrproc_t>(xdr_u_short), &port,
                                   ks_rpcb_tottimeout);
    // A server without this version may still answer as rpcbind, so the look-up stays open and the
    // handle is kept for the next stage.
    if (mismatch(st))
        return false;
    if (st != KS_RPC_SUCCESS) {
        call_failed(*cl, KS_RPC_PMAP_FAILURE);
        return true;
    }
    // Port 0 is how the portmapper reports a service that is not registered.
    if (port == 0) {
        ks_clnt_createerr(KS_RPC_PROG_NOT_REGISTERED, 0);
        return true;
    }
    ks_netbuf svc;
    ks_clnt_control(*cl, KS_CLNT_GET_SVC_ADDR, &svc);
    ks_netbuf *nb = static_cast<ks_netbuf *>(malloc(sizeof *nb));
    void *buf = malloc(svc.len > 0 ? svc.len : 1);
    // Bytes 2 and 3 are overwritten below, so the address must have at least 4.
    if (nb == nullptr || buf == nullptr || svc.len < 4) {
        free(nb);
        free(buf);
        call_failed(*cl, KS_RPC_SYSTEM_ERROR);
        return true;
    }
    memcpy(buf, svc.buf, svc.len);
    // The service shares rpcbind's host address, so only the port is replaced. In an IPv4 socket
    // address it follows the two-byte family, high byte first: 2049 is stored as 8 and 1.
    static_cast<unsigned char *>(buf)[2] = (unsigned char)(port >> 8);
    static_cast<unsigned char *>(buf)[3] = (unsigned char)port;
    nb->buf = buf;
    nb->maxlen = nb->len = svc.len;
    *address = nb;
    return true;
}

// The first item of a version-4 address list that fits the transport, converted.
ks_netbuf *from_list(const ks_rpcb_entry_list *list, const ks_netconfig *nconf)
{
    for (const ks_rpcb_entry_list *p = list; p != nullptr; p = p->rpcb_entry_next) {
        const ks_rpcb_entry &e = p->rpcb_entry_map;
        // Items with a missing text are passed over, as strcmp must not be given null.
        if (e.r_nc_proto == nullptr || e.r_nc_protofmly == nullptr || e.r_maddr == nullptr)
            continue;
        // Protocol, family and semantics must all match; an item with an empty address is skipped
        // too.
        if (strcmp(e.r_nc_proto, nconf->nc_proto) != 0 ||
            strcmp(e.r_nc_protofmly, nconf->nc_protofmly) != 0 ||
            e.r_nc_semantics != nconf->nc_semantics || e.r_maddr[0] == '\0')
            continue;
        return ks_uaddr2taddr(nconf, e.r_maddr);  // a failed conversion ends the search
    }
    return nullptr;
}

// The first datagram transport of the family, for the address list of a circuit transport.
const ks_netconfig *datagram_of_family(const char *family)
{
    ks_rpc_conf_handle *h = __ks_rpc_setconf("datagram_v");
    const ks_netconfig *e, *found = nullptr;
    while (found == nullptr && (e = __ks_rpc_getconf(h)) != nullptr)
        if (strcmp(e->nc_protofmly, family) == 0)
            found = e;
    __ks_rpc_endconf(h);
    return found;
}

// The outcome of the list stage: done has an address, failed ends the look-up with the error set,
// and next leaves the question to GETADDR.
enum class Step { done, failed, next };

// Version 4's address list over a datagram handle (*cl when one was kept).
Step ask_address_list(const ks_netconfig *nconf, const char *host, ks_rpcb *parms,
                      ks_client **cl, uint32_t *start_vers, ks_netbuf **address)
{
    ks_client *dg = *cl;
    if (dg != nullptr) {
        // The kept handle was last set to the portmapper's version.
        set_vers(dg, KS_RPCB_VERS4);
    } else {
        const ks_netconfig *dgconf = datagram_of_family(nconf->nc_protofmly);
        // Having no datagram transport is no failure, since GETADDR can still go over the circuit
        // transport itself.
        if (dgconf == nullptr)
            return Step::next;
        dg = *cl = getclnthandle(host, dgconf, nullptr);
        if (dg == nullptr)
            return Step::next;
    }
    ks_rpcb_entry_list *list = nullptr;
    ks_clnt_stat st = ks_clnt_call(dg, KS_RPCBPROC_GETADDRLIST,
                                   reinterpret_cast<xdrproc_t>(xdr_ks_rpcb), parms,
                                   reinterpret_cast<xdrproc_t>(xdr_ks_rpcb_entry_list_ptr),
                                   &list, ks_rpcb_tottimeout);
    if (st != KS_RPC_SUCCESS) {
        // A call that failed while decoding may have left part of a list behind.
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_rpcb_entry_list_ptr), &list);
        // Version 4 is not served, so GETADDR starts at 3 and skips a call that would be refused
        // as well.
        if (mismatch(st)) {
            *start_vers = KS_RPCB_VERS;
            return Step::next;
        }
        call_failed(dg, KS_RPC_PMAP_FAILURE);
        return Step::failed;
    }
    *address = from_list(list, nconf);
    // The address found has its own buffer, so the list can go first.
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_rpcb_entry_list_ptr), &list);
    // A list without a usable item does not prove that the service is absent, so GETADDR is asked
    // too.
    if (*address == nullptr)
        return Step::next;
    fix_scope(dg, *address);
    return Step::done;
}

// GETADDR from the first version down to 3 over the handle.
ks_netbuf *ask_getaddr(ks_client *cl, const ks_netconfig *nconf, ks_rpcb *parms,
                       uint32_t start_vers)
{
    // From version 4 the calls go out as 4 and then 3. Only a mismatch leads to another round;
    // success and other errors return at once.
    for (uint32_t v = start_vers; v >= KS_RPCB_VERS; v--) {
        set_vers(cl, v);
        char *ua = nullptr;
        ks_clnt_stat st = ks_clnt_call(cl, KS_RPCBPROC_GETADDR,
                                       reinterpret_cast<xdrproc_t>(xdr_ks_rpcb), parms,
                                       reinterpret_cast<xdrproc_t>(xdr_ks_rpcb_text), &ua,
                                       ks_rpcb_tottimeout);
        if (st == KS_RPC_SUCCESS) {
            // The call itself succeeds for an unregistered service, and the missing or empty text
            // tells of it.
            if (ua == nullptr || ua[0] == '\0') {
                free(ua);
                ks_clnt_createerr(KS_RPC_PROG_NOT_REGISTERED, 0);
                return nullptr;
            }
            ks_netbuf *address = ks_uaddr2taddr(nconf, ua);
            free(ua);
            if (address == nullptr) {
                ks_clnt_createerr(KS_RPC_NAME_TO_ADDR_FAILED, 0);
                return nullptr;
            }
            fix_scope(cl, address);
            return address;
        }
        free(ua);
        ks_rpc_err err;
        ks_clnt_geterr(cl, &err);
        if (st == KS_RPC_PROG_VERS_MISMATCH && err.ru.re_vers.low > KS_RPCB_VERS4) {
            call_failed(cl, st);  // nothing lower to try
            return nullptr;
        }
        if (!mismatch(st)) {
            call_failed(cl, st);
            return nullptr;
        }
    }
    // Reached when the versions tried were all refused with a mismatch.
    call_failed(cl, KS_RPC_PROG_NOT_REGISTERED);
    return nullptr;
}

}  // namespace

ks_netbuf *__ks_rpcb_findaddr(uint32_t prog, uint32_t vers, const ks_netconfig *nconf,
                              const char *host, ks_client **clpp)
{
    if (clpp != nullptr)
        *clpp = nullptr;
    if (nconf == nullptr) {
        ks_clnt_createerr(KS_RPC_UNKNOWN_PROTO, 0);
        return nullptr;
    }
    ks_client *cl = nullptr;
    char *uaddr = nullptr;
    ks_netbuf *address = nullptr;
    bool settled = false;

    // The portmapper knows only IPv4 ports, so other families begin with rpcbind.
    if (strcmp(nconf->nc_protofmly, "inet") == 0)
        settled = ask_portmapper(prog, vers, nconf, host, &cl, &uaddr, &address);
    if (!settled) {
        // The parameters borrow uaddr, the address at which rpcbind was reached, so it is freed
        // only after the last call.
        ks_rpcb parms = {prog, vers, const_cast<char *>(nconf->nc_netid),
                         uaddr != nullptr ? uaddr : ks_clnt_no_text, ks_clnt_no_text};
        uint32_t start_vers = KS_RPCB_VERS4;
        Step step = Step::next;
        // Datagram transports skip the list and go straight to GETADDR.
        if (circuit(nconf) && strcmp(nconf->nc_protofmly, "loopback") != 0)
            step = ask_address_list(nconf, host, &parms, &cl, &start_vers, &address);
        if (step == Step::next) {
            // For a datagram transport the portmapper's handle already fits, so it is kept and
            // reused.
            if (cl != nullptr && circuit(nconf)) {
                ks_clnt_destroy(cl);  // a datagram handle for another transport
                cl = nullptr;
            }
            if (cl == nullptr) {
                // The text is requested only when there is none, as a second one would overwrite
                // and leak the first.
                cl = getclnthandle(host, nconf, uaddr == nullptr ? &uaddr : nullptr);
                parms.r_addr = uaddr != nullptr ? uaddr : ks_clnt_no_text;
            }
            if (cl != nullptr)
                address = ask_getaddr(cl, nconf, &parms, start_vers);
        }
    }
    free(uaddr);
    // Only a connectionless look-up that found an address may pass its handle on; otherwise the
    // handle ends here.
    if (address == nullptr || (cl != nullptr && nconf->nc_semantics != KS_NC_CONNECTIONLESS)) {
        if (cl != nullptr)
            ks_clnt_destroy(cl);
        cl = nullptr;
    }
    // With clpp the handle passes to the caller, who must destroy it; without clpp nobody would,
    // so it is destroyed here.
    if (clpp != nullptr)
        *clpp = cl;
    else if (cl != nullptr)
        ks_clnt_destroy(cl);
    return address;
}

// The caller provides the buffer and sets maxlen. The buffer and len are changed only on success.
bool_t ks_rpcb_getaddr(uint32_t prog, uint32_t vers, const ks_netconfig *nconf,
                       ks_netbuf *address, const char *host)
{
    ks_netbuf *na = __ks_rpcb_findaddr(prog, vers, nconf, host, nullptr);
    if (na == nullptr)
        return FALSE;
    bool_t ok = FALSE;
    // A maxlen of 16 holds an IPv4 address of 16 bytes, but an IPv6 one of 28 fails with
    // KS_RPC_FAILED instead of being cut short.
    if (na->len > address->maxlen) {
        ks_clnt_createerr(KS_RPC_FAILED, 0);
    } else {
        memcpy(address->buf, na->buf, na->len);
        address->len = na->len;
        ok = TRUE;
    }
    // The found address is released on both paths, since the caller has a copy or nothing.
    free_netbuf(na);
    return ok;
}
