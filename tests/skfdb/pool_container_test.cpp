// The container operations of the agent's server: creation (unique names, stripped modes, the
// process's user and the caller's group, which the caller must hold), status, protection,
// removal of files, links and trees, renames that keep an existing destination, replacement,
// refused paths, and links planted as the object or as a component, never followed.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ks/credutl.h"
#include "ks/stg.h"
#include "pool_fixture.h"
#include "skfdb/skfdb_pool.h"

using pool_test::exists;
using pool_test::is_link;
using pool_test::mode_of;
using pool_test::put_file;
using pool_test::text_of;

namespace {

// Drives the tarn_storage container operations against a real directory tree and then checks the
// tree itself. Each test hands a body to run(), which executes it in a child inside the view
// directory with the pool set up, so paths are relative to that directory. A body plants files,
// calls operations, and compares statuses with what lstat and file reads show. Tests that also
// care about messages keep the child's result and search its output once it has ended. Each test
// works mainly in its own numbered directories under .s.
class Containers : public pool_test::PoolTest {};

// The group the callers hold: one the process is not in when it runs as root.
gid_t caller_gid()
{
    // Root may give a file any group, so a foreign number shows that the group was really set and
    // not just inherited from the process. Another user can only give a file a group it belongs
    // to, hence the effective group there.
    return geteuid() == 0 ? 4343 : getegid();
}

// The user 4242 is deliberately unrelated to the process: the tests expect new containers to
// belong to geteuid(), so only the group part of these credentials shows up on disk.
credutl_sid_credentials_t caller()
{
    credutl_sid_credentials_t c;
    memset(&c, 0, sizeof c);
    credutl_uid_to_sid(&c.usid, 4242);
    credutl_gid_to_sid(&c.gsid, caller_gid());
    return c;
}

// Reads the link itself, not its target. On failure the result is (gid_t)-1, which chown reserves
// for "leave unchanged", so a missing object cannot match a real group.
gid_t gid_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_gid : (gid_t)-1;
}

uid_t uid_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : (uid_t)-1;
}

// Creates the container; 0 and the created path in *made, or the status.
tbs_status_t create(const char *path, int unique, int type, tbs_fmode_t mode, std::string *made,
                    const credutl_sid_credentials_t &who = caller())
{
    char *created = nullptr;
    tbs_status_t st = tarn_storage_create_container(nullptr, path, unique, &who, type, mode, &created);
    // A null path becomes an empty string, which lets a test assert that a refused creation
    // returned no name.
    if (made != nullptr)
        *made = created != nullptr ? created : "";
    // The returned path belongs to the caller, so it is released here, after the copy into *made.
    stg_free(created);
    return st;
}

// One creation: type 1 is a regular file and 2 a directory, as the S_ISREG and S_ISDIR check below
// shows. The last field is what mode_of() must read back, set-id and sticky bits included.
struct ModeCase {
    int type;
    tbs_fmode_t asked;
    int given;
};

// Set-user-id and sticky bits are dropped in these cases. Set-group-id goes only where group
// execute is also asked for: 02755 becomes 0755, while 02745 and 02705 keep the bit because their
// group digits, 4 and 0, lack execute.
TEST_F(Containers, CreatedWithStrippedModesAndTheirOwners)
{
    // The rows giving 0777 and 0775 also show that the child's umask of 022 does not cut the mode;
    // passing the mode to open or mkdir alone would yield 0755. The array is static so that the
    // lambda can use it without a capture.
    static const ModeCase cases[] = {
        {1, 0640, 0640},    {1, 04755, 0755}, {1, 02755, 0755}, {1, 02745, 02745},
        {1, 01777, 0777},   {1, 06711, 0711}, {2, 0750, 0750},  {2, 03775, 0775},
        {2, 02705, 02705},
    };
    run([] {
        int n = 0;
        for (const ModeCase &c : cases) {
            // A new name per case, c0 to c8, is needed because unique is 0 and a name already
            // taken would be refused.
            std::string path = ".s/00010/c" + std::to_string(n++), made;
            CHILD_CHECK_EQ(create(path.c_str(), 0, c.type, c.asked, &made), 0);
            CHILD_CHECK_EQ(made, path);
            CHILD_CHECK_EQ(mode_of(path), c.given);
            CHILD_CHECK_EQ(uid_of(path), geteuid());
            CHILD_CHECK_EQ(gid_of(path), caller_gid());
            struct stat st;
            CHILD_CHECK_EQ(lstat(path.c_str(), &st), 0);
            CHILD_CHECK(c.type == 1 ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode));
        }
        return 0;
    });
}

