// Host look-up (numeric first, then by name, with the process-wide IP-version choice of
// KVNE_IP_VERSION), canonical names, this host's name and host id, and the NIS domain.
#define PFM_SOURCE_FILE "lib/ks/sysutl"
#include <rpcsvc/ypclnt.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "ks/evutl.h"
#include "ks/pfm.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"

namespace {
// Resolves host names to address lists and keeps this machine's own name and id for the life of
// the process. Both address look-ups go through host_lookup, which sets *list only when it returns
// 0; the caller then releases it with freeaddrinfo. The name and id are read from atomics first,
// and sysutl_crit is taken only while they are unset.
const char unknown_host[] = "UnknownHost";
std::atomic<const char *> my_hostname;  // heap text or unknown_host once computed
std::atomic<uint32_t> my_hostid;        // 0 until computed

// AF_INET for KVNE_IP_VERSION 4, AF_INET6 for 6, else AF_UNSPEC.
int ip_version_family(void)
{
    char value[256];
    if (getenv_safe("KVNE_IP_VERSION", value, (int)sizeof value, nullptr) == nullptr)
        return AF_UNSPEC;
    int64_t version;
    // Text that does not parse as a number counts as no preference, the same as an unset variable.
    if (strutl_strtol(value, 10, &version) != 0)
        return AF_UNSPEC;
    if (version == 4)
        return AF_INET;
    if (version == 6)
        return AF_INET6;
    return AF_UNSPEC;
}

bool has_address(const struct addrinfo *list)
{
    return list != nullptr && list->ai_addr != nullptr;
}

// Returns 0, a getaddrinfo error code, or SYSUTL_NO_ADDRESS when the resolver succeeded without a
// usable address.
int host_lookup(const char *host, const char *service, int socket_type, bool numeric_only,
                struct addrinfo **list)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = ip_version_family();
    hints.ai_socktype = socket_type;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_ADDRCONFIG;
    *list = nullptr;
    int rc = getaddrinfo(host, service, &hints, list);
    if (rc == 0 && has_address(*list))
        return 0;
    // The list is freed only after a successful call, because a failed one leaves nothing valid to
    // free.
    if (rc == 0 && *list != nullptr)
        freeaddrinfo(*list);
    *list = nullptr;
    if (numeric_only)
        return rc != 0 ? rc : SYSUTL_NO_ADDRESS;

    hints.ai_flags = AI_ADDRCONFIG;
    rc = getaddrinfo(host, service, &hints, list);
    if (rc != 0) {
        *list = nullptr;
        return rc;
    }
    if (has_address(*list))
        return 0;
    if (*list != nullptr)
        freeaddrinfo(*list);
    *list = nullptr;
    return SYSUTL_NO_ADDRESS;
}
}  // namespace

int sysutl_host_addr(const char *host, const char *service, int socket_type,
                     struct addrinfo **list)
{
    return host_lookup(host, service, socket_type, false, list);
}

int sysutl_host_addr_numeric(const char *host, struct addrinfo **list)
{
    return host_lookup(host, nullptr, 0, true, list);
}

// The buffer must hold SYSUTL_CANONICAL_SIZE bytes. It is filled either way: with the name and
// result 0, or with the placeholder text and result 1.
int sysutl_host_canonical(const char *hostname, char *buffer)
{
    PFM_ASSERT(hostname != NULL);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = ip_version_family();
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *list = nullptr;
    int rc = getaddrinfo(hostname, nullptr, &hints, &list);
    int result = 1;
    if (rc == 0 && list != nullptr && list->ai_canonname != nullptr) {
        strutl_cpy_buf(buffer, list->ai_canonname, SYSUTL_CANONICAL_SIZE);
        result = 0;
    }
    if (rc == 0 && list != nullptr)
        freeaddrinfo(list);
    if (result != 0)
        strutl_cpy_buf(buffer, "<unresolvable canonical name>", SYSUTL_CANONICAL_SIZE);
    return result;
}

const char *sysutl_myhostname(void)
{
    const char *name = my_hostname.load();
    if (name != nullptr)
        return name;
    kvthread_mutex_lock(&sysutl_crit);
    // Another thread may have stored the name while this one waited for the lock, and a second
    // copy would then be made.
    name = my_hostname.load();
    if (name == nullptr) {
        char buffer[SYSUTL_HOSTNAME_SIZE];
        name = unknown_host;
        if (gethostname(buffer, sizeof buffer) == 0) {
            // gethostname may leave a truncated name without a terminator.
            buffer[sizeof buffer - 1] = '\0';
            if (buffer[0] != '\0') {
                // The copy is never freed, since callers keep the bare pointer. If it cannot be
                // made, unknown_host is stored and stays the answer from then on.
                char *copy = strdup(buffer);
                if (copy != nullptr)
                    name = copy;
            }
        }
        my_hostname.store(name);
    }
    kvthread_mutex_unlock(&sysutl_crit);
    return name;
}

uint32_t sysutl_myhostid(void)
{
    uint32_t id = my_hostid.load();
    if (id != 0)
        return id;
    kvthread_mutex_lock(&sysutl_crit);
    id = my_hostid.load();
    // Zero doubles as the unset mark, so a host whose id really is 0 comes through the lock on
    // each call and still gets the right value.
    if (id == 0) {
        id = (uint32_t)gethostid();
        my_hostid.store(id);
    }
    kvthread_mutex_unlock(&sysutl_crit);
    return id;
}

int sysutl_get_host_domain_name(char **domain)
{
    return yp_get_default_domain(domain) != 0;
}
