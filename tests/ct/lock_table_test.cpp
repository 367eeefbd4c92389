// The lock table file: its layout, its reuse by later logins and its making anew when it is
// stale (another boot, an idle table of other capacities) but never while a process that
// logged in with it runs; files that are refused (a link, open to others, another user's);
// the capacities of a table in use taken over; a full user table; the settings; one user id
// per activity file; the repair after a holder of the mutex died part way; and the small
// bitmap and text operations.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "child_run.h"
#include "ct/io_seam.h"
#include "ct/lock.h"
#include "ct/open.h"
#include "lock_fixture.h"
#include "lock_mgr_int.h"
#include "task_int.h"
#include "test_env.h"

namespace {

using locktest::table_image;
using locktest::table_path;

// Rewrites part of the table file.
void patch(long offset, const void *bytes, size_t n)
{
    int fd = ::open(table_path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes, n, offset), static_cast<ssize_t>(n));
    ::close(fd);
}

std::string child_program()
{
    return tarn_test::binary_dir() + "/tests/ct_lock_child";
}

// Capacities of the tables this process makes, for one test.
struct capacities {
    capacities(int users, int files, int queue) { shm_set_capacities(users, files, queue); }
    ~capacities() { shm_set_capacities(SHM_DEFAULT_CAP, SHM_DEFAULT_CAP, SHM_DEFAULT_CAP); }
};

void remove_table()
{
    ::unlink(table_path().c_str());
    ::unlink((table_path() + ".lck").c_str());
}

// Logs a task in and out again; the table's version after it.
int64_t login_once(const locktest::shared_db &db, const char *user)
{
    dt_task t = nullptr;
    EXPECT_EQ(lockload::open_task(&t, db.dir.path(), user), 0);
    lockload::close_task(&t);
    table_image img;
    EXPECT_TRUE(img.read());
    return img.header()->version;
}

TEST(LockTable, LayoutOfTheDefaultTable)
{
    shm_layout l = shm_layout_for(128, 128, 128);
    EXPECT_EQ(l.user_rows, 248);
    EXPECT_EQ(l.taf_rows, 147704);
    EXPECT_EQ(l.file_rows, 153848);
    EXPECT_EQ(l.queue_at, 159992);
    EXPECT_EQ(l.bitmap_at, 161528);
    EXPECT_EQ(l.size, 171768);
    // A login makes the file of exactly that size, its header filled in.
    remove_table();
    locktest::shared_db db;
    ASSERT_EQ(db.create(), "");
    login_once(db, "alice");
    table_image img;
    ASSERT_TRUE(img.read());
    EXPECT_EQ(img.bytes.size(), 171768u);
    const shm_header *h = img.header();
    EXPECT_EQ(h->state, SHM_STATE_READY);
    EXPECT_EQ(h->users, 128);
    EXPECT_EQ(h->files, 128);
    EXPECT_EQ(h->queue_cap, 128);
    EXPECT_EQ(h->user_bytes, 16);
    EXPECT_EQ(h->file_bytes, 16);
    EXPECT_EQ(h->bitmap_len, 10240);
    EXPECT_EQ(h->chkpoint_inv, 300);
    EXPECT_EQ(img.users_in_use(), 0);
    EXPECT_EQ(img.files_in_use(), 0);
    struct stat st;
    ASSERT_EQ(::stat(table_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LockTable, ReusedWhileValidMadeAnewForAnotherBoot)
{
    remove_table();
    locktest::shared_db db;
    ASSERT_EQ(db.create(), "");
    int64_t first = login_once(db, "alice");
    EXPECT_EQ(login_once(db, "bob"), first);
    // A table of another start of the system (no process of it runs) is made anew.
    int64_t other_boot = 12345;
    patch(8, &other_boot, sizeof other_boot);
    int64_t again = login_once(db, "carol");
    EXPECT_NE(again, first);
    table_image img;
    ASSERT_TRUE(img.read());
    int64_t boot = 0;
    ASSERT_EQ(shm_boot_identity(&boot), 0);
    EXPECT_EQ(img.header()->boot_time, boot);
    // So is a table that is no table at all.
    std::string junk(300, 'j');
    patch(0, junk.data(), junk.size());
    EXPECT_NE(login_once(db, "dave"), again);
}

TEST(LockTable, StaleTableWithALiveUserIsNotMadeAnew)
{
    remove_table();
    locktest::shared_db db;
    ASSERT_EQ(db.create(), "");
    {
        tarn_test::RunningChild holder(child_program(), {db.dir.path(), "alice", "hold-x"});
        ASSERT_TRUE(holder.read_until("ready")) << holder.out();
        int64_t invalid = -1;
        patch(16, &invalid, sizeof invalid);
        dt_task b = nullptr;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(lockload::open_task(&b, db.dir.path(), "bob"), DT_E_SYSTEM);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("KQDBM0553E"), std::string::npos) << err;
        EXPECT_NE(err.find("KQDBM0555E"), std::string::npos) << err;
        lockload::close_task(&b);
    }
    // Once nobody uses it, the next login makes it anew.
    EXPECT_NE(login_once(db, "carol"), -1);
    remove_table();
}

TEST(LockTable, RefusedFiles)
{
    locktest::shared_db db;
    ASSERT_EQ(db.create(), "");
    struct refusal {
        const char *name;
        void (*plant)(const std::string &path);
        const char *why;
    } cases[] = {
        {"a symbolic link",
         [](const std::string &p) { ASSERT_EQ(::symlink("/tmp/elsewhere", p.c_str()), 0); },
         "KQDBM0556E"},
        {"a table open to other users",
         [](const std::string &p) {
             int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
             ASSERT_GE(fd, 0);
             ::fchmod(fd, 0644);
             ::close(fd);
         },
         "is open to other users"},
        {"a directory",
         [](const std::string &p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); },
         "KQDBM0556E"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        remove_table();
        ::rmdir(table_path().c_str());
        c.plant(table_path());
        dt_task t = nullptr;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(lockload::open_task(&t, db.dir.path(), "alice"), DT_E_SYSTEM);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        EXPECT_NE(err.find("KQDBM0555E"), std::string::npos) << err;
        lockload::close_task(&t);
        ::rmdir(table_path().c_str());
        remove_table();
    }
}

TEST(LockTable, AnotherUsersTableIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the table to another user";
    remove_table();
    locktest::shared_db db;
    ASSERT_EQ(db.create(), "");
    login_once(db, "alice");
    ASSERT_EQ(::chown(table_path().c_str(), 65534, 65534), 0);
    dt_task t = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(lockload::open_task(&t, db.dir.path(), "alice"), DT_E_SYSTEM);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("is owned by another user"), std::string::npos) << err;
    lockload::close_task(&t);
    remove_table();
}

