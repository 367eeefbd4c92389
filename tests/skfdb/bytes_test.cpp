// Byte chains: the chunk layout of every length class, read-back byte for byte, comparison,
// the consistency failures (short, extra, wrong owner, wrong head), deletion with the caller's
// currency kept, full directory entry names, and a model run of random chains.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "ct/currency.h"
#include "ct/record.h"
#include "ct/set.h"
#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_schema.h"
#include "record_fixture.h"
#include "test_env.h"
#include "view_fixture.h"

using skfdb_test::ChildResult;

namespace {

// Stores values as a head record plus the chunks that belong to it in DB_BYTES_SET, and checks
// layout, reading, comparison and deletion against results worked out separately. make_owner gives
// the record that a chain hangs on, pattern gives the contents, and chunk_types walks the stored
// chain while expected_types computes what it should hold. The database's current record is shared
// state throughout: creation leaves the owner current, comparison requires it, and walking a chain
// with chunk_types moves it. Bodies run with a write transaction already open, and the messages
// they print are searched in the child's output afterwards.
class ByteChains : public record_test::ViewTest {};

using record_test::count_records;

// A record to own chains: a DB_DIR, left current.
db_address make_owner()
{
    db_dir dir = {0};
    // Filling the new record also makes it the current one, which is how its address can be
    // fetched next; 0 stands for failure.
    if (dt_fillnew(DB_DIR, &dir, &view_db_task, DT_DB_DEFAULT) != 0)
        return 0;
    db_address dba = 0;
    dt_crget(&dba, &view_db_task, DT_DB_DEFAULT);
    return dba;
}

db_address current()
{
    db_address dba = 0;
    dt_crget(&dba, &view_db_task, DT_DB_DEFAULT);
    return dba;
}

// Bytes that differ from position to position and from chain to chain.
std::string pattern(size_t len, unsigned seed)
{
    std::string s(len, '\0');
    // i * 7 alone repeats after 256 bytes, and i / 251 breaks that up: with seed 1, position 0
    // gives 13 and position 256 gives 14. A chunk read from the wrong place therefore differs.
    for (size_t i = 0; i < len; ++i)
        s[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xff);
    return s;
}

// The record types of a chain's members in order.
std::vector<int> chunk_types(db_address head)
{
    std::vector<int> types;
    // The head is made the owner of the set so that its members can be walked. The -1 on failure
    // is no record type, so it cannot pass for a chain without chunks.
    if (dt_csoset(DB_BYTES_SET, &head, &view_db_task, DT_DB_DEFAULT) != 0)
        return {-1};
    // A value that fits in the head has no members, so the loop ends at once and the list stays
    // empty.
    for (int rc = dt_findfm(DB_BYTES_SET, &view_db_task, DT_DB_DEFAULT); rc == 0;
         rc = dt_findnm(DB_BYTES_SET, &view_db_task, DT_DB_DEFAULT)) {
        int type = 0;
        dt_crtype(&type, &view_db_task, DT_DB_DEFAULT);
        types.push_back(type);
    }
    return types;
}

// The chunk types the layout rule gives for a value of len bytes.
std::vector<int> expected_types(size_t len)
{
    std::vector<int> types;
    // The head takes the first 90 bytes. A rest of up to 90 goes into one small chunk, a larger
    // one into medium chunks of up to 232. For 323 bytes the rest is 233: one medium chunk, then a
    // small one for the last byte.
    size_t rest = len > 90 ? len - 90 : 0;
    while (rest > 0) {
        if (rest <= 90) {
            types.push_back(DB_BYTES_SMALL);
            rest = 0;
        } else {
            types.push_back(DB_BYTES_MED);
            // The last medium chunk may be partly filled: a rest of 91 is already too long for a
            // small chunk, so it takes a medium one alone.
            rest -= rest < 232 ? rest : 232;
        }
    }
    return types;
}

TEST_F(ByteChains, EveryLengthClassKeepsItsLayoutAndReadsBackExactly)
{
    run_without_scope([] {
        // The lengths sit on both sides of the layout's limits: 90 fills the head, 180 is the
        // longest with a small chunk alone, and 322 fills one medium chunk. 65535 gives 282 medium
        // chunks and a small one of 21 bytes.
        const size_t lengths[] = {1, 89, 90, 91, 180, 181, 322, 323, 500, 1022, 1023, 1100, 65535};
        unsigned seed = 0;
        for (size_t len : lengths) {
            std::string value = pattern(len, ++seed);
            db_address owner = make_owner();
            db_address head = 0;
            CHILD_CHECK_EQ(skf_db_bytes_create(owner, value.data(), len, &head), 0);
            CHILD_CHECK_NE(head, 0);
            // Creation has to put the owner back as the current record after adding the chunks.
            CHILD_CHECK_EQ(current(), owner);
            CHILD_CHECK_EQ(chunk_types(head), expected_types(len));
            // The extra byte behind the value shows whether the read writes past the length it was
            // given.
            std::string back(len + 1, '#');
            CHILD_CHECK_EQ(skf_db_bytes_read(owner, head, &back[0], len), 0);
            CHILD_CHECK_EQ(back.compare(0, len, value), 0);
            CHILD_CHECK_EQ(back[len], '#');
        }
        // 500 bytes: a head and two medium chunks of 232 and 178.
        CHILD_CHECK_EQ(expected_types(500), std::vector<int>({DB_BYTES_MED, DB_BYTES_MED}));
        CHILD_CHECK_EQ(expected_types(91), std::vector<int>({DB_BYTES_SMALL}));
        CHILD_CHECK_EQ(expected_types(181), std::vector<int>({DB_BYTES_MED}));
        return 0;
    });
}

TEST_F(ByteChains, ReadsOfTheWrongLengthOrOwnerFailWithoutRepair)
{
    ChildResult r = run_without_scope([] {
        // Each case stores a chain of one length and reads it with another, which may or may not
        // be noticed.
        struct Case {
            size_t stored, asked;
            tbs_status_t status;
        };
        // A wrong length is noticed when it changes which records are needed. Reading 92 bytes as
        // 91 still ends in the same chunk and passes; reading 323 as 322 ends at the full medium
        // chunk and leaves the last one over.
        const Case cases[] = {
            {90, 91, TBS_ST_VIEW_UNKNOWN_ERR},    // head only, one byte more: short
            {91, 90, TBS_ST_VIEW_UNKNOWN_ERR},    // the one-byte chunk is then not needed: extra
            {92, 91, 0},                          // difference inside the last record read
            {322, 323, TBS_ST_VIEW_UNKNOWN_ERR},  // the last record is full: short
            {500, 499, 0},                        // inside the last medium chunk
            {322, 321, 0},                        // inside the full medium chunk
            {323, 322, TBS_ST_VIEW_UNKNOWN_ERR},  // the one-byte chunk is then not needed: extra
            {5, 0, 0},                            // length 0 does nothing
        };
        for (const Case &c : cases) {
            std::string value = pattern(c.stored, 3);
            db_address owner = make_owner();
            db_address head = 0;
            CHILD_CHECK_EQ(skf_db_bytes_create(owner, value.data(), c.stored, &head), 0);
            // With a length of 0 the string is empty, and &back[0] is then the address of its
            // terminator, which is still valid.
            std::string back(c.asked, '\0');
            CHILD_CHECK_EQ(skf_db_bytes_read(owner, head, &back[0], c.asked), c.status);
            if (c.status == 0)
                CHILD_CHECK_EQ(back, value.substr(0, c.asked));
            // The chain is left as it was: the right length still reads.
            std::string again(c.stored, '\0');
            CHILD_CHECK_EQ(skf_db_bytes_read(owner, head, &again[0], c.stored), 0);
            CHILD_CHECK_EQ(again, value);
        }
        // The wrong owner fails before a byte is copied.
        std::string value = pattern(300, 9);
        db_address owner = make_owner();
        // A second record of the same type as the owner, so it is the address that gives the
        // mismatch away and not the type.
        db_address other = make_owner();
        db_address head = 0;
        CHILD_CHECK_EQ(skf_db_bytes_create(owner, value.data(), value.size(), &head), 0);
        std::string back(300, '#');
        CHILD_CHECK_STATUS(skf_db_bytes_read(other, head, &back[0], back.size()),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_EQ(back, std::string(300, '#'));
        // A head that is no DB_BYTES record.
        CHILD_CHECK_STATUS(skf_db_bytes_read(owner, owner, &back[0], 10), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_EQ(back, std::string(300, '#'));
        return 0;
    });
    // The short and extra messages come from the table of lengths, the owner message from the read
    // with the other owner.
    EXPECT_NE(r.output.find("db_bytes came up short for dba 0x"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("db_bytes came up with extra for dba 0x"), std::string::npos);
    EXPECT_NE(r.output.find("db_bytes_inconsistent_owner (0x"), std::string::npos);
    EXPECT_NE(r.output.find("db_bytes_read failed: "), std::string::npos);
}

// A head of another type is an internal error, logged with the layer's source unit and the line
// of the code that met the record, not that of the shared report helper.
TEST_F(ByteChains, AHeadOfAnotherTypeIsLoggedAtTheLineThatMetIt)
{
    tarn_test::TempDir host("hostdata");
    // The directory is made before the child runs, since the log is later read from inside it.
    ASSERT_EQ(mkdir(host.file("log").c_str(), 0755), 0);
    std::string hostdata = host.path();
    run_without_scope([&] {
        // Set in the child's body ahead of the failing read, so that the error is logged under the
        // temporary directory.
        setenv("KVNE_HOSTDATA_DIR", hostdata.c_str(), 1);
        db_address owner = make_owner();
        char back[10];
        CHILD_CHECK_STATUS(skf_db_bytes_read(owner, owner, back, sizeof back),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        return 0;
    });
    std::string log = tarn_test::read_file(host.file("log/error_log"));
    std::string at = "Internal Error detected in \"lib/wadi/tarn_agent/lib/skfdb/skiff_ostra_db\" line ";
    size_t found = log.find(at);
    ASSERT_NE(found, std::string::npos) << log;
    EXPECT_NE(log.find("Unexpected record type(" + std::to_string(DB_DIR) + ") for view dbid 0x"),
              std::string::npos)
        << log;
    // stoul reads the digits that follow the searched text and stops at the first character that
    // is not one.
    size_t line = std::stoul(log.substr(found + at.size()));
    std::vector<std::string> source = tarn_test::lines_of(tarn_test::read_file(
        tarn_test::source_dir() + "/lib/wadi/tarn_agent/lib/skfdb/skfdb_bytes.cpp"));
    // The number indexes the source lines below, so it is checked first; lines count from 1 and
    // the vector from 0.
    ASSERT_GE(line, 1u);
    ASSERT_LE(line, source.size());
    EXPECT_NE(source[line - 1].find("skf_base_unexpected_type(type, head)"), std::string::npos)
        << "line " << line << ": " << source[line - 1];
}

TEST_F(ByteChains, CompareOrdersUnsignedBytesAndKeepsTheOwnerCurrent)
{
    ChildResult r = run_without_scope([] {
        // 400 bytes make a head of 90, a medium chunk of 232 and a small one of 78. Position 10
        // therefore lies in the head, and position 300 in the medium chunk at offset 210.
        std::string value = pattern(400, 5);
        value[10] = 'A';
        value[300] = 'm';
        db_address owner = make_owner();
        db_address head = 0;
        CHILD_CHECK_EQ(skf_db_bytes_create(owner, value.data(), value.size(), &head), 0);
        struct Case {
            size_t pos;  // position changed, or npos for none
            char byte;
            int32_t result;
        };
        const Case cases[] = {
            {std::string::npos, 0, 0},
            {10, '\xe9', 1},  // 0xE9 sorts after 'A' as an unsigned byte
            {10, '0', -1},
            {300, 'z', 1},  // inside a chunk
            {300, 'a', -1},
        };
        for (const Case &c : cases) {
            std::string given = value;
            if (c.pos != std::string::npos)
                given[c.pos] = c.byte;
            // 99 is none of the three possible results, so a comparison that writes nothing is
            // noticed.
            int32_t result = 99;
            CHILD_CHECK_EQ(current(), owner);
            CHILD_CHECK_EQ(skf_db_bytes_cmp(head, given.data(), given.size(), &result), 0);
            CHILD_CHECK_EQ(result, c.result);
            // The next round depends on this as well, since the owner has to be current when a
            // comparison starts.
            CHILD_CHECK_EQ(current(), owner);
        }
        // With no bytes given the result is equal, although 400 are stored: the extra bytes are
        // not reported here, unlike with 90 below.
        int32_t result = 99;
        CHILD_CHECK_EQ(skf_db_bytes_cmp(head, value.data(), 0, &result), 0);
        CHILD_CHECK_EQ(result, 0);
        // A stored value longer than the given bytes: equal common part, then extra.
        CHILD_CHECK_EQ(dt_crset(&owner, &view_db_task, DT_DB_DEFAULT), 0);
        CHILD_CHECK_STATUS(skf_db_bytes_cmp(head, value.data(), 90, &result),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        // The result is 0 even though the call failed, because the 90 bytes in the head agree. It
        // means equality only together with a status of 0.
        CHILD_CHECK_EQ(result, 0);
        // Given bytes longer than a stored value whose last record is full: short.
        db_address full_head = 0;
        // 322 bytes fill the head and one medium chunk exactly, so the 323rd given byte has no
        // record to be compared with. Creation has also left the owner current for the comparison.
        CHILD_CHECK_EQ(skf_db_bytes_create(owner, value.data(), 322, &full_head), 0);
        CHILD_CHECK_STATUS(skf_db_bytes_cmp(full_head, value.data(), 323, &result),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_EQ(result, 0);
        // The owner must be the current record.
        db_address other = make_owner();
        CHILD_CHECK_EQ(current(), other);
        CHILD_CHECK_STATUS(skf_db_bytes_cmp(head, value.data(), value.size(), &result),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        return 0;
    });
    EXPECT_NE(r.output.find("db_bytes_cmp failed: "), std::string::npos);
}

TEST_F(ByteChains, DeleteRemovesEveryRecordAndKeepsTheCallersCurrency)
{
    ChildResult r = run_without_scope([] {
        db_address owner = make_owner();
        db_address head = 0;
        // 1023 bytes leave 933 after the head: four medium chunks and a small one of 5 bytes, so
        // all three record types have to be removed.
        std::string value = pattern(1023, 1);
        CHILD_CHECK_EQ(skf_db_bytes_create(owner, value.data(), value.size(), &head), 0);
        db_address keep = make_owner();
        // The set's owner and the current record are separate positions. The first is placed on
        // the chain about to go, the second on a record that stays.
        CHILD_CHECK_EQ(dt_csoset(DB_BYTES_SET, &head, &view_db_task, DT_DB_DEFAULT), 0);
        CHILD_CHECK_EQ(dt_crset(&keep, &view_db_task, DT_DB_DEFAULT), 0);
        // Head 0 means that there is no chain, and deleting it succeeds without doing anything.
        CHILD_CHECK_EQ(skf_db_bytes_delete(0), 0);
        CHILD_CHECK_EQ(skf_db_bytes_delete(head), 0);
        CHILD_CHECK_EQ(current(), keep);
        db_address set_owner = 0;
        CHILD_CHECK_EQ(dt_csoget(DB_BYTES_SET, &set_owner, &view_db_task, DT_DB_DEFAULT), 0);
        // What is kept is the address: the head itself has been deleted, so the set must be given
        // another owner before it is walked again.
        CHILD_CHECK_EQ(set_owner, head);
        CHILD_CHECK_EQ(count_records(DB_BYTES), 0);
        CHILD_CHECK_EQ(count_records(DB_BYTES_MED), 0);
        CHILD_CHECK_EQ(count_records(DB_BYTES_SMALL), 0);
        // Deleting something that is not a chain head fails and deletes nothing.
        CHILD_CHECK_STATUS(skf_db_bytes_delete(keep), TBS_ST_VIEW_UNKNOWN_ERR);
        // Both DB_DIR records, the owner and keep, survive the deletion of the chain and the
        // failed one.
        CHILD_CHECK_EQ(count_records(DB_DIR), 2);
        return 0;
    });
    EXPECT_NE(r.output.find("db_bytes_delete failed: "), std::string::npos);
}

TEST_F(ByteChains, FullEntryNameNeedsRoomForItsTerminatorOnly)
{
    run_without_scope([] {
        // An entry holds the first 25 characters itself and the rest go into a chain. A name of
        // 255 leaves 230: 90 in the head and 140 in a medium chunk.
        const size_t lengths[] = {0, 1, 25, 26, 254, 255};
        for (size_t len : lengths) {
            std::string name = pattern(len, static_cast<unsigned>(len));
            // Letters alone, because a zero byte inside the name would end it early for strlen and
            // the comparison.
            for (char &ch : name)
                ch = static_cast<char>('a' + (static_cast<unsigned char>(ch) % 26));
            db_dir_ent ent;
            memset(&ent, 0, sizeof ent);
            ent.dir_ent_name_len = static_cast<uint16_t>(len);
            memcpy(ent.dir_ent_name, name.data(), len < 25 ? len : 25);
            // The entry is stored before its chain because the chain needs the address of its
            // owner. The head's address is then written back into the entry.
            CHILD_CHECK_EQ(dt_fillnew(DB_DIR_ENT, &ent, &view_db_task, DT_DB_DEFAULT), 0);
            db_address dba = current();
            if (len > 25) {
                CHILD_CHECK_EQ(
                    skf_db_bytes_create(dba, name.data() + 25, len - 25, &ent.dir_ent_bytes_dba),
                    0);
                // This writes a field of the current record, which works because creating the
                // chain has left the entry current.
                CHILD_CHECK_EQ(dt_crwrite(DIR_ENT_BYTES_DBA, &ent.dir_ent_bytes_dba, &view_db_task,
                                          DT_DB_DEFAULT),
                               0);
            }
            // A 26-byte name has a one-byte chain; a 25-byte one none.
            if (len == 26)
                CHILD_CHECK(chunk_types(ent.dir_ent_bytes_dba).empty());
            // Walking the chain for the 26-character name moves the current record, so the entry
            // is made current again before the reads.
            CHILD_CHECK_EQ(dt_crset(&dba, &view_db_task, DT_DB_DEFAULT), 0);
            char buf[300];
            memset(buf, '#', sizeof buf);
            // A buffer of len bytes lacks room for the terminator, and that is refused even for
            // the empty name with a size of 0.
            CHILD_CHECK_STATUS(skf_db_dir_string_read(&ent, buf, len), TBS_ST_ENAMETOOLONG);
            CHILD_CHECK_EQ(skf_db_dir_string_read(&ent, buf, len + 1), 0);
            CHILD_CHECK_EQ(current(), dba);
            CHILD_CHECK_EQ(strlen(buf), len);
            CHILD_CHECK_EQ(name, buf);
        }
        return 0;
    });
}

TEST_F(ByteChains, RandomChainsAgreeWithAModel)
{
    run_without_scope([] {
        struct Chain {
            db_address owner;
            std::string value;
        };
        std::map<db_address, Chain> model;  // by head
        // The fixed seed repeats the same run of operations each time, so a failure can be
        // reproduced.
        std::mt19937 rng(2323);
        for (int step = 0; step < 600; ++step) {
            int op = static_cast<int>(rng() % 4);
            // An empty model forces a creation, so the other operations have a chain to pick and
            // the modulus below is not zero.
            if (op == 0 || model.empty()) {
                size_t len = 1 + rng() % 1100;
                std::string value = pattern(len, rng());
                db_address owner = make_owner();
                db_address head = 0;
                CHILD_CHECK_EQ(skf_db_bytes_create(owner, value.data(), len, &head), 0);
                // The address must not belong to a live chain. One used by a deleted chain may
                // come back, since its entry was erased from the model.
                CHILD_CHECK_EQ(model.count(head), 0);
                model[head] = {owner, value};
                continue;
            }
            auto it = model.begin();
            std::advance(it, static_cast<long>(rng() % model.size()));
            const Chain &c = it->second;
            if (op == 1) {
                std::string back(c.value.size(), '\0');
                CHILD_CHECK_EQ(skf_db_bytes_read(c.owner, it->first, &back[0], back.size()), 0);
                CHILD_CHECK_EQ(back, c.value);
            } else if (op == 2) {
                std::string given = c.value;
                int32_t want = 0;
                if (rng() % 2) {
                    size_t pos = rng() % given.size();
                    unsigned char old = static_cast<unsigned char>(given[pos]);
                    // The new byte may happen to equal the old one, and then the expected result
                    // is 0 although a byte was replaced. The comparison is of unsigned values, as
                    // in the stored order.
                    unsigned char now = static_cast<unsigned char>(rng() % 256);
                    given[pos] = static_cast<char>(now);
                    want = now == old ? 0 : (now < old ? -1 : 1);
                }
                // The owner is made current because the comparison requires it; a copy is passed
                // since c is a constant reference.
                db_address owner = c.owner;
                CHILD_CHECK_EQ(dt_crset(&owner, &view_db_task, DT_DB_DEFAULT), 0);
                int32_t result = 99;
                CHILD_CHECK_EQ(skf_db_bytes_cmp(it->first, given.data(), given.size(), &result), 0);
                CHILD_CHECK_EQ(result, want);
            } else {
                CHILD_CHECK_EQ(skf_db_bytes_delete(it->first), 0);
                // c refers into the erased entry and is not valid after this.
                model.erase(it);
            }
        }
        // The counts expected come from the surviving values alone, so a chunk left behind by a
        // deletion makes the totals differ.
        long heads = 0, small = 0, med = 0;
        for (const auto &kv : model) {
            ++heads;
            for (int t : expected_types(kv.second.value.size()))
                (t == DB_BYTES_SMALL ? small : med) += 1;
        }
        CHILD_CHECK_EQ(count_records(DB_BYTES), heads);
        CHILD_CHECK_EQ(count_records(DB_BYTES_SMALL), small);
        CHILD_CHECK_EQ(count_records(DB_BYTES_MED), med);
        for (const auto &kv : model) {
            std::string back(kv.second.value.size(), '\0');
            CHILD_CHECK_EQ(skf_db_bytes_read(kv.second.owner, kv.first, &back[0], back.size()), 0);
            CHILD_CHECK_EQ(back, kv.second.value);
        }
        // Committed and read again in a read transaction.
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        for (const auto &kv : model) {
            std::string back(kv.second.value.size(), '\0');
            CHILD_CHECK_EQ(skf_db_bytes_read(kv.second.owner, kv.first, &back[0], back.size()), 0);
            CHILD_CHECK_EQ(back, kv.second.value);
        }
        CHILD_CHECK_EQ(skf_db_trans_end(0), 0);
        return 0;
    });
}

}  // namespace
