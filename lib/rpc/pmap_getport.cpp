// The portmapper look-up of a program's port on an IPv4 host.
#include <netinet/in.h>

#include "clnt_int.h"
#include "rpcb_int.h"

// Asks the portmapper through a temporary UDP client and returns the port in host order, or 0 on
// failure with the cause in the thread's or process's creation error.
u_short ks_pmap_getport(struct sockaddr_in *addr, u_long prog, u_long vers, u_int protocol)
{
    const struct timeval retry = {5, 0};
    u_short port = 0;
    int fd = -1;
    addr->sin_port = htons(ks_rpcb_port());
    ks_client *cl = ks_clntudp_bufcreate(addr, KS_RPCB_PROG, KS_PMAP_VERS, retry, &fd, 400, 400);
    if (cl != nullptr) {
        ks_pmap parms = {prog, vers, protocol, 0};
        ks_clnt_stat st = ks_clnt_call(cl, KS_PMAPPROC_GETPORT,
                                       reinterpret_cast<xdrproc_t>(xdr_ks_pmap), &parms,
                                       reinterpret_cast<xdrproc_t>(xdr_u_short), &port,
                                       ks_rpcb_tottimeout);
        if (st != KS_RPC_SUCCESS) {
            // The call's error belongs to the client, so it is copied before the client is
            // destroyed.
            ks_rpc_createerr *ce = ks_rpc_get_createerr();
            ce->cf_stat = KS_RPC_PMAP_FAILURE;
            ks_clnt_geterr(cl, &ce->cf_error);
            port = 0;
        } else if (port == 0) {
            // A successful answer of port 0 means that the program is not registered.
            ks_clnt_createerr(KS_RPC_PROG_NOT_REGISTERED, 0);
        }
        ks_clnt_destroy(cl);
    }
    // The caller's port field was borrowed for the portmapper's port and ends as 0 on each path.
    addr->sin_port = 0;
    return port;
}