TEST(LockTable, AConfiguredGroupSharesTheTable)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the table to another user";
    remove_table();
    locktest::shared_db db;
    ASSERT_EQ(db.create(), "");
    ::setenv("TARN_LOCK_GROUP", "4242", 1);
    login_once(db, "alice");
    struct stat st;
    ASSERT_EQ(::stat(table_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, 4242u);
    // Another member of the group made it: it is used all the same.
    ASSERT_EQ(::chown(table_path().c_str(), 65534, 4242), 0);
    ASSERT_EQ(::chown((table_path() + ".lck").c_str(), 65534, 4242), 0);
    dt_task t = nullptr;
    EXPECT_EQ(lockload::open_task(&t, db.dir.path(), "bob"), 0);
    lockload::close_task(&t);
    locktest::use_own_table();
    remove_table();
}

// Fails the system calls of one kind whose path (when they have one) holds a text.
struct failing_call {
    dt_io_kind kind;
    const char *path_part;
};
failing_call g_failing;
int fail_matching(dt_io_call *call, void *)
{
    if (call->kind != g_failing.kind)
        return 0;
    if (g_failing.path_part != nullptr &&
        (call->path == nullptr || std::strstr(call->path, g_failing.path_part) == nullptr))
        return 0;
    return EIO;
}

TEST(LockTable, SystemFailuresOfALoginAreReported)
{
    struct failure {
        const char *name;
        failing_call call;
        const char *message;
    } cases[] = {
        {"mapping the table", {DT_IO_MAP, nullptr}, "KQDBM0562E"},
        {"making the marker directory", {DT_IO_MKDIR, nullptr}, "KQDBM0633E"},
        {"reading the boot identity", {DT_IO_OPEN, "boot_id"}, "KQDBM0633E"},
        {"opening the table", {DT_IO_OPEN, "lockmgr"}, "KQDBM0556E"},
        {"opening its lock file", {DT_IO_OPEN, "lockmgr.lck"}, "KQDBM0558E"},
        {"extending the table", {DT_IO_WRITE, nullptr}, "KQDBM0635E"},
    };
    for (const failure &c : cases) {
        SCOPED_TRACE(c.name);
        remove_table();
        tarn_test::remove_tree(locktest::marker_dir());
        locktest::shared_db db;
        ASSERT_EQ(db.create(), "");
        g_failing = c.call;
        dt_set_io_hook(fail_matching, nullptr);
        dt_task t = nullptr;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(lockload::open_task(&t, db.dir.path(), "alice"), DT_E_SYSTEM);
        std::string err = ::testing::internal::GetCapturedStderr();
        dt_set_io_hook(nullptr, nullptr);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_NE(err.find("KQDBM0555E"), std::string::npos) << err;
        lockload::close_task(&t);
    }
    remove_table();
}

