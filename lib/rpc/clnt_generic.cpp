// The generic client creators: by transport entry and address, by transport entry with the
// address found through rpcbind, by network type, and with version negotiation.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "clnt_int.h"
#include "rpc/ks_rpcb.h"

namespace {

// Builds client handles in layers. ks_clnt_create_vers gets a handle from ks_clnt_create, which
// walks the transport entries of a network type and hands each to ks_clnt_tp_create until one
// works; that one finds the server's address and normally ends in ks_clnt_tli_create, where the
// transport is chosen. Failure is a null handle with the reason in the thread's creation error. A
// descriptor opened here passes to the handle, while one supplied by the caller stays the
// caller's.
const struct timeval null_timeout = {10, 0};

// A missing or too short address counts as AF_UNSPEC. The family is copied out because the buffer
// need not be aligned for it.
int family_of(const ks_netbuf *addr)
{
    if (addr == nullptr || addr->buf == nullptr || addr->len < sizeof(sa_family_t))
        return AF_UNSPEC;
    sa_family_t family;
    memcpy(&family, addr->buf, sizeof family);
    return family;
}

void set_cloexec(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0)
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

// With fd -1 the socket is opened from nconf, which is then required. With a caller's descriptor
// nconf may be null and serves only for the TCP option and the handle's texts.
ks_client *ks_clnt_tli_create(int fd, const ks_netconfig *nconf, const ks_netbuf *svcaddr,
                              uint32_t prog, uint32_t vers, u_int sendsz, u_int recvsz)
{
    bool opened = false;
    ks_sockinfo si;
    int semantics;
    if (fd == -1) {
        if (nconf == nullptr) {
            ks_clnt_createerr(KS_RPC_UNKNOWN_PROTO, 0);
            return nullptr;
        }
        fd = __ks_rpc_nconf2fd(nconf);
        if (fd == -1 || !__ks_rpc_fd2sockinfo(fd, &si)) {
            // Saved first, since close may change errno.
            int error = errno;
            if (fd != -1)
                close(fd);
            ks_clnt_createerr(KS_RPC_SYSTEM_ERROR, error);
            return nullptr;
        }
        opened = true;
        // The result is ignored, so creation goes on even if no reserved port can be bound.
        ks_bindresvport(fd, nullptr);
        semantics = (int)nconf->nc_semantics;
    } else {
        if (!__ks_rpc_fd2sockinfo(fd, &si)) {
            ks_clnt_createerr(KS_RPC_SYSTEM_ERROR, errno);
            return nullptr;
        }
        // A caller's descriptor is judged by its own socket type, not by the transport entry.
        semantics = __ks_rpc_socktype2seman(si.si_socktype);
        if (semantics == -1) {
            ks_clnt_createerr(KS_RPC_UNKNOWN_PROTO, 0);
            return nullptr;
        }
    }

    ks_client *cl = nullptr;
    if (svcaddr == nullptr || svcaddr->buf == nullptr) {
        ks_clnt_createerr(KS_RPC_UNKNOWN_ADDR, 0);
    } else if (si.si_af != family_of(svcaddr)) {
        // An IPv6 address on an IPv4 socket, for example, is refused here before a transport is
        // created.
        ks_clnt_createerr(KS_RPC_UNKNOWN_HOST, 0);
    } else if (semantics == KS_NC_CONNECTIONLESS) {
        cl = ks_clnt_dg_create(fd, svcaddr, prog, vers, sendsz, recvsz);
    } else if (semantics == KS_NC_CONNECTION_ORDERLY) {
        cl = ks_clnt_vc_create(fd, svcaddr, prog, vers, sendsz, recvsz);
        if (cl != nullptr && nconf != nullptr && strncmp(nconf->nc_protofmly, "inet", 4) == 0) {
            // Turns off Nagle's delay, which would hold back small calls while earlier data is
            // unacknowledged. Comparing four characters matches both "inet" and "inet6".
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
    } else {
        ks_clnt_createerr(KS_RPC_SYSTEM_ERROR, errno);
    }
    if (cl == nullptr) {
        if (opened)
            close(fd);
        return nullptr;
    }
    if (!ks_clnt_set_texts(cl, nconf)) {
        int error = errno;
        // A datagram handle does not own the descriptor yet, so destroying it leaves the close to
        // the lines below.
        ks_clnt_destroy(cl);
        if (opened)
            close(fd);
        ks_clnt_createerr(KS_RPC_SYSTEM_ERROR, error);
        return nullptr;
    }
    if (opened) {
        // From here on ks_clnt_destroy closes the descriptor.
        ks_clnt_control(cl, KS_CLNT_CLOSE_ON_DESTROY, nullptr);
        set_cloexec(fd);
    }
    return cl;
}

ks_client *ks_clnt_tp_create(const char *host, uint32_t prog, uint32_t vers,
                             const ks_netconfig *nconf)
{
    if (nconf == nullptr) {
        ks_clnt_createerr(KS_RPC_UNKNOWN_PROTO, 0);
        return nullptr;
    }
    ks_client *cl = nullptr;
    // The lookup may also hand back the client it used, which can be turned towards the found
    // address instead of opening another socket.
    ks_netbuf *svcaddr = __ks_rpcb_findaddr(prog, vers, nconf, host, &cl);
    if (svcaddr == nullptr)
        return nullptr;
    if (cl != nullptr) {
        if (ks_clnt_control(cl, KS_CLNT_SET_SVC_ADDR, svcaddr)) {
            if ((cl->netid[0] == '\0' || cl->device[0] == '\0') && !ks_clnt_set_texts(cl, nconf)) {
                ks_clnt_destroy(cl);
                cl = nullptr;
                ks_clnt_createerr(KS_RPC_SYSTEM_ERROR, ENOMEM);
            } else {
                // The handle still carries the program and version of its earlier use, so both are
                // replaced before the caller gets it.
                ks_clnt_control(cl, KS_CLNT_SET_PROG, &prog);
                ks_clnt_control(cl, KS_CLNT_SET_VERS, &vers);
            }
            free(svcaddr->buf);
            free(svcaddr);
            return cl;
        }
        // The handle refused the new address, so it is dropped and a fresh one is made below.
        ks_clnt_destroy(cl);
    }
    cl = ks_clnt_tli_create(-1, nconf, svcaddr, prog, vers, 0, 0);
    free(svcaddr->buf);
    free(svcaddr);
    return cl;
}

ks_client *ks_clnt_create(const char *host, uint32_t prog, uint32_t vers, const char *nettype)
{
    ks_rpc_conf_handle *handle = __ks_rpc_setconf(nettype);
    if (handle == nullptr) {
        ks_clnt_createerr(KS_RPC_UNKNOWN_PROTO, 0);
        return nullptr;
    }
    ks_rpc_createerr *ce = ks_rpc_get_createerr();
    // Cleared so that KS_RPC_SUCCESS after the loop can only mean that no attempt recorded an
    // error, as with an empty list of entries.
    memset(ce, 0, sizeof *ce);
    ks_rpc_createerr saved{};
    ks_client *cl = nullptr;
    const ks_netconfig *nconf;
    while ((nconf = __ks_rpc_getconf(handle)) != nullptr) {
        cl = ks_clnt_tp_create(host, prog, vers, nconf);
        if (cl != nullptr)
            break;
        // Keeps the last failure that was not a name lookup. If one entry reports an unregistered
        // program and the next cannot resolve the host, the caller sees the first reason.
        if (ce->cf_stat != KS_RPC_NAME_TO_ADDR_FAILED)
            saved = *ce;
    }
    if (cl == nullptr && ce->cf_stat == KS_RPC_SUCCESS)
        ks_clnt_createerr(KS_RPC_UNKNOWN_PROTO, 0);
    if (ce->cf_stat == KS_RPC_NAME_TO_ADDR_FAILED && saved.cf_stat != KS_RPC_SUCCESS)
        *ce = saved;
    __ks_rpc_endconf(handle);
    return cl;
}

// Tries the highest version with the null procedure and, on a mismatch, once more with the highest
// version both sides share. vers_out is written only on success.
ks_client *ks_clnt_create_vers(const char *host, uint32_t prog, uint32_t *vers_out,
                               uint32_t vers_low, uint32_t vers_high, const char *nettype)
{
    ks_client *cl = ks_clnt_create(host, prog, vers_high, nettype);
    if (cl == nullptr)
        return nullptr;
    xdrproc_t xvoid = reinterpret_cast<xdrproc_t>(xdr_ks_void);
    ks_clnt_stat status = ks_clnt_call(cl, 0, xvoid, nullptr, xvoid, nullptr, null_timeout);
    if (status == KS_RPC_SUCCESS) {
        *vers_out = vers_high;
        return cl;
    }
    if (status == KS_RPC_PROG_VERS_MISMATCH) {
        ks_rpc_err err;
        ks_clnt_geterr(cl, &err);
        // Intersects the two ranges: asking for 2 to 4 from a server with 1 to 3 gives 2 to 3, so
        // 3 is tried. Ranges that do not meet give low above high and the mismatch is reported.
        uint32_t low = vers_low > err.ru.re_vers.low ? vers_low : err.ru.re_vers.low;
        uint32_t high = err.ru.re_vers.high < vers_high ? err.ru.re_vers.high : vers_high;
        if (low <= high) {
            ks_clnt_control(cl, KS_CLNT_SET_VERS, &high);
            status = ks_clnt_call(cl, 0, xvoid, nullptr, xvoid, nullptr, null_timeout);
            if (status == KS_RPC_SUCCESS) {
                *vers_out = high;
                return cl;
            }
        }
    }
    ks_rpc_createerr *ce = ks_rpc_get_createerr();
    ce->cf_stat = status;
    // The error is kept in the handle, so it is copied out before the handle is destroyed.
    ks_clnt_geterr(cl, &ce->cf_error);
    ks_clnt_destroy(cl);
    return nullptr;
}
