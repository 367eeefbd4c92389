// The agent's requests on VOB records: names read back as host and path, records made,
// renamed and flagged for an agent's VOB (and left alone when the view refuses changes), and
// the look-ups by uuid and by oid, with their quiet statuses.
#include <string.h>

#include <gtest/gtest.h>

#include <string>

#include "agent_fixture.h"
#include "names_fixture.h"
#include "pool_fixture.h"
#include "vns_fixture.h"
#include "skfdb/skfdb_service.h"
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_agent.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_vob.h"

namespace {

using agent_test::has;
using agent_test::in_trans;
using agent_test::stderr_of;

// Drives the agent's VOB calls from outside any transaction and checks what they leave in the
// database. Set-up uses the lower skf_db_ calls inside in_trans; results are read back through a
// second agent call, as host_path and flagged do, or through a short read transaction. Buffers and
// outputs often start with a marker value, so that an output left alone can be told from one that
// was written or cleared. The refusal tests also look at the stored state afterwards, because a
// refused call must leave it as it was.
class AgentVob : public agent_test::AgentTest {};

TEST_F(AgentVob, NameReadBackAsHostAndPath)
{
    // The sizes are what the call is told; the real buffers have 64 bytes in every case, so a
    // small size tests the check and not the memory.
    struct Case {
        const char *name;
        size_t host_size, path_size;
        tbs_status_t want;
        const char *host, *path;  // expected buffers ("keep": untouched)
        const char *message;      // a part of the message, or "" for none
    };
    // The split is at the first colon, so a:b:c gives a and b:c. Sizes include the terminator:
    // venus needs 6 bytes and /vobs/src needs 10, so 5 and 9 are refused. When one buffer is too
    // small, the other is left alone too.
    const Case cases[] = {
        {"venus:/vobs/src", 64, 64, 0, "venus", "/vobs/src", ""},
        {":", 64, 64, 0, "", "", ""},
        {"a:b:c", 64, 64, 0, "a", "b:c", ""},
        {"venus:/vobs/src", 6, 10, 0, "venus", "/vobs/src", ""},
        {"venus:/vobs/src", 5, 64, TBS_ST_ENAMETOOLONG, "keep", "keep", "View_db_vob_read of "},
        {"venus:/vobs/src", 64, 9, TBS_ST_ENAMETOOLONG, "keep", "keep", "View_db_vob_read of "},
        {"nocolon", 64, 64, TBS_ST_VIEW_UNKNOWN_ERR, "keep", "keep", "Bad host:pathname 'nocolon'"},
    };
    run_open([&] {
        int n = 0;
        for (const Case &c : cases) {
            // Each case makes its own VOB in the one shared database, with uuid numbers 1 to 7, so
            // number 99 below stays unknown.
            tbs_uuid_t uuid = record_test::numbered_id<tbs_uuid_t>(++n);
            tbs_dbid_t made = 0;
            CHILD_CHECK(in_trans(1, [&] { return skf_db_vob_create(&uuid, c.name, &made) == 0; }));
            char host[64] = "keep", path[64] = "keep";
            tbs_dbid_t dbid = 0;
            tbs_status_t st = 0;
            std::string err = stderr_of([&] {
                st = tarn_db_vob_read(&uuid, c.host_size, host, c.path_size, path, &dbid);
            });
            EXPECT_EQ(st, c.want) << c.name;
            EXPECT_STREQ(host, c.host) << c.name;
            EXPECT_STREQ(path, c.path) << c.name;
            // On failure the dbid is not given out either, although the record was found.
            EXPECT_EQ(dbid, c.want == 0 ? made : 0) << c.name;
            if (*c.message != '\0')
                EXPECT_TRUE(has(err, c.message) && has(err, "View_db_vob_read of ")) << err;
            else
                EXPECT_EQ(err, "") << c.name;
            // Without buffers nothing is split: the dbid alone.
            dbid = 0;
            // This succeeds for nocolon and for the small sizes as well, so a record whose name
            // cannot be split can still be found by uuid.
            EXPECT_EQ(tarn_db_vob_read(&uuid, 0, nullptr, 0, nullptr, &dbid), 0);
            EXPECT_EQ(dbid, made);
        }
        tbs_uuid_t unknown = record_test::numbered_id<tbs_uuid_t>(99);
        tbs_status_t st = 0;
        EXPECT_EQ(stderr_of([&] { st = tarn_db_vob_read(&unknown, 0, nullptr, 0, nullptr, nullptr); }), "");
        EXPECT_EQ(st, TBS_ST_NOT_FOUND);
        return 0;
    });
}

// The VOB record's name as the agent reads it: "host:path" split.
std::string host_path(const view_vob &vob)
{
    char host[256] = "", path[1024] = "";
    tbs_status_t st = tarn_db_vob_read(&vob.uuid, sizeof host, host, sizeof path, path, nullptr);
    // A failure comes back as text without a bar, so it cannot be mistaken for an empty host and
    // path, which read as a single bar.
    return st != 0 ? "status " + std::to_string(st) : std::string(host) + "|" + path;
}

// The uuids the flag inventory lists (filter 1), as their time_low numbers.
std::string flagged()
{
    // Eight places are more than the VOBs the test makes, so one call from position 0 lists them
    // all and next is not needed.
    tbs_uuid_t uuids[8];
    int count = 0;
    db_address next = 0;
    int32_t end = 0;
    tarn_inventory_vobs(nullptr, 0, 1, 8, uuids, &count, &next, &end);
    std::string out;
    for (int i = 0; i < count; i++)
        out += std::to_string(uuids[i].time_low) + " ";
    return out;
}

TEST_F(AgentVob, RecordMadeRenamedAndFlaggedOnlyOnceCommitted)
{
    run_open([] {
        view_vob one = agent_test::agent_vob(1, "venus", "/vobs/one");
        CHILD_CHECK_EQ(tarn_db_vob_create(&one), 0);
        CHILD_CHECK_NE(one.dbid, 0);
        tbs_dbid_t first = one.dbid;
        // Creation stores no name even though one carries a host and a path; they reach the record
        // with the update below.
        CHILD_CHECK_EQ(host_path(one), "|");
        // Creating a VOB that already has a record succeeds and gives the same dbid, so callers
        // need not look it up first.
        CHILD_CHECK_EQ(tarn_db_vob_create(&one), 0);
        CHILD_CHECK_EQ(one.dbid, first);
        tbs_dbid_t found = 0;
        CHILD_CHECK_EQ(tarn_db_vob_lookup(&one.uuid, &found), 0);
        CHILD_CHECK_EQ(found, first);

        CHILD_CHECK_EQ(tarn_db_vob_update(&one), 0);
        CHILD_CHECK_EQ(host_path(one), "venus|/vobs/one");
        // The first joined name has 5 + 1 + 1020 = 1026 characters, although its path alone would
        // fit the buffer in host_path. The other two lack one half of the name.
        struct Bad {
            std::string host, path;
            tbs_status_t want;
        } bad[] = {{"venus", std::string(1020, 'p'), TBS_ST_ENAMETOOLONG},
                   {"", "/vobs/one", TBS_ST_EINVAL},
                   {"venus", "", TBS_ST_EINVAL}};
        for (const Bad &b : bad) {
            // The copy keeps the uuid and dbid of one, so the update aims at the same record while
            // one itself stays fit for reading back.
            view_vob changed = one;
            changed.host = b.host;
            changed.path = b.path;
            tbs_status_t st = 0;
            std::string err = stderr_of([&] { st = tarn_db_vob_update(&changed); });
            CHILD_CHECK_EQ(st, b.want);
            CHILD_CHECK(has(err, "View_db_vob_update of " + b.host + ":"));
            // The name stored by the good update must survive each refusal.
            CHILD_CHECK_EQ(host_path(one), "venus|/vobs/one");
        }

        // The flag operations make the record of a VOB that has none.
        view_vob two = agent_test::agent_vob(2);
        CHILD_CHECK_EQ(tarn_db_vob_set_setwork(&two, 1), 0);
        CHILD_CHECK_NE(two.dbid, 0);
        CHILD_CHECK_EQ(host_path(two), "|");
        CHILD_CHECK_EQ(flagged(), "2 ");
        // VOB 2 was listed through setwork and VOB 1 is now listed through hlink, so filter 1
        // takes in both.
        CHILD_CHECK_EQ(tarn_db_vob_set_hlink(&one, 1), 0);
        CHILD_CHECK_EQ(flagged(), "1 2 ");
        // VOB 2 was flagged through setwork, yet clearing it through hlink takes it off the list:
        // the two calls are not independent as far as this inventory goes.
        CHILD_CHECK_EQ(tarn_db_vob_set_hlink(&two, 0), 0);
        CHILD_CHECK_EQ(flagged(), "1 ");

        // A view that needs recovery refuses every change quietly; no record, no dbid.
        CHILD_CHECK_EQ(skf_db_state_change('r'), 0);
        // agent_vob gives a dbid of 0, so a value other than 0 after the refused calls would mean
        // that one of them had made a record.
        view_vob three = agent_test::agent_vob(3);
        std::string err = stderr_of([&] {
            EXPECT_EQ(tarn_db_vob_create(&three), TBS_ST_VIEW_NEEDS_RECOVERY);
            EXPECT_EQ(tarn_db_vob_set_setwork(&three, 1), TBS_ST_VIEW_NEEDS_RECOVERY);
            EXPECT_EQ(tarn_db_vob_set_hlink(&one, 0), TBS_ST_VIEW_NEEDS_RECOVERY);
            EXPECT_EQ(tarn_db_vob_update(&one), TBS_ST_VIEW_NEEDS_RECOVERY);
        });
        CHILD_CHECK_EQ(err, "");
        CHILD_CHECK_EQ(three.dbid, 0);
        CHILD_CHECK_STATUS(tarn_db_vob_lookup(&three.uuid, &found), TBS_ST_NOT_FOUND);
        // found held the dbid of VOB 1 until now; a look-up that finds nothing resets it to 0.
        CHILD_CHECK_EQ(found, 0);
        // The refused attempt to clear the flag of VOB 1 has changed nothing.
        CHILD_CHECK_EQ(flagged(), "1 ");
        return 0;
    });
}

TEST_F(AgentVob, LookupsByUuidAndByOid)
{
    run_open([] {
        names_test::Tree tree;
        tbs_dbid_t vob = 0, file = 0;
        tbs_oid_t oid;
        CHILD_CHECK(in_trans(1, [&] {
            vob = tree.vob(1);
            file = tree.inode(vob, 19, false, &oid);
            return vob != 0 && file != 0;
        }));
        tbs_uuid_t uuid = names_test::uuid_of(1), unknown = names_test::uuid_of(2);
        tbs_dbid_t dbid = 7;
        std::string err = stderr_of([&] {
            EXPECT_EQ(tarn_db_vob_lookup(&uuid, &dbid), 0);
            EXPECT_EQ(dbid, vob);
            // dbid still holds the VOB's dbid here, so the 0 expected next has to come from the
            // failed look-up.
            EXPECT_EQ(tarn_db_vob_lookup(&unknown, &dbid), TBS_ST_NOT_FOUND);
            EXPECT_EQ(dbid, 0u);
            uint32_t gen = 0;
            tbs_fstat_db_t fs{};
            vob_mtype_t mtype = 0;
            EXPECT_EQ(tarn_db_oid2dbid(vob, &oid, &dbid, &gen, &fs, &mtype), 0);
            // The inode number in the status record is the dbid itself, so the two outputs must
            // agree.
            EXPECT_TRUE(dbid == file && gen != 0 && fs.ino == file && mtype == 19);
            // Each output may be null when the caller just wants to know whether the oid exists.
            EXPECT_EQ(tarn_db_oid2dbid(vob, &oid, nullptr, nullptr, nullptr, nullptr), 0);
            tbs_oid_t other = names_test::oid_of(50);
            EXPECT_EQ(tarn_db_oid2dbid(vob, &other, &dbid, nullptr, nullptr, nullptr), TBS_ST_NOT_FOUND);
        });
        CHILD_CHECK_EQ(err, "");
        // A dbid that is not one is reported with the oid.
        err = stderr_of([&] {
            EXPECT_EQ(tarn_db_oid2dbid(5, &oid, &dbid, nullptr, nullptr, nullptr), TBS_ST_VIEW_UNKNOWN_ERR);
        });
        char text[TBS_OID_STR_SIZE];
        CHILD_CHECK(has(err, std::string("View_db_oid2dbid of ") + tbs_oid_to_str(&oid, text) + ", failed: "));
        return 0;
    });
}

// Whether the inode of oid is in the VOB.
bool inode_of(tbs_dbid_t vob, const tbs_oid_t &oid)
{
    // False also when the transaction cannot start, so a check that expects true cannot pass by
    // accident.
    tbs_dbid_t dbid = 0;
    return in_trans(0, [&] { return skf_db_inode_lookup(vob, &oid, &dbid) == 0; });
}

TEST_F(AgentVob, DeletionRefusedWhileTheVobHoldsSomethingThenComplete)
{
    run_open([] {
        // Each VOB holds twelve unnamed, empty directories (more than a batch of the walk), and
        // one thing that refuses: VOB 1 nothing, 2 a file after them, 3 a directory with a
        // name left in it, 4 a namespace root, 5 a named directory.
        names_test::Tree tree;
        // Slot 0 is unused, so the index is also the number of the VOB's uuid.
        tbs_dbid_t vobs[6] = {};
        std::vector<tbs_oid_t> dirs[6];
        CHILD_CHECK(in_trans(1, [&] {
            for (uint32_t v = 1; v <= 5; v++) {
                vobs[v] = tree.vob(v);
                tbs_dbid_t first = 0;
                for (int i = 0; i < 12; i++) {
                    tbs_oid_t oid;
                    tbs_fstat_db_t fs{};
                    fs.type = TBS_FTYPE_DIRECTORY;
                    // The number comes from the tree's own counter, which keeps these oids apart
                    // from those tree.inode gives out for the later objects.
                    oid = names_test::oid_of(tree.next++);
                    tbs_dbid_t dbid = 0;
                    // The inode has to exist first, because the directory record is made for its
                    // dbid.
                    if (skf_db_inode_create(vobs[v], &oid, &fs, 2, &dbid, nullptr) != 0 ||
                        skf_db_dir_create(dbid) != 0)
                        return false;
                    first = first != 0 ? first : dbid;
                    dirs[v].push_back(oid);
                }
                // Short-circuiting runs just the clause that belongs to v. VOB 2 gets its file
                // after the twelve directories, so a deletion that worked through them batch by
                // batch would have something to lose before meeting the file.
                bool ok = v == 1 || (v == 2 && tree.inode(vobs[v], 19, false) != 0) ||
                          (v == 3 && tree.link(vobs[v], first, "gone", 0)) ||
                          (v == 4 && skf_db_add_vob_root_dir(vobs[v], 7) == 0) ||
                          (v == 5 && tree.link(vobs[v], first, "sub", tree.inode(vobs[v], 2, true)));
                if (!ok)
                    return false;
            }
            return true;
        }));
        for (uint32_t v = 2; v <= 5; v++) {
            tbs_uuid_t uuid = names_test::uuid_of(v);
            tbs_status_t st = 0;
            std::string err = stderr_of([&] { st = tarn_db_vob_delete(&uuid); });
            EXPECT_EQ(st, TBS_ST_ENOTEMPTY) << v;
            EXPECT_EQ(err, "") << v;
            // All twelve directories must still be there: a refusal that comes late in the walk
            // may not keep the deletions of earlier batches.
            for (const tbs_oid_t &oid : dirs[v])
                EXPECT_TRUE(inode_of(vobs[v], oid)) << v;
        }
        tbs_uuid_t uuid = names_test::uuid_of(1);
        tbs_dbid_t found = 0;
        CHILD_CHECK_EQ(tarn_db_vob_delete(&uuid), 0);
        CHILD_CHECK_STATUS(tarn_db_vob_lookup(&uuid, &found), TBS_ST_NOT_FOUND);
        // The deletion of VOB 1 stays within that VOB, here compared with VOB 2, which holds the
        // same kind of directories.
        for (const tbs_oid_t &oid : dirs[2])
            CHILD_CHECK(inode_of(vobs[2], oid));
        // Five VOB records were made, four deletions were refused and one succeeded, which leaves
        // 4.
        CHILD_CHECK(in_trans(0, [] { return record_test::count_records(DB_VOB) == 4; }));
        std::string err = stderr_of([&] { EXPECT_EQ(tarn_db_vob_delete(&uuid), TBS_ST_NOT_FOUND); });
        CHILD_CHECK_EQ(err, "");
        return 0;
    });
}

TEST_F(AgentVob, StrayNameRecoveredWithItsObjectIntoLostAndFound)
{
    run_open([] {
        names_test::Tree tree;
        tbs_dbid_t vob = 0, dir = 0, file = 0, sub = 0;
        tbs_oid_t dir_oid;
        char container[256] = "";
        CHILD_CHECK(in_trans(1, [&] {
            vob = tree.vob(1);
            dir = tree.inode(vob, 2, true, &dir_oid);
            tbs_oid_t file_oid;
            file = tree.inode(vob, 19, false, &file_oid);
            sub = tree.inode(vob, 19, true);
            // The container is made first because its name is then written into the inode, which
            // ties file to its storage. After that, file gets two names, a and b, in one
            // directory.
            return sub != 0 &&
                   tarn_storage_create(&dir_oid, &file_oid, "f", file, container, sizeof container) == 0 &&
                   skf_db_inode_write_text(file, container) == 0 &&
                   skf_db_link(dir, "a", file, 0, nullptr, nullptr, 0, nullptr, nullptr) == 0 &&
                   skf_db_link(dir, "b", file, 0, nullptr, nullptr, 0, nullptr, nullptr) == 0 &&
                   skf_db_link(dir, "sub", sub, 0, nullptr, nullptr, 0, nullptr, nullptr) == 0;
        }));
        CHILD_CHECK(pool_test::put_file(std::string(".s/") + container, "private data"));
        auto dir_fstat = [&] {
            tbs_fstat_db_t fs{};
            in_trans(0, [&] { return skf_db_inode_read(dir, nullptr, nullptr, &fs, nullptr, nullptr) == 0; });
            return fs;
        };
        tbs_fstat_db_t before = dir_fstat();
        tbs_uuid_t uuid = names_test::uuid_of(1);
        char lf[1024] = "junk";
        // The file goes with its other name "b" left behind, and its container to lost+found.
        CHILD_CHECK_EQ(tarn_db_recover_object(&uuid, &dir_oid, "a", sizeof lf, lf), 0);
        // The container name has a directory part, which is dropped: the file keeps its last
        // component when it moves to lost+found.
        std::string leaf = strrchr(container, '/') + 1;
        CHILD_CHECK_EQ(std::string(lf), ".s/lost+found/" + leaf);
        CHILD_CHECK_EQ(pool_test::text_of(lf), "private data");
        CHILD_CHECK(!pool_test::exists(std::string(".s/") + container));
        CHILD_CHECK(!in_trans(0, [&] { return pool_test::Store::alive(file); }));
        tbs_fstat_db_t after = dir_fstat();
        // One name, a, has gone and takes 44 off the size, while b still counts. The link count
        // stays because the object was a file.
        CHILD_CHECK_EQ(after.size, before.size - 44);
        CHILD_CHECK_EQ(after.nlink, before.nlink);
        uint32_t flags = 0;
        // Starts at 1, so the 0 expected below must be written by the look-up.
        tbs_dbid_t target = 1;
        CHILD_CHECK(in_trans(0, [&] { return skf_db_dir_entry_lookup(dir, "b", &target, &flags) == 0; }));
        CHILD_CHECK_EQ(target, 0);
        // The entry b stays in the directory but no longer leads to an object: its target is 0 and
        // the flag says so.
        CHILD_CHECK_NE((flags & SKF_DB_ENT_NO_INODE), 0);

        // A directory takes its share of the parent's link count with it.
        CHILD_CHECK_EQ(tarn_db_recover_object(&uuid, &dir_oid, "sub", 0, nullptr), 0);
        // Recovered with size 0 and a null buffer, so the caller may leave out the path. Compared
        // with before, the link count falls by one for the directory, unlike for the file.
        CHILD_CHECK_EQ(dir_fstat().nlink, before.nlink - 1);

        std::string err = stderr_of([&] {
            EXPECT_EQ(tarn_db_recover_object(&uuid, &dir_oid, "none", sizeof lf, lf), TBS_ST_NOT_FOUND);
            tbs_oid_t other = names_test::oid_of(77);
            EXPECT_EQ(tarn_db_recover_object(&uuid, &other, "b", sizeof lf, lf), TBS_ST_NOT_FOUND);
        });
        CHILD_CHECK_EQ(err, "");
        // lf still held the path of the first recovery, so an empty string shows that a failed
        // call clears it and no old path is taken for a new one.
        CHILD_CHECK_EQ(lf[0], '\0');
        return 0;
    });
}

TEST_F(AgentVob, VersionTreeCleared)
{
    run_open([] {
        names_test::Tree tree;
        tbs_dbid_t vob = 0;
        uint32_t root = 0, sub = 0;
        CHILD_CHECK(in_trans(1, [&] {
            vob = tree.vob(1);
            // The default scope is made before the first version. The versions form a chain of
            // root, sub and f, each made under the one before, and a 0 at one step stops the rest.
            root = vob != 0 && skf_db_create_def_scope() == 0
                       ? vns_test::create_ver(vob, 0, nullptr, 1, 2, SKF_MTYPE_DIR_VER) : 0;
            sub = root != 0 ? vns_test::create_ver(vob, root, "sub", 3, 4, SKF_MTYPE_DIR_VER) : 0;
            return sub != 0 && vns_test::create_ver(vob, sub, "f", 5, 6, SKF_MTYPE_FILE_VER) != 0;
        }));
        auto versions = [] {
            int64_t n = -1;
            // The count is set inside the transaction; if that cannot start, n stays -1 and
            // differs from both 3 and 0.
            in_trans(0, [&] {
                n = record_test::count_records(VNS_DB_VER);
                return true;
            });
            return n;
        };
        CHILD_CHECK_EQ(versions(), 3);
        tbs_uuid_t uuid = names_test::uuid_of(1), unknown = names_test::uuid_of(9);
        uint32_t node = 0, gn = 0;
        std::string err = stderr_of([&] {
            EXPECT_EQ(tarn_db_clean_vns_versions(&uuid, 0), 0);
            EXPECT_EQ(versions(), 0);
            // With the versions gone the root look-up fails too, and that is why clearing the same
            // VOB a second time gives TBS_ST_NOT_FOUND instead of success.
            EXPECT_EQ(tarn_db_get_root_dir(vob, &node, &gn), TBS_ST_NOT_FOUND);
            // No root, no VOB: each look-up's failure is the answer.
            EXPECT_EQ(tarn_db_clean_vns_versions(&uuid, 0), TBS_ST_NOT_FOUND);
            EXPECT_EQ(tarn_db_clean_vns_versions(&unknown, 0), TBS_ST_NOT_FOUND);
        });
        CHILD_CHECK_EQ(err, "");
        return 0;
    });
}

}  // namespace
