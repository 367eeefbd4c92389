// The benchmark workload on the record database engine: a dictionary written in code (group
// and item record types, unique id keys, a set from group to items in insertion order), one
// task opened in exclusive mode on a scratch directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ct/dt.h"

namespace bench {

class EngineStore {
public:
    ~EngineStore() { close(); }
    std::string create(const std::string &dir, bool sync);
    std::string fill(uint32_t n);
    std::string find(const std::vector<uint32_t> &ids, uint64_t *sum);
    std::string walk(uint64_t *count);
    void close();

private:
    // Field offsets within the data parts and the data parts' lengths, from the dictionary.
    struct layout {
        int group_id, group_len, item_id, item_payload, item_len;
    };
    layout layout_{};
    dt_task task_ = nullptr;
    bool open_ = false;
};

// Sizes the process-wide page cache (the view database's default: 508 database pages and 4
// overflow-index pages); must run before the first open.
void engine_cache(int pages);

}  // namespace bench
