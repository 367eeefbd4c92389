// Item payloads and the random order of the finds.
#include "workload.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>

namespace bench {

void item_payload(uint32_t id, char out[kPayloadBytes])
{
    memset(out, 'p', kPayloadBytes);
    char head[16];
    int n = snprintf(head, sizeof head, "%u:", id);
    // Copies the text without its terminator, so id 42 gives "42:" followed by 'p' bytes up to the
    // end.
    memcpy(out, head, static_cast<size_t>(n));
}

std::vector<uint32_t> shuffled_ids(uint32_t n, uint32_t seed)
{
    std::vector<uint32_t> ids(n);
    // Numbers from 1 to n, the same ids that fill inserts, each once.
    std::iota(ids.begin(), ids.end(), 1u);
    std::mt19937 rng(seed);
    std::shuffle(ids.begin(), ids.end(), rng);
    return ids;
}

}  // namespace bench
