// The consistency passes on databases made through the layer's create operations: inodes that
// cannot stand removed (their file containers in lost+found), shared and missing containers
// told, containers of every kind of live inode left in place, unclaimed containers moved to
// lost+found (a second leaf of one name under a new identifier), links and plain files of the
// pool left alone; and entries that name no object deleted with their directory's size.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "dump_fixture.h"
#include "pool_fixture.h"
#include "skfdb/skfdb_cr.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_fsck.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_load.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb/skfdb_scope.h"

using pool_test::exists;
using pool_test::put_file;
using pool_test::Store;
using pool_test::text_of;

namespace {

class Fsck : public pool_test::PoolViewTest {};

const int32_t kPrivate = 19, kPrivateDir = 22, kVobFile = SKF_MTYPE_FILE_ELEM,
              kDirElement = SKF_MTYPE_DIR_ELEM;

std::string oid_text(uint32_t n)
{
    tbs_oid_t oid = Store::oid(n);
    char text[TBS_OID_STR_SIZE];
    return tbs_oid_to_str(&oid, text);
}

std::string hex(tbs_dbid_t dbid)
{
    char text[16];
    snprintf(text, sizeof text, "0x%lx", (unsigned long)dbid);
    return text;
}

// The names in lost+found.
std::set<std::string> lost_and_found()
{
    std::set<std::string> names;
    DIR *d = opendir(".s/lost+found");
    for (struct dirent *e; d != nullptr && (e = readdir(d)) != nullptr;)
        if (e->d_name[0] != '.')
            names.insert(e->d_name);
    if (d != nullptr)
        closedir(d);
    return names;
}

bool alive_in_read(tbs_dbid_t dbid)
{
    if (skf_db_trans_start(0) != 0)
        return false;
    bool alive = Store::alive(dbid);
    skf_db_trans_end(0);
    return alive;
}

// What pass 1 makes of each kind of inode, and of the pool's files.
TEST_F(Fsck, PassOneBringsInodesAndContainersIntoAgreement)
{
    skfdb_test::ChildResult r = run_pool([](Store &s) {
        struct Made {
            tbs_dbid_t dbid;
            bool stays;
        };
        CHILD_CHECK_EQ(mkdir("outside", 0755), 0);
        CHILD_CHECK(put_file("outside/o"));
        // 1: a view-private file with its container; 2: its container is gone; 3: no links.
        Made a = {s.inode(TBS_FTYPE_FILE, kPrivate, 1, "00040/a"), true};
        Made missing = {s.inode(TBS_FTYPE_FILE, kPrivate, 1, "00040/b"), false};
        Made unlinked = {s.inode(TBS_FTYPE_FILE, kPrivate, 0, "00040/c"), false};
        // 4: a second inode naming the first one's container.
        Made shared = {s.inode(TBS_FTYPE_FILE, kPrivate, 1, "00040/a"), true};
        // 5: the copy of a VOB file, 6: a device of another kind: their containers stay.
        Made copy = {s.inode(TBS_FTYPE_FILE, kVobFile, 1, "00041/e1cow"), true};
        Made device = {s.inode(TBS_FTYPE_CHAR_DEVICE, 5, 1, "00041/dev"), true};
        // 7, 8: links with and without links to them (a text that is no container).
        Made link = {s.inode(TBS_FTYPE_SYMLINK, kPrivate, 1, "../../outside/o"), true};
        Made dead_link = {s.inode(TBS_FTYPE_SYMLINK, kPrivate, 0, "00041/x"), false};
        // 9, 10: directory elements, empty and not; 11, 12: view-private directories with
        // containers, one empty with one link, one still holding a file with two links.
        Made empty_elem = {s.inode(TBS_FTYPE_DIRECTORY, kDirElement, 2, ""), false};
        Made full_elem = {s.inode(TBS_FTYPE_DIRECTORY, kDirElement, 2, ""), true};
        Made lone_dir = {s.inode(TBS_FTYPE_DIRECTORY, kPrivateDir, 1, "00042/j"), false};
        Made busy_dir = {s.inode(TBS_FTYPE_DIRECTORY, kPrivateDir, 2, "00042/k"), true};
        // 13: no type at all.
        Made none = {s.inode(TBS_FTYPE_NULL, kPrivate, 1, "00041/n"), false};
        const Made all[] = {a,    missing,   unlinked,   shared,     copy,     device,  link,
                            dead_link, empty_elem, full_elem, lone_dir, busy_dir, none};
        for (const Made &m : all)
            CHILD_CHECK_NE(m.dbid, 0);
        CHILD_CHECK_EQ(skf_db_dir_entry_create(s.vob, full_elem.dbid, "x", a.dbid, 0, nullptr), 0);
        CHILD_CHECK_EQ(mkdir(".s/00042/j", 0755), 0);
        CHILD_CHECK_EQ(mkdir(".s/00042/k", 0755), 0);
        for (const char *f : {"00040/a", "00040/c", "00041/e1cow", "00041/dev", "00041/x",
                              "00041/n", "00043/stray", "00043/c", "00042/k/inside"})
            CHILD_CHECK(put_file(std::string(".s/") + f, f));
        // Never walked: lost+found, files right under the pool, a bucket that is a link.
        CHILD_CHECK_EQ(mkdir(".s/lost+found", 0755), 0);
        CHILD_CHECK(put_file(".s/lost+found/old"));
        CHILD_CHECK(put_file(".s/plain"));
        CHILD_CHECK_EQ(rmdir(".s/00045"), 0);
        CHILD_CHECK_EQ(symlink("../outside", ".s/00045"), 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);

        CHILD_CHECK_EQ(fsck_pass_1(), 0);

        for (const Made &m : all)
            CHILD_CHECK_EQ(alive_in_read(m.dbid), m.stays);
        CHILD_CHECK_EQ(text_of(".s/00040/a"), "00040/a");
        CHILD_CHECK_EQ(text_of(".s/00041/e1cow"), "00041/e1cow");
        CHILD_CHECK_EQ(text_of(".s/00041/dev"), "00041/dev");
        CHILD_CHECK(!exists(".s/00042/j"));
        CHILD_CHECK_EQ(text_of(".s/00042/k/inside"), "00042/k/inside");
        CHILD_CHECK_EQ(text_of("outside/o"), "data");
        CHILD_CHECK(exists(".s/plain"));
        // The unclaimed: the unlinked inode's container and three files no inode names.
        std::set<std::string> lf = lost_and_found();
        CHILD_CHECK_EQ(lf.size(), 6);
        CHILD_CHECK(lf.count("old"));
        CHILD_CHECK(lf.count("c"));
        CHILD_CHECK(lf.count("stray"));
        CHILD_CHECK(lf.count("x"));
        CHILD_CHECK(lf.count("n"));
        CHILD_CHECK_EQ(text_of(".s/lost+found/c"), "00040/c");
        CHILD_CHECK(!exists(".s/00040/c"));
        CHILD_CHECK(!exists(".s/00043/c"));
        CHILD_CHECK(!exists(".s/00041/n"));
        // The second "c" went in under a new identifier's text form.
        for (const std::string &name : lf) {
            tbs_oid_t parsed;
            if (name.size() == 40)
                CHILD_CHECK(tbs_str_to_oid(name.c_str(), &parsed) == 0 &&
                            text_of(".s/lost+found/" + name) == "00043/c");
        }
        // A second pass finds the two in agreement.
        CHILD_CHECK_EQ(fsck_pass_1(), 0);
        CHILD_CHECK_EQ(lost_and_found().size(), 6);
        CHILD_CHECK(alive_in_read(a.dbid));
        return 0;
    });
    const std::string &out = r.output;
    auto has = [&](const std::string &text) { return out.find(text) != std::string::npos; };
    auto times = [&](const std::string &text) {
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_TRUE(has("Missing cltxt '00040/b' for " + oid_text(2))) << out;
    EXPECT_TRUE(has("Inode " + oid_text(2) + " removed")) << out;
    EXPECT_TRUE(has("Inode " + oid_text(3) + " removed")) << out;
    EXPECT_TRUE(has("00040/c moved to .s/lost+found/c")) << out;
    EXPECT_TRUE(has("CLTXT 00040/a used in multiple inodes")) << out;
    EXPECT_TRUE(has(".s/00043/stray moved to .s/lost+found/stray")) << out;
    EXPECT_TRUE(has("Inode " + oid_text(8) + " removed")) << out;
    EXPECT_TRUE(has("Inode " + oid_text(11) + " removed")) << out;
    EXPECT_TRUE(has("Inode " + oid_text(13) + " removed")) << out;
    // The empty directory element goes silently; nothing else is removed.
    EXPECT_FALSE(has("Inode " + oid_text(9) + " removed")) << out;
    EXPECT_EQ(times(" removed"), 5u) << out;
}

// The message of a shared container names this inode's dbid, then the one recorded first.
TEST_F(Fsck, SharedContainerNamesBothInodes)
{
    skfdb_test::ChildResult r = run_pool([](Store &s) {
        tbs_dbid_t first = s.inode(TBS_FTYPE_FILE, kPrivate, 1, "00046/same");
        tbs_dbid_t second = s.inode(TBS_FTYPE_FILE, kPrivate, 1, "00046/same");
        CHILD_CHECK(first);
        CHILD_CHECK(second);
        CHILD_CHECK(put_file(".s/00046/same"));
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(fsck_pass_1(), 0);
        CHILD_CHECK(alive_in_read(first));
        CHILD_CHECK(alive_in_read(second));
        CHILD_CHECK(exists(".s/00046/same"));
        // The parent learns the dbids from this line, printed after the pass's messages.
        printf("expect: CLTXT 00046/same used in multiple inodes, %s and %s\n",
               hex(second).c_str(), hex(first).c_str());
        return 0;
    });
    size_t at = r.output.find("expect: ");
    ASSERT_NE(at, std::string::npos) << r.output;
    std::string line = r.output.substr(at + 8, r.output.find('\n', at) - at - 8);
    EXPECT_LT(r.output.find(line), at) << r.output;
}

// Pass 2: entries that name no object go, with their share of the directory's size, unless a
// name-state bit keeps them; entries with objects stay.
TEST_F(Fsck, PassTwoDeletesEntriesWithoutObjects)
{
    run_pool([](Store &s) {
        tbs_dbid_t dir = s.inode(TBS_FTYPE_DIRECTORY, kDirElement, 2, "");
        tbs_dbid_t file = s.inode(TBS_FTYPE_FILE, kPrivate, 1, "");
        tbs_dbid_t tiny = s.inode(TBS_FTYPE_DIRECTORY, kDirElement, 2, "");
        CHILD_CHECK(dir);
        CHILD_CHECK(file);
        CHILD_CHECK(tiny);
        const std::string long_name(40, 'L');
        tbs_fstat_db_t fs;
        CHILD_CHECK_EQ(skf_db_link(dir, "kept", file, 0, &fs, nullptr, 1, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_link(dir, "gone", 0, 0, &fs, nullptr, 1, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_link(dir, long_name.c_str(), 0, 0, &fs, nullptr, 1, nullptr, nullptr),
                       0);
        CHILD_CHECK_EQ(
            skf_db_link(dir, "state0", 0, SKF_DB_ENT_STATE0, &fs, nullptr, 1, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(
            skf_db_link(dir, "state1", 0, SKF_DB_ENT_STATE1, &fs, nullptr, 1, nullptr, nullptr), 0);
        int64_t size = fs.size;
        // A directory whose stored size is smaller than its names' share.
        CHILD_CHECK_EQ(skf_db_dir_entry_create(s.vob, tiny, "orphan", 0, 0, nullptr), 0);
        tbs_fstat_db_t tiny_fs;
        CHILD_CHECK_EQ(skf_db_inode_read(tiny, nullptr, nullptr, &tiny_fs, nullptr, nullptr), 0);
        tiny_fs.size = 10;
        CHILD_CHECK_EQ(skf_db_inode_rewrite(tiny, &tiny_fs), 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);

        CHILD_CHECK_EQ(fsck_pass_2(), 0);

        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        tbs_dbid_t target = 0;
        CHILD_CHECK_EQ(skf_db_dir_entry_lookup(dir, "kept", &target, nullptr), 0);
        CHILD_CHECK_EQ(target, file);
        for (const char *name : {"state0", "state1"})
            CHILD_CHECK(skf_db_dir_entry_lookup(dir, name, &target, nullptr) == 0 && target == 0);
        for (const char *name : {"gone", long_name.c_str()})
            CHILD_CHECK_STATUS(skf_db_dir_entry_lookup(dir, name, &target, nullptr),
                               TBS_ST_NOT_FOUND);
        CHILD_CHECK_STATUS(skf_db_dir_entry_lookup(tiny, "orphan", &target, nullptr),
                           TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(skf_db_inode_read(dir, nullptr, nullptr, &fs, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(fs.size, size - (4 + 43) - (40 + 43));
        CHILD_CHECK_EQ(skf_db_inode_read(tiny, nullptr, nullptr, &fs, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(fs.size, 0);
        CHILD_CHECK_EQ(skf_db_trans_end(0), 0);
        return 0;
    });
}

// The way recovery uses the checks: a view dumped by the dumper program, loaded into a fresh
// database, then both passes and the configuration-record check. What nothing claims goes to
// lost+found, names without objects go, and the live inodes, names and containers stay.
TEST_F(Fsck, AfterALoad)
{
    skfdb_test::ChildResult r = run_pool([](Store &s) {
        // The dumper dumps only a view with its namespace view record.
        tbs_uuid_t view = record_test::numbered_id<tbs_uuid_t>(9, {.node5 = 0x5c});
        CHILD_CHECK_EQ(skf_db_create_vns_view(&view, 1), 0);
        tbs_dbid_t dir = s.inode(TBS_FTYPE_DIRECTORY, kDirElement, 2, "");
        tbs_dbid_t live = s.inode(TBS_FTYPE_FILE, kPrivate, 1, "00050/live");
        tbs_dbid_t lost = s.inode(TBS_FTYPE_FILE, kPrivate, 1, "00050/lost");
        tbs_dbid_t copy = s.inode(TBS_FTYPE_FILE, kVobFile, 1, "00051/c0cow");
        tbs_dbid_t unnamed = s.inode(TBS_FTYPE_FILE, kPrivate, 1, "00051/unnamed");
        // A container name leading out of the pool is not loaded.
        tbs_dbid_t escape = s.inode(TBS_FTYPE_FILE, kPrivate, 1, "00051/../../victim");
        CHILD_CHECK(dir);
        CHILD_CHECK(live);
        CHILD_CHECK(lost);
        CHILD_CHECK(copy);
        CHILD_CHECK(unnamed);
        CHILD_CHECK(escape);
        CHILD_CHECK(put_file("victim"));
        tbs_fstat_db_t fs;
        CHILD_CHECK_EQ(skf_db_link(dir, "live", live, 0, &fs, nullptr, 1, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_link(dir, "lost", lost, 0, &fs, nullptr, 1, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_link(dir, "copy", copy, 0, &fs, nullptr, 1, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_link(dir, "escape", escape, 0, &fs, nullptr, 1, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_link(dir, "ghost", 0, 0, &fs, nullptr, 1, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(
            skf_db_link(dir, "white", 0, SKF_DB_ENT_STATE1, &fs, nullptr, 1, nullptr, nullptr), 0);
        CHILD_CHECK(put_file(".s/00050/live", "live"));
        CHILD_CHECK(put_file(".s/00051/c0cow", "cow"));
        CHILD_CHECK(put_file(".s/00051/unnamed", "unnamed"));
        CHILD_CHECK(put_file(".s/00052/orphan", "o"));
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);

        skfdb_test::ProgramRun dumped = skfdb_test::run_program(skfdb_test::dumper_program(),
                                                                {"."}, ".");
        CHILD_CHECK_EQ(dumped.status, 0);
        CHILD_CHECK_EQ(skf_db_load_db(), 0);
        CHILD_CHECK_EQ(fsck_pass_1(), 0);
        CHILD_CHECK_EQ(fsck_pass_2(), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        CHILD_CHECK_EQ(skf_db_fsck_crs(), 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);

        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        tbs_uuid_t vob_uuid = record_test::numbered_id<tbs_uuid_t>(1, {.node5 = 0x5c});
        tbs_dbid_t vob = 0, loaded_dir = 0, found = 0, target = 0;
        CHILD_CHECK_EQ(skf_db_vob_lookup(&vob_uuid, &vob), 0);
        tbs_oid_t dir_oid = Store::oid(1);
        CHILD_CHECK_EQ(skf_db_inode_lookup(vob, &dir_oid, &loaded_dir), 0);
        const uint32_t live_n = 2, lost_n = 3, copy_n = 4, unnamed_n = 5, escape_n = 6;
        for (uint32_t n : {live_n, copy_n}) {
            tbs_oid_t oid = Store::oid(n);
            CHILD_CHECK_EQ(skf_db_inode_lookup(vob, &oid, &found), 0);
        }
        for (uint32_t n : {lost_n, unnamed_n, escape_n}) {
            tbs_oid_t oid = Store::oid(n);
            CHILD_CHECK_STATUS(skf_db_inode_lookup(vob, &oid, &found), TBS_ST_NOT_FOUND);
        }
        for (const char *name : {"live", "copy", "white"})
            CHILD_CHECK_EQ(skf_db_dir_entry_lookup(loaded_dir, name, &target, nullptr), 0);
        // "lost" lost its inode in pass 1, then its name in pass 2.
        for (const char *name : {"ghost", "lost", "escape"})
            CHILD_CHECK_STATUS(skf_db_dir_entry_lookup(loaded_dir, name, &target, nullptr),
                               TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(skf_db_trans_end(0), 0);

        CHILD_CHECK_EQ(text_of(".s/00050/live"), "live");
        CHILD_CHECK_EQ(text_of(".s/00051/c0cow"), "cow");
        CHILD_CHECK_EQ(text_of(".s/lost+found/unnamed"), "unnamed");
        CHILD_CHECK_EQ(text_of(".s/lost+found/orphan"), "o");
        CHILD_CHECK_EQ(lost_and_found().size(), 2);
        CHILD_CHECK_EQ(text_of("victim"), "data");
        return 0;
    });
    EXPECT_NE(r.output.find("Missing cltxt '00050/lost' for " + oid_text(3)), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Unable to load inode " + oid_text(6)), std::string::npos) << r.output;
}

}  // namespace
