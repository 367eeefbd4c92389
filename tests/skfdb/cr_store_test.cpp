// Configuration-record store: blobs stored and read back byte for byte, freed and their space
// reused best-fit (with a random run against a model of the file's extents), damaged and short
// blobs detected, reference counts through inodes and sub-DO references (a long chain deleted
// at once), VOB references, build-session holds across sessions, the check, the DO listings,
// and a rolled-back store leaving the free space as it was.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "ct/currency.h"
#include "ct/key.h"
#include "ct/record.h"
#include "ct/set.h"
#include "skfdb/skfdb_cr.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_schema.h"
#include "skfdb/skfdb_vob.h"
#include "record_fixture.h"
#include "view_fixture.h"

using skfdb_test::ChildResult;

namespace {

class CrStore : public record_test::ViewTest {};

using record_test::count_records;

// offset -> length of every DB_CR_FREE.
std::map<uint32_t, uint32_t> free_extents()
{
    std::map<uint32_t, uint32_t> out;
    for (int rc = dt_recfrst(DB_CR_FREE, &view_db_task, DT_DB_DEFAULT); rc == 0;
         rc = dt_recnext(&view_db_task, DT_DB_DEFAULT)) {
        db_cr_free rec;
        dt_recread(&rec, &view_db_task, DT_DB_DEFAULT);
        out[rec.cr_free_offset] = rec.cr_free_len;
    }
    return out;
}

// offset -> length of every DB_CR with a blob.
std::map<uint32_t, uint32_t> live_extents()
{
    std::map<uint32_t, uint32_t> out;
    for (int rc = dt_recfrst(DB_CR, &view_db_task, DT_DB_DEFAULT); rc == 0;
         rc = dt_recnext(&view_db_task, DT_DB_DEFAULT)) {
        db_cr rec;
        dt_recread(&rec, &view_db_task, DT_DB_DEFAULT);
        if (rec.cr_length != 0)
            out[rec.cr_offset] = rec.cr_length;
    }
    return out;
}

// The live and free extents cover 0 .. 0xFFFFFFFE exactly, and no two free extents touch.
bool cover_ok()
{
    std::map<uint32_t, std::pair<uint32_t, bool>> all;   // offset -> (length, free)
    for (auto &f : free_extents())
        all[f.first] = {f.second, true};
    for (auto &l : live_extents())
        if (!all.emplace(l.first, std::make_pair(l.second, false)).second)
            return false;
    uint64_t at = 0;
    bool prev_free = false;
    for (auto &e : all) {
        if (e.first != at || e.second.first == 0 || (prev_free && e.second.second))
            return false;
        at += e.second.first;
        prev_free = e.second.second;
    }
    return at == SKF_DB_CR_SPACE;
}

tbs_oid_t oid_of(uint32_t n)
{
    return record_test::numbered_id<tbs_oid_t>(n, {.node0 = 0xd0});
}

tbs_uuid_t uuid_of(uint32_t n)
{
    return record_test::numbered_id<tbs_uuid_t>(n, {.node5 = 0x5a});
}

std::vector<unsigned char> blob_of(size_t len, unsigned seed)
{
    std::vector<unsigned char> b(len);
    for (size_t i = 0; i < len; ++i)
        b[i] = static_cast<unsigned char>((i * 131 + seed * 7 + i / 251) & 0xFF);
    return b;
}

// Two VOBs and inodes stored as plain records.
struct Store {
    tbs_uuid_t vob_uuid[2] = {uuid_of(1), uuid_of(2)};
    tbs_dbid_t vob[2] = {0, 0};

