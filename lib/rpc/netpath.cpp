// The iteration over the transports that NETPATH names (or over the visible entries of the
// table while it is unset) and the splitting of the NETPATH list into netids.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "ks/evutl.h"
#include "rpc/ks_netconfig.h"
#include "rpc/ks_rpc_diag.h"

namespace {

const uint32_t netpath_valid = 0xF00D;
const int netpath_max = 4096;  // buffer of the value read, so 4095 characters at most

struct netpath_handle {
    uint32_t valid;    // netpath_valid while the handle may be used
    void *nc_handle;   // the table iteration while NETPATH is unset
    char *netpath;     // heap copy of NETPATH, or null
    char *cursor;      // the rest of the list; null after its last token
};

netpath_handle *checked(void *handle)
{
    netpath_handle *h = static_cast<netpath_handle *>(handle);
    if (h == nullptr || h->valid != netpath_valid) {
        errno = EINVAL;
        return nullptr;
    }
    return h;
}

// Removes the backslashes of [from, end of string): each one goes, a pair leaves one.
void unescape(char *from)
{
    char *w = from;
    for (char *r = from; *r != '\0';) {
        if (*r == '\\') {
            r++;
            if (*r == '\\')
                *w++ = *r++;
            continue;
        }
        *w++ = *r++;
    }
    *w = '\0';
}

}  // namespace

char *_ks_get_next_token(char *text, int separator)
{
    char *from = text;  // start of the part after the last escaped separator
    for (;;) {
        char *cp = strchr(from, separator);
        if (cp == nullptr)
            return nullptr;
        if (cp - text >= 2 && cp[-1] == '\\' && cp[-2] != '\\') {
            memmove(cp - 1, cp, strlen(cp) + 1);  // the separator now sits at cp - 1
            from = cp;
            continue;
        }
        *cp = '\0';
        unescape(from);
        return cp + 1;
    }
}

void *ks_setnetpath(void)
{
    netpath_handle *h = static_cast<netpath_handle *>(calloc(1, sizeof *h));
    if (h == nullptr)
        return nullptr;
    h->nc_handle = ks_setnetconfig();
    if (h->nc_handle == nullptr) {
        ks_warnx("rpc: failed to open /etc/netconfig");
        free(h);
        return nullptr;
    }
    char value[netpath_max];
    if (getenv_safe("NETPATH", value, sizeof value, nullptr) != nullptr) {
        ks_endnetconfig(h->nc_handle);
        h->nc_handle = nullptr;
        h->netpath = strdup(value);
        if (h->netpath == nullptr) {
            free(h);
            return nullptr;
        }
        h->cursor = h->netpath;
    }
    h->valid = netpath_valid;
    return h;
}

const ks_netconfig *ks_getnetpath(void *handle)
{
    netpath_handle *h = checked(handle);
    if (h == nullptr)
        return nullptr;
    if (h->netpath == nullptr) {
        const ks_netconfig *e;
        while ((e = ks_getnetconfig(h->nc_handle)) != nullptr)
            if (e->nc_flag & KS_NC_VISIBLE)
                return e;
        return nullptr;
    }
    while (h->cursor != nullptr && *h->cursor != '\0') {
        char *token = h->cursor;
        h->cursor = _ks_get_next_token(token, ':');
        const ks_netconfig *e = ks_getnetconfigent(token);
        if (e != nullptr)
            return e;
    }
    return nullptr;
}

int ks_endnetpath(void *handle)
{
    netpath_handle *h = checked(handle);
    if (h == nullptr)
        return -1;
    if (h->nc_handle != nullptr)
        ks_endnetconfig(h->nc_handle);
    free(h->netpath);
    h->valid = 0;
    free(h);
    return 0;
}
