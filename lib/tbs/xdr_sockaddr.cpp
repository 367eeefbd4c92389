// XDR codecs of socket addresses: IPv4 and IPv6 addresses with their ports, and an address of
// either family behind the foundation library's family code.
#include <arpa/inet.h>
#include <string.h>

#include "ks/sysutl.h"
#include "tbs/xdr_tbs.h"

extern "C" {

int xdr_sockaddr_in(XDR *xdrs, struct sockaddr_in *sa, long)
{
    if (xdrs->x_op == XDR_FREE)
        return 1;
    // The XDR calls do their own byte ordering, so address and port go to host order first;
    // otherwise a little-endian host would send them swapped. Address bytes 1, 2, 3, 4 travel as
    // 0x01020304.
    u_int addr = ntohl(sa->sin_addr.s_addr);
    u_short port = ntohs(sa->sin_port);
    if (!xdr_u_int(xdrs, &addr) || !xdr_u_short(xdrs, &port))
        return 0;
    if (xdrs->x_op == XDR_DECODE) {
        // The family is not on the wire: it follows from the type, and clearing the structure
        // first zeroes its padding.
        memset(sa, 0, sizeof(*sa));
        sa->sin_family = AF_INET;
        sa->sin_addr.s_addr = htonl(addr);
        sa->sin_port = htons(port);
    }
    return 1;
}

int xdr_sockaddr_in6(XDR *xdrs, struct sockaddr_in6 *sa, long)
{
    if (xdrs->x_op == XDR_FREE)
        return 1;
    unsigned char addr[16];
    memcpy(addr, &sa->sin6_addr, sizeof(addr));
    // The address is already a byte sequence, so it needs no swapping. Each xdr_u_char takes four
    // bytes on the wire, 64 for the whole address.
    for (int i = 0; i < 16; i++)
        if (!xdr_u_char(xdrs, &addr[i]))
            return 0;
    u_short port = ntohs(sa->sin6_port);
    if (!xdr_u_short(xdrs, &port))
        return 0;
    if (xdrs->x_op == XDR_DECODE) {
        // Only address and port travel, so flow information and scope id are zero after decoding.
        memset(sa, 0, sizeof(*sa));
        sa->sin6_family = AF_INET6;
        memcpy(&sa->sin6_addr, addr, sizeof(addr));
        sa->sin6_port = htons(port);
    }
    return 1;
}

int xdr_ks_sockaddr_storage_t(XDR *xdrs, struct sockaddr_storage *ss, long user)
{
    if (xdrs->x_op == XDR_FREE)
        return 1;
    // AF_ numbers differ between systems, so a code of the foundation library's is sent instead.
    // When decoding, the 0 is just a placeholder that the next call overwrites.
    int code = xdrs->x_op == XDR_ENCODE ? sysutl_sa_family_to_ks_addrfamily(ss->ss_family) : 0;
    if (!xdr_int(xdrs, &code))
        return 0;
    switch (code) {
    case KS_ADDRFAMILY_IPV4:
        return xdr_sockaddr_in(xdrs, reinterpret_cast<struct sockaddr_in *>(ss), user);
    case KS_ADDRFAMILY_IPV6:
        return xdr_sockaddr_in6(xdrs, reinterpret_cast<struct sockaddr_in6 *>(ss), user);
    }
    // A family other than these two fails; on encoding, its code word has already been written by
    // then.
    return 0;
}

}  // extern "C"
