// Test support of the lock manager tests: every engine test process gets a lock table file
// and a boot-marker directory of its own (in its temporary host-data directory), so that no
// test touches the machine's; a database of its own to share between tasks and processes;
// and opening a task on it under a user id of its own.
#pragma once

#include <string>

#include "ct/dt.h"
#include "lock_workload.h"
#include "test_env.h"

namespace locktest {

// The lock table file and the marker directory of this test process.
std::string table_path();
std::string marker_dir();

// A temporary directory holding the lock workload's database (lock_workload.h).
struct shared_db {
    tarn_test::TempDir dir{"lock"};
    // Creates the database files with their accounts; "" or what failed.
    std::string create(int accounts = 4);
    std::string path(const std::string &name) const { return dir.path() + "/" + name; }
};

// Quiet error reports for a task (the callback drops them).
void quiet(dt_task *task);

}  // namespace locktest
