// Socket addresses of both IP families: sizes, ports, loopback and wildcard forms, copies and
// comparisons, v4-mapped IPv6 addresses, the library's family codes, and text forms.
#include <arpa/inet.h>
#include <string.h>

#include "ks/strutl.h"
#include "ks/sysutl.h"

namespace {
// The text for a whole address that can't be shown; host_text uses the next one for the host part
// alone.
const char unresolvable_address[] = "<unresolvable address>";
const char unresolvable_numeric[] = "<unresolvable numeric address>";
const uint8_t v4mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The address bytes of an IPv4 or IPv6 address and their count; null for another family.
const uint8_t *host_bytes(const struct sockaddr *sa, size_t *count)
{
    if (sa->sa_family == AF_INET) {
        *count = 4;
        return (const uint8_t *)&((const struct sockaddr_in *)sa)->sin_addr;
    }
    if (sa->sa_family == AF_INET6) {
        *count = 16;
        return (const uint8_t *)&((const struct sockaddr_in6 *)sa)->sin6_addr;
    }
    // *count stays unset here, so callers must test the pointer before they use the count.
    return nullptr;
}

// sa must point to storage large enough for the family's own structure. Another family returns 1
// and leaves the storage untouched.
int address_init(int family, struct sockaddr *sa, bool loopback)
{
    if (family == AF_INET) {
        struct sockaddr_in *v4 = (struct sockaddr_in *)sa;
        // Clearing the whole structure zeroes the port and the padding too, so two addresses made
        // here for the same family and form compare equal in sysutl_sockaddr_equal.
        memset(v4, 0, sizeof *v4);
        v4->sin_family = AF_INET;
        // The INADDR_ constants are in host byte order, while s_addr is in network order; the IPv6
        // constants below are ready as they stand.
        v4->sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
        return 0;
    }
    if (family == AF_INET6) {
        struct sockaddr_in6 *v6 = (struct sockaddr_in6 *)sa;
        memset(v6, 0, sizeof *v6);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = loopback ? in6addr_loopback : in6addr_any;
        return 0;
    }
    return 1;
}

// Returns 0 with both texts filled, else 1. An unsupported family returns before host is written,
// so after a failure callers can't count on a text being there.
int host_text(const struct sockaddr *sa, size_t host_size, char *host, size_t service_size,
              char *service, int flags)
{
    int size = sysutl_sockaddr_size(sa);
    if (size == 0)
        return 1;
    if (getnameinfo(sa, (socklen_t)size, host, (socklen_t)host_size, service,
                    (socklen_t)service_size, flags) != 0) {
        // With no room in host there is no place even for a terminator.
        if (host_size > 0)
            strutl_cpy_buf(host, unresolvable_numeric, host_size);
        return 1;
    }
    return 0;
}
}  // namespace

// Zero marks an unsupported family, and the other functions here use it as their family check.
// sa_family must be readable.
int sysutl_sockaddr_size(const struct sockaddr *sa)
{
    if (sa->sa_family == AF_INET)
        return (int)sizeof(struct sockaddr_in);
    if (sa->sa_family == AF_INET6)
        return (int)sizeof(struct sockaddr_in6);
    return 0;
}

// The port is stored as given, without a byte swap. Sockets expect network order, so a caller that
// wants port 80 passes htons(80).
int sysutl_sockaddr_set_port(struct sockaddr *sa, uint16_t port)
{
    if (sa->sa_family == AF_INET)
        ((struct sockaddr_in *)sa)->sin_port = port;
    else if (sa->sa_family == AF_INET6)
        ((struct sockaddr_in6 *)sa)->sin6_port = port;
    else
        return 1;
    return 0;
}

// Gives the port just as it is stored, in network order for a normal socket address; *port is
// untouched when the family is unsupported.
int sysutl_sockaddr_get_port(const struct sockaddr *sa, uint16_t *port)
{
    if (sa->sa_family == AF_INET)
        *port = ((const struct sockaddr_in *)sa)->sin_port;
    else if (sa->sa_family == AF_INET6)
        *port = ((const struct sockaddr_in6 *)sa)->sin6_port;
    else
        return 1;
    return 0;
}

int sysutl_sockaddr_loopback_init(int family, struct sockaddr *sa)
{
    return address_init(family, sa, true);
}

int sysutl_sockaddr_any_init(int family, struct sockaddr *sa)
{
    return address_init(family, sa, false);
}

// The size comes from the source's family, so dst needs room for a sockaddr_in6 when src is IPv6.
// memmove lets the two overlap.
int sysutl_copy_sockaddr(struct sockaddr *dst, const struct sockaddr *src)
{
    int size = sysutl_sockaddr_size(src);
    if (size == 0)
        return 1;
    memmove(dst, src, (size_t)size);
    return 0;
}

