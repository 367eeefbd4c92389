// VOB records: names of every length class stored whole and read back, the buffer limit,
// duplicates, renaming without leaving chains behind, deletion only when unreferenced, the
// reference count floor, the one flag bit, the inventory with its positions and filters, and
// the uuid replacements in transactions of their own.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "ct/key.h"
#include "ct/record.h"
#include "ct/set.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_schema.h"
#include "skfdb/skfdb_vob.h"
#include "record_fixture.h"
#include "view_fixture.h"

using skfdb_test::ChildResult;

namespace {

// Exercises the skf_db_vob calls and checks their effect twice: through the same interface, and
// beneath it by reading raw records with the dt_ calls and counting records per type. Each test
// runs its body as a lambda given to run_without_scope, returns 0 at the end, and afterwards
// searches the output that came back for the messages of refused calls. The steps within a body
// build on each other, since they share the database, the task view_db_task and its current
// record. A dbid is a record's database address with SKF_DB_DBID_BIT set, so the helpers strip
// that bit before they use the dt_ calls.
class VobRecords : public record_test::ViewTest {};

using record_test::count_records;

// Different numbers give different uuids, and the number comes back as time_low, which the
// inventory test uses to tell which records a page holds.
tbs_uuid_t uuid_of(uint32_t n)
{
    return record_test::numbered_id<tbs_uuid_t>(n, {.node5 = 0x5a});
}

// Builds a repeatable name of exactly len characters, none of them a zero byte, so c_str() keeps
// its full length. The letters step by 11 modulo 26, which repeats only after 26 positions, so a
// lost or shifted piece shows up in a comparison.
std::string name_of(size_t len, char first = 'h')
{
    std::string s(len, 'x');
    // The argument first shifts the pattern and is not itself the first letter: 'h' is 104, 104 %
    // 26 is 0, so the name starts with 'a' and then 'l'; 'q' is 113, which leaves 9 and starts it
    // with 'j'.
    for (size_t i = 0; i < len; ++i)
        s[i] = static_cast<char>('a' + (i * 11 + static_cast<size_t>(first)) % 26);
    // Names of up to 4 characters have no index 4 and stay without a colon.
    if (len > 4)
        s[4] = ':';
    return s;
}

// The VOB record of a dbid.
bool read_vob(tbs_dbid_t dbid, db_vob *rec)
{
    // The dt_ calls take the bare address. This makes the record current and then reads it whole,
    // so a caller's own current record is lost.
    db_address dba = dbid & ~SKF_DB_DBID_BIT;
    return dt_crset(&dba, &view_db_task, DT_DB_DEFAULT) == 0 &&
           dt_recread(rec, &view_db_task, DT_DB_DEFAULT) == 0;
}

// Writes one field straight into the record, past the checks of the skf_db_vob calls, to set up
// states such as a held reference. The value must point to the field's own type: int32_t for
// VOB_REF_CNT, uint32_t for VOB_ROOT_DIR.
bool write_field(tbs_dbid_t dbid, int64_t field, const void *value)
{
    db_address dba = dbid & ~SKF_DB_DBID_BIT;
    return dt_crset(&dba, &view_db_task, DT_DB_DEFAULT) == 0 &&
           dt_crwrite(field, value, &view_db_task, DT_DB_DEFAULT) == 0;
}

TEST_F(VobRecords, NamesOfEveryLengthReadBackWhole)
{
    ChildResult r = run_without_scope([] {
        // The values sit on both sides of the limits: 208 is the longest name kept without a bytes
        // record and 209 the first that needs one, while 65535 is the longest name accepted at
        // all.
        const size_t lengths[] = {0, 1, 207, 208, 209, 1022, 1023, 4000, 65535};
        uint32_t n = 0;
        for (size_t len : lengths) {
            std::string name = name_of(len);
            tbs_uuid_t u = uuid_of(++n);
            tbs_dbid_t dbid = 0;
            CHILD_CHECK_EQ(skf_db_vob_create(&u, name.c_str(), &dbid), 0);
            CHILD_CHECK_NE((dbid & SKF_DB_DBID_BIT), 0);
            db_vob rec;
            CHILD_CHECK(read_vob(dbid, &rec));
            CHILD_CHECK_EQ(rec.vob_ref_cnt, 0);
            CHILD_CHECK_EQ(rec.vob_node_id, 1);
            CHILD_CHECK_EQ(rec.vob_root_dir, 0);
            CHILD_CHECK_EQ(rec.vob_flags, 0);
            CHILD_CHECK_NE(rec.vob_gen_num, 0);
            CHILD_CHECK_EQ(rec.vob_name_len, len);
            // A zero address means the name lies in the VOB record itself. Length 208 must give
            // zero and 209 must not.
            CHILD_CHECK_EQ((rec.vob_bytes_dba != 0), (len > 208));
            tbs_dbid_t found = 0;
            CHILD_CHECK_EQ(skf_db_vob_lookup(&u, &found), 0);
            CHILD_CHECK_EQ(found, dbid);
            // The name and its terminator fit exactly; one byte less is refused.
            std::vector<char> buf(len + 1, '#');
            // An empty name is left out because one byte less would be a size of 0, and that is
            // the call without a name, which succeeds.
            if (len > 0)
                CHILD_CHECK_STATUS(skf_db_vob_read(&u, len, buf.data(), &found),
                                   TBS_ST_ENAMETOOLONG);
            // Cleared so that the next check proves this read delivered the dbid, and not the
            // lookup before it.
            found = 0;
            CHILD_CHECK_EQ(skf_db_vob_read(&u, len + 1, buf.data(), &found), 0);
            CHILD_CHECK_EQ(found, dbid);
            CHILD_CHECK_EQ(std::string(buf.data()), name);
            // A size of 0 asks only whether the uuid exists: it succeeds for long names too, and
            // both output pointers may be null.
            CHILD_CHECK_EQ(skf_db_vob_read(&u, 0, nullptr, nullptr), 0);
        }
        // A name too long for its length field is refused whole, and nothing is stored.
        std::string huge = name_of(65536);
        tbs_uuid_t u = uuid_of(999);
        // A nonzero start value shows that the refused create sets the dbid to 0 itself.
        tbs_dbid_t dbid = 77;
        CHILD_CHECK_STATUS(skf_db_vob_create(&u, huge.c_str(), &dbid), TBS_ST_ENAMETOOLONG);
        CHILD_CHECK_EQ(dbid, 0);
        CHILD_CHECK_STATUS(skf_db_vob_lookup(&u, &dbid), TBS_ST_NOT_FOUND);
        CHILD_CHECK_STATUS(skf_db_vob_read(&u, 10, nullptr, nullptr), TBS_ST_NOT_FOUND);
        // One record for each of the nine lengths; the refused name added none.
        CHILD_CHECK_EQ(count_records(DB_VOB), 9);
        return 0;
    });
    EXPECT_NE(r.output.find("db_vob_read of "), std::string::npos);
    EXPECT_NE(r.output.find("db_vob_create of "), std::string::npos);
}

TEST_F(VobRecords, DuplicateUuidIsRefusedAndTheFirstRecordStays)
{
    ChildResult r = run_without_scope([] {
        tbs_uuid_t u = uuid_of(1);
        tbs_dbid_t first = 0, second = 0;
        // At 300 characters the name needs a bytes record, so the counts below also show that the
        // refused create left the first record's chain alone.
        std::string name = name_of(300);
        CHILD_CHECK_EQ(skf_db_vob_create(&u, name.c_str(), &first), 0);
        CHILD_CHECK_STATUS(skf_db_vob_create(&u, "other:/vob", &second), TBS_ST_EEXIST);
        CHILD_CHECK_EQ(second, 0);
        char buf[400];
        CHILD_CHECK_EQ(skf_db_vob_read(&u, sizeof buf, buf, nullptr), 0);
        CHILD_CHECK_EQ(name, buf);
        CHILD_CHECK_EQ(count_records(DB_VOB), 1);
        CHILD_CHECK_EQ(count_records(DB_BYTES), 1);
        return 0;
    });
    EXPECT_NE(r.output.find("db_vob_create of "), std::string::npos);
    EXPECT_NE(r.output.find(" at other:/vob, failed: "), std::string::npos);
}

TEST_F(VobRecords, RenameReplacesTheChainAndRefusesBadDbids)
{
    ChildResult r = run_without_scope([] {
        tbs_uuid_t u = uuid_of(1);
        tbs_dbid_t dbid = 0;
        CHILD_CHECK_EQ(skf_db_vob_create(&u, name_of(900).c_str(), &dbid), 0);
        // Starting from 900, the order crosses the 208 limit in both directions: 10 drops the
        // chain, 500 builds one, 208 drops it, 209 builds it, 0 drops it and 1023 builds it again.
        // The last name leaves a chain for the delete further down to release.
        const size_t lengths[] = {10, 500, 208, 209, 0, 1023};
        for (size_t len : lengths) {
            // The other start letter makes the new text differ from the name given at creation, so
            // a rename that kept old bytes would fail the comparison.
            std::string name = name_of(len, 'q');
            CHILD_CHECK_EQ(skf_db_vob_update(dbid, name.c_str()), 0);
            std::vector<char> buf(len + 1);
            CHILD_CHECK_EQ(skf_db_vob_read(&u, buf.size(), buf.data(), nullptr), 0);
            CHILD_CHECK_EQ(name, buf.data());
            // Exactly one chain exists while the name needs one.
            CHILD_CHECK_EQ(count_records(DB_BYTES), (len > 208 ? 1 : 0));
        }
        // Refused: no dbid bit; a record of another type; a deleted record.
        CHILD_CHECK_STATUS(skf_db_vob_update(dbid & ~SKF_DB_DBID_BIT, "a:b"),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        // The new directory record becomes the current one, and its address is turned into a
        // well-formed dbid. It passes the test for the bit and is refused for its type, hence a
        // different status from the call above.
        db_dir d = {0};
        CHILD_CHECK_EQ(dt_fillnew(DB_DIR, &d, &view_db_task, DT_DB_DEFAULT), 0);
        db_address dir_dba = 0;
        dt_crget(&dir_dba, &view_db_task, DT_DB_DEFAULT);
        CHILD_CHECK_STATUS(skf_db_vob_update(skf_db_dbid(dir_dba), "a:b"), TBS_ST_ESTALE);
        CHILD_CHECK_EQ(skf_db_vob_delete(&u), 0);
        // The dbid still has its bit, but its record is gone, so it gets the same stale status as
        // a record of the wrong type.
        CHILD_CHECK_STATUS(skf_db_vob_update(dbid, "a:b"), TBS_ST_ESTALE);
        CHILD_CHECK_EQ(count_records(DB_BYTES), 0);
        CHILD_CHECK_EQ(count_records(DB_BYTES_MED), 0);
        return 0;
    });
    EXPECT_NE(r.output.find("db_vob_update of dbid 0x"), std::string::npos);
    EXPECT_NE(r.output.find(" with a:b, failed: "), std::string::npos);
}

TEST_F(VobRecords, DeleteOnlyWhenUnreferencedAndCountsStopAtZero)
{
    ChildResult r = run_without_scope([] {
        tbs_uuid_t u = uuid_of(7);
        tbs_dbid_t dbid = 0;
        CHILD_CHECK_EQ(skf_db_vob_create(&u, name_of(600).c_str(), &dbid), 0);
        // skf_db_vob_rm_ref takes the database address, not the dbid.
        db_address dba = dbid & ~SKF_DB_DBID_BIT;
        int32_t two = 2;
        // Two references are planted directly. The first removal leaves 1, which still blocks the
        // delete; the second leaves 0.
        CHILD_CHECK(write_field(dbid, VOB_REF_CNT, &two));
        CHILD_CHECK_STATUS(skf_db_vob_delete(&u), TBS_ST_ENOTEMPTY);
        CHILD_CHECK_EQ(skf_db_vob_rm_ref(dba), 0);
        CHILD_CHECK_STATUS(skf_db_vob_delete(&u), TBS_ST_ENOTEMPTY);
        CHILD_CHECK_EQ(skf_db_vob_rm_ref(dba), 0);
        CHILD_CHECK_EQ(skf_db_vob_rm_ref(dba), 0);  // already 0: stays 0
        db_vob rec;
        CHILD_CHECK(read_vob(dbid, &rec));
        CHILD_CHECK_EQ(rec.vob_ref_cnt, 0);
        // A nonzero root directory blocks the delete on its own, even with the reference count at
        // 0. It is put back to 0 before the delete that must succeed.
        uint32_t root = 5;
        CHILD_CHECK(write_field(dbid, VOB_ROOT_DIR, &root));
        CHILD_CHECK_STATUS(skf_db_vob_delete(&u), TBS_ST_ENOTEMPTY);
        root = 0;
        CHILD_CHECK(write_field(dbid, VOB_ROOT_DIR, &root));
        CHILD_CHECK_EQ(skf_db_vob_delete(&u), 0);
        // The name's chain went with the record.
        CHILD_CHECK_EQ(count_records(DB_VOB), 0);
        CHILD_CHECK_EQ(count_records(DB_BYTES), 0);
        CHILD_CHECK_EQ(count_records(DB_BYTES_MED), 0);
        CHILD_CHECK_EQ(count_records(DB_BYTES_SMALL), 0);
        CHILD_CHECK_STATUS(skf_db_vob_delete(&u), TBS_ST_NOT_FOUND);
        // The two calls report a missing record differently: delete searches by uuid and finds
        // nothing, while rm_ref is handed an address that no longer holds a VOB.
        CHILD_CHECK_STATUS(skf_db_vob_rm_ref(dba), TBS_ST_ESTALE);
        return 0;
    });
    // 1085 and 1002 are quiet.
    EXPECT_EQ(r.output.find("db_vob_delete of "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("db_vob_rm_ref to vob_dba 0x"), std::string::npos);
}

TEST_F(VobRecords, BothFlagOperationsShareOneBitAndTheInventoryFiltersOnIt)
{
    ChildResult r = run_without_scope([] {
        std::vector<tbs_dbid_t> dbids;
        for (uint32_t i = 1; i <= 7; ++i) {
            tbs_uuid_t u = uuid_of(i);
            tbs_dbid_t dbid = 0;
            // All seven share one name, which is allowed: only the uuid has to be unique.
            CHILD_CHECK_EQ(skf_db_vob_create(&u, "host:/vob", &dbid), 0);
            dbids.push_back(dbid);
        }
        db_vob rec;
        CHILD_CHECK_EQ(skf_db_vob_set_hlink_flag(dbids[0], 1), 0);
        CHILD_CHECK(read_vob(dbids[0], &rec));
        CHILD_CHECK_EQ(rec.vob_flags, 1);
        // Clearing through the other function takes away the bit that the first one set, which
        // proves that both work on the same bit.
        CHILD_CHECK_EQ(skf_db_vob_set_setwork_flag(dbids[0], 0), 0);
        CHILD_CHECK(read_vob(dbids[0], &rec));
        CHILD_CHECK_EQ(rec.vob_flags, 0);
        // Indexes 1 and 3 go through the setwork call, 4 and 6 through the hlink call. As uuids
        // count from 1, the flagged records are 2, 4, 5 and 7.
        for (size_t i : {1u, 3u, 4u, 6u}) {
            auto set = i % 2 ? skf_db_vob_set_setwork_flag : skf_db_vob_set_hlink_flag;
            // The value 7 counts merely as nonzero. Stored as it is, it would also set bit 4, and
            // the listing with filter 4 below would not be empty.
            CHILD_CHECK_EQ(set(dbids[i], 7), 0);
        }
        CHILD_CHECK_STATUS(skf_db_vob_set_hlink_flag(dbids[2] & ~SKF_DB_DBID_BIT, 1),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_vob_set_setwork_flag(dbids[2] & ~SKF_DB_DBID_BIT, 1),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        // Pages of at most max uuids, each continuing from the returned position.
        auto list = [](uint32_t filter, int max, std::vector<uint32_t> *out) -> int {
            // Position 0 starts at the first record. The result is the number of calls needed, or
            // -1 on a failed call, an overfull page or no end after 19 calls. The page array
            // limits max to 8.
            uint32_t pos = 0;
            for (int calls = 1; calls < 20; ++calls) {
                tbs_uuid_t page[8];
                int count = -1;
                int32_t end = -1;
                db_address next = 0;
                if (skf_db_inventory_vobs(pos, filter, max, page, &count, &next, &end) != 0)
                    return -1;
                if (count > max)
                    return -1;
                for (int i = 0; i < count; ++i)
                    out->push_back(page[i].time_low);
                pos = next;
                if (end)
                    return calls;
            }
            return -1;
        };
        std::vector<uint32_t> all, f1, f2, f4;
        CHILD_CHECK_EQ(list(0, 8, &all), 1);
        CHILD_CHECK_EQ(all, std::vector<uint32_t>({1, 2, 3, 4, 5, 6, 7}));
        all.clear();
        // Seven records in pages of three take at least three calls; one more is allowed for
        // finding the end.
        CHILD_CHECK(list(0, 3, &all) >= 3);
        CHILD_CHECK_EQ(all, std::vector<uint32_t>({1, 2, 3, 4, 5, 6, 7}));
        CHILD_CHECK(list(1, 2, &f1) > 0);
        CHILD_CHECK(list(2, 8, &f2) > 0);
        CHILD_CHECK(list(4, 8, &f4) > 0);
        CHILD_CHECK_EQ(f1, std::vector<uint32_t>({2, 4, 5, 7}));
        // Filters 1 and 2 select the same records, since both kinds of flag are kept in the one
        // bit.
        CHILD_CHECK_EQ(f2, f1);
        CHILD_CHECK(f4.empty());
        // A position whose record was deleted continues after it.
        tbs_uuid_t u3 = uuid_of(3);
        tbs_dbid_t third = dbids[2];
        CHILD_CHECK_EQ(skf_db_vob_delete(&u3), 0);
        tbs_uuid_t page[8];
        int count = 0;
        int32_t end = 0;
        db_address next = 0;
        // The position is passed here as a dbid with its bit, while the one returned is a bare
        // address. After record 3 come 4, 5, 6 and 7, so the count is 4 and the position ends at
        // the seventh.
        CHILD_CHECK_EQ(skf_db_inventory_vobs(third, 0, 8, page, &count, &next, &end), 0);
        CHILD_CHECK_EQ(count, 4);
        CHILD_CHECK_EQ(page[0].time_low, 4);
        CHILD_CHECK_EQ(end, 1);
        CHILD_CHECK_EQ(next, (dbids[6] & ~SKF_DB_DBID_BIT));
        // A maximum of 0 looks at nothing.
        CHILD_CHECK_EQ(skf_db_inventory_vobs(0, 0, 0, page, &count, &next, &end), 0);
        // The call before left 4, 1 and a nonzero address in these variables, so the zeros are
        // written by this call. The end is not reported, because no record was looked at.
        CHILD_CHECK_EQ(count, 0);
        CHILD_CHECK_EQ(end, 0);
        CHILD_CHECK_EQ(next, 0);
        return 0;
    });
    EXPECT_NE(r.output.find("db_vob_set_hlink_flags failed: "), std::string::npos);
    EXPECT_NE(r.output.find("db_vob_set_setwork_flags failed: "), std::string::npos);
}

TEST_F(VobRecords, UuidReplacementsRunInTransactionsOfTheirOwn)
{
    ChildResult r = run_without_scope([] {
        tbs_uuid_t a = uuid_of(1), b = uuid_of(2), c = uuid_of(3), d = uuid_of(4);
        tbs_dbid_t va = 0, vc = 0;
        CHILD_CHECK_EQ(skf_db_vob_create(&a, "h:/a", &va), 0);
        CHILD_CHECK_EQ(skf_db_vob_create(&c, "h:/c", &vc), 0);
        // Derived objects and references naming a and c.
        for (uint32_t i = 0; i < 6; ++i) {
            db_do rec;
            memset(&rec, 0, sizeof rec);
            // Odd i names a: 1, 3 and 5, so three objects each for a and c.
            rec.do_vob_uuid = i % 2 ? a : c;
            rec.do_oid.time_low = 100 + i;
            CHILD_CHECK_EQ(dt_fillnew(DB_DO, &rec, &view_db_task, DT_DB_DEFAULT), 0);
            db_unelevated_ref ref;
            // Only multiples of 3 name c: 0 and 3. That gives four references to a and two to c,
            // unequal on purpose so that a mix-up shows in the counts.
            ref.unelevated_vob_uuid = i % 3 ? a : c;
            CHILD_CHECK_EQ(dt_fillnew(DB_UNELEVATED_REF, &ref, &view_db_task, DT_DB_DEFAULT), 0);
        }
        // Ends the transaction of the setup, because the replacement calls below start and finish
        // their own. The counts after this point need a transaction opened around them.
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        // Walks all records of one type and compares the given uuid field of the current record.
        // The field must belong to that type, and the walk moves the task's current record.
        auto count_uuid = [](int type, int64_t field, const tbs_uuid_t &u) {
            int n = 0;
            for (int rc = dt_recfrst(type, &view_db_task, DT_DB_DEFAULT); rc == 0;
                 rc = dt_recnext(&view_db_task, DT_DB_DEFAULT)) {
                tbs_uuid_t held;
                dt_crread(field, &held, &view_db_task, DT_DB_DEFAULT);
                n += tbs_uuid_eq(&held, &u) ? 1 : 0;
            }
            return n;
        };
        // Missing uuid: 1002 and no transaction left open.
        CHILD_CHECK_STATUS(skf_db_change_vob_oid(&d, &b), TBS_ST_NOT_FOUND);
        CHILD_CHECK_STATUS(skf_db_reparent_replica_uuid(&d, &b), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(skiff_ostra_tls_get()->tls_db_trans_state, DB_TRANS_NULL);
        // Onto a uuid another record holds: refused, nothing changed.
        CHILD_CHECK_STATUS(skf_db_change_vob_oid(&a, &c), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_EQ(skiff_ostra_tls_get()->tls_db_trans_state, DB_TRANS_NULL);
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        CHILD_CHECK_EQ(count_uuid(DB_DO, DO_VOB_UUID, a), 3);
        CHILD_CHECK_EQ(count_uuid(DB_UNELEVATED_REF, UNELEVATED_VOB_UUID, a), 4);
        CHILD_CHECK_EQ(skf_db_trans_end(0), 0);
        // Reparenting changes the VOB record alone.
        CHILD_CHECK_EQ(skf_db_reparent_replica_uuid(&c, &d), 0);
        CHILD_CHECK_EQ(skf_db_change_vob_oid(&a, &b), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        tbs_dbid_t found = 0;
        CHILD_CHECK_EQ(skf_db_vob_lookup(&b, &found), 0);
        // The dbid is unchanged, so the existing record got the new uuid and was not replaced by a
        // new one.
        CHILD_CHECK_EQ(found, va);
        CHILD_CHECK_EQ(skf_db_vob_lookup(&d, &found), 0);
        CHILD_CHECK_EQ(found, vc);
        CHILD_CHECK_STATUS(skf_db_vob_lookup(&a, &found), TBS_ST_NOT_FOUND);
        CHILD_CHECK_STATUS(skf_db_vob_lookup(&c, &found), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(count_uuid(DB_DO, DO_VOB_UUID, b), 3);
        CHILD_CHECK_EQ(count_uuid(DB_DO, DO_VOB_UUID, a), 0);
        // The objects and references of c keep the old uuid although no VOB record holds it any
        // more, whereas those of a moved to b with their record.
        CHILD_CHECK_EQ(count_uuid(DB_DO, DO_VOB_UUID, c), 3);
        CHILD_CHECK_EQ(count_uuid(DB_UNELEVATED_REF, UNELEVATED_VOB_UUID, b), 4);
        CHILD_CHECK_EQ(count_uuid(DB_UNELEVATED_REF, UNELEVATED_VOB_UUID, c), 2);
        CHILD_CHECK_EQ(skf_db_trans_end(0), 0);
        return 0;
    });
    EXPECT_NE(r.output.find("db_change_vob_oid failed: "), std::string::npos);
}

}  // namespace
