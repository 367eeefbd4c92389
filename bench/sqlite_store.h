// The benchmark workload on SQLite: a group table and an item table with a unique index on the
// item id and an index on its owner (the set's counterpart), rollback journal, synchronous FULL
// for a committed store and OFF otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace bench {

class SqliteStore {
public:
    ~SqliteStore() { close(); }
    std::string create(const std::string &dir, bool sync);
    std::string fill(uint32_t n);
    std::string find(const std::vector<uint32_t> &ids, uint64_t *sum);
    std::string walk(uint64_t *count);
    void close();

private:
    std::string exec(const char *sql);
    std::string error(const char *what) const;
    sqlite3 *db_ = nullptr;
};

}  // namespace bench
