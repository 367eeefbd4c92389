// The lock tests' schema, their transactions and the final check.
#include "lock_workload.h"

#include <cstdlib>
#include <set>
#include <vector>

#include "crash_workload.h"
#include "ct/key.h"
#include "ct/lock.h"
#include "ct/open.h"
#include "ct/record.h"
#include "ct/set.h"
#include "ct/currency.h"
#include "ct/trans.h"

namespace lockload {

namespace {

// Walks the account's entries (the account is current owner of the set): their count and
// sum; false when an entry names another account.
bool walk(int account, int64_t *count, int64_t *sum)
{
    *count = *sum = 0;
    // The walk stops at the first entry that cannot be read or names another account, so *count
    // and *sum then hold only the part walked and mean nothing unless the result is true.
    for (int s = dt_findfm(kHolds, nullptr, 0); s == 0; s = dt_findnm(kHolds, nullptr, 0)) {
        entry_data e;
        if (dt_recread(&e, nullptr, 0) != 0 || e.account != account)
            return false;
        (*count)++;
        *sum += e.seq;
    }
    // The loop ends on any nonzero status; only end-of-set proves that the whole set was seen, so
    // a failed find also gives false.
    return db_status == DT_END_OF_SET;
}

// Aborts the active transaction and puts the status that led here back into db_status, so that the
// caller sees the cause and not the result of the abort.
int fail(int status)
{
    int s = status;
    dt_trabort(nullptr);
    return db_status = s;
}

}  // namespace

// The tables are static because the returned schema points into them. They refer to each other by
// index: in sets, owner 1 with member 2 is account to entry, and owner 0 with member 1 is the
// system record to accounts. The header's record and set numbers follow this order (10001 is
// records[1], 20001 is sets[1]), so moving a row means changing those constants too.
const dt_schema *schema()
{
    static const dt_schema_file files[] = {{"lk.acct", 'd', DT_SCHEMA_ALIGNED, 0},
                                           {"lk.key", 'k', 0, 0},
                                           {"lk.entry", 'd', DT_SCHEMA_ALIGNED, 0}};
    static const dt_schema_field account[] = {
        {'l', {0, 0, 0}, 'u', 1, false, false, nullptr, 0},
        {'l', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
        {'l', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
    };
    static const dt_schema_field entry[] = {
        {'l', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
        {'l', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
        {'l', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
    };
    static const dt_schema_record records[] = {
        {0, nullptr, 0, false, false, true},
        {0, account, 3, false, false, false},
        {2, entry, 3, false, false, false},
    };
    static const dt_schema_member holds[] = {{2, nullptr, 0}};
    static const dt_schema_member all[] = {{1, nullptr, 0}};
    static const dt_schema_set sets[] = {{'l', 1, holds, 1, false}, {'l', 0, all, 1, false}};
    static const dt_schema s = {512, files, 3, records, 3, sets, 2};
    return &s;
}

std::string create_database(const std::string &dir, int accounts)
{
    return crashtest::create_database(dir, kDbName, schema(), [accounts](dt_task *task) {
        // Each account gets its own transaction, and a failure names the account it stopped at.
        // The counters start at 0 to agree with the still empty set, which check() compares them
        // with.
        for (int a = 1; a <= accounts; a++) {
            account_data d = {a, 0, 0};
            if (dt_trbegin("acct", task) != 0 || dt_fillnew(kAccount, &d, task, 0) != 0 ||
                dt_connect(kAll, task, 0) != 0 || dt_trend(task) != 0)
                return "account " + std::to_string(a);
        }
        return std::string();
    });
}

// The user id is passed through the environment, which the whole process shares, so it is set just
// for the open and removed again on success and failure alike.
int open_task(dt_task *task, const std::string &dir, const char *user, const char *mode)
{
    ::setenv("DBUSERID", user, 1);
    int s = dt_opentask(task);
    std::string wdir = dir + "/";
    if (s == 0)
        s = dt_dbwdir(wdir.c_str(), task);
    if (s == 0)
        s = dt_open(kDbName, mode, task);
    ::unsetenv("DBUSERID");
    return db_status = s;
}

void close_task(dt_task *task)
{
    if (*task == nullptr)
        return;
    dt_close(task);
    dt_closetask(task);
}

int add_entry(int account, int proc, int seq, char lock_mode)
{
    if (dt_trbegin("ledger", nullptr) != 0)
        return db_status;
    // All three locks are asked for in one request and before the account is read, so the counters
    // read below are still current when they are written back.
    dt_lock_item items[] = {{kAccount, lock_mode}, {kEntry, lock_mode}, {kHolds, lock_mode}};
    int s = dt_lock(3, items, nullptr, 0);
    if (s != 0)
        return fail(s);
    // The account found by key is made owner of kHolds here, because dt_connect later attaches the
    // new entry to the set's current owner.
    account_data a;
    if ((s = dt_keyfind(kAccountId, &account, nullptr, 0)) != 0 ||
        (s = dt_recread(&a, nullptr, 0)) != 0 || (s = dt_setor(kHolds, nullptr, 0)) != 0)
        return fail(s);
    entry_data e = {proc, seq, account};
    if ((s = dt_fillnew(kEntry, &e, nullptr, 0)) != 0 || (s = dt_connect(kHolds, nullptr, 0)) != 0)
        return fail(s);
    // Storing the entry made it the current record, so dt_setro goes back to the owning account
    // before the rewrite. With count 2 and sum 3, an entry with seq 3 leaves count 3 and sum 6.
    a.count++;
    a.sum += seq;
    if ((s = dt_setro(kHolds, nullptr, 0)) != 0 || (s = dt_recwrite(&a, nullptr, 0)) != 0)
        return fail(s);
    s = dt_trend(nullptr);
    if (s != 0)
        return fail(s);
    return 0;
}

// A torn set still returns 0 and is told only through *why, which is otherwise left untouched;
// callers have to look at both.
int read_account(int account, std::string *why)
{
    dt_lock_item items[] = {{kAccount, 'r'}, {kEntry, 'r'}, {kHolds, 'r'}};
    int s = dt_lock(3, items, nullptr, 0);
    if (s != 0)
        return s;
    account_data a;
    int64_t count = 0, sum = 0, members = 0;
    if ((s = dt_keyfind(kAccountId, &account, nullptr, 0)) == 0 &&
        (s = dt_recread(&a, nullptr, 0)) == 0 && (s = dt_setor(kHolds, nullptr, 0)) == 0 &&
        (s = dt_members(kHolds, &members, nullptr, 0)) == 0) {
        if (!walk(account, &count, &sum))
            *why = "the set of account " + std::to_string(account) + " cannot be walked";
        else if (count != a.count || members != a.count || sum != a.sum)
            *why = "account " + std::to_string(account) + " counts " + std::to_string(a.count) +
                   " entries (sum " + std::to_string(a.sum) + "), its set holds " +
                   std::to_string(count) + " of " + std::to_string(members) + " (sum " +
                   std::to_string(sum) + ")";
    }
    // No transaction runs here whose end would release the read locks, so they are freed on this
    // path even after a failed read. The read's status takes precedence over that of the release.
    int freed = dt_freeall(nullptr);
    return s != 0 ? s : freed;
}

// Counts the entries twice, first through each account's set and then by scanning the entry
// records themselves, and finally compares the sequence numbers found with what each process
// committed.
std::string check(const std::map<int, int> &committed, int accounts)
{
    int64_t total = 0;
    for (int account = 1; account <= accounts; account++) {
        account_data a;
        int64_t count = 0, sum = 0;
        if (dt_keyfind(kAccountId, &account, nullptr, 0) != 0 ||
            dt_recread(&a, nullptr, 0) != 0 || dt_setor(kHolds, nullptr, 0) != 0)
            return "account " + std::to_string(account) + " cannot be read";
        if (!walk(account, &count, &sum))
            return "the set of account " + std::to_string(account) + " is broken";
        if (count != a.count || sum != a.sum)
            return "account " + std::to_string(account) + " says " + std::to_string(a.count) +
                   " entries, its set holds " + std::to_string(count);
        total += count;
    }
    std::map<int, std::set<int>> seqs;
    int64_t entries = 0;
    for (int s = dt_recfrst(kEntry, nullptr, 0); s == 0; s = dt_recnext(nullptr, 0)) {
        entry_data e;
        if (dt_recread(&e, nullptr, 0) != 0)
            return "entry cannot be read";
        // insert() reports false when the process already has this sequence number, which exposes
        // a transaction stored twice.
        if (!seqs[e.proc].insert(e.seq).second)
            return "entry " + std::to_string(e.seq) + " of process " + std::to_string(e.proc) +
                   " stored twice";
        entries++;
    }
    // An entry stored but connected to no set shows up here: with 5 records and 4 of them in sets,
    // the counts differ. A scan that ended early on an error falls short in the same way.
    if (entries != total)
        return std::to_string(entries) + " entries, " + std::to_string(total) + " in sets";
    for (const auto &[proc, n] : committed) {
        const std::set<int> &got = seqs[proc];
        // The numbers are distinct, so n of them with smallest 1 and largest n must be exactly 1
        // to n. For n = 3, {1, 2, 4} has the right size but fails on its largest. The n > 0 test
        // keeps begin() and rbegin() from being dereferenced on an empty set.
        if (static_cast<int>(got.size()) != n || (n > 0 && (*got.begin() != 1 || *got.rbegin() != n)))
            return "process " + std::to_string(proc) + " committed " + std::to_string(n) +
                   " entries, the database holds " + std::to_string(got.size());
    }
    // The loop above sees only processes listed in committed; this one finds entries of a process
    // that is missing from it.
    for (const auto &[proc, got] : seqs)
        if (committed.count(proc) == 0 && !got.empty())
            return "entries of process " + std::to_string(proc) + " that it did not commit";
    return "";
}

}  // namespace lockload
