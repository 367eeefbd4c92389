// The storage pool: its buckets and name limit, container names (buffer sizes, suffixes, the
// bucket of an object, free names after a restart), removal of container files and
// directories, lost+found, and symbolic links planted in the pool or as one of its components,
// which are never followed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "pool_fixture.h"
#include "skfdb/skfdb_pool.h"
#include "tbs/oid.h"

using pool_test::exists;
using pool_test::is_link;
using pool_test::mode_of;
using pool_test::put_file;
using pool_test::text_of;

namespace {

class Pool : public pool_test::PoolTest {
protected:
    // A table row's scenario in a view directory of its own.
    void run_in_fresh_view(const std::function<int()> &body)
    {
        skfdb_test::ViewDir fresh;
        skfdb_test::ChildResult r = skfdb_test::run_in_view(fresh.path(), [&] {
            umask(022);
            return tarn_storage_init() != 0 ? 100 : body();
        });
        EXPECT_EQ(r.status, 0) << r.output;
    }
};

tbs_oid_t oid_of(uint32_t n)
{
    return record_test::numbered_id<tbs_oid_t>(n, {.node0 = 0x51});
}

char bucket_text(const tbs_oid_t &oid, char *buf)
{
    snprintf(buf, 6, "%05u", tbs_oid_to_hash32(&oid) % 57);
    return buf[0];
}

TEST_F(Pool, InitMakesTheBucketsAndTheNameLimit)
{
    rmdir(dir.file(".s").c_str());
    run_raw([] {
        CHILD_CHECK_EQ(max_leaf_len, 0);
        CHILD_CHECK_EQ(tarn_storage_init(), 0);
        // A second set-up finds everything in place.
        CHILD_CHECK_EQ(tarn_storage_init(), 0);
        CHILD_CHECK_EQ(mode_of(".s"), 0755);
        for (int i = 0; i < 57; ++i) {
            char name[16];
            snprintf(name, sizeof name, ".s/%05d", i);
            CHILD_CHECK_EQ(mode_of(name), 0755);
        }
        CHILD_CHECK(!exists(".s/00057"));
        // The temp tree's file system takes names of 255 bytes.
        CHILD_CHECK_EQ(max_leaf_len, 255 + 7);
        // Same device as the view directory: no descriptor kept.
        CHILD_CHECK_EQ(storage_pool_fd, -1);
        // The probe leaves nothing behind.
        DIR *d = opendir(".s");
        int entries = 0;
        for (struct dirent *e; (e = readdir(d)) != nullptr;)
            entries += e->d_name[0] != '.';
        closedir(d);
        CHILD_CHECK_EQ(entries, 57);
        return 0;
    });
}

TEST_F(Pool, InitRefusesAPoolItCannotMake)
{
    rmdir(dir.file(".s").c_str());
    pool_test::put_file(dir.file(".s"));
    skfdb_test::ChildResult r = run_raw([] {
        CHILD_CHECK_EQ(tarn_storage_init(), -1);
        return 0;
    });
    EXPECT_NE(r.output.find("Unable to create directory \".s/00000\""), std::string::npos)
        << r.output;
}

// A pool placed on another device through a link: its descriptor stays open, and names and
// removals work through it.
TEST_F(Pool, PoolOnAnotherDeviceKeepsItsDescriptor)
{
    struct stat shm, tmp;
    if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    char other[] = "/dev/shm/tarn_pool_XXXXXX";
    ASSERT_NE(mkdtemp(other), nullptr);
    rmdir(dir.file(".s").c_str());
    ASSERT_EQ(symlink(other, dir.file(".s").c_str()), 0);
    run_raw([] {
        CHILD_CHECK_EQ(tarn_storage_init(), 0);
        CHILD_CHECK(storage_pool_fd >= 0);
        tbs_oid_t oid = oid_of(3);
        char name[64];
        CHILD_CHECK_EQ(tarn_storage_create(&oid, &oid, "k", 0x80000001u, name, sizeof name), 0);
        CHILD_CHECK(put_file(std::string(".s/") + name));
        CHILD_CHECK_EQ(tarn_storage_remove(name), 0);
        CHILD_CHECK(!exists(std::string(".s/") + name));
        return 0;
    });
    tarn_test::remove_tree(other);
}

struct NameCase {
    const char *what;
    size_t size;          // the caller's buffer
    size_t limit;         // max_leaf_len (0: as the set-up found it)
    const char *suffix;
    int rc;
    int error;            // errno when rc is -1
    const char *tail;     // the name after "bucket/80000123012345"
};

TEST_F(Pool, ContainerNames)
{
    static const NameCase cases[] = {
        {"buffer of 20", 20, 0, "f", -1, ENAMETOOLONG, nullptr},
        {"buffer of 21: no room for the suffix", 21, 0, "f", 0, 0, ""},
        {"suffix", 64, 0, "foo.c", 0, 0, "foo.c"},
        {"copy of a VOB file", 64, 0, "cow", 0, 0, "cow"},
        {"final dot", 64, 0, "x.", 0, 0, "x!"},
        {"suffix cut", 24, 0, "abcdef", 0, 0, "abc"},
        {"cut before the dot", 23, 0, "ab.", 0, 0, "ab"},
        {"cut at the dot", 24, 0, "ab.", 0, 0, "ab!"},
        {"file system limit", 1024, 25, "abcdefgh", 0, 0, "abcd"},
        {"no suffix", 64, 0, nullptr, 0, 0, ""},
        {"suffix with a slash", 64, 0, "a/b", -1, EINVAL, nullptr},
        {"suffix with a parent", 64, 0, "../x", -1, EINVAL, nullptr},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.what);
        run([&] {
            tbs_oid_t bucket = oid_of(7), object = oid_of(8);
            if (c.limit != 0)
                max_leaf_len = c.limit;
            name_sequencer = 0x12345;
            char name[1024];
            memset(name, 'z', sizeof name);
            errno = 0;
            int rc = tarn_storage_create(&bucket, &object, c.suffix, 0x80000123u, name, c.size);
            CHILD_CHECK_EQ(rc, c.rc);
            if (rc != 0) {
                CHILD_CHECK_EQ(errno, c.error);
                return 0;
            }
            char b[8];
            bucket_text(bucket, b);
            CHILD_CHECK_EQ(std::string(name), std::string(b) + "/80000123012345" + c.tail);
            CHILD_CHECK_EQ(name_sequencer, 0x12346);
            return 0;
        });
    }
}

