// The work the engine micro-benchmarks measure, the same for each store: one group record
// owning n item records, each item with a unique 32-bit id and a 60-byte payload, created in
// one transaction; finds by id; a walk of the group's items in insertion order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

inline constexpr int kPayloadBytes = 60;

// Both stores read their files through read-only maps of up to this many bytes (every size
// here mapped whole) beside their 2 MB caches of private pages.
inline constexpr int64_t kMapBytes = int64_t{1} << 30;

// The payload of item id: its decimal id, then filler, exactly kPayloadBytes.
void item_payload(uint32_t id, char out[kPayloadBytes]);

// Item ids 1..n in a random order fixed by seed.
std::vector<uint32_t> shuffled_ids(uint32_t n, uint32_t seed);

// Each store (EngineStore, SqliteStore) offers:
//   std::string create(const std::string &dir, bool sync);  empty store; "" or the reason
//   std::string fill(uint32_t n);        one transaction: the group and items 1..n
//   std::string find(const std::vector<uint32_t> &ids, uint64_t *sum);  read each by id
//   std::string walk(uint64_t *count);   every item of the group, in order
//   void close();
// sync: every commit reaches the disk before it returns.

}  // namespace bench