    bool init()
    {
        return skf_db_vob_create(&vob_uuid[0], "host:/vobs/a", &vob[0]) == 0 &&
               skf_db_vob_create(&vob_uuid[1], "host:/vobs/b", &vob[1]) == 0;
    }
    tbs_dbid_t inode(uint32_t n, int v = 0, int32_t mtype = 9, uint32_t nlink = 1)
    {
        db_inode rec;
        memset(&rec, 0, sizeof rec);
        rec.inode_vob_dba = vob[v] & ~SKF_DB_DBID_BIT;
        rec.inode_oid = oid_of(n);
        rec.inode_fstat.ftype = 1;
        rec.inode_fstat.nlink = nlink;
        rec.inode_mtype = mtype;
        if (dt_fillnew(DB_INODE, &rec, &view_db_task, DT_DB_DEFAULT) != 0)
            return 0;
        db_address dba = 0;
        dt_crget(&dba, &view_db_task, DT_DB_DEFAULT);
        return skf_db_dbid(dba);
    }
    // Stores a record whose DOs are the oids of dos (all of VOB v) with the blob.
    int store(const std::vector<uint32_t> &dos, const std::vector<unsigned char> &blob,
              const std::vector<uint32_t> &subs = {}, int tolerant = 0, int v = 0)
    {
        std::vector<tbs_oid_t> d, s;
        std::vector<tbs_uuid_t> u;
        for (uint32_t n : dos) {
            d.push_back(oid_of(n));
            u.push_back(vob_uuid[v]);
        }
        for (uint32_t n : subs)
            s.push_back(oid_of(n));
        tbs_cr_compressed_t cr;
        cr.format_version = 5;
        cr.length = blob.size();
        cr.data = const_cast<unsigned char *>(blob.data());
        return skf_db_cr_create(d.data(), u.data(), static_cast<int>(d.size()), s.data(),
                                static_cast<int>(s.size()), &cr, 1, tolerant);
    }
    // The record of a DO as stored.
    bool read_cr(uint32_t n, db_cr *rec)
    {
        tbs_oid_t o = oid_of(n);
        return dt_keyfind(DO_OID, &o, &view_db_task, DT_DB_DEFAULT) == 0 &&
               dt_setmr(DO_OID_SET, &view_db_task, DT_DB_DEFAULT) == 0 &&
               dt_setro(DO_OID_SET, &view_db_task, DT_DB_DEFAULT) == 0 &&
               dt_recread(rec, &view_db_task, DT_DB_DEFAULT) == 0;
    }
    int32_t count(uint32_t n)
    {
        db_cr rec;
        return read_cr(n, &rec) ? rec.cr_parent_ref_cnt : -999;
    }
    // The blob of the record owning DO n equals blob.
    bool blob_is(uint32_t n, const std::vector<unsigned char> &blob)
    {
        tbs_oid_t o = oid_of(n);
        tbs_cr_compressed_t *cr = nullptr;
        if (skf_db_cr_get(&o, 1, &cr) != 0)
            return false;
        bool same = cr->format_version == 5 && cr->length == blob.size() && cr->data != nullptr &&
                    (blob.empty() || memcmp(cr->data, blob.data(), blob.size()) == 0);
        skf_db_cr_free(cr);
        return same;
    }
    uint32_t hold_of(uint32_t n)
    {
        tbs_oid_t o = oid_of(n);
        uint32_t hold = 0xdead;
        if (dt_keyfind(DO_OID, &o, &view_db_task, DT_DB_DEFAULT) == 0)
            dt_crread(DO_SESSION_HOLD, &hold, &view_db_task, DT_DB_DEFAULT);
        return hold;
    }
    int rm(uint32_t n, uint32_t session = 0)
    {
        tbs_oid_t o = oid_of(n);
        return skf_db_cr_rm_ref(&o, session);
    }
    int vob_ref(bool add, uint32_t n, int v)
    {
        tbs_oid_t o = oid_of(n);
        return add ? skf_db_cr_add_vob_ref(&o, 1, &vob_uuid[v]) : skf_db_cr_rm_vob_ref(&o, 1, &vob_uuid[v]);
    }
};

TEST_F(CrStore, StoredReadBackFreedAndReusedBestFit)
{
    run_without_scope([] {
        // An emptied database has the one free extent of the whole file.
        CHILD_CHECK((free_extents() == std::map<uint32_t, uint32_t>{{0, SKF_DB_CR_SPACE}}));
        Store s;
        CHILD_CHECK(s.init());
        std::vector<unsigned char> a = blob_of(100, 1);
        s.inode(1);
        CHILD_CHECK_EQ(s.store({1}, a), 0);
        CHILD_CHECK(s.blob_is(1, a));
        CHILD_CHECK_EQ(s.count(1), 1);
        db_cr rec;
        CHILD_CHECK(s.read_cr(1, &rec));
        CHILD_CHECK_EQ(rec.cr_offset, 0);
        CHILD_CHECK_EQ(rec.cr_length, 100);
        CHILD_CHECK_EQ(rec.cr_format, 5);
        CHILD_CHECK((free_extents() == std::map<uint32_t, uint32_t>{{100, SKF_DB_CR_SPACE - 100}}));
        // The bytes are in the file at the record's offset.
        std::vector<unsigned char> file(100);
        CHILD_CHECK_EQ(pread(db_cr_file_fd, file.data(), 100, 0), 100);
        CHILD_CHECK_EQ(file, a);
        // Releasing the last reference deletes the record and merges the space back.
        CHILD_CHECK_EQ(s.rm(1), 0);
        CHILD_CHECK_EQ(count_records(DB_CR), 0);
        CHILD_CHECK_EQ(count_records(DB_DO), 0);
        CHILD_CHECK((free_extents() == std::map<uint32_t, uint32_t>{{0, SKF_DB_CR_SPACE}}));

        // Extents of 100 and 300 bytes free between live ones: 150 bytes go into the 300.
        const uint32_t lens[] = {100, 50, 300, 50};
        for (uint32_t i = 0; i < 4; ++i) {
            s.inode(10 + i);
            CHILD_CHECK_EQ(s.store({10 + i}, blob_of(lens[i], i)), 0);
        }
        CHILD_CHECK_EQ(s.rm(10), 0);
        CHILD_CHECK_EQ(s.rm(12), 0);
        CHILD_CHECK(cover_ok());
        CHILD_CHECK_EQ(free_extents().size(), 3);
        s.inode(20);
        CHILD_CHECK_EQ(s.store({20}, blob_of(150, 20)), 0);
        CHILD_CHECK(s.read_cr(20, &rec));
        CHILD_CHECK_EQ(rec.cr_offset, 150);
        CHILD_CHECK_EQ(free_extents().count(300), 1);
        CHILD_CHECK_EQ(free_extents()[300], 150);
        // Exactly 100 bytes take the first extent whole and delete its record.
        s.inode(21);
        CHILD_CHECK_EQ(s.store({21}, blob_of(100, 21)), 0);
        CHILD_CHECK(s.read_cr(21, &rec));
        CHILD_CHECK_EQ(rec.cr_offset, 0);
        CHILD_CHECK_EQ(free_extents().count(0), 0);
        CHILD_CHECK(cover_ok());
        CHILD_CHECK_EQ(free_extents().size(), 2);
        // Freeing the extent between two free neighbours leaves one merged extent.
        CHILD_CHECK_EQ(s.rm(13), 0);  // [450, 500) joins the tail
        CHILD_CHECK_EQ(s.rm(20), 0);  // [150, 300) joins [300, 450)
        CHILD_CHECK_EQ(s.rm(11), 0);  // [100, 150) between [150, ...) and the live [0, 100)
        CHILD_CHECK((free_extents() == std::map<uint32_t, uint32_t>{{100, SKF_DB_CR_SPACE - 100}}));
        CHILD_CHECK(s.blob_is(21, blob_of(100, 21)));
        CHILD_CHECK(cover_ok());

        // An empty blob takes no space; it reads back as length 0 with a one-byte block.
        s.inode(30);
        auto before = free_extents();
        CHILD_CHECK_EQ(s.store({30}, {}), 0);
        CHILD_CHECK(s.read_cr(30, &rec));
        CHILD_CHECK_EQ(rec.cr_offset, 0);
        CHILD_CHECK_EQ(rec.cr_length, 0);
        CHILD_CHECK_EQ(free_extents(), before);
        CHILD_CHECK(s.blob_is(30, {}));
        CHILD_CHECK_EQ(s.rm(30), 0);
        CHILD_CHECK_EQ(free_extents(), before);
        CHILD_CHECK(cover_ok());
        return 0;
    });
}

// Random stores and releases of blobs of random lengths against a model of the live records:
// each store lands in a smallest free extent that holds it, at its start; the file's extents
// stay an exact cover; every live blob reads back whole.
TEST_F(CrStore, RandomStoresAndReleasesKeepBestFitAndTheCover)
{
    run_without_scope([] {
        Store s;
        CHILD_CHECK(s.init());
        std::map<uint32_t, std::vector<unsigned char>> live;   // DO number -> blob
        std::mt19937 rng(2024);
        uint32_t next = 1;
        for (int step = 0; step < 400; ++step) {
            if (live.empty() || rng() % 5 < 3) {
                size_t len = rng() % 7 == 0 ? 0 : 1 + rng() % (rng() % 3 == 0 ? 2000 : 64);
                auto fr = free_extents();
                uint32_t best = 0, best_len = 0;
                for (auto &f : fr)
                    if (f.second >= len && (best_len == 0 || f.second < best_len)) {
                        best = f.first;
                        best_len = f.second;
                    }
                uint32_t n = next++;
                std::vector<unsigned char> b = blob_of(len, n);
                s.inode(n);
                CHILD_CHECK_EQ(s.store({n}, b), 0);
                db_cr rec;
                CHILD_CHECK(s.read_cr(n, &rec));
                CHILD_CHECK_EQ(rec.cr_length, len);
                if (len != 0)
                    CHILD_CHECK(fr[rec.cr_offset] == best_len && (rec.cr_offset == best || fr.count(rec.cr_offset)));
                live[n] = b;
            } else {
                auto it = live.begin();
                std::advance(it, rng() % live.size());
                CHILD_CHECK_EQ(s.rm(it->first), 0);
                live.erase(it);
            }
            CHILD_CHECK(cover_ok());
            if (step % 50 == 49)
                for (auto &l : live)
                    CHILD_CHECK(s.blob_is(l.first, l.second));
        }
        CHILD_CHECK_EQ(count_records(DB_CR), static_cast<long>(live.size()));
        for (auto &l : live)
            CHILD_CHECK_EQ(s.rm(l.first), 0);
        CHILD_CHECK((free_extents() == std::map<uint32_t, uint32_t>{{0, SKF_DB_CR_SPACE}}));
        return 0;
    });
}

TEST_F(CrStore, DamagedAndShortBlobsAreDetectedAndKept)
{
    ChildResult r = run_without_scope([] {
        Store s;
        CHILD_CHECK(s.init());
        s.inode(1);
        s.inode(2);
        CHILD_CHECK_EQ(s.store({1}, blob_of(64, 1)), 0);
        CHILD_CHECK_EQ(s.store({2}, blob_of(64, 2)), 0);
        // One byte changed in the first blob: its checksum no longer matches.
        unsigned char byte = 0;
        CHILD_CHECK_EQ(pread(db_cr_file_fd, &byte, 1, 10), 1);
        byte ^= 0x40;
        CHILD_CHECK_EQ(pwrite(db_cr_file_fd, &byte, 1, 10), 1);
        tbs_oid_t o = oid_of(1);
        tbs_cr_compressed_t *cr = reinterpret_cast<tbs_cr_compressed_t *>(1);
        CHILD_CHECK_STATUS(skf_db_cr_get(&o, 1, &cr), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_EQ(cr, nullptr);
        int32_t found = 0;
        CHILD_CHECK_EQ(skf_db_dos_found(&o, 1, &found), 0);
        CHILD_CHECK_EQ(found, 1);
        CHILD_CHECK(s.blob_is(2, blob_of(64, 2)));
        // The file cut short in the middle of the second blob: a short read.
        CHILD_CHECK_EQ(ftruncate(db_cr_file_fd, 100), 0);
        errno = ENOENT;   // a stale errno must not be reported as the cause
        o = oid_of(2);
        CHILD_CHECK_STATUS(skf_db_cr_get(&o, 1, &cr), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_EQ(cr, nullptr);
        CHILD_CHECK_EQ(count_records(DB_CR), 2);
        // Get tries the oids in order; none naming a DO is 1002; no oid at all is refused.
        tbs_oid_t list[] = {oid_of(77), oid_of(78)};
        CHILD_CHECK_STATUS(skf_db_cr_get(list, 2, &cr), TBS_ST_NOT_FOUND);
        CHILD_CHECK_STATUS(skf_db_cr_get(list, 0, &cr), TBS_ST_EINVAL);
        return 0;
    });
    EXPECT_NE(r.output.find("failed: CRC error"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("db_cr_read of dba"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("db_cr_get read from tarn_db.crs_file at 0x40 for 64 failed:short read"),
              std::string::npos)
        << r.output;
}

TEST_F(CrStore, ReferenceCountsThroughInodesAndSubRecords)
{
    run_without_scope([] {
        Store s;
        CHILD_CHECK(s.init());
        // Two DOs with inodes: count 2; the first release leaves 1, the second deletes all.
        s.inode(1);
        s.inode(2);
        CHILD_CHECK_EQ(s.store({1, 2}, blob_of(40, 1)), 0);
        CHILD_CHECK_EQ(s.count(1), 2);
        CHILD_CHECK_EQ(s.rm(1), 0);
        CHILD_CHECK_EQ(s.count(2), 1);
        CHILD_CHECK_EQ(count_records(DB_DO), 2);
        CHILD_CHECK_EQ(s.rm(2), 0);
        CHILD_CHECK_EQ(count_records(DB_CR), 0);
        CHILD_CHECK_EQ(count_records(DB_DO), 0);
        CHILD_CHECK_EQ(s.rm(999), 0);  // no DO: nothing to release
        // Strict mode refuses a DO without an inode (the caller aborts, and the space taken
        // is free again); tolerant mode stores it uncounted.
        s.inode(3);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        CHILD_CHECK_STATUS(s.store({3, 4}, blob_of(10, 3)), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(skf_db_trans_abort(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        CHILD_CHECK_EQ(count_records(DB_CR), 0);
        CHILD_CHECK_EQ(count_records(DB_DO), 0);
        CHILD_CHECK((free_extents() == std::map<uint32_t, uint32_t>{{0, SKF_DB_CR_SPACE}}));
        CHILD_CHECK_EQ(s.store({3, 4}, blob_of(10, 3), {}, 1), 0);
        CHILD_CHECK_EQ(s.count(4), 1);
        // A DO identifier stored already is refused; so are counts out of range.
        s.inode(5);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        CHILD_CHECK_STATUS(s.store({5, 3}, blob_of(10, 5)), TBS_ST_EEXIST);
        CHILD_CHECK_EQ(skf_db_trans_abort(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        CHILD_CHECK_EQ(count_records(DB_CR), 1);
        CHILD_CHECK(cover_ok());
        CHILD_CHECK_STATUS(s.store({}, blob_of(10, 5)), TBS_ST_EINVAL);
        // Adding a reference gives the record's representative, its first DO.
        tbs_oid_t o4 = oid_of(4), o3 = oid_of(3), rep;
        CHILD_CHECK_EQ(skf_db_cr_add_ref(&o4, &rep), 0);
        CHILD_CHECK(tbs_oid_eq(&rep, &o3));
        CHILD_CHECK_EQ(s.count(3), 2);
        CHILD_CHECK_EQ(s.rm(4), 0);
        CHILD_CHECK_EQ(s.count(3), 1);
        // A record built from 16 others keeps one reference to each in two sub records.
        std::vector<uint32_t> subs;
        for (uint32_t n = 100; n < 116; ++n) {
            s.inode(n);
            CHILD_CHECK_EQ(s.store({n}, blob_of(8, n)), 0);
            subs.push_back(n);
        }
        subs.push_back(555);   // names no DO: skipped
        s.inode(200);
        CHILD_CHECK_EQ(s.store({200}, blob_of(20, 200), subs), 0);
        CHILD_CHECK_EQ(count_records(DB_SUB_DO), 2);
        CHILD_CHECK_EQ(s.count(100), 2);
        CHILD_CHECK_EQ(s.count(115), 2);
        // Releasing the inodes of the sources leaves them alive through the sub references.
        for (uint32_t n = 100; n < 116; ++n)
            CHILD_CHECK(s.rm(n) == 0 && s.count(n) == 1);
        // Deleting the derived record releases them, and they go too.
        CHILD_CHECK_EQ(s.rm(200), 0);
        CHILD_CHECK_EQ(count_records(DB_CR), 1);
        CHILD_CHECK_EQ(count_records(DB_SUB_DO), 0);
        CHILD_CHECK(cover_ok());
        return 0;
    });
}

// Record i is built from record i - 1, and only the last has an inode: releasing that one
// deletes the whole chain, however long, and gives all its space back.
TEST_F(CrStore, LongChainOfSubReferencesIsDeletedAtOnce)
{
    run_without_scope([] {
        Store s;
        CHILD_CHECK(s.init());
        const uint32_t n = 3000;
        CHILD_CHECK_EQ(s.store({1}, blob_of(12, 1), {}, 1), 0);
        for (uint32_t i = 2; i <= n; ++i) {
            if (i == n)
                s.inode(i);
            CHILD_CHECK_EQ(s.store({i}, blob_of(12, i), {i - 1}, 1), 0);
        }
        CHILD_CHECK_EQ(s.count(1), 1);
        CHILD_CHECK_EQ(s.count(n), 1);
        CHILD_CHECK_EQ(count_records(DB_CR), n);
        CHILD_CHECK_EQ(s.rm(n), 0);
        CHILD_CHECK_EQ(count_records(DB_CR), 0);
        CHILD_CHECK_EQ(count_records(DB_DO), 0);
        CHILD_CHECK_EQ(count_records(DB_SUB_DO), 0);
        CHILD_CHECK((free_extents() == std::map<uint32_t, uint32_t>{{0, SKF_DB_CR_SPACE}}));
        // A record naming one of its own DOs is deleted once, not met again half deleted.
        s.inode(9001);
        CHILD_CHECK_EQ(s.store({9001, 9002}, blob_of(12, 9), {9002}, 1), 0);
        CHILD_CHECK_EQ(s.count(9001), 2);
        CHILD_CHECK_EQ(s.vob_ref(true, 9001, 0), 0);
        CHILD_CHECK_EQ(s.vob_ref(false, 9001, 0), 0);
        CHILD_CHECK_EQ(count_records(DB_CR), 0);
        CHILD_CHECK_EQ(count_records(DB_DO), 0);
        CHILD_CHECK(cover_ok());
        return 0;
    });
}

TEST_F(CrStore, VobReferencesHoldsAndTheCheck)
{
    run_without_scope([] {
        Store s;
        CHILD_CHECK(s.init());
        s.inode(1);
        s.inode(2);
        CHILD_CHECK_EQ(s.store({1, 2}, blob_of(30, 1)), 0);
        CHILD_CHECK_EQ(s.count(1), 2);
        // VOB references: one per uuid; the last one removed deletes the record whatever its count.
        CHILD_CHECK_EQ(s.vob_ref(true, 2, 0), 0);
        CHILD_CHECK_STATUS(s.vob_ref(true, 1, 0), TBS_ST_EEXIST);
        CHILD_CHECK_EQ(s.vob_ref(true, 1, 1), 0);
        CHILD_CHECK_EQ(count_records(DB_UNELEVATED_REF), 2);
        CHILD_CHECK_STATUS(s.vob_ref(false, 999, 0), TBS_ST_NOT_FOUND);
        tbs_oid_t none = oid_of(1);
        CHILD_CHECK_STATUS(skf_db_cr_add_vob_ref(&none, 0, &s.vob_uuid[0]), TBS_ST_EINVAL);
        CHILD_CHECK_EQ(s.vob_ref(false, 1, 0), 0);
        CHILD_CHECK_STATUS(s.vob_ref(false, 1, 0), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(s.vob_ref(false, 1, 1), 0);
        CHILD_CHECK_EQ(count_records(DB_CR), 0);
        CHILD_CHECK(cover_ok());

        // Holds: session 5 holds DO 3; session 6 finds it held; ending 6 releases nothing.
        s.inode(3);
        s.inode(4);
        CHILD_CHECK_EQ(s.store({3, 4}, blob_of(30, 3)), 0);
        CHILD_CHECK_EQ(s.count(3), 2);
        CHILD_CHECK_EQ(s.rm(3, 5), 0);
        CHILD_CHECK_EQ(s.count(3), 2);
        CHILD_CHECK_EQ(s.rm(3, 6), 0);
        CHILD_CHECK_EQ(s.count(3), 2);
        CHILD_CHECK_EQ(skf_db_cr_rm_build_session(6), 0);
        CHILD_CHECK_EQ(s.count(3), 2);
        CHILD_CHECK_EQ(skf_db_cr_rm_build_session(5), 0);
        CHILD_CHECK_EQ(s.count(3), 1);
        CHILD_CHECK_EQ(s.hold_of(3), 0);
        CHILD_CHECK_EQ(skf_db_cr_rm_build_session(5), 0);
        CHILD_CHECK_EQ(s.count(3), 1);
        // The released hold is cleared: a later session holds the DO again.
        CHILD_CHECK_EQ(s.rm(3, 7), 0);
        CHILD_CHECK_EQ(s.hold_of(3), 7);
        CHILD_CHECK_EQ(s.rm(4, 8), 0);
        CHILD_CHECK_EQ(s.hold_of(4), 8);
        s.inode(5);
        CHILD_CHECK_EQ(s.store({5}, blob_of(30, 5)), 0);
        CHILD_CHECK_EQ(s.rm(5, 9), 0);
        // Session 0 ends every hold: 3 and 4 release the record's last references.
        CHILD_CHECK_EQ(skf_db_cr_rm_build_session(0), 0);
        CHILD_CHECK_EQ(s.count(3), -999);
        CHILD_CHECK_EQ(s.count(5), -999);
        CHILD_CHECK_EQ(count_records(DB_CR), 0);
        CHILD_CHECK_EQ(skf_db_cr_rm_build_session(0), 0);
        CHILD_CHECK(cover_ok());

        // The check deletes records with count 0 or without VOB references.
        s.inode(11);
        s.inode(12);
        CHILD_CHECK_EQ(s.store({10}, blob_of(30, 10), {}, 1), 0);
        CHILD_CHECK_EQ(s.vob_ref(true, 10, 0), 0);          // count 0
        CHILD_CHECK_EQ(s.store({11}, blob_of(30, 11)), 0);  // no VOB
        CHILD_CHECK_EQ(s.store({12}, blob_of(30, 12)), 0);
        CHILD_CHECK_EQ(s.vob_ref(true, 12, 0), 0);  // kept
        CHILD_CHECK_EQ(skf_db_fsck_crs(), 0);
        CHILD_CHECK_EQ(count_records(DB_CR), 1);
        CHILD_CHECK_EQ(s.count(12), 1);
        CHILD_CHECK(cover_ok());
        return 0;
    });
}

TEST_F(CrStore, DerivedObjectsFoundAndListedByVobAndKind)
{
    ChildResult r = run_without_scope([] {
        Store s;
        CHILD_CHECK(s.init());
        // DOs 1..7 in VOB 0 (kinds 9, 9, 4, 9, 9, 9, none), 8 and 9 in VOB 1 (kind 9).
        const int32_t kinds[] = {9, 9, 4, 9, 9, 9};
        std::map<uint32_t, tbs_dbid_t> inodes;
        for (uint32_t n = 1; n <= 6; ++n)
            inodes[n] = s.inode(n, 0, kinds[n - 1], n + 10);
        inodes[8] = s.inode(8, 1);
        inodes[9] = s.inode(9, 1);
        CHILD_CHECK_EQ(s.store({1, 2, 3}, blob_of(5, 1)), 0);
        CHILD_CHECK_EQ(s.store({4, 5, 6, 7}, blob_of(5, 4), {}, 1), 0);
        CHILD_CHECK_EQ(s.store({8, 9}, blob_of(5, 8), {}, 0, 1), 0);
        tbs_oid_t probe[] = {oid_of(1), oid_of(50), oid_of(9)};
        int32_t found[3] = {7, 7, 7};
        CHILD_CHECK_EQ(skf_db_dos_found(probe, 3, found), 0);
        CHILD_CHECK_EQ(found[0], 1);
        CHILD_CHECK_EQ(found[1], 0);
        CHILD_CHECK_EQ(found[2], 1);
        // Two at a time: 1, 2, 4, 5, 6 of kind 9 in VOB 0, with their inodes and link counts.
        std::vector<uint32_t> listed;
        db_address pos = 0;
        int32_t end = 0;
        int calls = 0;
        while (!end) {
            tbs_oid_t oids[2];
            tbs_dbid_t dbids[2];
            uint32_t nlinks[2];
            int count = -1;
            CHILD_CHECK_EQ(
                skf_db_get_dos(pos, 9, &s.vob_uuid[0], 2, oids, dbids, nlinks, &count, &pos, &end),
                0);
            CHILD_CHECK(++calls <= 4);
            CHILD_CHECK(count <= 2);
            for (int i = 0; i < count; ++i) {
                uint32_t n = oids[i].time_low;
                CHILD_CHECK_EQ(dbids[i], inodes[n]);
                CHILD_CHECK_EQ(nlinks[i], n + 10);
                listed.push_back(n);
            }
        }
        CHILD_CHECK((listed == std::vector<uint32_t>{1, 2, 4, 5, 6}));
        tbs_oid_t oids[8];
        tbs_dbid_t dbids[8];
        uint32_t nlinks[8];
        int count = 0;
        CHILD_CHECK_EQ(
            skf_db_get_dos(0, 4, &s.vob_uuid[0], 8, oids, dbids, nlinks, &count, &pos, &end), 0);
        CHILD_CHECK_EQ(count, 1);
        CHILD_CHECK_EQ(oids[0].time_low, 3);
        CHILD_CHECK_EQ(end, 1);
        tbs_uuid_t unknown = uuid_of(77);
        CHILD_CHECK_STATUS(
            skf_db_get_dos(0, 9, &unknown, 8, oids, dbids, nlinks, &count, &pos, &end),
            TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(count, 0);
        CHILD_CHECK_EQ(end, 1);
        return 0;
    });
    EXPECT_NE(r.output.find("db_get_dos at offset 0x0 failed"), std::string::npos) << r.output;
}

// Inodes made and deleted through their own operations count in and out of the record that owns
// their DO; a deletion inside a build session is held until the session ends.
TEST_F(CrStore, InodesCountInAndOutOfTheirRecord)
{
    run_without_scope([] {
        Store s;
        CHILD_CHECK(s.init());
        tbs_fstat_db_t fs;
        memset(&fs, 0, sizeof fs);
        fs.type = 1;
        fs.nlink = 1;
        tbs_oid_t o1 = oid_of(1), o2 = oid_of(2), o3 = oid_of(3);
        tbs_dbid_t i1 = 0, i2 = 0, i3 = 0;
        CHILD_CHECK_EQ(skf_db_inode_create(s.vob[0], &o1, &fs, 9, &i1, nullptr), 0);
        CHILD_CHECK_EQ(s.store({1, 2, 3}, blob_of(70, 1), {}, 1), 0);
        CHILD_CHECK_EQ(s.count(1), 1);
        CHILD_CHECK_EQ(skf_db_inode_create(s.vob[0], &o2, &fs, 9, &i2, nullptr), 0);
        CHILD_CHECK_EQ(s.count(1), 2);
        CHILD_CHECK_EQ(skf_db_inode_create(s.vob[0], &o3, &fs, 9, &i3, nullptr), 0);
        CHILD_CHECK_EQ(s.count(1), 3);
        CHILD_CHECK_EQ(skf_db_inode_delete(i1, 0), 0);
        CHILD_CHECK_EQ(s.count(1), 2);
        CHILD_CHECK_EQ(skf_db_inode_delete(i2, 4), 0);
        CHILD_CHECK_EQ(s.count(1), 2);
        CHILD_CHECK_EQ(s.hold_of(2), 4);
        CHILD_CHECK_EQ(skf_db_cr_rm_build_session(4), 0);
        CHILD_CHECK_EQ(s.count(1), 1);
        CHILD_CHECK_EQ(skf_db_inode_delete(i3, 0), 0);
        CHILD_CHECK_EQ(count_records(DB_CR), 0);
        CHILD_CHECK_EQ(count_records(DB_DO), 0);
        CHILD_CHECK((free_extents() == std::map<uint32_t, uint32_t>{{0, SKF_DB_CR_SPACE}}));
        return 0;
    });
}

}  // namespace
