// Internals shared by the hash-table sources.
#pragma once

#include "ks/hash.h"
#include "ks/imsg.h"
#include "ks/strutl.h"

// The two insertion-order links (next, previous) kept in front of a cell of an ordered table.
hash_cell_t **hash_cell_order_links(hash_cell_t *cell);
