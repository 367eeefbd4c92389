// Test databases for the key tests: a key file of small nodes shared by two integer keys
// (one allowing duplicates, one unique), and a second key file holding a compound key with a
// descending string part, a unique string key and optional keys; and the engine's checker of
// a key file's tree and its free-node chain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ct/dictwriter.h"

namespace keytest {

// Record positions and field positions within their types.
inline constexpr int R_A = 0, R_B = 1, R_C = 2;
inline constexpr int A_VAL = 0, A_OPT = 1;        // A_VAL: 'i' key with duplicates (file k0)
inline constexpr int B_VAL = 0;                   // 'i' unique key (file k0)
inline constexpr int C_TAG = 0, C_NAME = 1, C_NUM = 2, C_COMP = 3, C_LABEL = 4, C_OPT = 5;
inline constexpr int C_NAME_LEN = 6, C_LABEL_LEN = 8;

// The schema with the small key file holding `slots` entries per node (3 or more).
const dt_schema *key_schema(int slots);

inline int64_t fieldno(int rec, int f)
{
    return 1000 * rec + f;
}

// One entry of a key file as the checker reads it: key number, the 4-byte value of an
// integer key (0 for others) and the address.
struct tree_entry {
    int keyno;
    int32_t value;
    uint32_t address;
};

// Walks the whole tree of a key file of the active task's current database (task file
// index) with the engine's checker (key_check_tree): every node's count in range, leaves all
// at one depth, children valid, entries in (key number, value, address) order, and every node
// from 1 to below the next node either in the tree or on the free chain, exactly once.
// Returns an empty string when it holds, else what is wrong; fills entries (in order; the
// value only for files of 4-byte keys) and depth.
std::string check_tree(int keyfile, std::vector<tree_entry> *entries, int *depth);

}  // namespace keytest