// Names of the objects of one directory share its bucket; names made in a row differ.
TEST_F(Pool, NamesShareTheBucketOfTheirDirectory)
{
    run([] {
        std::set<std::string> names;
        for (uint32_t dir = 1; dir <= 40; ++dir) {
            tbs_oid_t oid = oid_of(dir);
            char b[8];
            bucket_text(oid, b);
            for (int i = 0; i < 3; ++i) {
                char name[64];
                CHILD_CHECK_EQ(
                    tarn_storage_create(&oid, nullptr, "f", 0x80000010u, name, sizeof name), 0);
                CHILD_CHECK_EQ(strncmp(name, b, 5), 0);
                CHILD_CHECK_EQ(name[5], '/');
                CHILD_CHECK(names.insert(name).second);
            }
        }
        // The counter started from the clock.
        CHILD_CHECK(name_sequencer > 1600000000u);
        return 0;
    });
}

// A process started again may meet names an earlier one made: the next counter value is taken;
// a name cut inside the counter has no free successor.
TEST_F(Pool, TakenNamesAreSkipped)
{
    run([] {
        tbs_oid_t oid = oid_of(9);
        char first[64], next[64];
        name_sequencer = 0x500;
        CHILD_CHECK_EQ(tarn_storage_create(&oid, nullptr, "a", 0x80000002u, first, sizeof first),
                       0);
        CHILD_CHECK(put_file(std::string(".s/") + first));
        name_sequencer = 0x500;
        CHILD_CHECK_EQ(tarn_storage_create(&oid, nullptr, "a", 0x80000002u, next, sizeof next), 0);
        CHILD_CHECK_NE(std::string(next), first);
        CHILD_CHECK_NE(std::string(next).find("000501a"), std::string::npos);
        CHILD_CHECK_EQ(name_sequencer, 0x502);

        // Eight counter digits in a buffer of 21: the last two are cut away.
        char cut[21];
        name_sequencer = 0x12345678;
        CHILD_CHECK_EQ(tarn_storage_create(&oid, nullptr, "", 0x80000002u, cut, sizeof cut), 0);
        CHILD_CHECK(put_file(std::string(".s/") + cut));
        name_sequencer = 0x12345678;
        errno = 0;
        CHILD_CHECK_EQ(tarn_storage_create(&oid, nullptr, "", 0x80000002u, cut, sizeof cut), -1);
        CHILD_CHECK_EQ(errno, EEXIST);
        return 0;
    });
}

