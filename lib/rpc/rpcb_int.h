// What the rpcbind clients share: handles to a host's rpcbind through the address cache, the
// handle to the local rpcbind, and the port at which rpcbind is reached.
#pragma once

#include <stdint.h>

#include "rpc/ks_rpcb.h"

// Every call to rpcbind or the portmapper waits at most this long.
extern const struct timeval ks_rpcb_tottimeout;

// A handle (version 4) to host's rpcbind over the transport, from the cache or after a fresh
// resolution of host; with uaddr, a heap copy of rpcbind's universal address (null when none
// is known). Null with the creation error set.
ks_client *getclnthandle(const char *host, const ks_netconfig *nconf, char **uaddr);
// A handle to the rpcbind of this host over the chosen local transport.
ks_client *local_ks_rpcb(void);

// The portmapper's port (111 unless a test moved it).
uint16_t ks_rpcb_port(void);

// ---- For tests ----
// Moves rpcbind to another port of every host (0: back to the service database's) and
// empties the address cache.
void ks_rpcb_test_set_port(uint16_t port);
// Moves rpcbind without touching the cache (to make cached addresses stale).
void ks_rpcb_test_move_port(uint16_t port);
// Calls fn with the host and netid of every cache entry, newest first (under the read lock).
void ks_rpcb_cache_walk(void (*fn)(const char *host, const char *netid, void *arg), void *arg);
