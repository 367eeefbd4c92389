// The lock tests' database and workload: accounts (unique key on their id) that own a set of
// ledger entries, written by short transactions of several processes in the shared mode and
// read under read locks; and the check, afterwards, of the whole database against each
// process's ledger. Shared by the tests and by the child program they run.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ct/dictwriter.h"
#include "ct/dt.h"

namespace lockload {

inline constexpr const char *kDbName = "lk";
inline constexpr int kAccount = 10001;        // record numbers
inline constexpr int kEntry = 10002;
inline constexpr int kHolds = 20000;          // account -> its entries
inline constexpr int kAll = 20001;            // system record -> accounts
inline constexpr int64_t kAccountId = 1000;   // the account's unique key

struct account_data {
    int32_t id;
    int32_t count;   // entries connected to it
    int32_t sum;     // sum of their sequence numbers
};
struct entry_data {
    int32_t proc;
    int32_t seq;     // 1, 2, ... per process, in commit order
    int32_t account;
};

// Dictionary of the database: an account file with the system record, its key file, an
// entry file.
const dt_schema *schema();
// Writes the dictionary into dir and makes the database with accounts 1..accounts.
std::string create_database(const std::string &dir, int accounts);

// Opens a new task on the database of dir under the user id, in the mode given: the
// status; the task is made even when the open fails.
int open_task(dt_task *task, const std::string &dir, const char *user, const char *mode = "s");
// Closes the task's databases and the task.
void close_task(dt_task *task);

// One ledger entry for a process, as a write transaction under locks of the mode given
// ('w', or 'i' which the commit takes up to 'w'), on the active task: 0, DT_NOT_GRANTED
// (a lock was not granted: nothing happened, try again) or the failure (the transaction is
// aborted either way).
int add_entry(int account, int proc, int seq, char lock_mode);
// Reads an account under read locks and checks that its set holds what its counters say:
// 0, DT_NOT_GRANTED, or a failure; a torn set is told in *why.
int read_account(int account, std::string *why);
// Checks the whole database (open exclusively in the active task) against the entries each
// process committed: "" or what is wrong.
std::string check(const std::map<int, int> &committed, int accounts);

}  // namespace lockload