TEST_F(Containers, UniqueNamesAndExistingObjects)
{
    skfdb_test::ChildResult r = run([] {
        std::string made;
        CHILD_CHECK(put_file(".s/00011/x", "old"));
        // With unique set, a taken name gets the first free numeric suffix: x exists, so this
        // gives x.1. The next call finds x and x.1 taken and gives x.2; files and directories
        // share the same numbering.
        CHILD_CHECK_EQ(create(".s/00011/x", 1, 1, 0644, &made), 0);
        CHILD_CHECK_EQ(made, ".s/00011/x.1");
        CHILD_CHECK_EQ(create(".s/00011/x", 1, 2, 0755, &made), 0);
        CHILD_CHECK_EQ(made, ".s/00011/x.2");
        CHILD_CHECK_EQ(text_of(".s/00011/x"), "old");
        CHILD_CHECK_STATUS(create(".s/00011/x", 0, 1, 0644, &made), TBS_ST_EEXIST);
        CHILD_CHECK(made.empty());
        // The name y is free, so the status can only come from the type.
        CHILD_CHECK_STATUS(create(".s/00011/y", 0, 3, 0644, &made), TBS_ST_EINVAL);
        CHILD_CHECK(!exists(".s/00011/y"));
        return 0;
    });
    // A name collision is an ordinary result and must stay out of the log, whereas an unsupported
    // type is reported with its number and path.
    EXPECT_EQ(r.output.find("Unable to create"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Unexpected file type(3) on .s/00011/y"), std::string::npos)
        << r.output;
}

// A group the caller's credentials do not hold as a Unix group is never given.
TEST_F(Containers, GroupsTheCallerDoesNotHoldAreRefused)
{
    run([] {
        credutl_sid_credentials_t nobody = caller(), user_sid = caller(), other = caller();
        nobody.gsid = CREDUTL_SID_NOBODY;
        // The number is that of the group accepted elsewhere, but wrapped as a user SID, so only a
        // check of the SID's kind can refuse it.
        credutl_uid_to_sid(&user_sid.gsid, caller_gid());
        other.gsid.type = CREDUTL_SID_TYPE_OTHER;
        for (const credutl_sid_credentials_t *who : {&nobody, &user_sid, &other}) {
            CHILD_CHECK_STATUS(create(".s/00012/g", 0, 1, 0644, nullptr, *who), TBS_ST_EACCES);
            CHILD_CHECK(!exists(".s/00012/g"));
            CHILD_CHECK(put_file(".s/00012/p"));
            // Reset on each pass to a mode unlike the requested 0666, so a change made before the
            // group was refused would be seen.
            CHILD_CHECK_EQ(chmod(".s/00012/p", 0600), 0);
            CHILD_CHECK_STATUS(tarn_storage_protect_container(nullptr, ".s/00012/p", who, 0666),
                               TBS_ST_EACCES);
            CHILD_CHECK_EQ(mode_of(".s/00012/p"), 0600);
        }
        // Absent credentials hold no group either and get the same refusal.
        CHILD_CHECK_STATUS(
            tarn_storage_create_container(nullptr, ".s/00012/g", 0, nullptr, 1, 0644, nullptr),
            TBS_ST_EACCES);
        return 0;
    });
}

// Absolute paths and ".." components are refused before the file system is asked.
TEST_F(Containers, RefusedPaths)
{
    run([] {
        CHILD_CHECK(put_file("victim"));
        CHILD_CHECK_EQ(chmod("victim", 0600), 0);
        credutl_sid_credentials_t who = caller();
        tbs_fstat_db_t st;
        // The second path would resolve to the victim file, and ".s/.." ends in the refused
        // component. Since "a" is never created, EACCES for "a/../b" rather than ENOENT shows that
        // the text is judged before any lookup.
        for (const char *path : {"/tmp/x", ".s/00013/../../victim", "../x", ".s/..", "a/../b"}) {
            CHILD_CHECK_STATUS(create(path, 0, 1, 0644, nullptr), TBS_ST_EACCES);
            CHILD_CHECK_STATUS(tarn_storage_fstat_container(nullptr, path, &st), TBS_ST_EACCES);
            CHILD_CHECK_STATUS(tarn_storage_protect_container(nullptr, path, &who, 0666),
                               TBS_ST_EACCES);
            CHILD_CHECK_STATUS(tarn_storage_remove_container(nullptr, path), TBS_ST_EACCES);
            CHILD_CHECK_STATUS(tarn_storage_rename_container(nullptr, path, ".s/00013/y"),
                               TBS_ST_EACCES);
            // The source y does not exist at this point, so EACCES instead of ENOENT means the
            // destination path is checked before the source is looked up.
            CHILD_CHECK_STATUS(tarn_storage_rename_container(nullptr, ".s/00013/y", path),
                               TBS_ST_EACCES);
            CHILD_CHECK_STATUS(tarn_storage_replace_container(nullptr, ".s/00013/y", path),
                               TBS_ST_EACCES);
        }
        CHILD_CHECK_EQ(text_of("victim"), "data");
        CHILD_CHECK_EQ(mode_of("victim"), 0600);
        // A name of two dots inside a leaf is a plain name.
        CHILD_CHECK_EQ(create(".s/00013/a..b", 0, 1, 0644, nullptr), 0);
        return 0;
    });
}

TEST_F(Containers, StatusAndProtection)
{
    run([] {
        credutl_sid_credentials_t who = caller();
        CHILD_CHECK(put_file(".s/00014/f", "12345"));
        CHILD_CHECK_EQ(chmod(".s/00014/f", 0600), 0);
        // Protection strips modes as creation does: 04775 loses set-user-id and leaves 0775, with
        // group write kept. The group is set in the same call.
        CHILD_CHECK_EQ(tarn_storage_protect_container(nullptr, ".s/00014/f", &who, 04775), 0);
        CHILD_CHECK_EQ(mode_of(".s/00014/f"), 0775);
        CHILD_CHECK_EQ(gid_of(".s/00014/f"), caller_gid());
        tbs_fstat_db_t st;
        CHILD_CHECK_EQ(tarn_storage_fstat_container(nullptr, ".s/00014/f", &st), 0);
        CHILD_CHECK_EQ(st.type, TBS_FTYPE_FILE);
        CHILD_CHECK_EQ(st.mode, 0775);
        CHILD_CHECK_EQ(st.size, 5);
        // Status reports owners as SIDs, so they are converted back before being compared with the
        // ids on disk.
        CHILD_CHECK_EQ(credutl_sid_to_uid(&st.usid), geteuid());
        CHILD_CHECK_EQ(credutl_sid_to_gid(&st.gsid), caller_gid());
        CHILD_CHECK_STATUS(tarn_storage_fstat_container(nullptr, ".s/00014/none", &st),
                           TBS_ST_ENOENT);
        return 0;
    });
}

// A link planted as a container is the link itself to every operation; one planted as a
// directory of the path refuses the path. Nothing outside changes.
TEST_F(Containers, PlantedLinksAreNeverFollowed)
{
    run([] {
        credutl_sid_credentials_t who = caller();
        CHILD_CHECK(put_file("victim"));
        CHILD_CHECK_EQ(chmod("victim", 0600), 0);
        CHILD_CHECK_EQ(mkdir("outside", 0700), 0);
        CHILD_CHECK(put_file("outside/f"));
        // Relative targets resolve from the link's own directory, so this one reaches the victim
        // in the view directory. The target exists, so an operation that followed the link would
        // succeed and change it.
        CHILD_CHECK_EQ(symlink("../../victim", ".s/00015/l"), 0);
        // rmdir works only on an empty directory, so nothing may be planted in this bucket
        // earlier. Its name is then reused for a link to the outside directory.
        CHILD_CHECK_EQ(rmdir(".s/00016"), 0);
        CHILD_CHECK_EQ(symlink("../outside", ".s/00016"), 0);

        tbs_fstat_db_t st;
        CHILD_CHECK_EQ(tarn_storage_fstat_container(nullptr, ".s/00015/l", &st), 0);
        CHILD_CHECK_EQ(st.type, TBS_FTYPE_SYMLINK);
        CHILD_CHECK_NE(tarn_storage_protect_container(nullptr, ".s/00015/l", &who, 0777), 0);
        CHILD_CHECK_EQ(mode_of("victim"), 0600);
        CHILD_CHECK_NE(tarn_storage_rename_container(nullptr, ".s/00014/none", ".s/00015/l"), 0);
        CHILD_CHECK_EQ(tarn_storage_remove_container(nullptr, ".s/00015/l"), 0);
        CHILD_CHECK(!exists(".s/00015/l"));
        CHILD_CHECK_EQ(text_of("victim"), "data");

        CHILD_CHECK_NE(create(".s/00016/new", 0, 1, 0644, nullptr), 0);
        CHILD_CHECK_NE(tarn_storage_fstat_container(nullptr, ".s/00016/f", &st), 0);
        CHILD_CHECK_NE(tarn_storage_protect_container(nullptr, ".s/00016/f", &who, 0777), 0);
        CHILD_CHECK_NE(tarn_storage_remove_container(nullptr, ".s/00016/f"), 0);
        // A real source leaves the linked directory in the destination as the reason for both
        // failures below, and the source must survive them.
        CHILD_CHECK(put_file(".s/00017/src"));
        CHILD_CHECK_NE(tarn_storage_rename_container(nullptr, ".s/00017/src", ".s/00016/g"), 0);
        CHILD_CHECK_NE(tarn_storage_replace_container(nullptr, ".s/00017/src", ".s/00016/f"), 0);
        CHILD_CHECK(!exists("outside/new"));
        CHILD_CHECK(!exists("outside/g"));
        CHILD_CHECK_EQ(text_of("outside/f"), "data");
        CHILD_CHECK_EQ(mode_of("outside"), 0700);
        CHILD_CHECK_EQ(text_of(".s/00017/src"), "data");
        return 0;
    });
}

TEST_F(Containers, Removal)
{
    skfdb_test::ChildResult r = run([] {
        CHILD_CHECK(put_file(".s/00018/f"));
        CHILD_CHECK_EQ(tarn_storage_remove_container(nullptr, ".s/00018/f"), 0);
        CHILD_CHECK(!exists(".s/00018/f"));
        CHILD_CHECK_EQ(mkdir(".s/00018/t", 0755), 0);
        CHILD_CHECK_EQ(mkdir(".s/00018/t/sub", 0755), 0);
        CHILD_CHECK(put_file(".s/00018/t/a"));
        CHILD_CHECK(put_file(".s/00018/t/sub/b"));
        CHILD_CHECK_EQ(mkdir("outside", 0755), 0);
        CHILD_CHECK(put_file("outside/keep"));
        CHILD_CHECK_EQ(symlink("../../../outside", ".s/00018/t/sub/out"), 0);
        // One call takes the whole tree: files, the nested directory and the link inside it.
        CHILD_CHECK_EQ(tarn_storage_remove_container(nullptr, ".s/00018/t"), 0);
        CHILD_CHECK(!exists(".s/00018/t"));
        CHILD_CHECK_EQ(text_of("outside/keep"), "data");
        // A FIFO is neither file, link nor directory, so removal refuses it and leaves it in
        // place; the message checked after the run gives its type as 6.
        CHILD_CHECK_EQ(mkfifo(".s/00018/p", 0644), 0);
        CHILD_CHECK_STATUS(tarn_storage_remove_container(nullptr, ".s/00018/p"), TBS_ST_EINVAL);
        CHILD_CHECK(exists(".s/00018/p"));
        CHILD_CHECK_STATUS(tarn_storage_remove_container(nullptr, ".s/00018/none"), TBS_ST_ENOENT);
        return 0;
    });
    EXPECT_NE(r.output.find("Unexpected file type(6) on .s/00018/p"), std::string::npos)
        << r.output;
}

// A tree that cannot be removed whole counts as not empty; run by an unprivileged user in a
// tree whose inner directory is not theirs to change.
TEST_F(Containers, TreeThatCannotBeRemoved)
{
    run([] {
        CHILD_CHECK_EQ(mkdir(".s/00019/t", 0777), 0);
        CHILD_CHECK_EQ(mkdir(".s/00019/t/locked", 0755), 0);
        CHILD_CHECK(put_file(".s/00019/t/locked/f"));
        // The umask cut the mkdir mode from 0777 to 0755, so the mode is set again; the
        // unprivileged user needs write access here.
        CHILD_CHECK_EQ(chmod(".s/00019/t", 0777), 0);
        // Unlinking f needs write permission on this directory, not on f. The file must therefore
        // be planted before the mode is tightened.
        CHILD_CHECK_EQ(chmod(".s/00019/t/locked", 0555), 0);
        // Lets the unprivileged user pass through the view directory; otherwise the removal could
        // fail before it reached the locked part.
        CHILD_CHECK_EQ(chmod(".", 0755), 0);
        CHILD_CHECK(pool_test::drop_root());
        CHILD_CHECK_STATUS(tarn_storage_remove_container(nullptr, ".s/00019/t"), TBS_ST_ENOTEMPTY);
        CHILD_CHECK(pool_test::to_root());
        CHILD_CHECK(exists(".s/00019/t/locked/f"));
        return 0;
    });
}

TEST_F(Containers, RenameKeepsAnExistingDestination)
{
    run([] {
        CHILD_CHECK(put_file(".s/00020/a", "a"));
        CHILD_CHECK(put_file(".s/00020/b", "b"));
        // The system's plain rename would silently overwrite b, so this status and both texts show
        // that the operation guards the destination itself.
        CHILD_CHECK_STATUS(tarn_storage_rename_container(nullptr, ".s/00020/a", ".s/00020/b"),
                           TBS_ST_EEXIST);
        CHILD_CHECK_EQ(text_of(".s/00020/a"), "a");
        CHILD_CHECK_EQ(text_of(".s/00020/b"), "b");
        // Dates the file to 1000000 seconds after the epoch. A rename leaves the modification time
        // alone, so the later check for a greater value shows that the operation refreshes it.
        struct timespec old_times[2] = {{1000000, 0}, {1000000, 0}};
        CHILD_CHECK_EQ(utimensat(AT_FDCWD, ".s/00020/a", old_times, 0), 0);
        CHILD_CHECK_EQ(tarn_storage_rename_container(nullptr, ".s/00020/a", ".s/00021/c"), 0);
        CHILD_CHECK(!exists(".s/00020/a"));
        CHILD_CHECK_EQ(text_of(".s/00021/c"), "a");
        struct stat st;
        CHILD_CHECK_EQ(stat(".s/00021/c", &st), 0);
        CHILD_CHECK(st.st_mtime > 1000000);
        CHILD_CHECK_STATUS(tarn_storage_rename_container(nullptr, ".s/00020/a", ".s/00021/d"),
                           TBS_ST_ENOENT);
        return 0;
    });
}

TEST_F(Containers, Replacement)
{
    skfdb_test::ChildResult r = run([] {
        CHILD_CHECK(put_file(".s/00022/new", "new"));
        CHILD_CHECK(put_file(".s/00022/old", "old"));
        CHILD_CHECK_EQ(tarn_storage_replace_container(nullptr, ".s/00022/new", ".s/00022/old"), 0);
        CHILD_CHECK(!exists(".s/00022/new"));
        CHILD_CHECK_EQ(text_of(".s/00022/old"), "new");
        // Into a place that is empty.
        CHILD_CHECK(put_file(".s/00022/n2", "n2"));
        CHILD_CHECK_EQ(tarn_storage_replace_container(nullptr, ".s/00022/n2", ".s/00022/fresh"), 0);
        CHILD_CHECK_EQ(text_of(".s/00022/fresh"), "n2");
        // A destination of another type stays.
        CHILD_CHECK(put_file(".s/00022/n3", "n3"));
        CHILD_CHECK_EQ(mkdir(".s/00022/dir", 0755), 0);
        // A file may not take a directory's place. The refusal must leave both objects as they
        // were, and the logged type 2 is that of the destination.
        CHILD_CHECK_STATUS(tarn_storage_replace_container(nullptr, ".s/00022/n3", ".s/00022/dir"),
                           TBS_ST_EINVAL);
        CHILD_CHECK_EQ(text_of(".s/00022/n3"), "n3");
        CHILD_CHECK(exists(".s/00022/dir"));
        // Directories replace directories, trees and all.
        CHILD_CHECK_EQ(mkdir(".s/00022/d2", 0755), 0);
        CHILD_CHECK(put_file(".s/00022/d2/in", "in"));
        // Makes the destination non-empty, a case in which a plain rename of a directory fails, so
        // the old tree has to be cleared for d2 to take its name.
        CHILD_CHECK(put_file(".s/00022/dir/gone"));
        CHILD_CHECK_EQ(tarn_storage_replace_container(nullptr, ".s/00022/d2", ".s/00022/dir"), 0);
        CHILD_CHECK_EQ(text_of(".s/00022/dir/in"), "in");
        CHILD_CHECK(!exists(".s/00022/dir/gone"));
        CHILD_CHECK_STATUS(tarn_storage_replace_container(nullptr, ".s/00022/none", ".s/00022/dir"),
                           TBS_ST_ENOENT);
        return 0;
    });
    EXPECT_NE(r.output.find("Unexpected file type(2) on .s/00022/dir"), std::string::npos)
        << r.output;
}

}  // namespace