struct RemoveCase {
    const char *what;
    const char *name;         // the container name given
    tbs_status_t status;
    const char *gone;         // what is gone afterwards (null: nothing)
    const char *kept;         // what is still there (null: nothing to look at)
};

// The view directory holds "victim" and "outside/f"; ".s/00001" holds "a", and "l", a link to
// the victim; ".s/00002" is a link to "outside".
TEST_F(Pool, RemoveContainerFiles)
{
    static const RemoveCase cases[] = {
        {"a file", "00001/a", 0, ".s/00001/a", nullptr},
        {"already gone", "00001/none", 0, nullptr, nullptr},
        {"a link, not its target", "00001/l", 0, ".s/00001/l", "victim"},
        {"through a linked bucket", "00002/f", TBS_ST_ENOTDIR, nullptr, "outside/f"},
        {"a parent component", "00001/../../victim", TBS_ST_EINVAL, nullptr, "victim"},
        {"an absolute name", "/etc/passwd", TBS_ST_EINVAL, nullptr, nullptr},
        {"an empty name", "", TBS_ST_EINVAL, nullptr, nullptr},
    };
    for (const RemoveCase &c : cases) {
        SCOPED_TRACE(c.what);
        run_in_fresh_view([&] {
            CHILD_CHECK(put_file("victim"));
            CHILD_CHECK(put_file(".s/00001/a"));
            CHILD_CHECK_EQ(mkdir("outside", 0755), 0);
            CHILD_CHECK(put_file("outside/f"));
            CHILD_CHECK_EQ(symlink("../../victim", ".s/00001/l"), 0);
            CHILD_CHECK_EQ(rmdir(".s/00002"), 0);
            CHILD_CHECK_EQ(symlink("../outside", ".s/00002"), 0);
            CHILD_CHECK_EQ(tarn_storage_remove(c.name), c.status);
            CHILD_CHECK(c.gone == nullptr || !exists(c.gone));
            CHILD_CHECK(c.kept == nullptr || text_of(c.kept) == "data");
            return 0;
        });
    }
    run([] {
        std::string name(1100, 'n');
        CHILD_CHECK_STATUS(tarn_storage_remove(name.c_str()), TBS_ST_ENAMETOOLONG);
        return 0;
    });
}

TEST_F(Pool, RemoveDirectoryContainers)
{
    run([] {
        CHILD_CHECK_EQ(mkdir(".s/00003/empty", 0755), 0);
        CHILD_CHECK_EQ(mkdir(".s/00003/full", 0755), 0);
        CHILD_CHECK(put_file(".s/00003/full/x"));
        CHILD_CHECK(put_file(".s/00003/file"));
        CHILD_CHECK_EQ(mkdir("outside", 0755), 0);
        CHILD_CHECK_EQ(symlink("../../outside", ".s/00003/link"), 0);
        CHILD_CHECK_EQ(tarn_storage_remove_dir("00003/empty"), 0);
        CHILD_CHECK(!exists(".s/00003/empty"));
        CHILD_CHECK_EQ(tarn_storage_remove_dir("00003/gone"), 0);
        CHILD_CHECK_EQ(tarn_storage_remove_dir("00003/full"), 1);
        CHILD_CHECK_EQ(text_of(".s/00003/full/x"), "data");
        CHILD_CHECK_EQ(tarn_storage_remove_dir("00003/file"), -1);
        CHILD_CHECK(exists(".s/00003/file"));
        CHILD_CHECK_EQ(tarn_storage_remove_dir("00003/link"), -1);
        CHILD_CHECK(exists("outside"));
        CHILD_CHECK(is_link(".s/00003/link"));
        CHILD_CHECK_EQ(tarn_storage_remove_dir("00003/../../outside"), -1);
        CHILD_CHECK(exists("outside"));
        return 0;
    });
}

