// Inodes deleted with their containers: file containers removed or moved to lost+found,
// directory containers once the directory is empty, link targets and refused texts left alone;
// and a removal refused for lack of access: the inode stranded for a day, retried by the
// scrubber, removed once access is given, given up (its file kept) after its deadline.
#include <gtest/gtest.h>

#include <ftw.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ks/date.h"
#include "pool_fixture.h"
#include "record_fixture.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_pool.h"

using pool_test::exists;
using pool_test::put_file;
using pool_test::Store;
using pool_test::text_of;

namespace {

class PoolInodes : public pool_test::PoolViewTest {};

const int32_t kPrivate = 19;

TEST_F(PoolInodes, FileContainersRemovedOrMovedToLostAndFound)
{
    run_pool([](Store &s) {
        tbs_dbid_t removed = s.inode(TBS_FTYPE_FILE, kPrivate, 1, "00030/f1");
        tbs_dbid_t moved = s.inode(TBS_FTYPE_FIFO, kPrivate, 1, "00030/f2");
        tbs_dbid_t bare = s.inode(TBS_FTYPE_FILE, kPrivate, 1, "");
        CHILD_CHECK(removed);
        CHILD_CHECK(moved);
        CHILD_CHECK(bare);
        CHILD_CHECK(put_file(".s/00030/f1"));
        CHILD_CHECK(put_file(".s/00030/f2"));
        char lf[1024] = "junk";
        CHILD_CHECK_EQ(tarn_db_inode_delete(nullptr, removed, TBS_FTYPE_FILE, 0, nullptr), 0);
        CHILD_CHECK(!Store::alive(removed));
        CHILD_CHECK(!exists(".s/00030/f1"));
        CHILD_CHECK_EQ(tarn_db_inode_delete(nullptr, moved, TBS_FTYPE_FIFO, sizeof lf, lf), 0);
        CHILD_CHECK(!Store::alive(moved));
        CHILD_CHECK_EQ(std::string(lf), ".s/lost+found/f2");
        CHILD_CHECK_EQ(text_of(lf), "data");
        CHILD_CHECK_EQ(tarn_db_inode_delete(nullptr, bare, TBS_FTYPE_FILE, sizeof lf, lf), 0);
        CHILD_CHECK(!Store::alive(bare));
        CHILD_CHECK_EQ(lf[0], '\0');
        CHILD_CHECK(rt_handle_is_null(tarn_db_container_deletion_callback_pending));
        return 0;
    });
}

TEST_F(PoolInodes, DirectoryContainersGoWithEmptyDirectories)
{
    run_pool([](Store &s) {
        tbs_dbid_t full = s.inode(TBS_FTYPE_DIRECTORY, kPrivate, 2, "00031/d1");
        tbs_dbid_t empty = s.inode(TBS_FTYPE_DIRECTORY, kPrivate, 2, "00031/d2");
        CHILD_CHECK(full);
        CHILD_CHECK(empty);
        CHILD_CHECK_EQ(mkdir(".s/00031/d1", 0755), 0);
        CHILD_CHECK_EQ(mkdir(".s/00031/d2", 0755), 0);
        CHILD_CHECK_EQ(skf_db_dir_entry_create(s.vob, full, "name", 0, 0, nullptr), 0);
        CHILD_CHECK_STATUS(tarn_db_inode_delete(nullptr, full, TBS_FTYPE_DIRECTORY, 0, nullptr),
                           TBS_ST_ENOTEMPTY);
        CHILD_CHECK(Store::alive(full));
        CHILD_CHECK(exists(".s/00031/d1"));
        CHILD_CHECK_EQ(tarn_db_inode_delete(nullptr, empty, TBS_FTYPE_DIRECTORY, 0, nullptr), 0);
        CHILD_CHECK(!Store::alive(empty));
        CHILD_CHECK(!exists(".s/00031/d2"));
        return 0;
    });
}

// A link's text is its target, not a container; a text that would leave the pool is never
// used: in both cases only the inode record goes.
TEST_F(PoolInodes, TextsThatNameNoContainerAreLeftAlone)
{
    run_pool([](Store &s) {
        CHILD_CHECK(put_file("victim"));
        CHILD_CHECK(put_file(".s/00032/t"));
        tbs_dbid_t link = s.inode(TBS_FTYPE_SYMLINK, kPrivate, 1, "00032/t");
        tbs_dbid_t up = s.inode(TBS_FTYPE_FILE, kPrivate, 1, "../victim");
        tbs_dbid_t up_lf = s.inode(TBS_FTYPE_FILE, kPrivate, 1, "00032/../../victim");
        tbs_dbid_t abs = s.inode(TBS_FTYPE_FILE, kPrivate, 1, "/etc/hostname");
        CHILD_CHECK(link);
        CHILD_CHECK(up);
        CHILD_CHECK(up_lf);
        CHILD_CHECK(abs);
        char lf[1024];
        CHILD_CHECK_EQ(tarn_db_inode_delete(nullptr, link, TBS_FTYPE_SYMLINK, 0, nullptr), 0);
        CHILD_CHECK_EQ(tarn_db_inode_delete(nullptr, up, TBS_FTYPE_FILE, 0, nullptr), 0);
        CHILD_CHECK_EQ(tarn_db_inode_delete(nullptr, up_lf, TBS_FTYPE_FILE, sizeof lf, lf), 0);
        CHILD_CHECK_EQ(lf[0], '\0');
        CHILD_CHECK_EQ(tarn_db_inode_delete(nullptr, abs, TBS_FTYPE_FILE, 0, nullptr), 0);
        for (tbs_dbid_t d : {link, up, up_lf, abs})
            CHILD_CHECK(!Store::alive(d));
        CHILD_CHECK_EQ(text_of("victim"), "data");
        CHILD_CHECK_EQ(text_of(".s/00032/t"), "data");
        CHILD_CHECK(exists("/etc/hostname"));
        return 0;
    });
}

// ---- Refused removals ----

uid_t g_owner;

int chown_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return lchown(path, g_owner, (gid_t)-1) == 0 ? 0 : 1;
}

