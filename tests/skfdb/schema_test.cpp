// The view database's schema: the dictionary the build installs is the one the schema table
// writes, the engine loads it with every record type as long as its struct, field numbers read
// the struct's bytes, identifiers are keyed as raw bytes, the sets take their owners and members
// in their orders; the name hash and the dbid rule.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "ct/dictwriter.h"
#include "ct/key.h"
#include "ct/record.h"
#include "ct/set.h"
#include "ct/currency.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_schema.h"
#include "view_fixture.h"

using skfdb_test::ChildResult;
using skfdb_test::run_in_view;
using skfdb_test::ViewDir;

namespace {

// The bytes of a record of the type: a pattern with zero bytes among the others.
std::vector<unsigned char> pattern(int type, size_t length)
{
    // Neighbouring bytes differ by 37, which is odd, so the values repeat only after 256 bytes: a
    // read shifted by fewer bytes than that cannot match. For type t, byte 0 is 11 + t and byte 1
    // is 48 + t, modulo 256. The bytes depend on type and position alone, so a test can build the
    // expected record again instead of keeping it.
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; i++)
        bytes[i] = static_cast<unsigned char>(i * 37 + 11 + static_cast<size_t>(type));
    return bytes;
}

// Opens the view database of the working directory in state i, emptied, in a write transaction.
int open_for_writing()
{
    // The state file is opened before the database, and the transaction comes last; the first
    // failure stops the chain. Callers see 1 for a failure at any step, and on success they must
    // end the transaction before they close the database.
    if (skf_db_state_file_open() != 0 || skfdb_test::open_fresh() != 0)
        return 1;
    return skf_db_trans_start(1) == 0 ? 0 : 1;
}

TEST(ViewSchema, InstalledDictionaryIsTheSchemaTable)
{
    // The dictionary is built and encoded in memory from the schema table, then compared byte for
    // byte with the installed file. A schema change without a newly installed dictionary therefore
    // fails here.
    dt_dict_image image;
    // Starts empty so that the failure message can be printed even if the build leaves no text.
    char err[256] = "";
    ASSERT_EQ(dt_dict_build(skf_db_schema(), &image, err, sizeof err), 0) << err;
    unsigned char *bytes = nullptr;
    size_t size = 0;
    ASSERT_EQ(dt_dict_encode(&image, &bytes, &size), 0);
    // The size is passed explicitly because the encoded image is binary and may hold zero bytes,
    // at which a plain C string would end. The copy lets the encoder's buffer be freed at once.
    std::string built(reinterpret_cast<char *>(bytes), size);
    free(bytes);
    // The counts are read from the image, so they have to come before its release.
    EXPECT_EQ(image.record_count, SKF_DB_RECORD_TYPES);
    EXPECT_EQ(image.set_count, SKF_DB_SETS);
    dt_dict_release(&image);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary images.
    EXPECT_TRUE(skfdb_test::read_file(skfdb_test::view_dictionary_path()) == built)
        << "the product's tarn_db.dbd is not the one the schema table writes";
    EXPECT_EQ(skfdb_test::read_file(tarn_test::product_dir() + "/etc/tarn_db_schema_version"), "1\n");
}

