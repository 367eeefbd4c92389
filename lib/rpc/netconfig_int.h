// The socket parameters of the built-in transports, shared by the table and the socket
// utilities.
#pragma once

#include "rpc/ks_netconfig.h"

struct ks_na_cvt_entry {
    const char *netid;
    int family;
    int protocol;
};

// The family and protocol of a netid; null for a netid without a socket mapping.
const ks_na_cvt_entry *ks_na_cvt(const char *netid);
// The netid of a family and protocol; null when none fits.
const ks_na_cvt_entry *ks_na_cvt_by_socket(int family, int protocol);