// Makes the bucket refuse removals to the process: as root, the view directory becomes the
// unprivileged user's but the bucket stays root's, and the process drops to that user; as
// another user, the bucket is made read-only.
bool refuse_removals(const char *bucket)
{
    if (getuid() != 0)
        return chmod(bucket, 0555) == 0;
    g_owner = pool_test::unprivileged_uid();
    return chmod(".", 0755) == 0 && nftw(".", chown_entry, 16, FTW_PHYS) == 0 &&
           chown(bucket, 0, 0) == 0 && pool_test::drop_root();
}

bool allow_removals(const char *bucket)
{
    return getuid() != 0 ? chmod(bucket, 0755) == 0 : pool_test::to_root();
}

long seconds_now()
{
    struct timeval now;
    date_get_timeval(&now);
    return now.tv_sec;
}

TEST_F(PoolInodes, RefusedRemovalIsStrandedRetriedAndExpired)
{
    skfdb_test::ChildResult r = run_pool([](Store &s) {
        tbs_dbid_t kept = s.inode(TBS_FTYPE_FILE, kPrivate, 1, "00033/kept");
        tbs_dbid_t late = s.inode(TBS_FTYPE_FILE, kPrivate, 1, "00033/late");
        CHILD_CHECK(kept);
        CHILD_CHECK(late);
        CHILD_CHECK(put_file(".s/00033/kept"));
        CHILD_CHECK(put_file(".s/00033/late"));
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK(refuse_removals(".s/00033"));

        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        for (tbs_dbid_t d : {kept, late})
            CHILD_CHECK_EQ(tarn_db_inode_delete(nullptr, d, TBS_FTYPE_FILE, 0, nullptr), 0);
        tbs_fstat_db_t fs;
        tbs_dbid_t vob = 0;
        CHILD_CHECK_EQ(skf_db_inode_read(kept, nullptr, nullptr, &fs, nullptr, &vob), 0);
        CHILD_CHECK_EQ(vob, SKF_DB_DBID_BIT);
        long deadline = seconds_now() + 86400;
        CHILD_CHECK(fs.xtime.tv_sec >= deadline - 5);
        CHILD_CHECK(fs.xtime.tv_sec <= deadline);
        CHILD_CHECK(!rt_handle_is_null(tarn_db_container_deletion_callback_pending));
        // One inode's day is over already.
        struct timeval past = {seconds_now() - 10, 0};
        CHILD_CHECK_EQ(skf_db_mark_inode_stranded(late, &past), 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK(exists(".s/00033/kept"));
        CHILD_CHECK(exists(".s/00033/late"));

        // Still refused: the first waits for the next run, the second is given up.
        tarn_db_remove_stranded_containers_callback(nullptr);
        CHILD_CHECK(!rt_handle_is_null(tarn_db_container_deletion_callback_pending));
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        CHILD_CHECK(Store::alive(kept));
        CHILD_CHECK(!Store::alive(late));
        CHILD_CHECK_EQ(skf_db_trans_end(0), 0);
        CHILD_CHECK(exists(".s/00033/kept"));
        CHILD_CHECK(exists(".s/00033/late"));

        // Access given: the container goes, then its inode; nothing is left to retry.
        CHILD_CHECK(allow_removals(".s/00033"));
        tarn_db_remove_stranded_containers_callback(nullptr);
        CHILD_CHECK(rt_handle_is_null(tarn_db_container_deletion_callback_pending));
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        CHILD_CHECK(!Store::alive(kept));
        CHILD_CHECK_EQ(skf_db_trans_end(0), 0);
        CHILD_CHECK(!exists(".s/00033/kept"));
        CHILD_CHECK(exists(".s/00033/late"));
        return 0;
    });
    EXPECT_NE(r.output.find("Unable to unlink file \".s/00033/late\": Permission denied."),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("kept\": Permission denied"), std::string::npos) << r.output;
}

// A failed start of the scrubber's transaction is reported and schedules nothing.
TEST_F(PoolInodes, ScrubberWithoutADatabase)
{
    skfdb_test::ChildResult r = run_unstarted([] {
        tarn_db_remove_stranded_containers_callback(nullptr);
        CHILD_CHECK(rt_handle_is_null(tarn_db_container_deletion_callback_pending));
        return 0;
    });
    EXPECT_NE(r.output.find("Stranded container lookup failed."), std::string::npos) << r.output;
}

}  // namespace
