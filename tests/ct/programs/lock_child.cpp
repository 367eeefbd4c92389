// Child program of the lock manager tests: opens the lock workload's database in the shared
// mode under its own user id (working directory <dir>) and then, by its command:
//   stress <proc> <transactions> <seed> <accounts>
//       runs short write, intent and read transactions on random accounts, retrying those
//       whose locks were not granted, and prints "committed <n> retries <r>" at the end;
//   hold-x                 takes an exclusive lock on the account type, prints "ready" and
//                          waits to be killed;
//   hold-tx <account>      in a transaction, adds 1000 to the account's counter under write
//                          locks, prints "ready" and waits to be killed before committing;
//   kill-commit <account>  adds an entry and kills itself (SIGKILL) during the commit, after
//                          the commit point (the activity file lists its log) and before any
//                          database file is written;
//   hold-mutex             takes the lock table's mutex and kills itself holding it;
//   lock-r <seconds>       asks for a read lock on the account type with that time-out and
//                          prints "status <s>" when the call returns.
// Exit status: 0 done, 2 usage, 3 open failed, 4 a transaction failed, 5 a torn set read.
//
// Usage: ct_lock_child <dir> <user> <command> [arguments]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "crash_workload.h"
#include "ct/io_seam.h"
#include "ct/lock.h"
#include "ct/open.h"
#include "ct/record.h"
#include "ct/key.h"
#include "ct/trans.h"
#include "lock_table_int.h"
#include "lock_workload.h"

namespace {

[[noreturn]] void wait_to_be_killed()
{
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

// Kills the process at the first write after the activity file is written.
bool g_taf_written = false;
int kill_after_taf(dt_io_call *call, void *)
{
    if (call->kind != DT_IO_WRITE)
        return 0;
    if (g_taf_written)
        ::kill(::getpid(), SIGKILL);
    if (call->offset == 0 && call->len == 5146)
        g_taf_written = true;
    return 0;
}

int stress(int proc, int transactions, uint32_t seed, int accounts)
{
    int committed = 0, retries = 0;
    for (int t = 0; t < transactions; t++) {
        uint32_t r = crashtest::mix(seed * 7919u + static_cast<uint32_t>(t) * 104729u + 17u);
        int account = 1 + static_cast<int>(r % static_cast<uint32_t>(accounts));
        int kind = static_cast<int>((r >> 8) % 4);
        for (int attempt = 0;; attempt++) {
            int s;
            std::string why;
            if (kind == 3)
                s = lockload::read_account(account, &why);
            else
                s = lockload::add_entry(account, proc, committed + 1, kind == 2 ? 'i' : 'w');
            if (!why.empty()) {
                std::fprintf(stderr, "lock child %d: %s\n", proc, why.c_str());
                return 5;
            }
            if (s == 0)
                break;
            if (s != DT_NOT_GRANTED || attempt > 200) {
                std::fprintf(stderr, "lock child %d: transaction %d: status %d\n", proc, t, s);
                return 4;
            }
            retries++;
        }
        if (kind != 3)
            committed++;
    }
    std::printf("committed %d retries %d\n", committed, retries);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s dir user command [arguments]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1], cmd = argv[3];
    dt_task task = nullptr;
    int s = lockload::open_task(&task, dir, argv[2], "s");
    if (s != 0) {
        std::fprintf(stderr, "lock child: open: %d\n", s);
        return 3;
    }
    int rc = 0;
    if (cmd == "stress" && argc == 8) {
        rc = stress(std::atoi(argv[4]), std::atoi(argv[5]),
                    static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10)), std::atoi(argv[7]));
    } else if (cmd == "hold-x") {
        if (dt_reclock(lockload::kAccount, "x", &task, 0) != 0)
            return 4;
        wait_to_be_killed();
    } else if (cmd == "hold-tx" && argc == 5) {
        int account = std::atoi(argv[4]);
        dt_lock_item items[] = {{lockload::kAccount, 'w'}};
        lockload::account_data a;
        if (dt_trbegin("held", &task) != 0 || dt_lock(1, items, &task, 0) != 0 ||
            dt_keyfind(lockload::kAccountId, &account, &task, 0) != 0 ||
            dt_recread(&a, &task, 0) != 0)
            return 4;
        a.count += 1000;
        if (dt_recwrite(&a, &task, 0) != 0)
            return 4;
        wait_to_be_killed();
    } else if (cmd == "kill-commit" && argc == 5) {
        dt_set_io_hook(kill_after_taf, nullptr);
        rc = lockload::add_entry(std::atoi(argv[4]), 99, 1, 'w') == 0 ? 0 : 4;
        std::fprintf(stderr, "lock child: the commit was not killed\n");
        return rc == 0 ? 6 : rc;
    } else if (cmd == "lock-r" && argc == 5) {
        if (dt_timeout(std::atoi(argv[4]), &task) != 0)
            return 4;
        std::printf("asking\n");
        std::fflush(stdout);
        int got = dt_reclock(lockload::kAccount, "r", &task, 0);
        std::printf("status %d\n", got);
        std::fflush(stdout);
    } else if (cmd == "hold-mutex") {
        if (shm_lock(0) != 0)
            return 4;
        ::kill(::getpid(), SIGKILL);
    } else {
        std::fprintf(stderr, "lock child: bad command %s\n", cmd.c_str());
        return 2;
    }
    lockload::close_task(&task);
    return rc;
}
