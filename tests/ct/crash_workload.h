// The crash tests' database and workload: a schema of items with a unique key, a
// deterministic plan of write transactions (creations, updates, deletions) made from a seed
// against an in-memory model, the engine calls that carry a plan out, and a read of the whole
// database back into a model. Shared by the tests and by the child program they kill.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ct/dictwriter.h"
#include "ct/dt.h"

namespace crashtest {

inline constexpr const char *kDbName = "tx";
inline constexpr int kItem = 10001;           // record number of an item
inline constexpr int64_t kIdField = 1000;     // its unique key
inline constexpr int kTextLen = 40;

struct item {
    int32_t val = 0;
    std::string text;
    bool operator==(const item &o) const { return val == o.val && text == o.text; }
};

// The database as it should be: items by id.
struct model {
    std::map<int32_t, item> items;
    int32_t next_id = 1;
    bool operator==(const model &o) const { return items == o.items; }
};

struct op {
    enum kind { create, update, remove } what;
    int32_t id;
    item value;
};

// Dictionary of the test database (page size 512, a data file and a key file).
const dt_schema *schema();

// The operations of transaction t of a run, made against m (which is left unchanged).
std::vector<op> plan(const model &m, uint32_t seed, int t);
// Applies the operations to the model.
void apply(model *m, const std::vector<op> &ops);

// The database (its number in the task) that run and read_back work on; 0 at first.
void use_database(int db);

// Carries the operations out on the active task's open database inside a transaction named
// after t (with a write lock on the items), then commits it (or, without commit, aborts it): 0, or the failing status (the
// transaction is then aborted).
int run(const std::vector<op> &ops, int t, bool commit = true);

// Reads every item of the open database (by a record scan) into out; checks that the key
// file holds exactly those items; an empty string or what is wrong. read_back takes a read
// lock on the items first (in the shared mode) and frees it afterwards; read_all reads under
// the locks the task holds.
std::string read_back(model *out);
std::string read_all(model *out);

// Writes the dictionary into dir and creates the database's files empty.
std::string create_database(const std::string &dir);
// The same for another database and schema; fill (when set) runs on the task that has the
// new database open exclusively and returns "" or what failed.
std::string create_database(const std::string &dir, const char *name, const dt_schema *schema,
                            const std::function<std::string(dt_task *)> &fill);

// A hash that spreads the bits of a seed (the workloads' source of choices).
uint32_t mix(uint32_t x);

}  // namespace crashtest
