// The built-in transport table, its iterator and look-up by netid, and the socket parameters
// of each netid.
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "netconfig_int.h"

namespace {

// Answers transport queries from two constant tables, one describing the transports and one
// mapping netids to socket family and protocol. Iteration follows the order of the entries here,
// so the IPv6 transports come before the IPv4 ones. Look-ups and iteration return pointers into
// these tables, so callers must not free or change the entries; only the iterator itself is heap
// memory, released by ks_endnetconfig.
const ks_netconfig configarray[] = {
    {"udp6", KS_NC_CONNECTIONLESS, 0, "inet6", "udp", "-", 0, nullptr, {}},
    {"tcp6", KS_NC_CONNECTION_ORDERLY, 0, "inet6", "tcp", "-", 0, nullptr, {}},
    {"udp", KS_NC_CONNECTIONLESS, 0, "inet", "udp", "-", 0, nullptr, {}},
    {"tcp", KS_NC_CONNECTION_ORDERLY, 0, "inet", "tcp", "-", 0, nullptr, {}},
};
const int config_count = sizeof configarray / sizeof configarray[0];

const ks_na_cvt_entry na_cvt[] = {
    {"udp", AF_INET, IPPROTO_UDP},
    {"tcp", AF_INET, IPPROTO_TCP},
    {"udp6", AF_INET6, IPPROTO_UDP},
    {"tcp6", AF_INET6, IPPROTO_TCP},
};

struct config_iter {
    int32_t next;  // index of the next entry
};

}  // namespace

const ks_na_cvt_entry *ks_na_cvt(const char *netid)
{
    if (netid == nullptr)
        return nullptr;
    for (const ks_na_cvt_entry &e : na_cvt)
        if (strcmp(e.netid, netid) == 0)
            return &e;
    return nullptr;
}

const ks_na_cvt_entry *ks_na_cvt_by_socket(int family, int protocol)
{
    for (const ks_na_cvt_entry &e : na_cvt)
        if (e.family == family && e.protocol == protocol)
            return &e;
    return nullptr;
}

void *ks_setnetconfig(void)
{
    config_iter *it = static_cast<config_iter *>(malloc(sizeof *it));
    if (it != nullptr)
        it->next = 0;
    return it;
}

const ks_netconfig *ks_getnetconfig(void *handle)
{
    config_iter *it = static_cast<config_iter *>(handle);
    if (it == nullptr || it->next >= config_count)
        return nullptr;
    // The index stops at config_count: with four entries the fifth call returns null, and so does
    // each call after it.
    return &configarray[it->next++];
}

int ks_endnetconfig(void *handle)
{
    free(handle);
    return 0;
}

const ks_netconfig *ks_getnetconfigent(const char *netid)
{
    if (netid == nullptr)
        return nullptr;
    for (const ks_netconfig &e : configarray)
        if (strcmp(e.nc_netid, netid) == 0)
            return &e;
    return nullptr;
}

// Nothing to release, because ks_getnetconfigent hands out a table entry and not a copy.
void ks_freenetconfigent(const ks_netconfig *) {}
