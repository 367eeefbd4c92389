// The generic server creator: a socket opened for a transport entry or given by the caller,
// bound when it has no address yet, and made into the transport its type and state call
// for; and the compatibility creators over the IPv4 "udp" and "tcp" entries.
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rpc/ks_rpc_com.h"
#include "rpc/ks_rpc_diag.h"
#include "svc_int.h"

namespace {

const int default_queue = 128;

// getpeername succeeds only on a connected socket, which tells an established connection from a
// socket that can become a listener.
bool has_peer(int fd)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    return getpeername(fd, reinterpret_cast<struct sockaddr *>(&ss), &len) == 0;
}

// Binds a socket without an address: to the bind record, or to an anonymous port of the
// wildcard address. false after a message.
bool bind_socket(int fd, int family, const ks_t_bind *bindaddr)
{
    if (bindaddr != nullptr) {
        // A bind record without an address is reported like a failed bind; there is no fallback to
        // an anonymous port.
        if (bindaddr->addr.buf == nullptr ||
            bind(fd, static_cast<const struct sockaddr *>(bindaddr->addr.buf),
                 bindaddr->addr.len) != 0) {
            ks_warnx("ks_svc_tli_create: could not bind to requested address");
            return false;
        }
        listen(fd, (int)bindaddr->qlen);
        return true;
    }
    if (ks_bindresvport(fd, nullptr) != 0) {
        // The second attempt passes a zeroed address with just the socket's family set, which
        // means the wildcard address and no particular port.
        struct sockaddr_storage any;
        memset(&any, 0, sizeof any);
        any.ss_family = (sa_family_t)family;
        if (ks_bindresvport_sa(fd, reinterpret_cast<struct sockaddr *>(&any)) != 0) {
            ks_warnx("ks_svc_tli_create: could not bind to anonymous port");
            return false;
        }
    }
    listen(fd, default_queue);  // datagram sockets refuse; nothing is lost
    return true;
}

}  // namespace

ks_svc_xprt *ks_svc_tli_create(int fd, const ks_netconfig *nconf, const ks_t_bind *bindaddr,
                               u_int sendsz, u_int recvsz)
{
    // Records who owns the descriptor: on failure only one opened here is closed, and the caller's
    // stays open.
    const bool opened = fd == -1;
    ks_sockinfo si;
    if (opened) {
        if (nconf == nullptr) {
            ks_warnx("ks_svc_tli_create: invalid netconfig");
            return nullptr;
        }
        fd = __ks_rpc_nconf2fd(nconf);
        // The socket may be open already when the second call fails, hence the separate check
        // before closing.
        if (fd == -1 || !__ks_rpc_nconf2sockinfo(nconf, &si)) {
            ks_warnx("ks_svc_tli_create: could not open connection for %s", nconf->nc_netid);
            if (fd != -1)
                close(fd);
            return nullptr;
        }
    } else if (!__ks_rpc_fd2sockinfo(fd, &si)) {
        ks_warnx("ks_svc_tli_create: could not get transport information");
        return nullptr;
    }
    // These stand above the first goto because C++ does not let a jump to the label pass over an
    // initialization.
    ks_svc_xprt *xprt = nullptr;
    char *netid = nullptr, *device = nullptr;
    const bool peer = !opened && has_peer(fd);
    // The texts are copied before the transport exists, so running out of memory here leaves no
    // transport to take down.
    if (nconf != nullptr && (!ks_svc_dup_text(&netid, nconf->nc_netid) ||
                             !ks_svc_dup_text(&device, nconf->nc_device))) {
        ks_warnx("ks_svc_tli_create: out of memory");
        goto failed;
    }
    // A socket opened here is always bound. A given one is bound only when it has neither a local
    // address nor a peer; otherwise bindaddr is ignored.
    if (opened || (!__ks_rpc_sockisbound(fd) && !peer)) {
        if (!bind_socket(fd, si.si_af, bindaddr))
            goto failed;
    }
    switch (si.si_socktype) {
    case SOCK_STREAM:
        // A connected stream socket becomes a connection transport, any other a listener.
        xprt = peer ? ks_svc_fd_create(fd, sendsz, recvsz) : ks_svc_vc_create(fd, sendsz, recvsz);
        break;
    case SOCK_DGRAM:
        xprt = ks_svc_dg_create(fd, sendsz, recvsz);
        break;
    default:
        ks_warnx("ks_svc_tli_create: bad service type");
        break;
    }
    if (xprt == nullptr)
        goto failed;
    xprt->xp_type = __ks_rpc_socktype2seman(si.si_socktype);
    if (nconf != nullptr) {
        // The copies replace the names the transport came with and belong to it from here on, so
        // nothing after this may jump to the label that frees them.
        free(xprt->xp_netid);
        free(xprt->xp_tp);
        xprt->xp_netid = netid;
        xprt->xp_tp = device;
    }
    return xprt;

failed:
    free(netid);
    free(device);
    if (opened)
        close(fd);
    return nullptr;
}

// Binds and listens before calling ks_svc_tli_create, which then finds the socket bound and skips
// its own binding.
ks_svc_xprt *ks_svc_com_create(int fd, u_int sendsz, u_int recvsz, const char *netid)
{
    const ks_netconfig *nconf = __ks_rpc_getconfip(netid);
    if (nconf == nullptr) {
        ks_warnx("Could not get %s transport", netid != nullptr ? netid : "");
        return nullptr;
    }
    const bool opened = fd == -1;
    if (opened) {
        fd = __ks_rpc_nconf2fd(nconf);
        if (fd == -1) {
            ks_warnx("svc%s_create: could not open connection", netid);
            return nullptr;
        }
    }
    // A socket the caller bound (to a loopback address, say) keeps its address.
    if (!__ks_rpc_sockisbound(fd)) {
        struct sockaddr_in any;
        memset(&any, 0, sizeof any);
        any.sin_family = AF_INET;
        // The result is not checked: if the socket is still unbound, ks_svc_tli_create binds it or
        // fails with a message.
        ks_bindresvport(fd, &any);
    }
    listen(fd, default_queue);
    // The descriptor is no longer -1, so ks_svc_tli_create treats it as the caller's and leaves it
    // open on failure. That is why the close below is needed and does not happen twice.
    ks_svc_xprt *xprt = ks_svc_tli_create(fd, nconf, nullptr, sendsz, recvsz);
    if (xprt == nullptr) {
        if (opened)
            close(fd);
        return nullptr;
    }
    // Both entries used by the creators below are IPv4, so the local address reads as sockaddr_in;
    // its port is stored in host byte order.
    const struct sockaddr_in *local = static_cast<const struct sockaddr_in *>(xprt->xp_ltaddr.buf);
    if (local != nullptr)
        xprt->xp_port = ntohs(local->sin_port);
    return xprt;
}

ks_svc_xprt *ks_svcudp_bufcreate(int fd, u_int sendsz, u_int recvsz)
{
    return ks_svc_com_create(fd, sendsz, recvsz, "udp");
}

ks_svc_xprt *ks_svcudp_create(int fd) { return ks_svcudp_bufcreate(fd, 8800, 8800); }

ks_svc_xprt *ks_svctcp_create(int fd, u_int sendsz, u_int recvsz)
{
    return ks_svc_com_create(fd, sendsz, recvsz, "tcp");
}