// Compares every byte of the structure: the port, the IPv4 padding, and the IPv6 flow information
// and scope as well as the address. Addresses should therefore be cleared before they are filled
// in. Two addresses of an unsupported family are never equal.
int sysutl_sockaddr_equal(const struct sockaddr *a, const struct sockaddr *b)
{
    if (a->sa_family != b->sa_family)
        return 0;
    int size = sysutl_sockaddr_size(a);
    return size != 0 && memcmp(a, b, (size_t)size) == 0;
}

int sysutl_sockaddr_host_equal(const struct sockaddr *a, const struct sockaddr *b)
{
    if (a->sa_family != b->sa_family)
        return 0;
    size_t count;
    const uint8_t *x = host_bytes(a, &count);
    const uint8_t *y = host_bytes(b, &count);
    // The families are equal, so both calls set the same count. For an unsupported family x is
    // null and the unset count is not read.
    return x != nullptr && memcmp(x, y, count) == 0;
}

int sysutl_is_addr_v4mapped(const struct sockaddr *sa)
{
    if (sa->sa_family != AF_INET6)
        return 0;
    const uint8_t *bytes = (const uint8_t *)&((const struct sockaddr_in6 *)sa)->sin6_addr;
    return memcmp(bytes, v4mapped_prefix, sizeof v4mapped_prefix) == 0;
}

// Takes the last four bytes of any IPv6 address without looking at the prefix;
// sysutl_is_addr_v4mapped tells beforehand whether they are an IPv4 address. Both sides are in
// network order.
int sysutl_get_v4mapped_addr(const struct sockaddr *sa, struct in_addr *out)
{
    if (sa->sa_family != AF_INET6)
        return 1;
    const uint8_t *bytes = (const uint8_t *)&((const struct sockaddr_in6 *)sa)->sin6_addr;
    memcpy(out, bytes + 12, 4);
    return 0;
}

int sysutl_set_ipv4_as_ipv6mapped(const struct sockaddr_in *v4, struct sockaddr_in6 *v6)
{
    struct in_addr address = v4->sin_addr;  // v4 and v6 may be the same storage
    uint8_t *bytes = (uint8_t *)&v6->sin6_addr;
    v6->sin6_family = AF_INET6;
    memcpy(bytes, v4mapped_prefix, sizeof v4mapped_prefix);
    memcpy(bytes + 12, &address, 4);
    return 0;
}

int sysutl_sa_family_to_ks_addrfamily(int family)
{
    if (family == AF_INET)
        return KS_ADDRFAMILY_IPV4;
    if (family == AF_INET6)
        return KS_ADDRFAMILY_IPV6;
    return KS_ADDRFAMILY_OTHER;
}

// KS_ADDRFAMILY_OTHER and unknown codes give 0, so a family that was mapped to OTHER can't be
// recovered.
int sysutl_ks_addrfamily_to_sa_family(int code)
{
    if (code == KS_ADDRFAMILY_IPV4)
        return AF_INET;
    if (code == KS_ADDRFAMILY_IPV6)
        return AF_INET6;
    return 0;
}

char *sysutl_sockaddr_to_str(const struct sockaddr *sa, size_t size, char *buffer)
{
    char host[SYSUTL_NUMERIC_TEXT_SIZE];
    char service[SYSUTL_NUMERIC_TEXT_SIZE];
    if (size == 0)
        return buffer;
    // On failure the host text is dropped, since it may not have been written.
    if (sysutl_host_numeric(sa, sizeof host, host, sizeof service, service) != 0)
        strutl_cpy_buf(buffer, unresolvable_address, size);
    else
        strutl_snprintf(buffer, size, "[%s]:%s", host, service);
    return buffer;
}

// The length is tested in steps: first that it covers the family field, then that it covers the
// structure this family needs. A 16-byte buffer marked AF_INET6 is too short for a sockaddr_in6
// and gives the unresolvable text.
char *sysutl_netbuf_to_str(const ks_netbuf *netbuf, size_t size, char *buffer)
{
    const struct sockaddr *sa = (const struct sockaddr *)netbuf->buf;
    // Only an address that the buffer holds whole is read.
    if (sa == nullptr || netbuf->len < sizeof(sa_family_t) ||
        sysutl_sockaddr_size(sa) == 0 || netbuf->len < (uint32_t)sysutl_sockaddr_size(sa)) {
        if (size > 0)
            strutl_cpy_buf(buffer, unresolvable_address, size);
        return buffer;
    }
    return sysutl_sockaddr_to_str(sa, size, buffer);
}

int sysutl_host_numeric(const struct sockaddr *sa, size_t host_size, char *host,
                        size_t service_size, char *service)
{
    return host_text(sa, host_size, host, service_size, service, NI_NUMERICHOST | NI_NUMERICSERV);
}

// Without the numeric flags getnameinfo may ask the name service, so the call can block. A host
// without a name still succeeds, with its numeric form.
int sysutl_host_name(const struct sockaddr *sa, size_t host_size, char *host,
                     size_t service_size, char *service)
{
    return host_text(sa, host_size, host, service_size, service, 0);
}
