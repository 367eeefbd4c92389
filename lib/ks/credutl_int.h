// Internal interfaces of the credential unit's files.
#pragma once

#include <stddef.h>

#include "ks/credutl.h"

// The fully qualified form of name (the host's domain, "/" and the name; the bare name when the
// host has no domain name), bounded to CREDUTL_NAME_SIZE - 1 characters.
void credutl_fq_name(const char *name, char out[CREDUTL_NAME_SIZE]);

// The name to look up for a possibly qualified name: name itself when it has no separator, the
// part after the first "/" or "\" when the part before equals this host's domain name (ignoring
// case), else null (a foreign domain, or a host without a domain name).
const char *credutl_local_name(const char *name);

// The calling thread's slot *slot, allocated from the thread block's area on first use.
void *credutl_tls_slot(void **slot, size_t size);

// The lower-case word for an unresolvable name.
#define CREDUTL_NOBODY_NAME "nobody"

// ---- Client identity (credutl_client, credutl_authunix, credutl_group_cache) ----

#include "ks/credutl_client.h"

// The nobody credentials: nobody user and group, no groups.
void credutl_whole_nobody(credutl_whole_credentials_t *out);

// TRUE unless the peer is a non-root peer whose kernel ids are known (a local socket) and the
// claim does not fit them: the user must be the peer's uid, and the primary group and every
// group the peer's gid or a group of the peer's user in the group database.
int credutl_claims_fit_peer(const credutl_peer_t *peer, uint32_t uid, uint32_t gid,
                            int32_t count, const uint32_t *gids);

// Test setting: the most users the group-list cache holds (0 or less: CREDUTL_GROUP_CACHE_MAX).
// Not thread-safe: set it before the cache is used.
void credutl_group_cache_set_max(int32_t entries);
