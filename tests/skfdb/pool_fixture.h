// Set-up shared by the storage-pool tests: a view directory whose scenarios run in a child
// inside it (with the pool set up, or not yet), files and links planted in the pool, what is
// there afterwards, and a drop of the child to a non-root user for refused removals.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ct/set.h"
#include "record_fixture.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb/skfdb_vob.h"
#include "view_fixture.h"

namespace pool_test {

// Creates (or replaces) a file holding text; true on success.
inline bool put_file(const std::string &path, const std::string &text = "data")
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    return close(fd) == 0 && ok;
}

// Whether something (a link too) is at path.
inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline bool is_link(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The permission, set-id and sticky bits of path (links not followed), or -1.
inline int mode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

// The file's text, or "" when it cannot be read.
inline std::string text_of(const std::string &path)
{
    return skfdb_test::read_file(path);
}

// The user a child drops to for refused removals: "nobody", or 65534 without one.
inline uid_t unprivileged_uid()
{
    struct passwd *pw = getpwnam("nobody");
    return pw != nullptr ? pw->pw_uid : 65534;
}

// Makes the effective user of the calling process unprivileged, keeping root as the saved
// user so that to_root() can come back. true on success (also when not root: nothing to drop).
inline bool drop_root()
{
    if (getuid() != 0)
        return true;
    return setresuid(0, unprivileged_uid(), 0) == 0;
}

inline bool to_root()
{
    return getuid() != 0 || setresuid(0, 0, 0) == 0;
}

// Inodes made with the layer's create operations, inside the caller's write transaction: one
// VOB, inodes numbered from 1 in the order they are made (inode n has oid(n)).
struct Store {
    tbs_dbid_t vob = 0;
    uint32_t next = 1;

    static tbs_oid_t oid(uint32_t n) { return record_test::numbered_id<tbs_oid_t>(n, {.node5 = 0x5c}); }

    bool start()
    {
        tbs_uuid_t u = record_test::numbered_id<tbs_uuid_t>(1, {.node5 = 0x5c});
        return skf_db_vob_create(&u, "host:/vobs/pool", &vob) == 0;
    }
    // An inode of the type, kind, link count and text (a directory gets its directory record);
    // 0 on failure.
    tbs_dbid_t inode(tbs_ftype_t type, int32_t mtype, uint32_t nlink, const std::string &text)
    {
        tbs_fstat_db_t fs;
        memset(&fs, 0, sizeof fs);
        fs.type = type;
        fs.mode = 0644;
        fs.nlink = nlink;
        fs.size = 1000;
        tbs_oid_t id = oid(next++);
        tbs_dbid_t dbid = 0;
        if (skf_db_inode_create(vob, &id, &fs, mtype, &dbid, nullptr) != 0)
            return 0;
        if (type == TBS_FTYPE_DIRECTORY && skf_db_dir_create(dbid) != 0)
            return 0;
        if (!text.empty() && skf_db_inode_write_text(dbid, text.c_str()) != 0)
            return 0;
        return dbid;
    }
    // Whether the inode is still there.
    static bool alive(tbs_dbid_t dbid)
    {
        return skf_db_inode_read(dbid, nullptr, nullptr, nullptr, nullptr, nullptr) == 0;
    }
};

// A view directory whose scenarios run in a child inside it: run() with umask 022 and the pool
// set up (a failed set-up ends the child with 100), run_raw() without the set-up.
class PoolTest : public ::testing::Test {
protected:
    skfdb_test::ViewDir dir;
    skfdb_test::ChildResult run(const std::function<int()> &body)
    {
        return run_raw([&] {
            if (tarn_storage_init() != 0)
                return 100;
            return body();
        });
    }
    skfdb_test::ChildResult run_raw(const std::function<int()> &body)
    {
        skfdb_test::ChildResult r = skfdb_test::run_in_view(dir.path(), [&] {
            umask(022);
            return body();
        });
        EXPECT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.status, 0) << r.output;
        return r;
    }
};

// A view directory with a fresh view database: run_pool() runs a body in a child, in a write
// transaction, with the pool set up and the store's VOB made (a failed start ends the child
// with 100 and more).
class PoolViewTest : public record_test::ViewTest {
protected:
    skfdb_test::ChildResult run_pool(const std::function<int(Store &)> &body)
    {
        return run_without_scope([&] {
            umask(022);
            Store store;
            if (tarn_storage_init() != 0 || !store.start())
                return 100;
            return body(store);
        });
    }
};

}  // namespace pool_test
