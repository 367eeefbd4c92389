// The Ethernet address of this host, looked up once per process from the interface list and
// the sockets' hardware-address request; "eth0" is preferred, else the first interface that
// has one. Hosts without any (containers) get six zero bytes and a failure status.
#include <errno.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "sysutl_int.h"

namespace {
// Guards the three variables below and stays locked through the whole first lookup, so threads
// that arrive meanwhile wait and then read the finished result instead of starting their own.
kvthread_mutex_t sysutl_ieee_hostid_crit =
    KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);
uint8_t ieee_address[SYSUTL_IEEE_HOSTID_SIZE];
int ieee_done;    // found or failed: never looked up again
int ieee_status;  // 0 found, 1 failed

// The sysutl_hwaddr_fn used outside of tests of the scan: context points to an open socket
// descriptor, and address is written only when 1 is returned.
int socket_hwaddr(void *context, const char *interface, uint8_t address[SYSUTL_IEEE_HOSTID_SIZE])
{
    int sock = *(int *)context;
    struct ifreq request;
    memset(&request, 0, sizeof request);
    // The structure was zeroed first, so copying at most IFNAMSIZ - 1 bytes leaves the name
    // terminated even when it is cut.
    strncpy(request.ifr_name, interface, IFNAMSIZ - 1);
    if (ioctl(sock, SIOCGIFHWADDR, &request) != 0)
        return 0;
    if (request.ifr_hwaddr.sa_family != ARPHRD_ETHER)
        return 0;
    const uint8_t *bytes = (const uint8_t *)request.ifr_hwaddr.sa_data;
    bool nonzero = false;
    for (int i = 0; i < SYSUTL_IEEE_HOSTID_SIZE; i++)
        nonzero = nonzero || bytes[i] != 0;
    if (!nonzero)
        return 0;
    memcpy(address, bytes, SYSUTL_IEEE_HOSTID_SIZE);
    return 1;
}

void report_failure(int error)
{
    imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 2, "sysutl_my_ieee_hostid", imsg_strerror(error));
}
}  // namespace

int sysutl_trace_on(void)
{
    return imsg_get_desired_verbosity() > 0 && imsg_should_trace("ks", 5);
}

int sysutl_ieee_scan(FILE *list, sysutl_hwaddr_fn hwaddr, void *context,
                     uint8_t address[SYSUTL_IEEE_HOSTID_SIZE])
{
    char line[1024];
    bool found = false;
    while (fgets(line, sizeof line, list) != nullptr) {
        char *cursor = nullptr;
        for (char *token = strtok_r(line, " \t\n", &cursor); token != nullptr;
             token = strtok_r(nullptr, " \t\n", &cursor)) {
            char *colon = strchr(token, ':');
            // Only a token with a colon after some text names an interface. The line "eth0: 1500
            // 12" splits into "eth0:", "1500" and "12"; the first is cut to "eth0" and the
            // counters are skipped. A counter joined to the name, as in "eth0:1500", is cut off
            // the same way.
            if (colon == nullptr || strspn(token, ":") == strlen(token))
                continue;
            *colon = '\0';
            char name[IFNAMSIZ];
            strncpy(name, token, sizeof name - 1);
            name[sizeof name - 1] = '\0';
            if (strcmp(name, "lo") == 0 || name[0] == '\0')
                continue;
            if (sysutl_trace_on())
                imsg_print_shared(IMSG_TRACE, "ks", "Checking \"%s\"...\n", -1, name);
            uint8_t candidate[SYSUTL_IEEE_HOSTID_SIZE];
            if (!hwaddr(context, name, candidate))
                continue;
            // Overrides an address kept from an earlier interface: with wlan0 listed before eth0,
            // the result is still that of eth0, provided it has a usable address.
            if (strcmp(name, "eth0") == 0) {
                memcpy(address, candidate, SYSUTL_IEEE_HOSTID_SIZE);
                return 1;
            }
            if (!found) {
                memcpy(address, candidate, SYSUTL_IEEE_HOSTID_SIZE);
                found = true;
            }
        }
    }
    return found;
}

int sysutl_my_ieee_hostid(uint8_t address[SYSUTL_IEEE_HOSTID_SIZE])
{
    kvthread_mutex_lock(&sysutl_ieee_hostid_crit);
    if (!ieee_done) {
        // Set before the attempt, together with a failure status and a zeroed address, so that
        // every failing path below leaves a complete cached answer.
        ieee_done = 1;
        ieee_status = 1;
        memset(ieee_address, 0, sizeof ieee_address);
        // The socket carries no traffic and only serves the ioctl, so either address family will
        // do; IPv4 is the fallback where IPv6 sockets cannot be created.
        int sock = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sock < 0)
            sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FILE *list = sock < 0 ? nullptr : fopen("/proc/net/dev", "re");
        if (list == nullptr) {
            report_failure(errno);
        } else {
            errno = 0;
            uint8_t found[SYSUTL_IEEE_HOSTID_SIZE];
            if (sysutl_ieee_scan(list, socket_hwaddr, &sock, found)) {
                memcpy(ieee_address, found, sizeof ieee_address);
                ieee_status = 0;
            }
            // Saved before fclose, which may change errno. It was cleared before the scan, so 0
            // here means that no call in the scan set an error.
            int error = errno;
            fclose(list);
            if (ieee_status != 0)
                report_failure(error);
        }
        if (sock >= 0)
            close(sock);
    }
    // Copied while the lock is held; after a failure this hands out the six zero bytes.
    memcpy(address, ieee_address, SYSUTL_IEEE_HOSTID_SIZE);
    int status = ieee_status;
    kvthread_mutex_unlock(&sysutl_ieee_hostid_crit);
    return status;
}
