// Test support of the lock manager tests.
#include "lock_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "ct/lock.h"
#include "lock_mgr_int.h"
#include "lock_workload.h"
#include "task_int.h"

namespace locktest {

namespace {

// Points the lock manager at this process's host-data directory before any test runs.
class LockEnvironment : public ::testing::Environment {
public:
    void SetUp() override { use_own_table(); }
};

::testing::Environment *const lock_environment =
    ::testing::AddGlobalTestEnvironment(new LockEnvironment);

// Takes the place of a task's error callback in quiet and ignores both arguments, so nothing is
// printed or recorded.
void drop_report(int, const char *) {}

}  // namespace

// Each variable is overwritten or removed, so values inherited from the shell or left by an
// earlier test do not survive. The environment belongs to the whole process, and children started
// afterwards inherit it.
void use_own_table()
{
    ::setenv("LOCKMGR", table_path().c_str(), 1);
    ::setenv("TARN_LOCK_MARKER_DIR", marker_dir().c_str(), 1);
    ::unsetenv("TARN_LOCK_GROUP");
    ::unsetenv("SMLM_DEADUSER_FACTOR");
    ::unsetenv("SMLM_LOCKMAP_INIT_TIME");
}

std::string table_path()
{
    return tarn_test::hostdata_dir() + "/lockmgr";
}

std::string marker_dir()
{
    return tarn_test::hostdata_dir() + "/subsys";
}

std::string shared_db::create(int accounts)
{
    return lockload::create_database(dir.path(), accounts);
}

// Each step runs only while why is still empty, so the text names the first failure, and db_status
// is read before another engine call can change it.
std::string two_users::open()
{
    std::string why = db.create();
    if (why.empty() && lockload::open_task(&a, db.dir.path(), "alice") != 0)
        why = "alice's open: " + std::to_string(db_status);
    if (why.empty() && lockload::open_task(&b, db.dir.path(), "bob") != 0)
        why = "bob's open: " + std::to_string(db_status);
    return why;
}

two_users::~two_users()
{
    lockload::close_task(&a);
    lockload::close_task(&b);
}

void quiet(dt_task *task)
{
    dt_set_dberr(drop_report, task);
}

// Builds the table in three steps: a real open gives users[0], further user rows are written by
// hand, then every user registers the same files. An early return leaves the cleanup to the
// destructor.
std::string manager::setup(int user_count, int file_count)
{
    std::string why = db.create();
    if (!why.empty())
        return why;
    if (lockload::open_task(&task, db.dir.path(), "u0") != 0)
        return "open failed";
    users.push_back(db_global.lm_user);
    if (shm_lock(0) != 0)
        return "mutex";
    // The rows written by hand share the taf value of the task's own row.
    int taf = usertab[users[0]].taf;
    for (int i = 1; i < user_count; i++) {
        int row = -1;
        // Takes the lowest free row. Rows filled in earlier rounds already count as in use, so
        // each user gets a different one.
        for (int u = 0; u < shm_hdr->users && row < 0; u++)
            if (!user_in_use(u))
                row = u;
        std::string id = "u" + std::to_string(i);
        // The row carries this process's own pid and start time, so it describes a process that is
        // really running.
        shm_fill_user(row, id.c_str(), ::getpid(), shm_start_time(::getpid()),
                      static_cast<uint32_t>(::geteuid()), taf);
        users.push_back(row);
    }
    shm_unlock();
    // The files of the table: row k for file k (the task's own database has none open yet).
    for (int user : users) {
        size_t size = sizeof(lm_open_request) + sizeof(lm_open_file) * static_cast<size_t>(file_count);
        std::vector<char> req(size), reply(sizeof(lm_open_reply) + 2 * static_cast<size_t>(file_count));
        lm_open_request *r = reinterpret_cast<lm_open_request *>(req.data());
        r->count = file_count;
        r->mode = 's';
        // The identities depend only on f, so every user names the same files: with three files,
        // 900000 to 900002, each paired with 4242.
        for (int f = 0; f < file_count; f++)
            lm_open_files(r)[f] = {static_cast<uint64_t>(900000 + f), 4242};
        lm_open_reply *rep = reinterpret_cast<lm_open_reply *>(reply.data());
        if (l_dbopen(user, r, rep) != 0 || rep->status != 0)
            return "file registration";
        // Only the first user's reply is kept. The other users' registrations are expected to
        // yield the same ids.
        if (files.empty())
            files.assign(lm_open_ids(rep), lm_open_ids(rep) + file_count);
    }
    return "";
}

manager::~manager()
{
    if (task == nullptr)
        return;
    dt_timeout(10, &task);
    // Nothing is kept for the next test of the process: every lock goes first (a user that
    // logs out holding an exclusive lock keeps its row).
    if (shm_lock(0) == 0) {
        // A user's queued requests are dropped before its locks are freed, all under one hold of
        // the mutex.
        for (int user : users) {
            free_pending(user);
            for (int f : files)
                freelock(user, f);
        }
        // Starts at 1 because users[0] is the task's own row, which is left to close_task below.
        for (size_t i = 1; i < users.size(); i++)
            logout_user(users[i]);
        reply_all();
        shm_unlock();
    }
    lockload::close_task(&task);
}

// Maps the caller's indexes to table rows, queues the request and runs one granting pass under the
// mutex. Returns -901 when the mutex cannot be had.
int manager::request(int user_index, const std::vector<std::pair<int, char>> &entries)
{
    std::vector<char> req(sizeof(lm_packet) + sizeof(lm_lock_entry) * entries.size());
    std::vector<char> reply(LM_REPLY_STATIC + 8 * entries.size());
    lm_packet *p = reinterpret_cast<lm_packet *>(req.data());
    p->count = static_cast<int32_t>(entries.size());
    p->capacity = p->count;
    for (size_t i = 0; i < entries.size(); i++)
        lm_lock_entries(p)[i] = {static_cast<int16_t>(files[static_cast<size_t>(entries[i].first)]),
                                 static_cast<int16_t>(entries[i].second)};
    lm_lock_reply *r = reinterpret_cast<lm_lock_reply *>(reply.data());
    int user = users[static_cast<size_t>(user_index)];
    if (shm_lock(0) != 0)
        return -901;
    int status;
    // A nonzero result means the request ended at once with its status in the reply. Neither
    // lock_all nor reply_all runs on this path, so the user's request map is zeroed here.
    if (lm_enqueue(user, p, r)) {
        status = r->status;
        map_zero(usertab[user].req_map, lm_filebytes);
    } else {
        lock_all();
        reply_all();
        // After the granting pass, a pending count other than 0 means at least part of the request
        // still waits, which gives 1.
        status = usertab[user].pending == 0 ? 0 : 1;
    }
    shm_unlock();
    return status;
}

// Runs the same granting pass as request after the release, so waiters that can now proceed get
// their locks before this returns.
void manager::free(int user_index, int file)
{
    if (shm_lock(0) != 0)
        return;
    freelock(users[static_cast<size_t>(user_index)], files[static_cast<size_t>(file)]);
    lock_all();
    reply_all();
    shm_unlock();
}

// Points the table globals at the active task's lock map before reading, which is why the task
// must stay active. The mutex is not taken.
char manager::state(int file)
{
    set_shm_globals(db_global.lockmap_addr);
    return static_cast<char>(filetab[files[static_cast<size_t>(file)]].state);
}

// A user row's index in users.
static int index_of(const std::vector<int> &users, int row)
{
    for (size_t i = 0; i < users.size(); i++)
        if (users[i] == row)
            return static_cast<int>(i);
    // A row outside the fixture's users shows up in queue's text as -1.
    return -1;
}

// Walks users in index order, so the text is ascending whatever the order of the grants: bits set
// for users[2] and users[0] give "0 2".
std::string manager::holders(int file)
{
    set_shm_globals(db_global.lockmap_addr);
    std::string out;
    for (size_t i = 0; i < users.size(); i++)
        if (is_bit_set(filetab[files[static_cast<size_t>(file)]].held_map, users[i]))
            out += (out.empty() ? "" : " ") + std::to_string(i);
    return out;
}

std::string manager::queue(int file, bool held_queue)
{
    set_shm_globals(db_global.lockmap_addr);
    const shm_file *f = &filetab[files[static_cast<size_t>(file)]];
    std::string out;
    // Entries are linked by their index in req_queue, and a negative index ends the chain. The
    // text therefore follows the order of the links.
    for (int e = held_queue ? f->held_queue : f->queue; e >= 0; e = req_queue[e].next)
        out += (out.empty() ? "" : " ") + std::to_string(index_of(users, req_queue[e].user)) +
               ":" + static_cast<char>(req_queue[e].type);
    return out;
}

// A file that cannot be opened leaves bytes empty and gives false. True promises only a complete
// header, which header() relies on.
bool table_image::read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return bytes.size() >= SHM_HEADER;
}

// Points into bytes, so the pointer must not be used after another read.
const shm_header *table_image::header() const
{
    return reinterpret_cast<const shm_header *>(bytes.data());
}

// The header's users_in_use only limits how many rows are scanned. A row counts when its first
// byte is not NUL, so with a limit of 3 and an empty second row the result is 2.
int table_image::users_in_use() const
{
    const shm_header *h = header();
    shm_layout l = shm_layout_for(h->users, h->files, h->queue_cap);
    int n = 0;
    for (int u = 0; u < h->users_in_use; u++)
        if (bytes[static_cast<size_t>(l.user_rows) + static_cast<size_t>(u) * SHM_USER_ROW] != '\0')
            n++;
    return n;
}

// Unlike the user count, this is the header's own number, with no look at the rows.
int table_image::files_in_use() const
{
    return header()->files_in_use;
}

}  // namespace locktest