TEST_F(Pool, LostAndFound)
{
    run([] {
        char dest[1024];
        CHILD_CHECK(put_file(".s/00004/leaf", "one"));
        CHILD_CHECK(put_file(".s/00005/leaf", "two"));
        CHILD_CHECK_EQ(move_to_lost_and_found(".s/00004/leaf", sizeof dest, dest), 0);
        CHILD_CHECK_EQ(std::string(dest), ".s/lost+found/leaf");
        CHILD_CHECK_EQ(mode_of(".s/lost+found"), 0755);
        CHILD_CHECK_EQ(text_of(dest), "one");
        CHILD_CHECK(!exists(".s/00004/leaf"));
        // The leaf name is taken: a new identifier's text form instead; the first stays.
        CHILD_CHECK_EQ(move_to_lost_and_found(".s/00005/leaf", sizeof dest, dest), 0);
        std::string second = dest;
        CHILD_CHECK_EQ(second.size(), strlen(".s/lost+found/") + 40);
        tbs_oid_t parsed;
        CHILD_CHECK_EQ(tbs_str_to_oid(second.c_str() + strlen(".s/lost+found/"), &parsed), 0);
        CHILD_CHECK_EQ(text_of(second), "two");
        CHILD_CHECK_EQ(text_of(".s/lost+found/leaf"), "one");
        // A source that is gone, and a destination that does not fit.
        CHILD_CHECK_STATUS(move_to_lost_and_found(".s/00004/leaf", sizeof dest, dest),
                           TBS_ST_ENOENT);
        CHILD_CHECK_EQ(dest[0], '\0');
        CHILD_CHECK(put_file(".s/00006/longer_leaf"));
        char small[20];
        CHILD_CHECK_STATUS(move_to_lost_and_found(".s/00006/longer_leaf", sizeof small, small),
                           TBS_ST_ENAMETOOLONG);
        CHILD_CHECK_EQ(small[0], '\0');
        CHILD_CHECK(exists(".s/00006/longer_leaf"));
        // Nothing from outside the pool.
        CHILD_CHECK(put_file("victim"));
        CHILD_CHECK_STATUS(move_to_lost_and_found("victim", sizeof dest, dest), TBS_ST_EINVAL);
        CHILD_CHECK_STATUS(move_to_lost_and_found(".s/00006/../../victim", sizeof dest, dest),
                           TBS_ST_EINVAL);
        CHILD_CHECK(exists("victim"));
        CHILD_CHECK_EQ(dest[0], '\0');
        return 0;
    });
}

// A link planted as lost+found is not followed: the move fails and the container stays.
TEST_F(Pool, LostAndFoundPlantedAsALink)
{
    skfdb_test::ChildResult r = run([] {
        CHILD_CHECK_EQ(mkdir("outside", 0755), 0);
        CHILD_CHECK_EQ(symlink("../outside", ".s/lost+found"), 0);
        CHILD_CHECK(put_file(".s/00007/c"));
        char dest[1024];
        CHILD_CHECK_STATUS(move_to_lost_and_found(".s/00007/c", sizeof dest, dest),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_EQ(dest[0], '\0');
        CHILD_CHECK(exists(".s/00007/c"));
        CHILD_CHECK(!exists("outside/c"));
        return 0;
    });
    EXPECT_NE(r.output.find("Unable to link file \".s/lost+found/c\""), std::string::npos)
        << r.output;
}

}  // namespace
