// Universal addresses (RFC 1833): "host.p1.p2" for IPv4 and IPv6 socket addresses held in a
// ks_netbuf, in both directions.
#include <arpa/inet.h>
#include <ctype.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rpc/ks_rpc_com.h"

namespace {

// Translates between binary socket addresses and text that ends in the high and low byte of the
// port. The functions taking an entry find its family here and leave the work to the _af pair; an
// entry that cannot be resolved gives AF_UNSPEC, which both refuse with null. Results are
// allocated for the caller to free: the text is one block, a ks_netbuf and its buffer are two.
int family_of(const ks_netconfig *entry)
{
    ks_sockinfo si;
    return __ks_rpc_nconf2sockinfo(entry, &si) ? si.si_af : AF_UNSPEC;
}

// Splits the decimal number after the last dot off text (cut there). FALSE without a dot or
// when what follows it is not a number.
bool split_number(char *text, unsigned long *value)
{
    char *dot = strrchr(text, '.');
    // strtoul alone would also accept blanks or a sign after the dot.
    if (dot == nullptr || !isdigit(static_cast<unsigned char>(dot[1])))
        return false;
    char *end;
    *value = strtoul(dot + 1, &end, 10);
    if (*end != '\0')
        return false;
    *dot = '\0';
    return true;
}

}  // namespace

char *__ks_rpc_ks_taddr2uaddr_af(int family, const ks_netbuf *taddr)
{
    if (taddr == nullptr || taddr->buf == nullptr)
        return nullptr;
    char host[INET6_ADDRSTRLEN];
    unsigned port;
    // The length is checked before the copy, so a buffer too short for its family ends in null.
    if (family == AF_INET && taddr->len >= sizeof(struct sockaddr_in)) {
        struct sockaddr_in sin;
        memcpy(&sin, taddr->buf, sizeof sin);
        if (inet_ntop(AF_INET, &sin.sin_addr, host, sizeof host) == nullptr)
            return nullptr;
        port = ntohs(sin.sin_port);
    } else if (family == AF_INET6 && taddr->len >= sizeof(struct sockaddr_in6)) {
        struct sockaddr_in6 sin6;
        memcpy(&sin6, taddr->buf, sizeof sin6);
        if (inet_ntop(AF_INET6, &sin6.sin6_addr, host, sizeof host) == nullptr)
            return nullptr;
        port = ntohs(sin6.sin6_port);
    } else {
        return nullptr;
    }
    char *text;
    if (asprintf(&text, "%s.%u.%u", host, (port >> 8) & 0xFF, port & 0xFF) < 0)
        return nullptr;
    return text;
}

ks_netbuf *__ks_rpc_ks_uaddr2taddr_af(int family, const char *uaddr)
{
    // Text that starts with a slash is a path and has no host and port to split.
    if (uaddr == nullptr || uaddr[0] == '/' || (family != AF_INET && family != AF_INET6))
        return nullptr;
    char *host = strdup(uaddr);
    if (host == nullptr)
        return nullptr;
    unsigned long p1, p2;
    ks_netbuf *nb = nullptr;
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    uint32_t len = 0;
    if (split_number(host, &p2) && split_number(host, &p1)) {
        uint16_t port = htons((uint16_t)((p1 * 256 + p2) & 0xFFFF));
        if (family == AF_INET) {
            struct sockaddr_in *sin = reinterpret_cast<struct sockaddr_in *>(&ss);
            if (inet_pton(AF_INET, host, &sin->sin_addr) == 1) {
                sin->sin_family = AF_INET;
                sin->sin_port = port;
                len = sizeof *sin;
            }
        } else {
            struct sockaddr_in6 *sin6 = reinterpret_cast<struct sockaddr_in6 *>(&ss);
            if (inet_pton(AF_INET6, host, &sin6->sin6_addr) == 1) {
                sin6->sin6_family = AF_INET6;
                sin6->sin6_port = port;
                len = sizeof *sin6;
            }
        }
    }
    free(host);
    // The length is set only after both numbers and the host were parsed, so it doubles as the
    // success flag.
    if (len == 0)
        return nullptr;
    nb = static_cast<ks_netbuf *>(malloc(sizeof *nb));
    void *buf = malloc(len);
    // One allocation may have succeeded without the other; free accepts the null one.
    if (nb == nullptr || buf == nullptr) {
        free(nb);
        free(buf);
        return nullptr;
    }
    memcpy(buf, &ss, len);
    nb->maxlen = len;
    nb->len = len;
    nb->buf = buf;
    return nb;
}

char *ks_taddr2uaddr(const ks_netconfig *entry, const ks_netbuf *taddr)
{
    return __ks_rpc_ks_taddr2uaddr_af(family_of(entry), taddr);
}

ks_netbuf *ks_uaddr2taddr(const ks_netconfig *entry, const char *uaddr)
{
    return __ks_rpc_ks_uaddr2taddr_af(family_of(entry), uaddr);
}
