// Inodes: the stored file status with identifiers of every length read back whole, refused and
// damaged identifier lengths, duplicates that leave the VOB's counters alone, rewrites and texts
// without stray chains, look-ups, the key-order inventory, stranding, deletion of a directory
// inode with its entries, and the configuration-record reference that follows the oid.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ct/currency.h"
#include "ct/key.h"
#include "ct/record.h"
#include "ct/set.h"
#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_schema.h"
#include "skfdb/skfdb_vob.h"
#include "record_fixture.h"
#include "view_fixture.h"

using skfdb_test::ChildResult;

namespace {

// Drives the inode calls on a fresh view and checks the results both through the interface's own
// reads and in the raw records, where chains, counters and references show. Small numbers are
// turned into identifiers, file status, directory entries and configuration records, so a test can
// build the same value again to look it up. Each test first starts the view and creates a VOB,
// whose dbid the inode calls then need. Dbids carry SKF_DB_DBID_BIT, which is masked off before an
// address goes to the dt_ calls. Those calls work on a current record and current set owners, so
// the order of the raw steps matters.
class Inodes : public record_test::ViewTest {};

using record_test::count_records;
using record_test::read_record;
using record_test::start_view;

const int DB = DT_DB_DEFAULT;

tbs_uuid_t uuid_of(uint32_t n)
{
    return record_test::numbered_id<tbs_uuid_t>(n);
}

// The same number must give the same oid each time: tests call this again to find an inode they
// created earlier.
tbs_oid_t oid_of(uint32_t n)
{
    return record_test::numbered_id<tbs_oid_t>(n, {.node0 = 0x42});
}

// The length counts the length and type bytes too, so the payload gets length - 2 bytes: none for
// 0 or 2, and 32 for 34. The step of 17 makes those bytes differ from one another, so a shifted or
// swapped byte shows. Callers stay within 34; tests of bad lengths overwrite the length field
// afterwards.
credutl_sid_t sid_of(uint8_t length, uint8_t seed)
{
    credutl_sid_t s;
    memset(&s, 0, sizeof s);
    s.length = length;
    s.type = CREDUTL_SID_TYPE_OTHER;
    for (int i = 0; i + 2 < length; ++i)
        s.payload[i] = static_cast<uint8_t>(seed + 17 * i);
    return s;
}

// Values vary with the seed so that one inode's status is not mistaken for another's. The group
// identifier is seeded 100 further on, which exposes a swap with the user's, and the size needs
// more than 32 bits. The ino given here is not expected back: a read puts the dbid in its place.
tbs_fstat_db_t fstat_of(uint8_t ulen, uint8_t glen, uint32_t seed)
{
    tbs_fstat_db_t f;
    memset(&f, 0, sizeof f);
    f.type = TBS_FTYPE_FILE;
    f.mode = 0640 + seed % 8;
    f.nlink = 1 + seed;
    f.reserved = 0xabc0 + seed;
    f.usid = sid_of(ulen, static_cast<uint8_t>(seed));
    f.gsid = sid_of(glen, static_cast<uint8_t>(seed + 100));
    f.size = 0x123456789LL + seed;
    f.ino = 12345;
    f.xtime = {1700000000 + seed, 11};
    f.atime = {1700000001 + seed, 22};
    f.mtime = {1700000002 + seed, 33};
    f.ctime = {static_cast<time_t>(0xF0000000u), 999999};  // beyond the signed 32-bit range
    return f;
}

// Leaves out ino, which a read replaces with the dbid. Identifiers are compared over a's stored
// length alone, because the bytes behind it are not written by a read and may hold the caller's
// fill.
bool same_fstat(const tbs_fstat_db_t &a, const tbs_fstat_db_t &b)
{
    return a.type == b.type && a.mode == b.mode && a.nlink == b.nlink && a.reserved == b.reserved &&
           a.size == b.size && a.xtime.tv_sec == b.xtime.tv_sec &&
           a.xtime.tv_usec == b.xtime.tv_usec && a.atime.tv_sec == b.atime.tv_sec &&
           a.atime.tv_usec == b.atime.tv_usec && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_usec == b.mtime.tv_usec && a.ctime.tv_sec == b.ctime.tv_sec &&
           a.ctime.tv_usec == b.ctime.tv_usec && memcmp(&a.usid, &b.usid, a.usid.length) == 0 &&
           memcmp(&a.gsid, &b.gsid, a.gsid.length) == 0;
}

// Adds a VOB numbered n to the started view. The first failing status is returned, and no VOB is
// created when the view did not start.
int start_view(tbs_dbid_t *vob, uint32_t n = 1)
{
    int st = start_view();
    tbs_uuid_t u = uuid_of(n);
    if (st == 0)
        st = skf_db_vob_create(&u, "host:/vobs/a", vob);
    return st;
}

TEST_F(Inodes, FileStatusWithIdentifiersOfEveryLengthReadsBackWhole)
{
    run_unstarted([] {
        tbs_dbid_t vob = 0;
        CHILD_CHECK_EQ(start_view(&vob), 0);
        // Taken before the first create, since each create raises the VOB's generation by one and
        // hands the new value to the inode: the third inode gets g + 3.
        uint32_t g = read_record<db_vob>(vob).vob_gen_num;
        // The lengths crowd around 30, the longest identifier kept inside the inode record; from
        // 31 on it goes into a chain, and 34 is the longest accepted.
        const uint8_t lengths[] = {0, 2, 7, 29, 30, 31, 33, 34};
        uint32_t n = 0;
        long chains = 0;
        for (uint8_t ulen : lengths) {
            // Runs three places ahead of ulen, so short and long identifiers meet in one inode: 0
            // pairs with 29, and 31 pairs with 0. Over the loop each length serves once as user
            // and once as group.
            uint8_t glen = lengths[(n + 3) % 8];
            ++n;
            tbs_fstat_db_t f = fstat_of(ulen, glen, n);
            tbs_oid_t oid = oid_of(n);
            tbs_dbid_t dbid = 0;
            uint32_t gen = 0;
            CHILD_CHECK_EQ(skf_db_inode_create(vob, &oid, &f, 5, &dbid, &gen), 0);
            CHILD_CHECK_NE((dbid & SKF_DB_DBID_BIT), 0);
            CHILD_CHECK_EQ(gen, g + n);
            // Adds one chain for each identifier over 30. The lengths 31, 33 and 34 occur once on
            // either side, so the loop ends with 6.
            chains += (ulen > 30) + (glen > 30);
            db_inode rec = read_record<db_inode>(dbid);
            CHILD_CHECK_EQ((rec.inode_fstat.usid_bytes_dba != 0), (ulen > 30));
            CHILD_CHECK_EQ((rec.inode_fstat.gsid_bytes_dba != 0), (glen > 30));
            tbs_fstat_db_t back;
            // The fill makes it visible which bytes the read left alone.
            memset(&back, 0xab, sizeof back);
            uint32_t gen_back = 0;
            tbs_oid_t oid_back;
            int32_t mtype = 0;
            tbs_dbid_t vob_back = 0;
            CHILD_CHECK_EQ(skf_db_inode_read(dbid, &gen_back, &oid_back, &back, &mtype, &vob_back),
                           0);
            CHILD_CHECK(same_fstat(back, f));
            // The stored status had ino 12345; the read gives the inode's own dbid instead.
            CHILD_CHECK_EQ(back.ino, dbid);
            CHILD_CHECK_EQ(gen_back, gen);
            CHILD_CHECK_EQ(mtype, 5);
            CHILD_CHECK(tbs_oid_eq(&oid_back, &oid));
            CHILD_CHECK_EQ(vob_back, vob);
            // Bytes behind an identifier's stored length are the caller's.
            if (ulen >= 2 && ulen < 34)
                CHILD_CHECK_EQ(reinterpret_cast<unsigned char *>(&back.usid)[ulen], 0xab);
            // Each output is optional, and a read that asks for nothing still succeeds on a valid
            // dbid.
            CHILD_CHECK_EQ(skf_db_inode_read(dbid, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        }
        CHILD_CHECK_EQ(count_records(DB_BYTES), chains);
        db_vob v = read_record<db_vob>(vob);
        // Eight creates gave eight references, so a new VOB starts with none, and the generation
        // moved by the same number.
        CHILD_CHECK_EQ(v.vob_ref_cnt, 8);
        CHILD_CHECK_EQ(v.vob_gen_num, g + 8);
        return 0;
    });
}

TEST_F(Inodes, IdentifiersOfEveryKindRoundTrip)
{
    run_unstarted([] {
        tbs_dbid_t vob = 0;
        CHILD_CHECK_EQ(start_view(&vob), 0);
        credutl_sid_t unix_uid, unix_gid;
        credutl_unix_uid_to_sid(1234, &unix_uid);
        credutl_unix_gid_to_sid(56, &unix_gid);
        const credutl_sid_t kinds[] = {CREDUTL_SID_NOBODY, CREDUTL_SID_DONTCARE, unix_uid,
                                       unix_gid, sid_of(34, 9), sid_of(31, 1)};
        uint32_t n = 0;
        for (const credutl_sid_t &u : kinds) {
            // Two places ahead of the user's kind, so the two identifiers of one inode always
            // differ in kind. It must be read before n is raised for the oid below.
            const credutl_sid_t &g = kinds[(n + 2) % 6];
            tbs_fstat_db_t f = fstat_of(2, 2, n);
            f.usid = u;
            f.gsid = g;
            tbs_oid_t oid = oid_of(++n);
            tbs_dbid_t dbid = 0;
            CHILD_CHECK_EQ(skf_db_inode_create(vob, &oid, &f, 5, &dbid, nullptr), 0);
            tbs_fstat_db_t back;
            memset(&back, 0, sizeof back);
            CHILD_CHECK_EQ(skf_db_inode_read(dbid, nullptr, nullptr, &back, nullptr, nullptr), 0);
            CHILD_CHECK(credutl_sid_eq(&back.usid, &u));
            CHILD_CHECK(credutl_sid_eq(&back.gsid, &g));
        }
        // The Unix identifiers still map to their ids.
        tbs_fstat_db_t back;
        memset(&back, 0, sizeof back);
        // The third inode was made from kinds[2], so its user identifier is the one built from
        // Unix id 1234.
        tbs_oid_t oid = oid_of(3);
        tbs_dbid_t dbid = 0;
        CHILD_CHECK_EQ(skf_db_inode_lookup(vob, &oid, &dbid), 0);
        CHILD_CHECK_EQ(skf_db_inode_read(dbid, nullptr, nullptr, &back, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(credutl_sid_to_unix_uid(&back.usid), 1234);
        return 0;
    });
}

// Lengths above 34 are tried from two sides: in the caller's status, which gives TBS_ST_EINVAL and
// must leave the records and counters alone, and in a stored record, which gives
// TBS_ST_VIEW_UNKNOWN_ERR when that status is read.
TEST_F(Inodes, BadIdentifierLengthsGiveAStatusNeverAnAssertion)
{
    ChildResult r = run_unstarted([] {
        tbs_dbid_t vob = 0;
        CHILD_CHECK_EQ(start_view(&vob), 0);
        db_vob before = read_record<db_vob>(vob);
        tbs_oid_t oid = oid_of(1);
        tbs_fstat_db_t f = fstat_of(7, 7, 1);
        // One over the longest identifier. It is set directly because sid_of would fill payload
        // bytes to match.
        f.usid.length = 35;
        CHILD_CHECK_STATUS(skf_db_inode_create(vob, &oid, &f, 5, nullptr, nullptr), TBS_ST_EINVAL);
        f.usid.length = 7;
        f.gsid.length = 255;
        CHILD_CHECK_STATUS(skf_db_inode_create(vob, &oid, &f, 5, nullptr, nullptr), TBS_ST_EINVAL);
        CHILD_CHECK_EQ(count_records(DB_INODE), 0);
        db_vob after = read_record<db_vob>(vob);
        CHILD_CHECK_EQ(after.vob_ref_cnt, before.vob_ref_cnt);
        CHILD_CHECK_EQ(after.vob_gen_num, before.vob_gen_num);
        // Brought back into range so that the same status now creates the inode the later steps
        // need.
        f.gsid.length = 7;
        tbs_dbid_t dbid = 0;
        CHILD_CHECK_EQ(skf_db_inode_create(vob, &oid, &f, 5, &dbid, nullptr), 0);
        f.usid.length = 36;
        CHILD_CHECK_STATUS(skf_db_inode_rewrite(dbid, &f), TBS_ST_EINVAL);
        // A damaged record: a stored identifier length over 34.
        db_inode rec = read_record<db_inode>(dbid);
        // The write below goes to the current record, so it relies on read_record having left this
        // inode current; another database call in between could redirect it.
        rec.inode_fstat.gsid_len = 300;
        CHILD_CHECK_EQ(dt_recwrite(&rec, &view_db_task, DB), 0);
        tbs_fstat_db_t back;
        CHILD_CHECK_STATUS(skf_db_inode_read(dbid, nullptr, nullptr, &back, nullptr, nullptr),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        // The rest of the record still reads.
        int32_t mtype = 0;
        // Leaving out the file status means the damaged length is not needed, so the read
        // succeeds.
        CHILD_CHECK_EQ(skf_db_inode_read(dbid, nullptr, nullptr, nullptr, &mtype, nullptr), 0);
        CHILD_CHECK_EQ(mtype, 5);
        return 0;
    });
    EXPECT_NE(r.output.find("Inode_create of "), std::string::npos);
    EXPECT_NE(r.output.find("Inode_rewrite of dbid 0x"), std::string::npos);
    // The refused read of the damaged record is reported under this name, although the call was
    // skf_db_inode_read.
    EXPECT_NE(r.output.find("Inode_read_text of 0x"), std::string::npos);
}

TEST_F(Inodes, DuplicatesAndBadDbidsChangeNothing)
{
    ChildResult r = run_unstarted([] {
        tbs_dbid_t vob = 0;
        CHILD_CHECK_EQ(start_view(&vob), 0);
        tbs_oid_t oid = oid_of(1);
        // Two long identifiers mean two chains per inode, so chains left behind by the refused
        // duplicate would show in the count below.
        tbs_fstat_db_t f = fstat_of(34, 34, 1);
        tbs_dbid_t first = 0, second = 0;
        CHILD_CHECK_EQ(skf_db_inode_create(vob, &oid, &f, 5, &first, nullptr), 0);
        db_vob before = read_record<db_vob>(vob);
        CHILD_CHECK_STATUS(skf_db_inode_create(vob, &oid, &f, 5, &second, nullptr), TBS_ST_EEXIST);
        // A refused create does not hand out a dbid.
        CHILD_CHECK_EQ(second, 0);
        db_vob after = read_record<db_vob>(vob);
        CHILD_CHECK_EQ(after.vob_ref_cnt, before.vob_ref_cnt);
        CHILD_CHECK_EQ(after.vob_gen_num, before.vob_gen_num);
        CHILD_CHECK_EQ(count_records(DB_INODE), 1);
        CHILD_CHECK_EQ(count_records(DB_BYTES), 2);
        // The same oid in another VOB is another inode.
        tbs_uuid_t u2 = uuid_of(2);
        tbs_dbid_t vob2 = 0;
        CHILD_CHECK_EQ(skf_db_vob_create(&u2, "host:/vobs/b", &vob2), 0);
        CHILD_CHECK_EQ(skf_db_inode_create(vob2, &oid, &f, 5, &second, nullptr), 0);
        CHILD_CHECK_NE(second, first);
        // dbids without the bit, of another type, or deleted.
        tbs_dbid_t plain = first & ~SKF_DB_DBID_BIT;
        char text[16];
        CHILD_CHECK_STATUS(
            skf_db_inode_create(vob & ~SKF_DB_DBID_BIT, &oid, &f, 5, nullptr, nullptr),
            TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_inode_read(plain, nullptr, nullptr, nullptr, nullptr, nullptr),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_inode_rewrite(plain, &f), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_inode_read_text(plain, text, sizeof text),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_inode_write_text(plain, "x"), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_inode_set_oid(plain, nullptr, 5, 0), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_inode_delete(plain, 0), TBS_ST_VIEW_UNKNOWN_ERR);
        struct timeval t = {1, 2};
        CHILD_CHECK_STATUS(skf_db_mark_inode_stranded(plain, &t), TBS_ST_VIEW_UNKNOWN_ERR);
        // This dbid is well formed but belongs to a VOB record, so it counts as stale, the same
        // answer a deleted inode gives.
        CHILD_CHECK_STATUS(skf_db_inode_read(vob, nullptr, nullptr, nullptr, nullptr, nullptr),
                           TBS_ST_ESTALE);
        // From here on second names a deleted record, and the calls below must notice that instead
        // of working on it, a repeated delete included.
        CHILD_CHECK_EQ(skf_db_inode_delete(second, 0), 0);
        CHILD_CHECK_STATUS(skf_db_inode_read(second, nullptr, nullptr, nullptr, nullptr, nullptr),
                           TBS_ST_ESTALE);
        CHILD_CHECK_STATUS(skf_db_inode_read_text(second, text, sizeof text), TBS_ST_ESTALE);
        CHILD_CHECK_STATUS(skf_db_inode_write_text(second, "x"), TBS_ST_ESTALE);
        CHILD_CHECK_STATUS(skf_db_inode_rewrite(second, &f), TBS_ST_ESTALE);
        CHILD_CHECK_STATUS(skf_db_inode_set_oid(second, nullptr, 5, 0), TBS_ST_ESTALE);
        CHILD_CHECK_STATUS(skf_db_inode_delete(second, 0), TBS_ST_ESTALE);
        CHILD_CHECK_STATUS(skf_db_mark_inode_stranded(second, &t), TBS_ST_ESTALE);
        return 0;
    });
    EXPECT_NE(r.output.find("Duplicate DB_INODE for "), std::string::npos);
    EXPECT_NE(r.output.find("Inode_delete of dbid 0x"), std::string::npos);
    EXPECT_NE(r.output.find("db_mark_inode_stranded marking failed."), std::string::npos);
}

TEST_F(Inodes, RewriteAndTextsReplaceTheirChains)
{
    ChildResult r = run_unstarted([] {
        tbs_dbid_t vob = 0;
        CHILD_CHECK_EQ(start_view(&vob), 0);
        tbs_oid_t oid = oid_of(9);
        tbs_fstat_db_t f = fstat_of(34, 31, 1);
        tbs_dbid_t dbid = 0;
        uint32_t gen = 0;
        CHILD_CHECK_EQ(skf_db_inode_create(vob, &oid, &f, 7, &dbid, &gen), 0);
        // A text over 74 characters needs a chain of its own, which the rewrites below must leave
        // in place.
        CHILD_CHECK_EQ(skf_db_inode_write_text(dbid, std::string(500, 't').c_str()), 0);
        // The pairs make long identifiers change sides, vanish and return. With the text's chain
        // the expected counts are 2, 2, 1 and 3, so an old chain that was not deleted, or a new
        // one not made, shows at once.
        const uint8_t lengths[][2] = {{2, 34}, {34, 2}, {7, 7}, {31, 33}};
        for (const auto &l : lengths) {
            tbs_fstat_db_t g = fstat_of(l[0], l[1], l[0]);
            CHILD_CHECK_EQ(skf_db_inode_rewrite(dbid, &g), 0);
            tbs_fstat_db_t back;
            tbs_oid_t oid_back;
            uint32_t gen_back = 0;
            int32_t mtype = 0;
            CHILD_CHECK_EQ(skf_db_inode_read(dbid, &gen_back, &oid_back, &back, &mtype, nullptr),
                           0);
            CHILD_CHECK(same_fstat(back, g));
            // A rewrite replaces the file status and nothing else: generation, kind and oid stay
            // as created.
            CHILD_CHECK_EQ(gen_back, gen);
            CHILD_CHECK_EQ(mtype, 7);
            CHILD_CHECK(tbs_oid_eq(&oid_back, &oid));
            // The text's chain and one per long identifier.
            CHILD_CHECK_EQ(count_records(DB_BYTES), 1 + (l[0] > 30) + (l[1] > 30));
        }
        // 74 characters fit inside the record and 75 need a chain; 65535 is the longest length the
        // record's field holds.
        const size_t text_lengths[] = {0, 1, 73, 74, 75, 1023, 4000, 65535};
        for (size_t len : text_lengths) {
            std::string text(len, 'x');
            // Characters run from 'A' to 'r' in a pattern of 50, with no null among them, because
            // the text is passed as a C string and would end there.
            for (size_t i = 0; i < len; ++i)
                text[i] = static_cast<char>('A' + (i * 7) % 50);
            CHILD_CHECK_EQ(skf_db_inode_write_text(dbid, text.c_str()), 0);
            std::vector<char> buf(len + 1, '#');
            // A buffer of exactly len bytes has no room for the ending null and must be refused.
            // Length 0 is left out, as the buffer would then have no size at all.
            if (len > 0)
                CHILD_CHECK_STATUS(skf_db_inode_read_text(dbid, buf.data(), len),
                                   TBS_ST_ENAMETOOLONG);
            CHILD_CHECK_EQ(skf_db_inode_read_text(dbid, buf.data(), len + 1), 0);
            CHILD_CHECK_EQ(text, buf.data());
            // The last rewrite left both identifiers long, which gives the constant 2; the text
            // adds one chain above 74 characters. Replacing a long text by another must not raise
            // the count.
            CHILD_CHECK_EQ(count_records(DB_BYTES), (len > 74) + 2);  // gsid 33, usid 31
            CHILD_CHECK_EQ(read_record<db_inode>(dbid).inode_text_len, len);
        }
        // Too long for the length field: refused, the old text stays.
        CHILD_CHECK_STATUS(skf_db_inode_write_text(dbid, std::string(65536, 'y').c_str()),
                           TBS_ST_ENAMETOOLONG);
        CHILD_CHECK_EQ(read_record<db_inode>(dbid).inode_text_len, 65535);
        return 0;
    });
    EXPECT_NE(r.output.find("Inode_write_text of 0x"), std::string::npos);
    EXPECT_NE(r.output.find("Inode_read_text of 0x"), std::string::npos);
}

// A text given at the creation is stored as a text written afterwards is: inline part, length,
// chain and file status alike, with short and with long identifiers; one too long creates nothing.
TEST_F(Inodes, ATextGivenAtCreationIsStoredAsAWrittenOne)
{
    ChildResult r = run_unstarted([] {
        tbs_dbid_t vob = 0;
        CHILD_CHECK_EQ(start_view(&vob), 0);
        const size_t text_lengths[] = {0, 1, 74, 75, 4000, 65535};
        const uint8_t sid_lengths[][2] = {{2, 2}, {34, 31}};
        // Twelve rounds take two oids each, 100 to 123, which leaves 124 for the refused create at
        // the end.
        uint32_t n = 100;
        for (const auto &sids : sid_lengths) {
            for (size_t len : text_lengths) {
                std::string text(len, 'x');
                for (size_t i = 0; i < len; ++i)
                    text[i] = static_cast<char>('a' + (i * 5) % 26);
                tbs_fstat_db_t f = fstat_of(sids[0], sids[1], static_cast<uint32_t>(len));
                tbs_oid_t given_oid = oid_of(n++), written_oid = oid_of(n++);
                tbs_dbid_t given = 0, written = 0;
                // Counted anew in each round, since the inodes of earlier rounds stay and keep
                // their chains.
                int64_t chains = count_records(DB_BYTES);
                CHILD_CHECK_EQ(
                    skf_db_inode_create(vob, &given_oid, &f, 7, &given, nullptr, text.c_str()), 0);
                CHILD_CHECK_EQ(count_records(DB_BYTES),
                               chains + (len > 74) + (sids[0] > 30) + (sids[1] > 30));
                CHILD_CHECK_EQ(skf_db_inode_create(vob, &written_oid, &f, 7, &written, nullptr), 0);
                CHILD_CHECK_EQ(skf_db_inode_write_text(written, text.c_str()), 0);
                // The two inodes share status and text, so the text fields must agree. The chain
                // addresses are not compared with each other, because each inode has its own
                // chain.
                db_inode a = read_record<db_inode>(given), b = read_record<db_inode>(written);
                CHILD_CHECK_EQ(a.inode_text_len, len);
                CHILD_CHECK_EQ(a.inode_text_len, b.inode_text_len);
                // Compares the whole inline field, so the bytes behind a short text must be the
                // same on both ways of writing it.
                CHILD_CHECK_EQ(memcmp(a.inode_text, b.inode_text, sizeof a.inode_text), 0);
                CHILD_CHECK_EQ(a.inode_text_bytes_dba != 0, len > 74);
                std::vector<char> buf(len + 1, '#');
                CHILD_CHECK_EQ(skf_db_inode_read_text(given, buf.data(), len + 1), 0);
                CHILD_CHECK_EQ(text, buf.data());
                tbs_fstat_db_t back;
                CHILD_CHECK_EQ(skf_db_inode_read(given, nullptr, nullptr, &back, nullptr, nullptr),
                               0);
                CHILD_CHECK(same_fstat(back, f));
            }
        }
        tbs_oid_t refused = oid_of(n);
        tbs_fstat_db_t f = fstat_of(2, 2, 1);
        tbs_dbid_t dbid = 0;
        CHILD_CHECK_STATUS(skf_db_inode_create(vob, &refused, &f, 7, &dbid, nullptr,
                                               std::string(65536, 'y').c_str()),
                           TBS_ST_ENAMETOOLONG);
        // The lookup shows that the text was refused without leaving an inode behind.
        CHILD_CHECK_STATUS(skf_db_inode_lookup(vob, &refused, &dbid), TBS_ST_NOT_FOUND);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

// Two VOBs hold the same oids, so lookup and inventory have to keep them apart. The later part
// moves one inode out of its VOB and follows it through reads, listing and deletion.
TEST_F(Inodes, LookupInventoryAndStranding)
{
    run_unstarted([] {
        tbs_dbid_t v1 = 0, v2 = 0;
        CHILD_CHECK_EQ(start_view(&v1), 0);
        tbs_uuid_t u2 = uuid_of(2);
        CHILD_CHECK_EQ(skf_db_vob_create(&u2, "host:/vobs/b", &v2), 0);
        std::set<tbs_dbid_t> in1, in2;
        // Deliberately unsorted, so an inventory in creation order would fail the key-order check.
        const uint32_t oids[] = {50, 3, 900, 17, 4, 61, 2};
        for (uint32_t n : oids) {
            tbs_oid_t oid = oid_of(n);
            tbs_fstat_db_t f = fstat_of(7, 7, n);
            tbs_dbid_t a = 0, b = 0;
            CHILD_CHECK_EQ(skf_db_inode_create(v1, &oid, &f, 5, &a, nullptr), 0);
            CHILD_CHECK_EQ(skf_db_inode_create(v2, &oid, &f, 5, &b, nullptr), 0);
            in1.insert(a);
            in2.insert(b);
            tbs_dbid_t found = 0;
            CHILD_CHECK_EQ(skf_db_inode_lookup(v1, &oid, &found), 0);
            CHILD_CHECK_EQ(found, a);
            CHILD_CHECK_EQ(skf_db_inode_lookup(v2, &oid, &found), 0);
            CHILD_CHECK_EQ(found, b);
            // VOB 0 is accepted without the bit: it is where stranded inodes go, and none exists
            // yet. The output must be reset to 0, since it still held the dbid found just before.
            CHILD_CHECK_STATUS(skf_db_inode_lookup(0, &oid, &found), TBS_ST_NOT_FOUND);
            CHILD_CHECK_EQ(found, 0);
            CHILD_CHECK_STATUS(skf_db_inode_lookup(v1 & ~SKF_DB_DBID_BIT, &oid, &found),
                               TBS_ST_VIEW_UNKNOWN_ERR);
        }
        tbs_oid_t missing = oid_of(1234);
        tbs_dbid_t found = 0;
        CHILD_CHECK_STATUS(skf_db_inode_lookup(v1, &missing, &found), TBS_ST_NOT_FOUND);
        // The inventory in pages of 3 from (v1, null) gives each of v1's inodes once, in key order.
        auto listing = [](tbs_dbid_t vob, int max, int stay, std::vector<tbs_dbid_t> *out) {
            // A null oid starts before the first inode. Each later call starts from the last oid
            // received, and that inode must not be given again, or the paged list would hold
            // duplicates.
            tbs_oid_t start = TBS_OID_NULL;
            // The limit turns an inventory that does not advance into a failure instead of an
            // endless loop.
            for (int calls = 0; calls < 50; ++calls) {
                // Holds 8 entries, so max must not be larger.
                tbs_dbid_t page[8];
                int count = -1;
                if (skf_db_inode_inventory(vob, &start, page, max, &count, stay) != 0)
                    return false;
                if (count == 0)
                    return true;
                for (int i = 0; i < count; ++i)
                    out->push_back(page[i]);
                // The inventory returns dbids alone, so the oid to go on from is read from the
                // last inode of the page.
                tbs_oid_t last;
                tbs_dbid_t last_vob = 0;
                if (skf_db_inode_read(page[count - 1], nullptr, &last, nullptr, nullptr,
                                      &last_vob) != 0)
                    return false;
                if (last_vob != vob)
                    return true;  // past the VOB (without stay)
                start = last;
            }
            return false;
        };
        std::vector<tbs_dbid_t> paged, whole, all;
        // Seven inodes in pages of 3 arrive as 3, 3 and 1, and a fourth, empty page ends the
        // listing. The page size must not change the result.
        CHILD_CHECK(listing(v1, 3, 1, &paged));
        CHILD_CHECK(listing(v1, 8, 1, &whole));
        CHILD_CHECK_EQ(paged, whole);
        CHILD_CHECK_EQ(whole.size(), 7);
        CHILD_CHECK_EQ(std::set<tbs_dbid_t>(whole.begin(), whole.end()), in1);
        // Key order: oids increasing as raw bytes within the VOB.
        for (size_t i = 1; i < whole.size(); ++i) {
            tbs_oid_t a, b;
            skf_db_inode_read(whole[i - 1], nullptr, &a, nullptr, nullptr, nullptr);
            skf_db_inode_read(whole[i], nullptr, &b, nullptr, nullptr, nullptr);
            CHILD_CHECK(memcmp(&a, &b, sizeof a) < 0);
        }
        // Without the flag the listing goes on into the VOB that follows in key order.
        tbs_dbid_t page[8];
        int count = 0;
        tbs_oid_t null_oid = TBS_OID_NULL;
        // v1 has 7 inodes and the page 8 places, so the last place must go to the first inode of
        // v2.
        CHILD_CHECK_EQ(skf_db_inode_inventory(v1, &null_oid, page, 8, &count, 0), 0);
        CHILD_CHECK_EQ(count, 8);
        CHILD_CHECK_EQ(in1.count(page[6]), 1);
        CHILD_CHECK_EQ(in2.count(page[7]), 1);
        // A page without room is not an error; it gives a count of 0.
        CHILD_CHECK_EQ(skf_db_inode_inventory(v1, &null_oid, page, 0, &count, 0), 0);
        CHILD_CHECK_EQ(count, 0);
        // Stranding: out of the VOB's count, listed under VOB 0, oid and text kept.
        tbs_dbid_t victim = whole[2];
        tbs_oid_t victim_oid;
        CHILD_CHECK_EQ(skf_db_inode_read(victim, nullptr, &victim_oid, nullptr, nullptr, nullptr),
                       0);
        // At 100 characters the text has a chain, so the later checks also cover a chain through
        // stranding and deletion.
        CHILD_CHECK_EQ(skf_db_inode_write_text(victim, std::string(100, 's').c_str()), 0);
        // Read before stranding, to show that the VOB loses exactly one reference, and that
        // stranding again or deleting takes no further one.
        int32_t refs = read_record<db_vob>(v1).vob_ref_cnt;
        struct timeval t = {1800000000, 424242};
        CHILD_CHECK_EQ(skf_db_mark_inode_stranded(victim, &t), 0);
        CHILD_CHECK_EQ(read_record<db_vob>(v1).vob_ref_cnt, refs - 1);
        tbs_dbid_t vob_back = 0;
        tbs_oid_t oid_back;
        tbs_fstat_db_t back;
        CHILD_CHECK_EQ(skf_db_inode_read(victim, nullptr, &oid_back, &back, nullptr, &vob_back), 0);
        // VOB 0 as a dbid, that is, address 0 with SKF_DB_DBID_BIT set.
        CHILD_CHECK_EQ(vob_back, 0x80000000u);
        CHILD_CHECK(tbs_oid_eq(&oid_back, &victim_oid));
        // The time given to the stranding call is kept in the inode's xtime.
        CHILD_CHECK_EQ(back.xtime.tv_sec, 1800000000);
        CHILD_CHECK_EQ(back.xtime.tv_usec, 424242);
        char text[128];
        CHILD_CHECK_EQ(skf_db_inode_read_text(victim, text, sizeof text), 0);
        CHILD_CHECK_EQ(std::string(text), std::string(100, 's'));
        CHILD_CHECK_EQ(skf_db_inode_inventory(0, &null_oid, page, 8, &count, 1), 0);
        CHILD_CHECK_EQ(count, 1);
        CHILD_CHECK_EQ(page[0], victim);
        CHILD_CHECK_STATUS(skf_db_inode_lookup(v1, &victim_oid, &found), TBS_ST_NOT_FOUND);
        // Stranding again changes no count; deleting a stranded inode neither.
        CHILD_CHECK_EQ(skf_db_mark_inode_stranded(victim, &t), 0);
        CHILD_CHECK_EQ(skf_db_inode_delete(victim, 0), 0);
        CHILD_CHECK_EQ(read_record<db_vob>(v1).vob_ref_cnt, refs - 1);
        // The other inodes have 7-byte identifiers and no text, so the victim's text held the last
        // chain, and its deletion must have removed it.
        CHILD_CHECK_EQ(count_records(DB_BYTES), 0);
        return 0;
    });
}

// Connects the current record cur to the set owned by owner.
bool connect(int set, db_address owner, db_address cur)
{
    // dt_connect takes both sides from what is current, so the owner and the record are set
    // immediately before it. The chain of conditions stops at the first failure, and on success
    // cur is left as the current record.
    return dt_csoset(set, &owner, &view_db_task, DB) == 0 &&
           dt_crset(&cur, &view_db_task, DB) == 0 && dt_connect(set, &view_db_task, DB) == 0;
}

// A directory entry in dir naming target (0: none); a long name gets a chain.
db_address make_entry(db_address dir, db_address target, size_t name_len)
{
    // Returns the entry's address, or 0 on failure. The record is zeroed and just the name's
    // length is set, because the deletion under test is checked by counts and set membership, not
    // by names.
    db_dir_ent ent;
    memset(&ent, 0, sizeof ent);
    ent.dir_ent_dir_dba = dir;
    ent.dir_ent_name_len = static_cast<uint16_t>(name_len);
    if (dt_fillnew(DB_DIR_ENT, &ent, &view_db_task, DB) != 0)
        return 0;
    db_address dba = 0;
    dt_crget(&dba, &view_db_task, DB);
    if (name_len > 25) {
        // The first 25 characters belong in the record and the rest in a chain: a name of 100
        // gives a tail of 75. The entry is stored before this because the chain is created for its
        // address; the second write then adds the chain's address to the entry.
        std::string tail(name_len - 25, 'n');
        if (skf_db_bytes_create(dba, tail.data(), tail.size(), &ent.dir_ent_bytes_dba) != 0 ||
            dt_recwrite(&ent, &view_db_task, DB) != 0)
            return 0;
    }
    if (!connect(DIR_ENT_SET, dir, dba))
        return 0;
    // With target 0 the entry stays outside INODE_OID_SET and names no inode.
    if (target != 0 && !connect(INODE_OID_SET, target, dba))
        return 0;
    return dba;
}

TEST_F(Inodes, DeletingADirectoryInodeDeletesItsEntriesAndKeepsNamesOfIt)
{
    run_unstarted([] {
        tbs_dbid_t vob = 0;
        CHILD_CHECK_EQ(start_view(&vob), 0);
        // The 34-byte user identifier gives each of the three inodes one chain; the group's 7
        // bytes need none.
        tbs_fstat_db_t f = fstat_of(34, 7, 1);
        tbs_dbid_t parent = 0, sub = 0, file = 0;
        tbs_oid_t o1 = oid_of(1), o2 = oid_of(2), o3 = oid_of(3);
        CHILD_CHECK_EQ(skf_db_inode_create(vob, &o1, &f, 2, &parent, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_inode_create(vob, &o2, &f, 2, &sub, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_inode_create(vob, &o3, &f, 5, &file, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_inode_write_text(sub, std::string(200, 'c').c_str()), 0);
        // The raw set calls take plain addresses, so the dbid bit is removed here.
        db_address p = parent & ~SKF_DB_DBID_BIT, s = sub & ~SKF_DB_DBID_BIT,
                   fi = file & ~SKF_DB_DBID_BIT;
        // Directory records of parent and sub.
        db_dir d = {0};
        db_address pdir = 0, sdir = 0;
        CHILD_CHECK_EQ(dt_fillnew(DB_DIR, &d, &view_db_task, DB), 0);
        CHILD_CHECK_EQ(dt_crget(&pdir, &view_db_task, DB), 0);
        // An inode's directory record and the entries that name it are members of the same set.
        // Deleting the inode must therefore tell them apart: the directory record goes, while a
        // name held in another directory is merely disconnected.
        CHILD_CHECK(connect(INODE_OID_SET, p, pdir));
        CHILD_CHECK_EQ(dt_fillnew(DB_DIR, &d, &view_db_task, DB), 0);
        CHILD_CHECK_EQ(dt_crget(&sdir, &view_db_task, DB), 0);
        CHILD_CHECK(connect(INODE_OID_SET, s, sdir));
        // parent holds "sub" (naming sub); sub holds three entries, one naming file.
        db_address name_of_sub = make_entry(pdir, s, 10);
        CHILD_CHECK_NE(name_of_sub, 0);
        CHILD_CHECK_NE(make_entry(sdir, fi, 100), 0);
        CHILD_CHECK_NE(make_entry(sdir, 0, 5), 0);
        CHILD_CHECK_NE(make_entry(sdir, 0, 300), 0);
        int32_t refs = read_record<db_vob>(vob).vob_ref_cnt;
        // Six chains exist before this: three user identifiers, sub's text, and the names of 100
        // and 300 characters. Four of them belong to sub or its entries.
        CHILD_CHECK_EQ(skf_db_inode_delete(sub, 0), 0);
        CHILD_CHECK_EQ(count_records(DB_DIR), 1);
        CHILD_CHECK_EQ(count_records(DB_DIR_ENT), 1);
        CHILD_CHECK_EQ(read_record<db_vob>(vob).vob_ref_cnt, refs - 1);
        // sub's usid chain and text chain and the two entry chains went; parent's and file's stay.
        CHILD_CHECK_EQ(count_records(DB_BYTES), 2);
        // The name in parent stays, naming no inode now.
        CHILD_CHECK_EQ(dt_crset(&name_of_sub, &view_db_task, DB), 0);
        // dt_ismember answers 0 for a member and 1 for a record outside the set. The entry has
        // left the deleted inode's set but is still held by parent's directory.
        CHILD_CHECK_EQ(dt_ismember(INODE_OID_SET, &view_db_task, DB), 1);
        CHILD_CHECK_EQ(dt_ismember(DIR_ENT_SET, &view_db_task, DB), 0);
        // file had its name deleted with sub; it still reads.
        CHILD_CHECK_EQ(skf_db_inode_read(file, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_inode_delete(file, 0), 0);
        CHILD_CHECK_EQ(skf_db_inode_delete(parent, 0), 0);
        CHILD_CHECK_EQ(count_records(DB_INODE), 0);
        CHILD_CHECK_EQ(count_records(DB_DIR), 0);
        CHILD_CHECK_EQ(count_records(DB_BYTES), 0);
        CHILD_CHECK_EQ(read_record<db_vob>(vob).vob_ref_cnt, 0);
        // parent's directory took its own entry with it.
        CHILD_CHECK_EQ(count_records(DB_DIR_ENT), 0);
        tbs_uuid_t u = uuid_of(1);
        // With no inode left to refer to it, the VOB itself can be deleted.
        CHILD_CHECK_EQ(skf_db_vob_delete(&u), 0);
        return 0;
    });
}

// A configuration record with reference count refs and one derived object of oid.
db_address make_cr(const tbs_oid_t &oid, int32_t refs)
{
    // Returns the configuration record's address, or 0 if a step fails. The derived object is a
    // separate record connected under it, and its oid is what links an inode to the configuration
    // record.
    db_cr cr;
    memset(&cr, 0, sizeof cr);
    cr.cr_parent_ref_cnt = refs;
    db_address cr_dba = 0, do_dba = 0;
    if (dt_fillnew(DB_CR, &cr, &view_db_task, DB) != 0 || dt_crget(&cr_dba, &view_db_task, DB) != 0)
        return 0;
    db_do d;
    memset(&d, 0, sizeof d);
    d.do_oid = oid;
    if (dt_fillnew(DB_DO, &d, &view_db_task, DB) != 0 || dt_crget(&do_dba, &view_db_task, DB) != 0)
        return 0;
    return connect(DO_OID_SET, cr_dba, do_dba) ? cr_dba : 0;
}

// Reads the counter straight from the record and moves the current record as it does so. The
// structure is zeroed first, so a failed read gives 0, which differs from the 5 and 6 the test
// expects.
int32_t cr_refs(db_address cr)
{
    db_cr rec;
    memset(&rec, 0, sizeof rec);
    dt_crset(&cr, &view_db_task, DB);
    dt_recread(&rec, &view_db_task, DB);
    return rec.cr_parent_ref_cnt;
}

TEST_F(Inodes, TheConfigurationRecordReferenceFollowsTheOid)
{
    run_unstarted([] {
        tbs_dbid_t vob = 0;
        CHILD_CHECK_EQ(start_view(&vob), 0);
        tbs_oid_t a = oid_of(10), b = oid_of(11), c = oid_of(12);
        // Starting at 5 leaves room to see a count go down as well as up.
        db_address cra = make_cr(a, 5), crb = make_cr(b, 5);
        CHILD_CHECK_NE(cra, 0);
        CHILD_CHECK_NE(crb, 0);
        tbs_fstat_db_t f = fstat_of(7, 7, 1);
        tbs_dbid_t dbid = 0;
        CHILD_CHECK_EQ(skf_db_inode_create(vob, &a, &f, 8, &dbid, nullptr), 0);
        // Creating an inode whose oid a derived object has takes one reference, from 5 to 6.
        CHILD_CHECK_EQ(cr_refs(cra), 6);
        // Same oid: only the kind and the change time change.
        CHILD_CHECK_EQ(skf_db_inode_set_oid(dbid, &a, 9, 0), 0);
        CHILD_CHECK_EQ(cr_refs(cra), 6);
        CHILD_CHECK_EQ(skf_db_inode_set_oid(dbid, &b, 9, 0), 0);
        // Moving the inode from a to b gives one reference back and takes another: a's record
        // falls to 5 and b's rises to 6.
        CHILD_CHECK_EQ(cr_refs(cra), 5);
        CHILD_CHECK_EQ(cr_refs(crb), 6);
        tbs_dbid_t found = 0;
        CHILD_CHECK_EQ(skf_db_inode_lookup(vob, &b, &found), 0);
        CHILD_CHECK_EQ(found, dbid);
        // The old oid must no longer find the inode, so the key has moved along with the record.
        CHILD_CHECK_STATUS(skf_db_inode_lookup(vob, &a, &found), TBS_ST_NOT_FOUND);
        tbs_fstat_db_t back;
        int32_t mtype = 0;
        CHILD_CHECK_EQ(skf_db_inode_read(dbid, nullptr, nullptr, &back, &mtype, nullptr), 0);
        CHILD_CHECK_EQ(mtype, 9);
        // The created status carried a change time far in the future, so the time set by the oid
        // change differs from it, while the modification time has to stay.
        CHILD_CHECK_NE(back.ctime.tv_sec, f.ctime.tv_sec);
        CHILD_CHECK_EQ(back.mtime.tv_sec, f.mtime.tv_sec);
        // An oid no derived object has: the old reference goes, none is added.
        CHILD_CHECK_EQ(skf_db_inode_set_oid(dbid, &c, 9, 0), 0);
        CHILD_CHECK_EQ(cr_refs(crb), 5);
        // Onto an oid another inode of the VOB has: refused.
        tbs_dbid_t other = 0;
        CHILD_CHECK_EQ(skf_db_inode_create(vob, &a, &f, 8, &other, nullptr), 0);
        CHILD_CHECK_EQ(cr_refs(cra), 6);
        CHILD_CHECK_STATUS(skf_db_inode_set_oid(dbid, &a, 9, 0), TBS_ST_EEXIST);
        CHILD_CHECK_EQ(skf_db_inode_delete(other, 0), 0);
        // Back from 6 to 5 with the deletion of other, which also shows that the refused change of
        // oid left no extra reference on a's record.
        CHILD_CHECK_EQ(cr_refs(cra), 5);
        return 0;
    });
}

}  // namespace
