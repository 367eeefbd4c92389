// The runtime's transports: a built-in table of four entries (UDP and TCP over IPv6 and IPv4)
// with its iterator, the iteration over the transports that NETPATH names, and the selection
// of transports by network type.
//
// Contract of this layer:
// - Entries are static, shared and read-only; nothing ever frees them (ks_freenetconfigent
//   does nothing). No entry of the built-in table is visible, so "visible", "circuit_v" and
//   "datagram_v" select nothing, and NETPATH iterations yield nothing while NETPATH is unset.
// - NETPATH is read (at most 4095 characters) when ks_setnetpath runs: a list of netids
//   separated by ':' (a separator is escaped by one backslash); names that are no entry are
//   skipped; an empty remainder ends the list.
// - Network type names are compared without regard to case; a null or empty name means
//   "netpath". An unknown name gives no selection.
// - Handles are heap blocks that belong to the thread that made them; a NETPATH handle is
//   checked on every use and refused with EINVAL once it is not one.
// - Failures give null results; memory exhaustion is not reported otherwise.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Semantics of a transport.
#define KS_NC_CONNECTIONLESS 1
#define KS_NC_CONNECTION 2
#define KS_NC_CONNECTION_ORDERLY 3
#define KS_NC_RAW 4
// Flags.
#define KS_NC_VISIBLE 1

typedef struct ks_netconfig {
    const char *nc_netid;
    uint64_t nc_semantics;
    uint64_t nc_flag;
    const char *nc_protofmly;  // "inet" or "inet6"
    const char *nc_proto;      // "udp" or "tcp"
    const char *nc_device;
    uint64_t nc_nlookups;
    char **nc_lookups;
    uint64_t nc_unused[8];
} ks_netconfig;

// Network types.
#define KS_NETTYPE_NETPATH 1
#define KS_NETTYPE_VISIBLE 2
#define KS_NETTYPE_CIRCUIT_V 3
#define KS_NETTYPE_DATAGRAM_V 4
#define KS_NETTYPE_CIRCUIT_N 5
#define KS_NETTYPE_DATAGRAM_N 6
#define KS_NETTYPE_TCP 7
#define KS_NETTYPE_UDP 8

typedef struct ks_rpc_nettype {
    const char *name;
    int type;
} ks_rpc_nettype;
// The names of the network types and their numbers, ended by a null name.
extern const ks_rpc_nettype _ks_rpctypelist[];

// ---- The built-in table ----
// A new iteration at the first entry; null when memory runs out.
void *ks_setnetconfig(void);
// The next entry; null after the last (and on every later call) or for a null handle.
const ks_netconfig *ks_getnetconfig(void *handle);
// Frees the iteration; 0.
int ks_endnetconfig(void *handle);
// The entry whose netid is exactly netid; null for any other text.
const ks_netconfig *ks_getnetconfigent(const char *netid);
void ks_freenetconfigent(const ks_netconfig *entry);

// ---- NETPATH ----
// A new iteration over NETPATH; null when memory runs out or the table cannot be opened.
void *ks_setnetpath(void);
// The next entry NETPATH names; null at the end, or with errno EINVAL for a bad handle.
const ks_netconfig *ks_getnetpath(void *handle);
// Ends the iteration: 0, or -1 with errno EINVAL for a bad handle.
int ks_endnetpath(void *handle);
// Cuts the next token off a separator-delimited list in place and returns the rest (after
// the separator), or null when text holds the last token (left unchanged). A separator after
// one backslash (not the token's first character, not itself after a backslash) is escaped:
// the backslash goes and the search goes on; in a cut token each backslash after the last
// escaped separator is removed, a pair leaving one.
char *_ks_get_next_token(char *text, int separator);

// ---- Selection by network type ----
typedef struct ks_rpc_conf_handle ks_rpc_conf_handle;
// A selection for the network type; null for an unknown name or when memory runs out.
ks_rpc_conf_handle *__ks_rpc_setconf(const char *nettype);
// The next entry the type accepts; null at the end or for a null handle.
const ks_netconfig *__ks_rpc_getconf(ks_rpc_conf_handle *handle);
// Ends the selection and its iteration; null is accepted.
void __ks_rpc_endconf(ks_rpc_conf_handle *handle);
// The IPv4 entry for "udp" or "tcp" (exact, lower case); null for anything else.
const ks_netconfig *__ks_rpc_getconfip(const char *nettype);

#ifdef __cplusplus
}
#endif
