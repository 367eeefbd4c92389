// The compatibility creators over IPv4 and IPv6 socket addresses with a descriptor pointer,
// the portmapper look-up of IPv4 addresses without a port, and the metering hooks.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include "clnt_int.h"
#include "rpc/ks_rpcb.h"

namespace {

// Creates RPC clients from a socket address and a descriptor pointer. A descriptor of -1 asks for
// a new socket, which is written back through the pointer only on success and then belongs to the
// client; a caller's own descriptor is left open on failure. IPv4 goes through ks_clnt_com_create,
// which can ask the portmapper for a missing port, while IPv6 goes through create_v6 and needs the
// port given. A successful creation then runs the TCP or UDP hook, if one is set. The mutex guards
// the hooks and is also held during IPv4 creation.
pthread_mutex_t ks_rpcsoc_lock = PTHREAD_MUTEX_INITIALIZER;
ks_clnt_create_hook_t ks_tcp_create_hook;
ks_clnt_create_hook_t ks_udp_create_hook;

// Copies the hook under the lock so that it can be called after the unlock. A hook may therefore
// create clients or change the hooks itself without deadlocking on this mutex.
ks_clnt_create_hook_t read_hook(const ks_clnt_create_hook_t &hook)
{
    pthread_mutex_lock(&ks_rpcsoc_lock);
    ks_clnt_create_hook_t h = hook;
    pthread_mutex_unlock(&ks_rpcsoc_lock);
    return h;
}

void run_hook(const ks_clnt_create_hook_t &hook, uint32_t prog, uint32_t vers, ks_client *cl)
{
    ks_clnt_create_hook_t h = read_hook(hook);
    if (h != nullptr)
        h(prog, vers, cl);
}

// Fails creation with status and error after closing a socket opened here.
ks_client *give_up(bool opened, int fd, ks_clnt_stat status, int error)
{
    // The error comes in as a parameter because close may overwrite errno.
    if (opened)
        close(fd);
    ks_clnt_createerr(status, error);
    return nullptr;
}

// The IPv6 path of the socket-address creators: datagram or stream.
ks_client *create_v6(struct sockaddr_in6 *raddr, uint32_t prog, uint32_t vers, int *sockp,
                     bool stream, u_int sendsz, u_int recvsz)
{
    // There is no port look-up on this path, so port 0 is refused before a socket is opened.
    if (raddr->sin6_port == 0) {
        errno = EINVAL;
        ks_clnt_createerr(KS_RPC_SYSTEM_ERROR, EINVAL);
        return nullptr;
    }
    int fd = *sockp;
    bool opened = false;
    if (fd == -1) {
        fd = stream ? socket(AF_INET6, SOCK_STREAM, 0) : socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
        if (fd == -1) {
            ks_clnt_createerr(KS_RPC_SYSTEM_ERROR, errno);
            return nullptr;
        }
        opened = true;
        // Only a socket opened here is bound; a caller's descriptor keeps its own binding.
        ks_bindresvport_sa(fd, nullptr);
    }
    ks_netbuf nb = {sizeof *raddr, sizeof *raddr, raddr};
    ks_client *cl = stream ? ks_clnt_vc_create(fd, &nb, prog, vers, sendsz, recvsz)
                           : ks_clnt_dg_create(fd, &nb, prog, vers, 8800, 8800);
    if (cl == nullptr) {
        if (opened)
            close(fd);
        return nullptr;
    }
    if (!ks_clnt_set_texts(cl, __ks_rpc_getconfip(stream ? "tcp" : "udp"))) {
        // Saved first, since destroying the client may change errno. The client has not been told
        // to close the descriptor yet, so give_up closes it if it was opened here.
        int error = errno;
        ks_clnt_destroy(cl);
        return give_up(opened, fd, KS_RPC_SYSTEM_ERROR, error);
    }
    if (stream) {
        int one = 1;
        // Turns off the delay that gathers small writes, so short calls leave at once. The result
        // is ignored, as the connection works without the option.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (opened) {
        // From here the client owns the socket and closes it when destroyed. This comes after the
        // last step that can fail, so the error paths above remain the only ones to close it.
        ks_clnt_control(cl, KS_CLNT_CLOSE_ON_DESTROY, nullptr);
        fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
        *sockp = fd;
    }
    return cl;
}

}  // namespace

ks_client *ks_clnt_com_create(struct sockaddr_in *raddr, uint32_t prog, uint32_t vers,
                              int *sockp, u_int sendsz, u_int recvsz, const char *netid)
{
    pthread_mutex_lock(&ks_rpcsoc_lock);
    const ks_netconfig *nconf = __ks_rpc_getconfip(netid);
    if (nconf == nullptr) {
        pthread_mutex_unlock(&ks_rpcsoc_lock);
        ks_clnt_createerr(KS_RPC_UNKNOWN_PROTO, 0);
        return nullptr;
    }
    int fd = *sockp;
    bool opened = false;
    if (fd == -1) {
        fd = __ks_rpc_nconf2fd(nconf);
        if (fd == -1) {
            pthread_mutex_unlock(&ks_rpcsoc_lock);
            ks_clnt_createerr(KS_RPC_SYSTEM_ERROR, errno);
            return nullptr;
        }
        opened = true;
    }
    if (raddr->sin_port == 0) {
        // The lock is dropped for the portmapper query, so other creations and hook reads need not
        // wait for a remote answer. It is taken again before the common path, which unlocks at the
        // end.
        pthread_mutex_unlock(&ks_rpcsoc_lock);
        // Any netid other than "udp" is looked up as TCP.
        u_int proto = strcmp(netid, "udp") == 0 ? IPPROTO_UDP : IPPROTO_TCP;
        u_short port = ks_pmap_getport(raddr, prog, vers, proto);
        if (port == 0) {
            if (opened)
                close(fd);
            return nullptr;
        }
        // The port goes into the caller's own address, so a later call with it skips the look-up.
        // It arrives in host order: 2049 (0x0801) is stored as the bytes 08 01.
        raddr->sin_port = htons(port);
        pthread_mutex_lock(&ks_rpcsoc_lock);
    }
    ks_bindresvport(fd, nullptr);
    ks_netbuf nb = {sizeof *raddr, sizeof *raddr, raddr};
    ks_client *cl = ks_clnt_tli_create(fd, nconf, &nb, prog, vers, sendsz, recvsz);
    if (cl == nullptr) {
        if (opened)
            close(fd);
    } else if (opened) {
        // Only a socket opened here is handed over; a caller's descriptor stays the caller's to
        // close.
        ks_clnt_control(cl, KS_CLNT_CLOSE_ON_DESTROY, nullptr);
        *sockp = fd;
    }
    pthread_mutex_unlock(&ks_rpcsoc_lock);
    return cl;
}

