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