TEST(ViewSchema, EngineLoadsEveryRecordTypeAtItsStructLength)
{
    // The order must be that of the record type numbers, starting at DB_VOB, since index i stands
    // for type DB_VOB + i. An entry left out would make the last size 0 and fail the length check
    // below.
    const size_t sizes[SKF_DB_RECORD_TYPES] = {
        sizeof(db_vob),        sizeof(db_dir),         sizeof(db_dir_ent),         sizeof(db_inode),
        sizeof(db_cr),         sizeof(db_do),          sizeof(db_sub_do),          sizeof(db_unelevated_ref),
        sizeof(db_cr_free),    sizeof(db_bytes),       sizeof(db_bytes_small),     sizeof(db_bytes_med),
        sizeof(vns_db_obj),    sizeof(vns_db_dir_ver), sizeof(vns_db_dir_ver_ent), sizeof(vns_db_ver),
        sizeof(vns_db_slink),  sizeof(vns_db_elem),    sizeof(vns_db_lr_scope),    sizeof(vns_db_view),
    };
    ViewDir view("i\n");
    ChildResult r = run_in_view(view.path(), [&]() {
        CHILD_CHECK_EQ(skfdb_test::open_fresh(), 0);
        int count = 0;
        CHILD_CHECK_EQ(dt_reccount(&count, &view_db_task, -1), 0);
        CHILD_CHECK_EQ(count, SKF_DB_RECORD_TYPES);
        for (int i = 0; i < SKF_DB_RECORD_TYPES; i++) {
            int length = 0;
            CHILD_CHECK_EQ(dt_reclen(DB_VOB + i, &length, &view_db_task, -1), 0);
            // Three sources must agree on a length: the loaded dictionary, the table
            // skf_db_record_lengths and the compiler's sizeof. Records are passed to and from the
            // engine as plain structs, so a difference would make it copy too few or too many
            // bytes.
            CHILD_CHECK_EQ(length, skf_db_record_lengths[i]);
            CHILD_CHECK_EQ(static_cast<size_t>(length), sizes[i]);
        }
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

// A field as bytes of its record's struct: one segment, or the parts of a compound key.
struct FieldCase {
    // The number divided by 1000 gives the record type's index, counted from DB_VOB.
    int64_t field;
    // The parts are listed in the order in which the key's value holds them, which need not be
    // next to each other in the struct.
    std::vector<std::pair<size_t, size_t>> segments;   // (offset, length)
};

TEST(ViewSchema, FieldNumbersReadTheirStructBytes)
{
    // Offsets count from the start of the record, also for the components of inode_fstat. Most are
    // written as plain numbers so that a moved struct member shows up as a failure instead of
    // shifting the expectation with it. DIR_VER_ENT_NAME_KEY, for example, takes 4 bytes each at
    // 0, 12 and 32 and reads as 12 bytes without gaps.
    const FieldCase cases[] = {
        {REPLICA_UUID, {{0, 16}}},
        {VOB_NAME_LEN, {{38, 2}}},
        {VOB_NAME, {{offsetof(db_vob, vob_name), SKF_DB_VOB_NAME_INLINE}}},
        {DIR_RESERVED, {{0, 4}}},
        {DIR_ENT_HIJACK_OID2, {{24, 16}}},
        {DIR_ENT_NAME, {{offsetof(db_dir_ent, dir_ent_name), SKF_DB_DIR_ENT_NAME_INLINE}}},
        {DIR_ENT_KEY, {{0, 4}, {40, 4}}},
        {DIR_ENT_HIJACK_VER, {{8, 16}, {24, 16}}},
        {INODE_OID, {{4, 16}}},
        {INODE_FSTAT, {{offsetof(db_inode, inode_fstat), sizeof(db_inode_fstat)}}},
        {INODE_FSTAT_FTYPE, {{20, 4}}},
        {INODE_FSTAT_XTIME_USEC, {{72, 4}}},
        {INODE_FSTAT_USID_LEN, {{84, 2}}},
        {INODE_FSTAT_USID, {{88, SKF_DB_SID_INLINE}}},
        {INODE_FSTAT_GSID, {{118, SKF_DB_SID_INLINE}}},
        {INODE_MTYPE, {{148, 4}}},
        {INODE_TEXT, {{162, SKF_DB_INODE_TEXT_INLINE}}},
        {INODE_KEY, {{0, 4}, {4, 16}}},
        {CR_LENGTH, {{16, 4}}},
        {DO_SESSION_HOLD, {{32, 4}}},
        {SUB_DO_OIDS, {{0, 224}}},
        {UNELEVATED_VOB_UUID, {{0, 16}}},
        {CR_FREE_OFFSET, {{4, 4}}},
        {BYTES_DATA, {{4, SKF_DB_BYTES_HEAD_DATA}}},
        {SMALL_DATA, {{4, SKF_DB_BYTES_SMALL_DATA}}},
        {MED_DATA, {{4, SKF_DB_BYTES_MED_DATA}}},
        {OBJ_XTIME_USEC, {{68, 4}}},
        {OBJ_NODE_KEY, {{0, 4}, {24, 4}}},
        {OBJ_OID_KEY, {{0, 4}, {4, 16}}},
        {DIR_VER_SAVED, {{18, 2}}},
        {DIR_VER_KEY, {{0, 4}, {4, 4}}},
        {DIR_VER_ENT_MARKED, {{54, 2}}},
        {DIR_VER_ENT_NAME, {{56, SKF_DB_DIR_VER_ENT_NAME_INLINE}}},
        {DIR_VER_ENT_NODE_KEY, {{0, 4}, {8, 4}}},
        {DIR_VER_ENT_NAME_KEY, {{0, 4}, {12, 4}, {32, 4}}},
        {VER_STALE, {{32, 4}}},
        {VER_KEY, {{0, 4}, {4, 4}}},
        {SLINK_TEXT, {{22, SKF_DB_SLINK_TEXT_INLINE}}},
        {SLINK_KEY, {{0, 4}, {4, 4}}},
        {ELEM_CHECKED_OUT, {{36, 4}}},
        {ELEM_KEY, {{0, 4}, {4, 4}}},
        {LR_SCOPE_STATE, {{38, 2}}},
        {LR_SCOPE_NAME, {{40, SKF_DB_LR_SCOPE_NAME_INLINE}}},
        {VNS_VIEW_CREATE_GN, {{20, 4}}},
    };
    ViewDir view("i\n");
    ChildResult r = run_in_view(view.path(), [&]() {
        CHILD_CHECK_EQ(open_for_writing(), 0);
        // One record of every type, made whole from its pattern.
        db_address address[SKF_DB_RECORD_TYPES] = {};
        // The address is taken right after the fill, while the new record is still the current
        // one. It is stored by type index so that the field cases can return to the record in any
        // order.
        for (int i = 0; i < SKF_DB_RECORD_TYPES; i++) {
            std::vector<unsigned char> data = pattern(DB_VOB + i, skf_db_record_lengths[i]);
            CHILD_CHECK_EQ(dt_fillnew(DB_VOB + i, data.data(), &view_db_task, -1), 0);
            CHILD_CHECK_EQ(dt_crget(&address[i], &view_db_task, -1), 0);
        }
        for (const FieldCase &c : cases) {
            // A field number of 3002 would give 3, the fourth record type.
            int record = static_cast<int>(c.field / 1000);
            std::vector<unsigned char> data = pattern(DB_VOB + record, skf_db_record_lengths[record]);
            // The expected value is the segments joined end to end: for DIR_ENT_KEY, bytes 0 to 3
            // followed by bytes 40 to 43, 8 bytes in all.
            std::vector<unsigned char> want;
            for (const auto &s : c.segments)
                want.insert(want.end(), data.begin() + static_cast<long>(s.first),
                            data.begin() + static_cast<long>(s.first + s.second));
            // The buffer has 8 spare bytes filled with 0xEE. The first of them must survive the
            // read, which shows that the engine wrote no more than the field's length.
            std::vector<unsigned char> got(want.size() + 8, 0xEE);
            CHILD_CHECK_EQ(dt_crset(&address[record], &view_db_task, -1), 0);
            if (dt_crread(c.field, got.data(), &view_db_task, -1) != 0 ||
                memcmp(got.data(), want.data(), want.size()) != 0 || got[want.size()] != 0xEE) {
                // Names the field, since a plain check inside the loop would not tell which case
                // failed.
                fprintf(stderr, "field %ld reads other bytes\n", static_cast<long>(c.field));
                return 1;
            }
        }
        // The whole record reads back as it was made.
        db_inode inode;
        CHILD_CHECK_EQ(dt_crset(&address[DB_INODE - DB_VOB], &view_db_task, -1), 0);
        CHILD_CHECK_EQ(dt_recread(&inode, &view_db_task, -1), 0);
        CHILD_CHECK_EQ(memcmp(&inode, pattern(DB_INODE, sizeof inode).data(), sizeof inode), 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

// Identifiers, names and file status are kept as raw bytes: values equal up to a zero byte are
// distinct keys, and a structured field written whole changes every component.
TEST(ViewSchema, IdentifiersAreKeyedAsBytesAndFileStatusIsWrittenWhole)
{
    ViewDir view("i\n");
    ChildResult r = run_in_view(view.path(), []() {
        CHILD_CHECK_EQ(open_for_writing(), 0);
        db_vob vob;
        memset(&vob, 0, sizeof vob);
        // The two identifiers differ in byte 3, behind a zero in byte 2. A key compared as a C
        // string would end at that zero, take both for 1, 2 and refuse the second record as a
        // duplicate.
        unsigned char uuid[16] = {1, 2, 0, 9};
        memcpy(&vob.replica_uuid, uuid, 16);
        CHILD_CHECK_EQ(dt_fillnew(DB_VOB, &vob, &view_db_task, -1), 0);
        uuid[3] = 8;   // differs only after the zero byte
        memcpy(&vob.replica_uuid, uuid, 16);
        CHILD_CHECK_EQ(dt_fillnew(DB_VOB, &vob, &view_db_task, -1), 0);
        // The same struct once more has an equal key in all 16 bytes, so the unique key has to
        // refuse it.
        CHILD_CHECK_EQ(dt_fillnew(DB_VOB, &vob, &view_db_task, -1), DT_DUPLICATE);
        // The lookup makes the record it finds current, and the read below takes that one.
        // Comparing all 16 bytes tells the record ending in 8 from its neighbour with 9.
        CHILD_CHECK_EQ(dt_keyfind(REPLICA_UUID, uuid, &view_db_task, -1), 0);
        db_vob found;
        CHILD_CHECK_EQ(dt_recread(&found, &view_db_task, -1), 0);
        CHILD_CHECK_EQ(memcmp(&found.replica_uuid, uuid, 16), 0);

        // The inode key over (VOB address, oid).
        db_inode inode;
        memset(&inode, 0, sizeof inode);
        inode.inode_vob_dba = 7;
        CHILD_CHECK_EQ(dt_fillnew(DB_INODE, &inode, &view_db_task, -1), 0);
        // The unchanged struct repeats the pair of VOB address and oid, so it is refused and the
        // first inode remains the one that the field writes below change.
        CHILD_CHECK_EQ(dt_fillnew(DB_INODE, &inode, &view_db_task, -1), DT_DUPLICATE);
        db_inode_fstat fstat;
        memset(&fstat, 0, sizeof fstat);
        fstat.mode = 0644;
        fstat.xtime_usec = 99;
        fstat.usid_len = 34;
        // A zero in front, 0xFF further on and 0x80 in the other identifier would be cut short or
        // altered if these fields were handled as text.
        fstat.usid[0] = 0;
        fstat.usid[29] = 0xFF;
        fstat.gsid[1] = 0x80;
        CHILD_CHECK_EQ(dt_crwrite(INODE_FSTAT, &fstat, &view_db_task, -1), 0);
        uint32_t mode = 0;
        CHILD_CHECK_EQ(dt_crread(INODE_FSTAT_MODE, &mode, &view_db_task, -1), 0);
        CHILD_CHECK_EQ(mode, 0644);
        unsigned char usid[SKF_DB_SID_INLINE];
        CHILD_CHECK_EQ(dt_crread(INODE_FSTAT_USID, usid, &view_db_task, -1), 0);
        CHILD_CHECK_EQ(memcmp(usid, fstat.usid, sizeof usid), 0);
        // Reading into the same struct replaces its old contents, so the comparisons see what is
        // stored. The VOB address must still be 7, because writing the file status must not touch
        // the fields beside it.
        CHILD_CHECK_EQ(dt_recread(&inode, &view_db_task, -1), 0);
        CHILD_CHECK_EQ(memcmp(&inode.inode_fstat, &fstat, sizeof fstat), 0);
        CHILD_CHECK_EQ(inode.inode_vob_dba, 7);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

// Every set takes its owner and members; members are appended, except that the version joined
// last is the first of its element's versions.
TEST(ViewSchema, SetsTakeTheirOwnersAndMembersInOrder)
{
    struct SetCase {
        int set;
        int owner;
        std::vector<int> members;   // connected in this order
        std::vector<int> order;     // indexes into members, first to last in the set
    };
    // The mixed cases show that order follows connection and not type: DB_BYTES_SET keeps a small
    // record between two medium ones. VNS_ELEM_VER_SET is the exception with {2, 1, 0}, where the
    // version connected third is found first.
    const SetCase cases[] = {
        {DO_OID_SET, DB_CR, {DB_DO, DB_DO}, {0, 1}},
        {SUB_DO_SET, DB_CR, {DB_SUB_DO, DB_SUB_DO}, {0, 1}},
        {UNELEVATED_CR_SET, DB_CR, {DB_UNELEVATED_REF, DB_UNELEVATED_REF}, {0, 1}},
        {DB_BYTES_SET, DB_BYTES, {DB_BYTES_MED, DB_BYTES_SMALL, DB_BYTES_MED}, {0, 1, 2}},
        {DIR_ENT_SET, DB_DIR, {DB_DIR_ENT, DB_DIR_ENT, DB_DIR_ENT}, {0, 1, 2}},
        {INODE_OID_SET, DB_INODE, {DB_DIR, DB_DIR_ENT}, {0, 1}},
        {DIR_VER_ENT_SET, DIR_VER, {DIR_VER_ENT, DIR_VER_ENT, DIR_VER_ENT}, {0, 1, 2}},
        {VER_ENT_SET, VNS_DB_VER, {DIR_VER_ENT, DIR_VER_ENT}, {0, 1}},
        {SLINK_ENT_SET, VNS_DB_SLINK, {DIR_VER_ENT, DIR_VER_ENT}, {0, 1}},
        {VNS_ELEM_VER_SET, VNS_DB_ELEM, {VNS_DB_VER, VNS_DB_VER, VNS_DB_VER}, {2, 1, 0}},
        {LR_SCOPE_SET, LR_SCOPE, {DIR_VER_ENT, DIR_VER_ENT, DIR_VER_ENT}, {0, 1, 2}},
    };
    ViewDir view("i\n");
    ChildResult r = run_in_view(view.path(), [&]() {
        CHILD_CHECK_EQ(open_for_writing(), 0);
        // Shared by all cases, because their records live in one database and a number used again
        // could repeat a unique key.
        uint32_t serial = 1;
        // A new record with distinct bytes (so that no unique key collides).
        auto make = [&](int type, db_address *address) {
            // Each whole 4-byte word gets the serial number, so the third record made holds 3
            // throughout. Any bytes left over at the end stay zero.
            std::vector<unsigned char> data(skf_db_record_lengths[type - DB_VOB], 0);
            for (size_t i = 0; i + 4 <= data.size(); i += 4)
                memcpy(&data[i], &serial, 4);
            serial++;
            if (dt_fillnew(type, data.data(), &view_db_task, -1) != 0)
                return 1;
            return dt_crget(address, &view_db_task, -1);
        };
        for (const SetCase &c : cases) {
            db_address owner = 0;
            CHILD_CHECK_EQ(make(c.owner, &owner), 0);
            std::vector<db_address> members;
            for (int type : c.members) {
                db_address member = 0;
                CHILD_CHECK_EQ(make(type, &member), 0);
                // Making the member has left it current, but dt_setor takes the current record as
                // the set's owner. So the owner is made current first, and then the member again
                // for dt_connect, which connects the current record.
                CHILD_CHECK_EQ(dt_crset(&owner, &view_db_task, -1), 0);
                CHILD_CHECK_EQ(dt_setor(c.set, &view_db_task, -1), 0);
                CHILD_CHECK_EQ(dt_crset(&member, &view_db_task, -1), 0);
                CHILD_CHECK_EQ(dt_connect(c.set, &view_db_task, -1), 0);
                members.push_back(member);
            }
            CHILD_CHECK_EQ(dt_crset(&owner, &view_db_task, -1), 0);
            CHILD_CHECK_EQ(dt_setor(c.set, &view_db_task, -1), 0);
            // rc carries the result of the latest find into the next round, where it is checked
            // before the position is used. After the last expected member it must be
            // DT_END_OF_SET, so a surplus member fails as well as a missing one.
            int rc = dt_findfm(c.set, &view_db_task, -1);
            for (int index : c.order) {
                db_address at = 0;
                CHILD_CHECK_EQ(rc, 0);
                CHILD_CHECK_EQ(dt_crget(&at, &view_db_task, -1), 0);
                if (at != members[static_cast<size_t>(index)]) {
                    fprintf(stderr, "set %d out of order\n", c.set);
                    return 1;
                }
                rc = dt_findnm(c.set, &view_db_task, -1);
            }
            CHILD_CHECK_EQ(rc, DT_END_OF_SET);
        }
        // A record that is not a member type is refused.
        db_address vob = 0;
        // The new VOB is the current record, and the refusal must be the error for a wrong member
        // type, not just some failure.
        CHILD_CHECK_EQ(make(DB_VOB, &vob), 0);
        CHILD_CHECK_EQ(dt_connect(DIR_ENT_SET, &view_db_task, -1), DT_E_NOT_MEMBER_TYPE);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(ViewSchema, NameHash)
{
    struct Case {
        const char *name;
        uint32_t hash;
    };
    // The hash so far is rotated left by 5 bits and the next byte is added. For "abc": 97, then 97
    // * 32 + 98 = 3202, then 3202 * 32 + 99 = 102563. With the signed byte, 0xE9 adds -23. Its
    // literal is split before "b" because a hex escape would otherwise take the b as a further
    // digit.
    const Case cases[] = {
        {"", 0},
        {"a", 97},
        {"abc", 102563},
        {"\xE9", 0xFFFFFFE9u},           // a byte above 0x7F counts as negative
        {"a\xE9" "b", 0x18182u},
        {"abcdefghijklmnop", 0xD120B2FFu},   // bits rotated round more than once
        {"lost+found", 0x5CA754D9u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(skf_db_hash_name(c.name), c.hash) << c.name;
}

TEST(ViewSchema, DbidRule)
{
    struct Case {
        tbs_dbid_t dbid;
        tbs_status_t zero_status;
        tbs_status_t status;
        db_address dba;
    };
    // A dbid is a database address with the top bit set. Zero gives the caller's zero_status, or
    // the unknown error if that status is 0; another value without the top bit gives the unknown
    // error. 0x80000000 is accepted and means address 0, so callers must go by the status and not
    // by the address.
    const Case cases[] = {
        {0, TBS_ST_NOT_FOUND, TBS_ST_NOT_FOUND, 0},
        {0, 0, TBS_ST_VIEW_UNKNOWN_ERR, 0},
        {0x01000005u, TBS_ST_NOT_FOUND, TBS_ST_VIEW_UNKNOWN_ERR, 0},
        {0x7FFFFFFFu, 0, TBS_ST_VIEW_UNKNOWN_ERR, 0},
        {0x81000005u, TBS_ST_NOT_FOUND, 0, 0x01000005u},
        {0x80000000u, TBS_ST_NOT_FOUND, 0, 0},
        {0xFFFFFFFFu, 0, 0, 0x7FFFFFFFu},
    };
    for (const Case &c : cases) {
        // Starts at a value that no case expects, which proves that the address is set to 0 on
        // failure too.
        db_address dba = 12345;
        EXPECT_EQ(skf_db_dbid_dba(c.dbid, &dba, c.zero_status), c.status) << std::hex << c.dbid;
        EXPECT_EQ(dba, c.dba) << std::hex << c.dbid;
    }
    // The other direction sets the top bit, and the round trip below must return the address it
    // started from.
    EXPECT_EQ(skf_db_dbid(0x01000005u), 0x81000005u);
    db_address back = 0;
    EXPECT_EQ(skf_db_dbid_dba(skf_db_dbid(0x02ABCDEFu), &back, TBS_ST_NOT_FOUND), 0);
    EXPECT_EQ(back, 0x02ABCDEFu);
}

}  // namespace
