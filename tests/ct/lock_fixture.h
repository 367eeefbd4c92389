// Test support of the lock manager tests: every engine test process gets a lock table file
// and a boot-marker directory of its own (in its temporary host-data directory), so that no
// test touches the machine's; a database of its own to share between tasks and processes;
// and opening a task on it under a user id of its own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ct/dt.h"
#include "lock_table_int.h"
#include "lock_workload.h"
#include "test_env.h"

namespace locktest {

// The lock table file and the marker directory of this test process.
std::string table_path();
std::string marker_dir();

// Points the lock manager of this process (and its children) at them again (a test of the
// engine's settings may have cleared the variables).
void use_own_table();

// A temporary directory holding the lock workload's database (lock_workload.h); making one
// also points the lock manager at this process's own table.
struct shared_db {
    shared_db() { use_own_table(); }
    tarn_test::TempDir dir{"lock"};
    // Creates the database files with their accounts; "" or what failed.
    std::string create(int accounts = 4);
    std::string path(const std::string &name) const { return dir.path() + "/" + name; }
};

// The workload's database with two tasks on it in the shared mode, "alice" and "bob".
struct two_users {
    shared_db db;
    dt_task a = nullptr, b = nullptr;
    // "" or what failed.
    std::string open();
    ~two_users();
};

// Quiet error reports for a task (the callback drops them).
void quiet(dt_task *task);

// A lock table worked on directly: a task logged in (its row is users[0]) on a database of
// its own, more user rows of this process beside it, and files of the table that every user
// has open (made-up identities; their rows in files). Requests are queued and granted as far
// as they can be, without waiting. The task stays active throughout.
struct manager {
    shared_db db;
    dt_task task = nullptr;
    std::vector<int> users;
    std::vector<int> files;
    // "" or what failed.
    std::string setup(int user_count, int file_count);
    ~manager();
    // Queues a request {file index in files, type} of a user: the reply status when the request ended at
    // once (-2, -4, -5, -7), else 0 when everything was granted and 1 when some waits.
    int request(int user, const std::vector<std::pair<int, char>> &entries);
    void free(int user, int file);
    // A file's (index in files) lock state, its holders by their index in users ("0 2") and
    // its queue ("1:r 2:I").
    char state(int file);
    std::string holders(int file);
    std::string queue(int file, bool held_queue = false);
};

// The lock table file read from the disk: its header and rows.
struct table_image {
    std::string bytes;
    bool read(const std::string &path = table_path());
    const shm_header *header() const;
    int users_in_use() const;
    int files_in_use() const;
};

}  // namespace locktest