TEST(LockTable, CapacitiesOfATableInUseAreTakenOver)
{
    remove_table();
    locktest::shared_db db;
    ASSERT_EQ(db.create(), "");
    dt_task a = nullptr, b = nullptr;
    ASSERT_EQ(lockload::open_task(&a, db.dir.path(), "alice"), 0);
    capacities small(8, 16, 32);
    ASSERT_EQ(lockload::open_task(&b, db.dir.path(), "bob"), 0);
    table_image img;
    ASSERT_TRUE(img.read());
    EXPECT_EQ(img.header()->users, 128);   // in use: kept
    EXPECT_EQ(img.users_in_use(), 2);
    lockload::close_task(&a);
    lockload::close_task(&b);
    // Idle, it is made anew with the capacities of the next login.
    login_once(db, "carol");
    ASSERT_TRUE(img.read());
    EXPECT_EQ(img.header()->users, 8);
    EXPECT_EQ(img.header()->files, 16);
    EXPECT_EQ(img.header()->queue_cap, 32);
    EXPECT_EQ(static_cast<long>(img.bytes.size()), shm_layout_for(8, 16, 32).size);
    remove_table();
}

TEST(LockTable, AFullUserTableRefusesTheNextLogin)
{
    remove_table();
    capacities small(3, 16, 16);
    locktest::shared_db db;
    ASSERT_EQ(db.create(), "");
    dt_task t[4] = {};
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(lockload::open_task(&t[i], db.dir.path(), ("u" + std::to_string(i)).c_str()), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(lockload::open_task(&t[3], db.dir.path(), "u3"), DT_E_SYSTEM);
    std::string err = ::testing::internal::GetCapturedStderr();
    size_t a = err.find("KQDBM0569E"), b = err.find("KQDBM0568E"), c = err.find("KQDBM0555E");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos &&
                a < b && b < c)
        << err;
    EXPECT_NE(err.find("User table full (maxusers = 3)"), std::string::npos) << err;
    for (dt_task &task : t)
        lockload::close_task(&task);
    remove_table();
}

TEST(LockTable, UserIdsOfTheRowsAreCheckedAtLogin)
{
    locktest::shared_db db;
    ASSERT_EQ(db.create(), "");
    dt_task t = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(lockload::open_task(&t, db.dir.path(), "a_very_long_user"), DT_E_SYSTEM);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("longer than 15 characters"), std::string::npos) << err;
    lockload::close_task(&t);
    // Another process with the same user id on the same activity file: two would share one
    // recovery log.
    tarn_test::RunningChild holder(child_program(), {db.dir.path(), "twin", "hold-x"});
    ASSERT_TRUE(holder.read_until("ready"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(lockload::open_task(&t, db.dir.path(), "twin"), DT_E_USER_ID_IN_USE);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("KQDBM0966E"), std::string::npos) << err;
    lockload::close_task(&t);
}

TEST(LockTable, SettingsAreParsedStrictly)
{
    locktest::shared_db db;
    ASSERT_EQ(db.create(), "");
    struct setting {
        const char *factor;
        int expected;
    } cases[] = {{"8", 8}, {"1", 1}, {"0", 1}, {"-3", 4}, {"2x", 4}, {"", 4},
                 {"99999999999", 4}};
    for (const setting &c : cases) {
        SCOPED_TRACE(c.factor);
        ::setenv("SMLM_DEADUSER_FACTOR", c.factor, 1);
        login_once(db, "alice");
        EXPECT_EQ(DEADUSER_FACTOR, c.expected);
    }
    ::unsetenv("SMLM_DEADUSER_FACTOR");
    ::setenv("SMLM_LOCKMAP_INIT_TIME", "x", 1);
    login_once(db, "alice");
    EXPECT_EQ(INIT_TIME, 2);
    ::unsetenv("SMLM_LOCKMAP_INIT_TIME");
}

TEST(LockTable, MarkerIsMadeWhereItIsMissing)
{
    tarn_test::TempDir where("marker");
    std::string dir = where.file("subsys");
    locktest::shared_db db;
    ASSERT_EQ(db.create(), "");
    ::setenv("TARN_LOCK_MARKER_DIR", dir.c_str(), 1);
    login_once(db, "alice");
    struct stat st;
    EXPECT_EQ(::stat((dir + "/kelmane").c_str(), &st), 0);
    locktest::use_own_table();
}

