// Host:path texts: their host and path parts, host-part equality, the path-prefix test, the
// bounded join of the result texts, and this host's name as the system gives it.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "fileutl_mnt_int.h"
#include "ks/imsg.h"
#include "ks/strutl.h"

// The order matters: prefix_list of fileutl_locate.cpp adds these after the hints and search tries
// them in turn.
const char *const fileutl_lead_names[FILEUTL_LEAD_NAME_COUNT] = {"/net", "/hosts", "/nfs"};

// -1 means no host at all; ":/x" gives 0, an empty host, so callers test the sign.
long fileutl_hp_host_len(const char *text)
{
    const char *colon = strchr(text, ':');
    return colon != NULL ? (long)(colon - text) : -1;
}

const char *fileutl_hp_path(const char *text)
{
    const char *colon = strchr(text, ':');
    return colon != NULL ? colon + 1 : text;
}

// A text without a colon counts whole as a host name, so "srv" and "srv:/x" have equal hosts.
int fileutl_hp_hosts_equal(const char *a, const char *b)
{
    long la = fileutl_hp_host_len(a), lb = fileutl_hp_host_len(b);
    la = la < 0 ? (long)strlen(a) : la;
    lb = lb < 0 ? (long)strlen(b) : lb;
    // A host that leaves no room for the NUL is unequal; cutting it could make two different names
    // match.
    if (la >= FILEUTL_MNT_HOST_SIZE || lb >= FILEUTL_MNT_HOST_SIZE)
        return FALSE;
    char ha[FILEUTL_MNT_HOST_SIZE], hb[FILEUTL_MNT_HOST_SIZE];
    memcpy(ha, a, (size_t)la);
    ha[la] = '\0';
    memcpy(hb, b, (size_t)lb);
    hb[lb] = '\0';
    return fileutl_hosts_equal(ha, hb);
}

// The test goes by bytes, not components: for "h:/ab" and "h:/a" it returns "b", a pointer into a,
// so a caller that needs whole components checks for "/" or the NUL.
const char *fileutl_hp_path_prefix(const char *a, const char *b)
{
    const char *pa = fileutl_hp_path(a), *pb = fileutl_hp_path(b);
    size_t n = strlen(pb);
    if (strncmp(pa, pb, n) != 0)
        return NULL;
    bool host_a = fileutl_hp_host_len(a) >= 0, host_b = fileutl_hp_host_len(b) >= 0;
    if ((host_a || host_b) && !fileutl_hp_hosts_equal(a, b))
        return NULL;
    return pa + n;
}

int fileutl_hp_join(char *buffer, size_t size, const char *a, const char *b, const char *c,
                    const char *d)
{
    if (size == 0 || strutl_concat(buffer, size, 4, a, b, c, d)) {
        if (size > 0)
            buffer[0] = '\0';
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

int fileutl_mnt_hostname(char *buffer)
{
    // gethostname may leave a cut name without its NUL, hence the byte kept back here and filled
    // below.
    if (gethostname(buffer, FILEUTL_MNT_HOST_SIZE - 1) != 0) {
        int err = errno;
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 2, "gethostname", imsg_strerror(err));
        errno = err;
        return -1;
    }
    buffer[FILEUTL_MNT_HOST_SIZE - 1] = '\0';
    return 0;
}
