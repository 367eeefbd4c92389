// Test databases for the record tests: a schema written with the dictionary writer into a
// temporary directory, opened by a task in exclusive mode, its files initialised, and
// records made straight in their slots (the way record creation lays them out).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ct/dictwriter.h"
#include "ct/dt.h"

namespace rectest {

struct test_db {
    dt_task task = nullptr;
    std::string dir;   // working directory of the task (ends in '/')
    std::string name;  // database name
};

// Writes the schema as <dir>/<name>.dbd and opens it in exclusive mode with the working
// directory dir. With init, every file is initialised empty first. Returns the status.
int open_db(test_db *db, const dt_schema *schema, const std::string &dir, const char *name,
            bool init);
// Closes the database (pages flushed, files closed, tables freed) and the task.
void close_db(test_db *db);
// Closes the database but keeps the task; open_again opens the same dictionary again.
void close_only(test_db *db);
int open_again(test_db *db);

// Makes a record of type position rec (within the database) with the data part given
// (exactly the type's data length) in a new slot, and makes it the current record.
// Returns its address, or 0 on failure.
db_address make_record(int rec, const std::vector<unsigned char> &data);

// Data length (slot length - data offset) and field offset in the data part, from the
// loaded tables of the active task: record position rec, field position f.
int data_len(int rec);
int field_at(int rec, int f);

}  // namespace rectest