ks_client *ks_clntudp_bufcreate(struct sockaddr_in *raddr, uint32_t prog, uint32_t vers,
                                struct timeval wait, int *sockp, u_int sendsz, u_int recvsz)
{
    ks_client *cl = ks_clnt_com_create(raddr, prog, vers, sockp, sendsz, recvsz, "udp");
    if (cl == nullptr)
        return nullptr;
    // Must come after ks_clnt_com_create has returned, since read_hook takes the same mutex. The
    // hook sees the client before its retry timeout is set.
    run_hook(ks_udp_create_hook, prog, vers, cl);
    ks_clnt_control(cl, KS_CLNT_SET_RETRY_TIMEOUT, &wait);
    return cl;
}

ks_client *ks_clntudp_create(struct sockaddr_in *raddr, uint32_t prog, uint32_t vers,
                             struct timeval wait, int *sockp)
{
    return ks_clntudp_bufcreate(raddr, prog, vers, wait, sockp, 8800, 8800);
}

ks_client *ks_clnttcp_create(struct sockaddr_in *raddr, uint32_t prog, uint32_t vers,
                             int *sockp, u_int sendsz, u_int recvsz)
{
    ks_client *cl = ks_clnt_com_create(raddr, prog, vers, sockp, sendsz, recvsz, "tcp");
    if (cl != nullptr)
        run_hook(ks_tcp_create_hook, prog, vers, cl);
    return cl;
}

ks_client *ks_clnttcp_create_sockaddr(struct sockaddr *raddr, uint32_t prog, uint32_t vers,
                                      int *sockp, u_int sendsz, u_int recvsz)
{
    // Returns directly because ks_clnttcp_create already runs the hook; falling through to the
    // code below would run it twice.
    if (raddr->sa_family == AF_INET)
        return ks_clnttcp_create(reinterpret_cast<struct sockaddr_in *>(raddr), prog, vers,
                                 sockp, sendsz, recvsz);
    if (raddr->sa_family != AF_INET6) {
        ks_clnt_createerr(KS_RPC_UNKNOWN_ADDR, 0);
        return nullptr;
    }
    ks_client *cl = create_v6(reinterpret_cast<struct sockaddr_in6 *>(raddr), prog, vers, sockp,
                              true, sendsz, recvsz);
    if (cl != nullptr)
        run_hook(ks_tcp_create_hook, prog, vers, cl);
    return cl;
}

ks_client *ks_clntudp_create_sockaddr(struct sockaddr *raddr, uint32_t prog, uint32_t vers,
                                      struct timeval wait, int *sockp)
{
    if (raddr->sa_family == AF_INET)
        return ks_clntudp_bufcreate(reinterpret_cast<struct sockaddr_in *>(raddr), prog, vers,
                                    wait, sockp, 8800, 8800);
    if (raddr->sa_family != AF_INET6) {
        ks_clnt_createerr(KS_RPC_UNKNOWN_ADDR, 0);
        return nullptr;
    }
    // The zero sizes have no effect, as create_v6 ignores them for datagrams.
    ks_client *cl = create_v6(reinterpret_cast<struct sockaddr_in6 *>(raddr), prog, vers, sockp,
                              false, 0, 0);
    if (cl == nullptr)
        return nullptr;
    ks_clnt_control(cl, KS_CLNT_SET_RETRY_TIMEOUT, &wait);
    // On this path the hook runs after the retry timeout is set, unlike in ks_clntudp_bufcreate.
    run_hook(ks_udp_create_hook, prog, vers, cl);
    return cl;
}

// Replaces both hooks together; passing null for one turns just that one off. Clients created
// earlier are not reported.
void ks_client_metering_enable(ks_clnt_create_hook_t tcp_hook, ks_clnt_create_hook_t udp_hook)
{
    pthread_mutex_lock(&ks_rpcsoc_lock);
    ks_tcp_create_hook = tcp_hook;
    ks_udp_create_hook = udp_hook;
    pthread_mutex_unlock(&ks_rpcsoc_lock);
}

// A creation that has already copied a hook may still call it after this returns, so the hook's
// code and data must stay valid beyond this call.
void ks_client_metering_disable(void)
{
    pthread_mutex_lock(&ks_rpcsoc_lock);
    ks_tcp_create_hook = nullptr;
    ks_udp_create_hook = nullptr;
    pthread_mutex_unlock(&ks_rpcsoc_lock);
}
