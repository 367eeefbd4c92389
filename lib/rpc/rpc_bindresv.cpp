// Binding of client and server sockets: always to the address given or to an anonymous port
// of the wildcard address, never to a searched-for reserved port.
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "rpc/ks_rpc_com.h"

int ks_bindresvport_sa(int fd, struct sockaddr *address)
{
    struct sockaddr_storage own;
    if (address == nullptr) {
        socklen_t len = sizeof own;
        if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&own), &len) < 0)
            return -1;
        sa_family_t family = own.ss_family;
        memset(&own, 0, sizeof own);
        own.ss_family = family;
        address = reinterpret_cast<struct sockaddr *>(&own);
    }
    socklen_t len;
    if (address->sa_family == AF_INET) {
        len = sizeof(struct sockaddr_in);
    } else if (address->sa_family == AF_INET6) {
        len = sizeof(struct sockaddr_in6);
    } else {
        errno = EPFNOSUPPORT;
        return -1;
    }
    return bind(fd, address, len);
}

int ks_bindresvport(int fd, struct sockaddr_in *address)
{
    return ks_bindresvport_sa(fd, reinterpret_cast<struct sockaddr *>(address));
}
