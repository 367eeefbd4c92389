// The agent's requests on configuration records, inventories, derived objects and scans: a
// record stored with one reference per VOB, fetched and referenced; the inventories resumed
// from their positions; derived objects made unshareable all or none; an object's parent and
// the view-private scan; each failure reported once and the quiet statuses without a message.
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_fixture.h"
#include "names_fixture.h"
#include "skfdb/skfdb_agent.h"
#include "skfdb/skfdb_cr.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_inventory.h"

namespace {

using agent_test::has;
using agent_test::in_trans;
using agent_test::stderr_of;
using names_test::oid_of;
using names_test::uuid_of;

// Runs the agent's calls from outside any transaction, because they start their own, while the
// set-up and the direct record checks go through in_trans. names_test::Tree builds the VOBs,
// inodes and names beforehand, and oid_of and uuid_of give the same numbered ids again for the
// calls. Outputs are checked right after a call; text printed on standard error is caught by
// stderr_of and must be empty for the statuses that count as ordinary answers. The EXPECT checks
// inside such a capture still fail the child, since run_open turns a recorded failure into exit
// value 99.
class AgentCr : public agent_test::AgentTest {};

// The uuids of the VOB references, in record order, as their numbers.
std::string vob_refs()
{
    // Stays empty when the transaction cannot start, which differs from the expected list.
    std::string out;
    in_trans(0, [&] {
        for (int rc = dt_recfrst(DB_UNELEVATED_REF, &view_db_task, DT_DB_DEFAULT); rc == 0;
             rc = dt_recnext(&view_db_task, DT_DB_DEFAULT)) {
            db_unelevated_ref rec;
            dt_recread(&rec, &view_db_task, DT_DB_DEFAULT);
            out += std::to_string(rec.unelevated_vob_uuid.time_low) + " ";
        }
        return true;
    });
    return out;
}

int64_t records(int type)
{
    // A transaction that fails to start leaves -1, which no expected count can equal, so a failed
    // look is not taken for an empty database.
    int64_t n = -1;
    in_trans(0, [&] {
        n = record_test::count_records(type);
        return true;
    });
    return n;
}

std::string oid_text(const tbs_oid_t &oid)
{
    // The text is copied into the returned string before this local buffer goes out of scope.
    char text[TBS_OID_STR_SIZE];
    return tbs_oid_to_str(&oid, text);
}

TEST_F(AgentCr, RecordSavedWithEachVobOnceFetchedAndReferenced)
{
    run_open([] {
        // Derived objects 1 and 3 in VOB 1, 2 in VOB 2, each with an inode in the view.
        names_test::Tree tree;
        // The tree numbers the oids of its inodes from here, so the three inodes made below answer
        // to oid_of(1), oid_of(2) and oid_of(3).
        tree.next = 1;
        CHILD_CHECK(in_trans(1, [&] {
            tbs_dbid_t a = tree.vob(1), b = tree.vob(2);
            // The && chain fixes the order of creation, and with it which VOB gets which oid: VOB
            // 1 has 1 and 3, VOB 2 has 2.
            return tree.inode(a, 21, false) != 0 && tree.inode(b, 21, false) != 0 &&
                   tree.inode(a, 21, false) != 0;
        }));
        tbs_oid_t dos[3] = {oid_of(1), oid_of(2), oid_of(3)};
        tbs_uuid_t vobs[3] = {uuid_of(1), uuid_of(2), uuid_of(1)};
        unsigned char bytes[40];
        // The forty values all differ, so a shifted or shortened copy shows in the memcmp; the
        // last is 39 * 7 + 1 = 274, which wraps to 18.
        for (size_t i = 0; i < sizeof bytes; i++)
            bytes[i] = static_cast<unsigned char>(i * 7 + 1);
        tbs_cr_compressed_t cr = {5, sizeof bytes, bytes};
        CHILD_CHECK_EQ(tarn_cr_save(nullptr, dos, vobs, 3, nullptr, 0, &cr), 0);
        // Three derived objects but two different VOBs: the repeated VOB 1 adds no second
        // reference.
        CHILD_CHECK_EQ(vob_refs(), "1 2 ");

        // Fetched by the first oid that names a derived object.
        tbs_oid_t asked[2] = {oid_of(40), oid_of(3)};
        tbs_cr_compressed_t *got = nullptr;
        CHILD_CHECK_EQ(tarn_cr_get(nullptr, asked, 2, &got), 0);
        CHILD_CHECK_NE(got, nullptr);
        CHILD_CHECK_EQ(got->length, sizeof bytes);
        CHILD_CHECK_EQ(memcmp(got->data, bytes, sizeof bytes), 0);
        tarn_cr_free(nullptr, got);

        tbs_uuid_t third = uuid_of(3);
        std::string err = stderr_of([&] {
            EXPECT_EQ(tarn_cr_save(nullptr, dos, vobs, 3, nullptr, 0, &cr), TBS_ST_EEXIST);
            // The references go from {1, 2} to {1, 2, 3}; adding 1 again is refused; removing 1
            // leaves {2, 3}, and a second removal finds nothing; removing 2 and then 3 empties the
            // set.
            EXPECT_EQ(tarn_cr_add_vob_ref(nullptr, dos, 3, &third), 0);
            EXPECT_EQ(tarn_cr_add_vob_ref(nullptr, dos, 3, &vobs[0]), TBS_ST_EEXIST);
            EXPECT_EQ(tarn_cr_rm_vob_ref(nullptr, dos, 3, &vobs[0]), 0);
            EXPECT_EQ(tarn_cr_rm_vob_ref(nullptr, dos, 3, &vobs[0]), TBS_ST_NOT_FOUND);
            EXPECT_EQ(tarn_cr_rm_vob_ref(nullptr, dos, 3, &vobs[1]), 0);
            // The last VOB reference takes the record with it.
            EXPECT_EQ(tarn_cr_rm_vob_ref(nullptr, dos, 3, &third), 0);
            EXPECT_EQ(tarn_cr_get(nullptr, dos, 3, &got), TBS_ST_NOT_FOUND);
            // got still held the address freed above, so this shows that a failed fetch clears the
            // caller's pointer.
            EXPECT_EQ(got, nullptr);
            // The DB_DO count of 0 below is taken after this call, so it covers the reference
            // removals and this call together.
            EXPECT_EQ(tarn_db_rm_build_session(0), 0);
        });
        CHILD_CHECK_EQ(err, "");
        CHILD_CHECK_EQ(records(DB_CR), 0);
        CHILD_CHECK_EQ(records(DB_DO), 0);

        // A derived object without an inode refuses the whole record, reported with the first oid.
        tbs_oid_t strays[2] = {oid_of(1), oid_of(9)};
        // Oid 9 was never given to an inode, while oid 1 has one. The message still names oid 1,
        // so it identifies the request and not the object that is missing.
        err = stderr_of([&] { EXPECT_EQ(tarn_cr_save(nullptr, strays, vobs, 2, nullptr, 0, &cr), TBS_ST_NOT_FOUND); });
        CHILD_CHECK(has(err, "view_cr_save of " + oid_text(strays[0]) + " failed: "));
        // With both counts at 0, the part of the request that could have succeeded has left
        // neither a record nor a reference behind.
        CHILD_CHECK_EQ(records(DB_CR), 0);
        CHILD_CHECK_EQ(records(DB_UNELEVATED_REF), 0);
        return 0;
    });
}

TEST_F(AgentCr, InventoriesResumeFromTheirPositions)
{
    run_open([] {
        names_test::Tree tree;
        CHILD_CHECK(in_trans(1, [&] {
            tbs_dbid_t a = tree.vob(1);
            // The two names linked into this directory have target 0, so they are names without an
            // object of their own; the inventory lists them all the same.
            tbs_dbid_t dir = tree.inode(a, 2, true);
            return tree.vob(2) != 0 && tree.vob(3) != 0 && dir != 0 && tree.link(a, dir, "x", 0) &&
                   tree.link(a, dir, "y", 0);
        }));
        // A capacity of 0 is refused before any transaction: here one is open.
        tbs_uuid_t uuids[4];
        int count = 0;
        db_address next = 0;
        int32_t end = 0;
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        std::string err = stderr_of([&] {
            EXPECT_EQ(tarn_inventory_vobs(nullptr, 0, 0, 0, uuids, &count, &next, &end), TBS_ST_EINVAL);
        });
        // The calls below start their own transactions, so this one has to end first.
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK(has(err, "view_db_inventory failed: "));

        std::string listed;
        int calls = 0;
        // With room for two uuids the first call gives 1 and 2, and the second resumes at next,
        // gives 3 and sets end. The limit of five calls stops the loop if end is never set.
        for (end = 0; !end && calls < 5; calls++) {
            CHILD_CHECK_EQ(tarn_inventory_vobs(nullptr, next, 0, 2, uuids, &count, &next, &end), 0);
            for (int i = 0; i < count; i++)
                listed += std::to_string(uuids[i].time_low) + " ";
        }
        CHILD_CHECK_EQ(listed, "1 2 3 ");
        CHILD_CHECK_EQ(calls, 2);

        unsigned char buf[512];
        uint64_t pos = 0;
        size_t used = 0;
        CHILD_CHECK_EQ(
            tarn_inventory(nullptr, 0, nullptr, nullptr, 0, sizeof buf, buf, &pos, &used, &end), 0);
        CHILD_CHECK_EQ(end, 1);
        // Both names are one character long, so each entry takes SKF_DB_INV_RECLEN(1) bytes, and
        // used counts just the filled part of the buffer.
        CHILD_CHECK_EQ(used, 2 * SKF_DB_INV_RECLEN(1));
        const view_inv_entry *first = reinterpret_cast<const view_inv_entry *>(buf);
        tbs_uuid_t vob = uuid_of(1);
        CHILD_CHECK_EQ(strcmp(first->name, "x"), 0);
        CHILD_CHECK(tbs_uuid_eq(&first->vob_uuid, &vob));
        // Eight bytes cannot hold even one entry, and this is an error rather than an empty
        // result: a caller that got no entries and no end would ask for the same position forever.
        err = stderr_of([&] {
            EXPECT_EQ(tarn_inventory(nullptr, 0, nullptr, nullptr, 0, 8, buf, &pos, &used, &end),
                      TBS_ST_ENAMETOOLONG);
        });
        CHILD_CHECK(has(err, "view_db_inventory failed: "));
        return 0;
    });
}

TEST_F(AgentCr, DerivedObjectsTurnUnshareableAllOrNone)
{
    run_open([] {
        names_test::Tree tree;
        tbs_dbid_t d[4] = {0, 0, 0, 0};
        CHILD_CHECK(in_trans(1, [&] {
            tbs_dbid_t a = tree.vob(1);
            for (tbs_dbid_t &x : d)
                x = tree.inode(a, 21, false);
            // The fourth inode is deleted in the transaction that made it, which leaves d[3] as a
            // dbid that was valid once and is now stale.
            return d[3] != 0 && skf_db_inode_delete(d[3], 0) == 0;
        }));
        // Gives -1 when the inode cannot be read, so a missing inode matches neither kind 21 nor
        // kind 26.
        auto kind = [](tbs_dbid_t dbid) {
            int32_t mtype = -1;
            in_trans(0, [&] { return skf_db_inode_read(dbid, nullptr, nullptr, nullptr, &mtype, nullptr) == 0; });
            return mtype;
        };
        // Nothing listed: a write transaction all the same (the letter moves from i to m).
        CHILD_CHECK_EQ(skf_db_state_change('i'), 0);
        CHILD_CHECK_EQ(tarn_db_dos_to_unshareable(nullptr, 0), 0);
        CHILD_CHECK_EQ(db_state[0], 'm');
        CHILD_CHECK_EQ(tarn_db_dos_to_unshareable(d, 2), 0);
        CHILD_CHECK_EQ(kind(d[0]), 26);
        CHILD_CHECK_EQ(kind(d[1]), 26);

        // A stale inode in the list: reported with its dbid, and the others keep their kind.
        tbs_dbid_t mixed[3] = {d[2], d[3], d[0]};
        tbs_status_t st = 0;
        // d[2] stands before the stale d[3] in the list and is still of kind 21, so a change kept
        // from before the failure would show up as 26.
        std::string err = stderr_of([&] { st = tarn_db_dos_to_unshareable(mixed, 3); });
        char want[80];
        snprintf(want, sizeof want, "view_db_dos_to_unshareable failed for dbid=0x%x: ", d[3]);
        CHILD_CHECK_STATUS(st, TBS_ST_ESTALE);
        CHILD_CHECK(has(err, want));
        CHILD_CHECK_EQ(kind(d[2]), 21);
        return 0;
    });
}

TEST_F(AgentCr, ParentAndViewPrivateFiles)
{
    run_open([] {
        names_test::Tree tree;
        tbs_dbid_t elem = 0, file = 0, lone = 0;
        tbs_oid_t elem_oid;
        CHILD_CHECK(in_trans(1, [&] {
            tbs_dbid_t a = tree.vob(1);
            // file gets a name in this directory and lone gets none; the rest of the test depends
            // on that difference.
            elem = tree.inode(a, 2, true, &elem_oid);
            file = tree.inode(a, 19, false);
            lone = tree.inode(a, 19, false);
            return lone != 0 && tree.link(a, elem, "notes.txt", file);
        }));
        obj_entry obj{};
        obj.dbid = file;
        tbs_dbid_t parent = 0;
        char name[256] = "";
        CHILD_CHECK_EQ(tarn_db_find_parent(&obj, &parent, name), 0);
        CHILD_CHECK_EQ(parent, elem);
        CHILD_CHECK_EQ(strcmp(name, "notes.txt"), 0);
        obj.dbid = lone;
        CHILD_CHECK_STATUS(tarn_db_find_parent(&obj, &parent, name), TBS_ST_NOT_FOUND);

        std::vector<skiff_hijack_co_info> list;
        tbs_uuid_t vob = uuid_of(1);
        CHILD_CHECK_EQ(tarn_db_find_privates(&vob, &list, 1), 0);
        // The count of 1 also shows that lone, an inode of the same kind without a name, is left
        // out.
        CHILD_CHECK_EQ(list.size(), 1);
        CHILD_CHECK_EQ(list[0].name, "notes.txt");
        CHILD_CHECK(tbs_oid_eq(&list[0].dir_oid, &elem_oid));
        // Starts as true, so the first check passes only if the call writes its answer.
        tbs_boolean_t any = 1;
        CHILD_CHECK_EQ(tarn_db_has_hijacks(&any), 0);
        CHILD_CHECK(!any);
        CHILD_CHECK_EQ(tarn_db_has_checkouts(&any), 0);
        CHILD_CHECK(!any);
        return 0;
    });
}

}  // namespace
