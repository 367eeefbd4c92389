// The listening server transport: one connection accepted per readiness report, made with
// the listener's sizes, maximum record size and the record deadline of the moment, and
// registered; a listener never yields a call.
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rpc/ks_rpc_com.h"
#include "rpc/ks_rpc_diag.h"
#include "svc_int.h"

namespace {

// Copied into each accepted connection, so a change affects later connections and not those
// already open.
struct ks_svc_listen_data {
    u_int sendsize;
    u_int recvsize;
    int maxrec;  // for the connections accepted from now on
};

ks_svc_listen_data *ld_of(ks_svc_xprt *xprt)
{
    return static_cast<ks_svc_listen_data *>(xprt->xp_p1);
}

// Takes the place of receiving a call. It returns FALSE even when a connection was accepted,
// because there is no message to dispatch; the new transport gets its own readiness reports once
// registered.
bool_t ks_rendezvous_request(ks_svc_xprt *xprt, ks_rpc_msg *)
{
    ks_svc_listen_data *ld = ld_of(xprt);
    // Accept only what is there: a connection the peer gave up on meanwhile must not hold
    // this thread.
    struct pollfd p = {xprt->xp_fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0)
        return FALSE;
    struct sockaddr_storage peer;
    socklen_t len;
    int fd;
    do {
        // accept4 overwrites len with the size of the address, so every retry has to set it again.
        len = sizeof peer;
        fd = accept4(xprt->xp_fd, reinterpret_cast<struct sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return FALSE;
    // Valid descriptors run from 0 to KS_SVC_FD_TABLE_SIZE - 1; one equal to the size is already
    // refused.
    ks_svc_xprt *conn = fd < KS_SVC_FD_TABLE_SIZE
                            ? ks_makefd_xprt(fd, ld->sendsize, ld->recvsize)
                            : nullptr;
    if (conn == nullptr) {
        // ks_makefd_xprt does not close the socket when it fails, and without a transport nothing
        // else would.
        close(fd);
        ks_warnx("new accepted socket out of fd_set range");
        return FALSE;
    }
    const struct sockaddr *sa = reinterpret_cast<const struct sockaddr *>(&peer);
    if (!ks_svc_set_raddr(conn, sa, len)) {
        // The transport owns the socket by now, so releasing it closes fd too.
        __ks_svc_vc_dodestroy(conn);
        return FALSE;
    }
    // The result is ignored: a connection is served even if its local address could not be read.
    ks_svc_read_addr(fd, FALSE, &conn->xp_ltaddr);
    // Local sockets have no TCP layer. On the others TCP_NODELAY sends short replies at once
    // instead of holding them back to be merged with later data.
    if (sa->sa_family == AF_INET || sa->sa_family == AF_INET6) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    kvthread_rwlock_rdlock(&ks_svc_fd_lock);
    // Read at each accept, unlike the maximum record size, which the listener keeps for itself.
    const int deadline = __ks_svc_record_deadline;
    kvthread_rwlock_unlock(&ks_svc_fd_lock);
    // A connection that cannot be set up is not registered; in either failure the release closes
    // its socket.
    if (!ks_svc_vc_setup_conn(conn, ld->maxrec, deadline) || !ks_xprt_register(conn))
        __ks_svc_vc_dodestroy(conn);
    return FALSE;
}

// Reads or changes the record limit of this one listener. info points to an int; a null pointer, a
// negative limit or an unknown request gives FALSE and changes nothing.
bool_t ks_svc_vc_rendezvous_control(ks_svc_xprt *xprt, u_int request, void *info)
{
    ks_svc_listen_data *ld = ld_of(xprt);
    int *value = static_cast<int *>(info);
    if (ld == nullptr || value == nullptr)
        return FALSE;
    switch (request) {
    case KS_SVC_CTL_GET_CONNMAXREC:
        *value = ld->maxrec;
        return TRUE;
    case KS_SVC_CTL_SET_CONNMAXREC:
        if (*value < 0)
            return FALSE;
        ld->maxrec = *value;  // 0: blocking connections
        return TRUE;
    default:
        return FALSE;
    }
}

// A listener carries no calls: everything but accepting refuses.
const ks_xp_ops listen_ops = {
    ks_rendezvous_request, ks_svc_always_idle,  ks_svc_refuse_args, ks_svc_refuse_reply,
    ks_svc_refuse_stream,  ks_svc_refuse_reply, ks_svc_refuse_args, ks_svc_vc_destroy,
};
const ks_xp_ops2 listen_ops2 = {ks_svc_vc_rendezvous_control};

}  // namespace

// Makes and registers a listener over fd. On failure it returns null and leaves the socket open
// for the caller.
ks_svc_xprt *ks_svc_vc_create(int fd, u_int sendsz, u_int recvsz)
{
    ks_sockinfo si;
    // Fails when fd is not a usable socket, before anything is allocated.
    if (!__ks_rpc_fd2sockinfo(fd, &si))
        return nullptr;
    ks_svc_listen_data *ld = static_cast<ks_svc_listen_data *>(calloc(1, sizeof *ld));
    ks_svc_xprt *xprt = ld != nullptr ? ks_svc_xprt_alloc(fd, nullptr) : nullptr;
    if (xprt == nullptr) {
        ks_warnx("ks_svc_vc_create: out of memory");
        free(ld);
        return nullptr;
    }
    ld->sendsize = __ks_rpc_get_t_size(si.si_af, si.si_proto, sendsz);
    ld->recvsize = __ks_rpc_get_t_size(si.si_af, si.si_proto, recvsz);
    kvthread_rwlock_rdlock(&ks_svc_fd_lock);
    // The global limit is only the starting value; from here on KS_SVC_CTL_SET_CONNMAXREC changes
    // this listener's own copy.
    ld->maxrec = __ks_svc_maxrec;
    kvthread_rwlock_unlock(&ks_svc_fd_lock);
    // These three come before the steps that can fail, since __ks_svc_vc_dodestroy relies on them
    // to free ld as a listener's data.
    xprt->xp_p1 = ld;
    xprt->xp_ops = &listen_ops;
    xprt->xp_ops2 = &listen_ops2;
    xprt->xp_port = KS_SVC_PORT_LISTENER;
    xprt->xp_type = __ks_rpc_socktype2seman(si.si_socktype);
    const char *failure = nullptr;
    int r = ks_svc_read_addr(fd, FALSE, &xprt->xp_ltaddr);
    // -1 means that the address could not be read; any other nonzero result is reported as lack of
    // memory.
    if (r != 0) {
        failure = r == -1 ? "ks_svc_vc_create: could not retrieve local addr"
                          : "ks_svc_vc_create: no mem for local addr";
    } else if ((xprt->xp_rtaddr.buf = calloc(1, KS_SVC_ADDR_MAX)) == nullptr) {
        failure = "ks_svc_vc_create: out of memory";
    } else {
        xprt->xp_rtaddr.maxlen = KS_SVC_ADDR_MAX;
        if (ks_xprt_register(xprt))
            return xprt;
    }
    if (failure != nullptr)
        ks_warnx("%s", failure);
    // Keeps the release from closing the caller's socket.
    xprt->xp_fd = -1;
    __ks_svc_vc_dodestroy(xprt);
    return nullptr;
}