TEST(LockTable, RepairAfterADeadHolderRebuildsWhatTheRowsSay)
{
    locktest::manager m;
    ASSERT_EQ(m.setup(3, 3), "");
    EXPECT_EQ(m.request(0, {{0, 'w'}, {1, 'r'}}), 0);
    EXPECT_EQ(m.request(1, {{1, 'r'}}), 0);
    EXPECT_EQ(m.request(2, {{0, 'r'}}), 1);   // waits for the writer
    ASSERT_EQ(shm_lock(0), 0);
    // What a holder killed part way through an operation may leave: a lost free list, a file
    // side that does not match the users', a state without a holder, wrong counts.
    shm_hdr->free_head = -1;
    bit_clr(filetab[m.files[1]].held_map, m.users[1]);
    filetab[m.files[2]].state = 'w';
    taftab[usertab[m.users[0]].taf].holdings = 17;
    usertab[m.users[2]].pending = 5;
    EXPECT_STRNE(shm_table_fault(), "");
    shm_repair();
    EXPECT_STREQ(shm_table_fault(), "");
    shm_unlock();
    EXPECT_EQ(m.state(0), 'w');
    EXPECT_EQ(m.holders(1), "0 1");
    EXPECT_EQ(m.state(2), 'f');
    EXPECT_EQ(m.queue(0), "2:r");
    // The waiting reader still gets its lock once the writer leaves.
    m.free(0, 0);
    EXPECT_EQ(m.holders(0), "2");
}

// A user row and the TAF row of a user id in the table file.
const shm_user *user_row(const table_image &img, const char *id)
{
    const shm_header *h = img.header();
    shm_layout l = shm_layout_for(h->users, h->files, h->queue_cap);
    for (int u = 0; u < h->users_in_use; u++) {
        const shm_user *r = reinterpret_cast<const shm_user *>(
            img.bytes.data() + l.user_rows + static_cast<long>(u) * SHM_USER_ROW);
        if (std::string(r->userid) == id)
            return r;
    }
    return nullptr;
}

const shm_taf *taf_row(const table_image &img, int taf)
{
    const shm_header *h = img.header();
    shm_layout l = shm_layout_for(h->users, h->files, h->queue_cap);
    return reinterpret_cast<const shm_taf *>(img.bytes.data() + l.taf_rows +
                                             static_cast<long>(taf) * SHM_TAF_ROW);
}

TEST(LockTable, EachActivityFileHasARowOfItsOwn)
{
    locktest::shared_db one, two;
    ASSERT_EQ(one.create(), "");
    ASSERT_EQ(two.create(), "");
    dt_task a = nullptr, b = nullptr, c = nullptr;
    ASSERT_EQ(lockload::open_task(&a, one.dir.path(), "alice"), 0);
    ASSERT_EQ(lockload::open_task(&b, two.dir.path(), "bob"), 0);
    ASSERT_EQ(lockload::open_task(&c, one.dir.path(), "carol"), 0);
    table_image img;
    ASSERT_TRUE(img.read());
    const shm_user *ra = user_row(img, "alice"), *rb = user_row(img, "bob"),
                   *rc = user_row(img, "carol");
    ASSERT_TRUE(ra != nullptr && rb != nullptr && rc != nullptr);
    EXPECT_NE(ra->taf, rb->taf);
    EXPECT_EQ(ra->taf, rc->taf);
    struct stat st;
    ASSERT_EQ(::stat(one.path("nemba.taf").c_str(), &st), 0);
    EXPECT_EQ(taf_row(img, ra->taf)->inode, static_cast<uint64_t>(st.st_ino));
    int taf_one = ra->taf, taf_two = rb->taf;
    // The last user of one activity file leaving does not touch the other's.
    lockload::close_task(&b);
    ASSERT_TRUE(img.read());
    EXPECT_EQ(taf_row(img, taf_two)->recovery, TR_OPEN_DUE);
    EXPECT_EQ(taf_row(img, taf_one)->recovery, TR_NONE);
    lockload::close_task(&a);
    lockload::close_task(&c);
}

TEST(LockTable, BitmapAndTextOperations)
{
    char out[9];
    EXPECT_EQ(cvt_bin(out, 0xA5), out + 8);
    EXPECT_STREQ(out, "10100101");
    EXPECT_EQ(cvt_int("4096"), 4096);
    EXPECT_EQ(cvt_int("12ab"), 12);
    EXPECT_EQ(streq("abc", "abc"), 1);
    EXPECT_EQ(streq("abc", "abd"), 0);
}

}  // namespace
