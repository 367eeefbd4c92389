// The foundation's socket-address wrappers over the compatibility creators, and the TCP
// creator that opens and connects its own socket first.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ks/imsg.h"
#include "ks/sysutl.h"
#include "rpc/ks_clnt.h"

// Creates RPC clients from a socket address. The first two functions pass their arguments through
// unchanged, while the third makes a connected TCP descriptor, hands it over through sockp and
// ties its lifetime to the client.
ks_client *sysutl_clntudp_create(struct sockaddr *raddr, uint32_t prog, uint32_t vers,
                                 struct timeval wait, int *sockp)
{
    return ks_clntudp_create_sockaddr(raddr, prog, vers, wait, sockp);
}

ks_client *sysutl_clnttcp_create(struct sockaddr *raddr, uint32_t prog, uint32_t vers,
                                 int *sockp, u_int sendsz, u_int recvsz)
{
    return ks_clnttcp_create_sockaddr(raddr, prog, vers, sockp, sendsz, recvsz);
}

ks_client *sysutl_clnttcp_create_ext(struct sockaddr *raddr, uint32_t prog, uint32_t vers,
                                     int *sockp, u_int sendsz, u_int recvsz)
{
    // An address whose size comes back as 0 is rejected before a socket is opened, and *sockp is
    // then left unwritten.
    int size = sysutl_sockaddr_size(raddr);
    if (size == 0)
        return nullptr;
    int fd = socket(raddr->sa_family, SOCK_STREAM, IPPROTO_TCP);
    *sockp = fd;
    if (fd < 0) {
        imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, SYSUTL_MSG_SOCKET_RETURNED, fd);
        return nullptr;
    }
    if (connect(fd, raddr, (socklen_t)size) != 0) {
        imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, SYSUTL_MSG_CONNECT_FAILED);
        close(fd);
        *sockp = -1;
        return nullptr;
    }
    ks_client *cl = ks_clnttcp_create_sockaddr(raddr, prog, vers, sockp, sendsz, recvsz);
    if (cl == nullptr) {
        imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, SYSUTL_MSG_CLNTTCP_NULL);
        close(fd);
        *sockp = -1;
        return nullptr;
    }
    // Once the socket is open, failures up to here close fd directly. From now on destroying the
    // client closes it, so the caller must not close *sockp as well.
    ks_clnt_control(cl, KS_CLNT_CLOSE_ON_DESTROY, nullptr);
    return cl;
}
