// Directories and directory entries: names of every length class linked, looked up and listed
// with cookies that survive deletions, names sharing a hash, name states, unlinking and
// re-linking without a second entry, readdir buffer limits, link counts and times of a link,
// the parent of an inode, and a random run of entry operations against a model.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "ct/record.h"
#include "ct/set.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_schema.h"
#include "skfdb/skfdb_vob.h"
#include "skfdb/skiff_util.h"
#include "record_fixture.h"
#include "view_fixture.h"

using skfdb_test::ChildResult;

namespace {

// Adds nothing to its base. The tests hand their bodies to run_without_scope as lambdas, and where
// logged messages matter they search the output of the returned ChildResult.
class Directories : public record_test::ViewTest {};

using record_test::count_records;

// A VOB and inodes stored as plain records (ftype 2 directories get their DB_DIR).
struct Tree {
    // Set by init, which has to run first: inode() stores this address in the records it writes.
    tbs_dbid_t vob = 0;
    // Starts at 1 and grows with each inode() call, so the inodes of one tree get different oids
    // and none has an oid of zeros.
    uint32_t next_oid = 1;

    bool init()
    {
        tbs_uuid_t u;
        memset(&u, 0, sizeof u);
        u.time_low = 7;
        return skf_db_vob_create(&u, "host:/vobs/src", &vob) == 0;
    }
    // Writes the inode record directly, so a test picks its type, mtype and link count. The return
    // value is the new inode's dbid, or 0 when storing the record or its directory record fails.
    // The mtype is what a listing later reports for an entry that names this inode.
    tbs_dbid_t inode(uint32_t ftype, int32_t mtype = 1, uint32_t nlink = 1)
    {
        db_inode rec;
        memset(&rec, 0, sizeof rec);
        // Address fields inside records hold the plain database address, while the skf_db calls
        // take ids that carry SKF_DB_DBID_BIT, so the bit comes off here.
        rec.inode_vob_dba = vob & ~SKF_DB_DBID_BIT;
        uint32_t n = next_oid++;
        memcpy(&rec.inode_oid, &n, sizeof n);
        rec.inode_fstat.ftype = ftype;
        rec.inode_fstat.nlink = nlink;
        // A time far in the past, so a link that forgot to update the times would fail the
        // comparison with the current view time.
        rec.inode_fstat.mtime_sec = 1000;
        rec.inode_mtype = mtype;
        if (dt_fillnew(DB_INODE, &rec, &view_db_task, DT_DB_DEFAULT) != 0)
            return 0;
        db_address dba = 0;
        // Reads the address of the record that dt_fillnew just made current. This has to come
        // before skf_db_dir_create, which does database work of its own and may leave another
        // record current.
        dt_crget(&dba, &view_db_task, DT_DB_DEFAULT);
        tbs_dbid_t dbid = skf_db_dbid(dba);
        // Without its DB_DIR record a directory inode cannot take entries: creating one then gives
        // TBS_ST_NOT_FOUND, as it does for a file.
        if (ftype == TBS_FTYPE_DIRECTORY && skf_db_dir_create(dbid) != 0)
            return 0;
        return dbid;
    }
};

// Makes a repeatable name of len lowercase letters. With seed 0 it begins a, h, o, v, c (0, 7, 14,
// 21, 28 % 26 = 2), and i / 26 shifts the pattern after each 26 letters. Since seed * 13 % 26 is
// either 0 or 13, two seeds of the same parity give the same letters, so such names differ by
// length alone.
std::string name_of(size_t len, unsigned seed = 0)
{
    std::string s(len, 'a');
    for (size_t i = 0; i < len; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + seed * 13 + i / 26) % 26);
    return s;
}

// One record of a readdir buffer.
struct Listed {
    uint32_t dbid, mtype, cookie, flags;
    std::string name;
};

// Decodes a filled buffer, checking each record's length and terminator; false when malformed.
bool decode(const std::vector<unsigned char> &buf, size_t used, std::vector<Listed> *out)
{
    size_t at = 0;
    while (at < used) {
        // 20 bytes is the shortest record: 18 bytes before the name, its terminator, and padding
        // to a multiple of four.
        if (used - at < 20)
            return false;
        Listed e;
        memcpy(&e.dbid, &buf[at], 4);
        memcpy(&e.mtype, &buf[at + 4], 4);
        memcpy(&e.cookie, &buf[at + 8], 4);
        memcpy(&e.flags, &buf[at + 12], 4);
        uint16_t len = 0;
        memcpy(&len, &buf[at + 16], 2);
        // The 18 bytes of fixed fields, the name and one terminator, rounded up to four: 18 + len
        // + 1 + 3 = len + 22 with the low two bits cleared. A name of 2 bytes takes 21 bytes, so
        // 24; one of 255 takes 274, so 276.
        size_t reclen = (len + 22u) & ~3u;
        // The length test has to come first. It proves that the terminator's position, which is
        // below at + reclen, lies inside the used part of the buffer before that byte is read.
        if (at + reclen > used || buf[at + 18 + len] != '\0')
            return false;
        e.name.assign(reinterpret_cast<const char *>(&buf[at + 18]), len);
        out->push_back(e);
        at += reclen;
    }
    return at == used;
}

// The whole listing after cookie in calls of bufsize bytes each; false on a failed call.
bool list_all(tbs_dbid_t dir, int cookie, size_t bufsize, std::vector<Listed> *out, int *calls)
{
    *calls = 0;
    for (;;) {
        // A new buffer filled with 0xEE for each call, so a terminator that the call counted but
        // did not write is seen as a non-zero byte, and nothing is left over from the previous
        // call.
        std::vector<unsigned char> buf(bufsize, 0xEE);
        size_t used = 0;
        // Neither 0 nor 1, so a call that leaves end unset is not taken for the end of the
        // directory.
        int32_t end = 7;
        if (skf_db_readdir(dir, cookie, buf.data(), bufsize, &used, &end) != 0)
            return false;
        ++*calls;
        // Records are appended to out, so a caller that reuses a vector has to clear it first.
        size_t before = out->size();
        if (!decode(buf, used, out))
            return false;
        if (end == 1)
            return true;
        // The next call would start from the same cookie again, so without this test the loop
        // could run for ever.
        if (out->size() == before)
            return false;   // no progress without the end
        // A listing starts after the entry whose cookie it is given, so the last record's cookie
        // resumes without repeating or skipping one.
        cookie = static_cast<int>(out->back().cookie);
    }
}

TEST_F(Directories, EntriesLinkedLookedUpAndListedAcrossDeletes)
{
    ChildResult r = run_without_scope([] {
        Tree t;
        CHILD_CHECK(t.init());
        tbs_dbid_t d = t.inode(TBS_FTYPE_DIRECTORY, 2);
        CHILD_CHECK_NE(d, 0);
        CHILD_CHECK_EQ(skf_db_dir_lookup(d), 0);
        CHILD_CHECK_EQ(skf_db_dir_empty(d), 0);
        // Chosen around two limits: 25 bytes is the longest name stored without a chain and 26 the
        // shortest with one, while 255 is the longest name accepted.
        const size_t lengths[] = {1, 24, 25, 26, 100, 254, 255};
        std::vector<std::string> names;
        std::vector<tbs_dbid_t> files;
        for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
            names.push_back(name_of(lengths[i], static_cast<unsigned>(i)));
            files.push_back(t.inode(TBS_FTYPE_FILE, 5));
            uint32_t cookie = 0;
            CHILD_CHECK_EQ(
                skf_db_dir_entry_create(t.vob, d, names[i].c_str(), files[i], 0, &cookie), 0);
            // Offsets are handed out in creation order, starting at SKF_DB_FIRST_OFFSET, and the
            // cookie is the offset plus the base. The listings below rely on this.
            CHILD_CHECK_EQ(cookie, SKF_DB_COOKIE_BASE + SKF_DB_FIRST_OFFSET + i);
        }
        // Names of 26 bytes and more keep their tails in chains.
        CHILD_CHECK_EQ(count_records(DB_BYTES), 4);
        CHILD_CHECK_STATUS(skf_db_dir_empty(d), TBS_ST_ENOTEMPTY);
        for (size_t i = 0; i < names.size(); ++i) {
            tbs_dbid_t target = 0;
            uint32_t flags = 0;
            CHILD_CHECK_EQ(skf_db_dir_entry_lookup(d, names[i].c_str(), &target, &flags), 0);
            CHILD_CHECK_EQ(target, files[i]);
            CHILD_CHECK_EQ(flags, SKF_DB_ENT_ALWAYS);
            // A name differing only in its last byte, or one byte shorter, is not this one.
            std::string other = names[i];
            // Picks 'y' when the name already ends in 'z', so the altered name is sure to differ
            // from the stored one.
            other.back() = other.back() == 'z' ? 'y' : 'z';
            CHILD_CHECK_STATUS(skf_db_dir_entry_lookup(d, other.c_str(), &target, nullptr),
                               TBS_ST_NOT_FOUND);
            tbs_dbid_t parent = 0;
            // One byte more than the longest name, for the terminator.
            char buf[SKF_DB_DIR_ENT_NAME_MAX + 1];
            // The way back from inode to name gives one clear answer here because each file has
            // been linked under a single name.
            CHILD_CHECK_EQ(skf_db_find_parent(files[i], &parent, buf), 0);
            CHILD_CHECK_EQ(parent, d);
            CHILD_CHECK_EQ(names[i], buf);
        }
        std::vector<Listed> all;
        int calls = 0;
        CHILD_CHECK(list_all(d, 0, 4096, &all, &calls));
        // The seven records take 20 + 44 + 44 + 48 + 120 + 276 + 276 = 828 bytes, well under 4096,
        // so one call must both place them and report the end.
        CHILD_CHECK_EQ(calls, 1);
        CHILD_CHECK_EQ(all.size(), names.size());
        for (size_t i = 0; i < all.size(); ++i)
            CHILD_CHECK(all[i].name == names[i] && all[i].dbid == files[i] && all[i].mtype == 5 &&
                        all[i].flags == SKF_DB_ENT_ALWAYS &&
                        all[i].cookie == SKF_DB_COOKIE_BASE + SKF_DB_FIRST_OFFSET + i);
        // From the first entry's cookie the listing starts after it.
        std::vector<Listed> rest;
        CHILD_CHECK(list_all(d, static_cast<int>(all[0].cookie), 4096, &rest, &calls));
        CHILD_CHECK_EQ(rest.size(), names.size() - 1);
        CHILD_CHECK_EQ(rest[0].name, names[1]);
        // Deleting an entry keeps the others' cookies; a listing resumed from the deleted
        // entry's cookie goes on with the next one.
        tbs_dbid_t target = 0;
        // names[3] is the 26-byte name, the shortest with a chain, so its deletion must also take
        // the count of DB_BYTES records from 4 to 3.
        CHILD_CHECK_EQ(skf_db_dir_entry_delete(d, names[3].c_str(), 0, &target), 0);
        CHILD_CHECK_EQ(target, files[3]);
        CHILD_CHECK_EQ(count_records(DB_BYTES), 3);
        rest.clear();
        CHILD_CHECK(list_all(d, static_cast<int>(all[3].cookie), 4096, &rest, &calls));
        // The entries at 4, 5 and 6 remain after the deleted one. The cookie works as a position
        // and does not need its entry to exist.
        CHILD_CHECK_EQ(rest.size(), 3);
        CHILD_CHECK_EQ(rest[0].name, names[4]);
        CHILD_CHECK_EQ(rest[0].cookie, all[4].cookie);
        // Deleting the last entry lets the next creation take its offset again.
        CHILD_CHECK_EQ(skf_db_dir_entry_delete(d, names[6].c_str(), 0, &target), 0);
        uint32_t cookie = 0;
        // A new entry takes the highest offset in use plus one. With the last entry gone the
        // highest is that of names[5], so "fresh" gets the offset names[6] had. The gap left by
        // names[3] is not filled.
        CHILD_CHECK_EQ(skf_db_dir_entry_create(t.vob, d, "fresh", 0, 0, &cookie), 0);
        CHILD_CHECK_EQ(cookie, all[6].cookie);
        CHILD_CHECK_STATUS(skf_db_dir_entry_delete(d, "absent", 0, &target), TBS_ST_NOT_FOUND);
        // target still held files[6] from the deletion before, so this shows that a failed
        // deletion clears it.
        CHILD_CHECK_EQ(target, 0);
        CHILD_CHECK_STATUS(skf_db_dir_lookup(files[0]), TBS_ST_NOT_FOUND);
        return 0;
    });
    // The refusals expected above, such as a name not found or a directory not empty, are ordinary
    // answers and must not put a failure message in the output.
    EXPECT_EQ(r.output.find("failed"), std::string::npos) << r.output;
}

TEST_F(Directories, NamesSharingAHashAreFoundByTheirFullNames)
{
    run_without_scope([] {
        Tree t;
        CHILD_CHECK(t.init());
        tbs_dbid_t d1 = t.inode(TBS_FTYPE_DIRECTORY, 2);
        tbs_dbid_t d2 = t.inode(TBS_FTYPE_DIRECTORY, 2);
        // ('a' << 5) + 'a' == ('b' << 5) + 'A'; the long pair differs only in their tails.
        CHILD_CHECK_EQ(skf_db_hash_name("aa"), skf_db_hash_name("bA"));
        // A common beginning of 40 bytes followed by the colliding pair gives names of 42 bytes.
        // Both hash and stored beginning agree, so the chains have to be compared to tell them
        // apart.
        std::string long1 = name_of(40) + "aa", long2 = name_of(40) + "bA";
        CHILD_CHECK_EQ(skf_db_hash_name(long1.c_str()), skf_db_hash_name(long2.c_str()));
        const char *names[] = {"aa", "bA", long1.c_str(), long2.c_str()};
        tbs_dbid_t files[4];
        for (int i = 0; i < 4; ++i) {
            // A different inode for each name, so a look-up that stops at an entry with the same
            // hash returns a visibly wrong target.
            files[i] = t.inode(TBS_FTYPE_FILE);
            CHILD_CHECK_EQ(skf_db_dir_entry_create(t.vob, d1, names[i], files[i], 0, nullptr), 0);
        }
        // The same names in another directory are other entries.
        tbs_dbid_t other = t.inode(TBS_FTYPE_FILE);
        CHILD_CHECK_EQ(skf_db_dir_entry_create(t.vob, d2, "aa", other, 0, nullptr), 0);
        for (int i = 0; i < 4; ++i) {
            tbs_dbid_t target = 0;
            CHILD_CHECK_EQ(skf_db_dir_entry_lookup(d1, names[i], &target, nullptr), 0);
            CHILD_CHECK_EQ(target, files[i]);
            // The name already has an inode, so it is refused even with a different target. The
            // check has to find the right entry among those sharing its hash.
            CHILD_CHECK_STATUS(skf_db_dir_entry_create(t.vob, d1, names[i], other, 0, nullptr),
                               TBS_ST_EEXIST);
        }
        tbs_dbid_t target = 0;
        CHILD_CHECK_EQ(skf_db_dir_entry_lookup(d2, "aa", &target, nullptr), 0);
        CHILD_CHECK_EQ(target, other);
        // In d2 the entry "aa" has the same hash as "bA", so a match by directory and hash without
        // comparing names would wrongly succeed.
        CHILD_CHECK_STATUS(skf_db_dir_entry_lookup(d2, "bA", &target, nullptr), TBS_ST_NOT_FOUND);
        // Two near misses must survive this deletion: "bA" in the same directory with the same
        // hash, and "aa" in the other directory. The look-ups after it check both.
        CHILD_CHECK_EQ(skf_db_dir_entry_delete(d1, "aa", 0, &target), 0);
        CHILD_CHECK_EQ(target, files[0]);
        CHILD_CHECK_EQ(skf_db_dir_entry_lookup(d1, "bA", &target, nullptr), 0);
        CHILD_CHECK_EQ(target, files[1]);
        CHILD_CHECK_EQ(skf_db_dir_entry_lookup(d2, "aa", &target, nullptr), 0);
        CHILD_CHECK_EQ(target, other);
        // Four entries in d1 and one in d2, less the deleted one.
        CHILD_CHECK_EQ(count_records(DB_DIR_ENT), 4);
        return 0;
    });
}

TEST_F(Directories, StatesUnlinkingAndRelinkingKeepOneEntryPerName)
{
    ChildResult r = run_without_scope([] {
        Tree t;
        CHILD_CHECK(t.init());
        tbs_dbid_t d = t.inode(TBS_FTYPE_DIRECTORY, 2);
        tbs_dbid_t f = t.inode(TBS_FTYPE_FILE), g = t.inode(TBS_FTYPE_FILE);
        // Flags in: only the three state bits count; flags out always carry 0x1000.
        struct {
            // The cases run in order on one entry, so they also show that a new state replaces the
            // old one: 0x20 after 0x800 reads back as 0x1020, not 0x1820. The last case sets the
            // bits outside the three and gets plain 0x1000.
            uint32_t in, out;
        } cases[] = {
            {0, 0x1000},
            {0x800, 0x1800},
            {0x20, 0x1020},
            {0x200000, 0x201000},
            {0x200820, 0x201820},
            {0xFFFFFFFFu & ~(0x800u | 0x20u | 0x200000u), 0x1000},
        };
        // Kept until the name is linked again further down, when the same cookie must come back.
        uint32_t cookie = 0;
        CHILD_CHECK_EQ(skf_db_dir_entry_create(t.vob, d, "n", f, 0x20, &cookie), 0);
        uint32_t flags = 0;
        tbs_dbid_t target = 0;
        CHILD_CHECK_EQ(skf_db_dir_entry_lookup(d, "n", &target, &flags), 0);
        CHILD_CHECK_EQ(flags, 0x1020);
        for (auto &c : cases) {
            CHILD_CHECK_EQ(skf_db_dir_entry_state_set(d, "n", c.in), 0);
            CHILD_CHECK_EQ(skf_db_dir_entry_lookup(d, "n", &target, &flags), 0);
            CHILD_CHECK_EQ(flags, c.out);
        }
        CHILD_CHECK_STATUS(skf_db_dir_entry_state_set(d, "gone", 0x800), TBS_ST_NOT_FOUND);
        // Gives the entry a state other than the default, so that the checks after unlinking and
        // re-linking can tell whether it was kept.
        CHILD_CHECK_EQ(skf_db_dir_entry_state_set(d, "n", 0x800), 0);
        // Unlink-only detaches the inode: the name stays, flagged as naming none.
        CHILD_CHECK_EQ(skf_db_dir_entry_delete(d, "n", 1, &target), 0);
        CHILD_CHECK_EQ(target, f);
        CHILD_CHECK_EQ(skf_db_dir_entry_lookup(d, "n", &target, &flags), 0);
        CHILD_CHECK_EQ(target, 0);
        CHILD_CHECK_EQ(flags, (0x1800 | SKF_DB_ENT_NO_INODE));
        tbs_dbid_t parent = 0;
        char buf[256];
        // The inode still exists, but its one name no longer points to it, so it has no parent to
        // find.
        CHILD_CHECK_STATUS(skf_db_find_parent(f, &parent, buf), TBS_ST_NOT_FOUND);
        // The entry is there but has no inode left to detach, which is reported differently from a
        // name that does not exist.
        CHILD_CHECK_STATUS(skf_db_dir_entry_delete(d, "n", 1, &target), TBS_ST_VIEW_UNKNOWN_ERR);
        std::vector<Listed> all;
        int calls = 0;
        CHILD_CHECK(list_all(d, 0, 512, &all, &calls));
        CHILD_CHECK_EQ(all.size(), 1);
        CHILD_CHECK_EQ(all[0].dbid, 0);
        CHILD_CHECK_EQ(all[0].mtype, 0);
        CHILD_CHECK_EQ(all[0].flags, (0x1800 | SKF_DB_ENT_NO_INODE));
        // Creating the name again gives the old entry the new target and its own cookie.
        uint32_t again = 0;
        // The flags argument is 0 here, yet the look-up below must give 0x1800: re-linking keeps
        // the stored state and just clears the mark for a missing inode.
        CHILD_CHECK_EQ(skf_db_dir_entry_create(t.vob, d, "n", g, 0, &again), 0);
        CHILD_CHECK_EQ(again, cookie);
        CHILD_CHECK_EQ(count_records(DB_DIR_ENT), 1);
        CHILD_CHECK_EQ(skf_db_dir_entry_lookup(d, "n", &target, &flags), 0);
        CHILD_CHECK_EQ(target, g);
        CHILD_CHECK_EQ(flags, 0x1800);
        CHILD_CHECK_EQ(skf_db_find_parent(g, &parent, buf), 0);
        CHILD_CHECK_EQ(parent, d);
        CHILD_CHECK_EQ(strcmp(buf, "n"), 0);
        // A name without an inode given no target stays without one.
        CHILD_CHECK_EQ(skf_db_dir_entry_create(t.vob, d, "empty", 0, 0, nullptr), 0);
        // Repeating the creation is not TBS_ST_EEXIST, because that answer is for names that have
        // an inode. No second record appears: the count of 2 is "n" and "empty".
        CHILD_CHECK_EQ(skf_db_dir_entry_create(t.vob, d, "empty", 0, 0, nullptr), 0);
        CHILD_CHECK_EQ(count_records(DB_DIR_ENT), 2);
        return 0;
    });
    EXPECT_NE(r.output.find("Dir_entry_state_set of gone"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Find parent from dbid"), std::string::npos) << r.output;
}

TEST_F(Directories, RefusedArgumentsAndDamagedEntries)
{
    ChildResult r = run_without_scope([] {
        Tree t;
        CHILD_CHECK(t.init());
        tbs_dbid_t d = t.inode(TBS_FTYPE_DIRECTORY, 2);
        tbs_dbid_t f = t.inode(TBS_FTYPE_FILE);
        // The directory's address without the id bit. The calls below must refuse such a value
        // wherever an id is expected, be it directory, VOB or target, and not use it as an
        // address.
        tbs_dbid_t bare = d & ~SKF_DB_DBID_BIT;
        tbs_dbid_t target = 0;
        uint32_t flags = 0;
        char buf[256];
        size_t used = 0;
        int32_t end = 0;
        CHILD_CHECK_STATUS(skf_db_dir_create(bare), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_dir_lookup(bare), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_dir_empty(0), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_dir_entry_create(t.vob, bare, "x", 0, 0, nullptr),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_dir_entry_create(t.vob & ~SKF_DB_DBID_BIT, d, "x", 0, 0, nullptr),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_dir_entry_create(t.vob, d, "x", f & ~SKF_DB_DBID_BIT, 0, nullptr),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_dir_entry_lookup(bare, "x", &target, &flags),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_dir_entry_state_set(bare, "x", 0), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_dir_entry_delete(bare, "x", 0, &target), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_readdir(bare, 0, buf, sizeof buf, &used, &end),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_find_parent(f & ~SKF_DB_DBID_BIT, &target, buf),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_link(bare, "x", 0, 0, nullptr, nullptr, 0, nullptr, nullptr),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        // A name longer than 255 bytes is refused, never stored with a cut length.
        std::string n256 = name_of(256);
        CHILD_CHECK_STATUS(skf_db_dir_entry_create(t.vob, d, n256.c_str(), 0, 0, nullptr),
                           TBS_ST_ENAMETOOLONG);
        // Covers the creations and the link refused above as well: none of them may leave a record
        // behind before failing.
        CHILD_CHECK_EQ(count_records(DB_DIR_ENT), 0);
        // A file inode has no directory record; a deleted inode is stale.
        CHILD_CHECK_STATUS(skf_db_dir_lookup(f), TBS_ST_NOT_FOUND);
        CHILD_CHECK_STATUS(skf_db_dir_empty(f), TBS_ST_NOT_FOUND);
        CHILD_CHECK_STATUS(skf_db_dir_entry_create(t.vob, f, "x", 0, 0, nullptr), TBS_ST_NOT_FOUND);
        CHILD_CHECK_STATUS(skf_db_readdir(f, 0, buf, sizeof buf, &used, &end), TBS_ST_NOT_FOUND);
        // An entry whose name chain is damaged: a look-up of its name fails, and creating the
        // name again passes the failure back instead of storing a second entry.
        std::string long_name = name_of(60);
        // 60 bytes, so the entry has a chain to damage.
        CHILD_CHECK_EQ(skf_db_dir_entry_create(t.vob, d, long_name.c_str(), f, 0, nullptr), 0);
        db_address head = 0;
        // Walks the DB_DIR_ENT records, of which there is one, because dt_crwrite changes the
        // current record and the scan is what makes the entry current.
        for (int rc = dt_recfrst(DB_DIR_ENT, &view_db_task, DT_DB_DEFAULT); rc == 0;
             rc = dt_recnext(&view_db_task, DT_DB_DEFAULT)) {
            db_dir_ent rec;
            dt_recread(&rec, &view_db_task, DT_DB_DEFAULT);
            head = rec.dir_ent_bytes_dba;
            // The address of the file's inode record: it exists, but it is a record of another
            // type than the chain expects.
            db_address wrong = f & ~SKF_DB_DBID_BIT;
            CHILD_CHECK_EQ(dt_crwrite(DIR_ENT_BYTES_DBA, &wrong, &view_db_task, DT_DB_DEFAULT), 0);
        }
        // Proves that the loop met an entry and that it had a chain, without which the next checks
        // would test nothing.
        CHILD_CHECK_NE(head, 0);
        // It must not be TBS_ST_NOT_FOUND: a creation that took this answer for a free name would
        // store the same name twice.
        CHILD_CHECK_STATUS(skf_db_dir_entry_lookup(d, long_name.c_str(), &target, nullptr),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_dir_entry_create(t.vob, d, long_name.c_str(), 0, 0, nullptr),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_EQ(count_records(DB_DIR_ENT), 1);
        return 0;
    });
    EXPECT_NE(r.output.find("Dir_entry_create of "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Dir_entry_lookup of "), std::string::npos) << r.output;
}

TEST_F(Directories, ReaddirPlacesOnlyRecordsShorterThanTheSpaceLeft)
{
    ChildResult r = run_without_scope([] {
        Tree t;
        CHILD_CHECK(t.init());
        tbs_dbid_t d = t.inode(TBS_FTYPE_DIRECTORY, 2);
        // Name lengths 2, 6, 10, 14 give records of 24, 28, 32 and 36 bytes.
        const char *names[] = {"ab", "abcdef", "abcdefghij", "abcdefghijklmn"};
        for (const char *n : names)
            CHILD_CHECK_EQ(skf_db_dir_entry_create(t.vob, d, n, 0, 0, nullptr), 0);
        std::vector<unsigned char> buf(256);
        // used and end start with values no correct call returns here, so the zeros checked after
        // the failure show that the call wrote them.
        size_t used = 99;
        int32_t end = 9;
        // Exactly one record's length does not hold it: nothing placed gives 1084.
        CHILD_CHECK_STATUS(skf_db_readdir(d, 0, buf.data(), 24, &used, &end), TBS_ST_ENAMETOOLONG);
        CHILD_CHECK_EQ(used, 0);
        CHILD_CHECK_EQ(end, 0);
        // One byte more than the 24-byte record is enough. The single byte left cannot take the
        // next one, so end stays 0.
        CHILD_CHECK_EQ(skf_db_readdir(d, 0, buf.data(), 25, &used, &end), 0);
        CHILD_CHECK_EQ(used, 24);
        CHILD_CHECK_EQ(end, 0);
        // After 24 + 28 bytes the third record (32) needs more than 32 bytes left.
        CHILD_CHECK_EQ(skf_db_readdir(d, 0, buf.data(), 84, &used, &end), 0);
        CHILD_CHECK_EQ(used, 52);
        CHILD_CHECK_EQ(end, 0);
        // Now 85 - 52 = 33 bytes are left for the record of 32, so it is placed and used becomes
        // 84.
        CHILD_CHECK_EQ(skf_db_readdir(d, 0, buf.data(), 85, &used, &end), 0);
        CHILD_CHECK_EQ(used, 84);
        CHILD_CHECK_EQ(end, 0);
        // The four records take 24 + 28 + 32 + 36 = 120 bytes. As no entry follows, the same call
        // sets end to 1.
        CHILD_CHECK_EQ(skf_db_readdir(d, 0, buf.data(), 121, &used, &end), 0);
        CHILD_CHECK_EQ(used, 120);
        CHILD_CHECK_EQ(end, 1);
        // Small buffers page through the whole directory.
        std::vector<Listed> all;
        int calls = 0;
        // In 40 bytes one record fits but not two: after the first, 40 - 24 = 16 bytes are left
        // for a record of 28. Four calls, not five, show that the call placing the last entry also
        // reports the end.
        CHILD_CHECK(list_all(d, 0, 40, &all, &calls));
        CHILD_CHECK_EQ(all.size(), 4);
        CHILD_CHECK_EQ(calls, 4);
        for (size_t i = 0; i < 4; ++i)
            CHILD_CHECK_EQ(all[i].name, names[i]);
        // A cookie past the last entry lists nothing and ends; an empty directory ends at once.
        CHILD_CHECK_EQ(
            skf_db_readdir(d, static_cast<int>(all[3].cookie), buf.data(), 64, &used, &end), 0);
        CHILD_CHECK_EQ(used, 0);
        CHILD_CHECK_EQ(end, 1);
        // Cookies below the base, negative ones too, list from the first entry.
        const int low[] = {0, 1, 0x3FFFFFFF, -5};
        for (int c : low)
            CHILD_CHECK(skf_db_readdir(d, c, buf.data(), 121, &used, &end) == 0 && used == 120 && end == 1);
        tbs_dbid_t e = t.inode(TBS_FTYPE_DIRECTORY, 2);
        CHILD_CHECK_EQ(skf_db_readdir(e, 0, buf.data(), 64, &used, &end), 0);
        CHILD_CHECK_EQ(used, 0);
        CHILD_CHECK_EQ(end, 1);
        return 0;
    });
    EXPECT_NE(r.output.find("Readdir from dbid"), std::string::npos) << r.output;
}

bool read_fstat(tbs_dbid_t dbid, tbs_fstat_db_t *fs)
{
    // Cleared first, so values from an earlier read cannot satisfy a check. The null arguments are
    // outputs not wanted here.
    memset(fs, 0, sizeof *fs);
    return skf_db_inode_read(dbid, nullptr, nullptr, fs, nullptr, nullptr) == 0;
}

TEST_F(Directories, LinkCountsSizesAndTimes)
{
    ChildResult r = run_without_scope([] {
        Tree t;
        CHILD_CHECK(t.init());
        // The starting link counts are 2 for both directories and 0 for the file. The counts
        // expected below build on these and on a stored size of 0.
        tbs_dbid_t d = t.inode(TBS_FTYPE_DIRECTORY, 2, 2);
        tbs_dbid_t sub = t.inode(TBS_FTYPE_DIRECTORY, 2, 2);
        tbs_dbid_t f = t.inode(TBS_FTYPE_FILE, 5, 0);
        tbs_fstat_db_t dfs, tfs, check;
        uint32_t cookie = 0;
        struct timeval before;
        // Read before the link, so it is a lower bound for the times the link sets.
        Skiff_Util::get_view_time(&before);
        // A file: only its own count grows; the directory grows by the name plus 43.
        CHILD_CHECK_EQ(skf_db_link(d, "file.c", f, 0, &dfs, &tfs, 0, nullptr, &cookie), 0);
        CHILD_CHECK_EQ(cookie, SKF_DB_COOKIE_BASE + 2);
        CHILD_CHECK_EQ(dfs.nlink, 2);
        CHILD_CHECK_EQ(tfs.nlink, 1);
        CHILD_CHECK_EQ(dfs.size, 6 + 43);
        CHILD_CHECK_EQ(dfs.ctime.tv_sec, dfs.mtime.tv_sec);
        CHILD_CHECK_EQ(dfs.ctime.tv_usec, dfs.mtime.tv_usec);
        CHILD_CHECK(dfs.mtime.tv_sec >= before.tv_sec);
        CHILD_CHECK(tfs.ctime.tv_sec >= before.tv_sec);
        // The link returns the new attributes, and this reads the inode again to see that the same
        // values were stored.
        CHILD_CHECK(read_fstat(d, &check));
        CHILD_CHECK_EQ(check.size, dfs.size);
        CHILD_CHECK_EQ(check.nlink, 2);
        CHILD_CHECK(read_fstat(f, &check));
        CHILD_CHECK_EQ(check.nlink, 1);
        // A subdirectory: both counts grow.
        CHILD_CHECK_EQ(skf_db_link(d, "sub", sub, 0, &dfs, &tfs, 0, nullptr, &cookie), 0);
        CHILD_CHECK_EQ(dfs.nlink, 3);
        CHILD_CHECK_EQ(tfs.nlink, 3);
        CHILD_CHECK_EQ(dfs.size, 6 + 43 + 3 + 43);
        // Keeping times leaves every time as stored.
        CHILD_CHECK(read_fstat(d, &check));
        CHILD_CHECK_EQ(skf_db_link(d, "hard", f, 0, &dfs, &tfs, 1, nullptr, &cookie), 0);
        CHILD_CHECK_EQ(dfs.mtime.tv_sec, check.mtime.tv_sec);
        CHILD_CHECK_EQ(dfs.mtime.tv_usec, check.mtime.tv_usec);
        CHILD_CHECK_EQ(tfs.nlink, 2);
        // A VOB clock 2 seconds ahead: the later of the old mtime and the VOB time, plus 1 us.
        struct timeval now;
        Skiff_Util::get_view_time(&now);
        // The microseconds are at their maximum, so adding one must carry: now + 2 s and 999999 us
        // becomes now + 3 s and 0 us. The directory's own mtime, from the link of "sub", is
        // earlier and so is not the one used.
        struct timeval vob_time = {now.tv_sec + 2, 999999};
        CHILD_CHECK_EQ(skf_db_link(d, "ahead", 0, 0, &dfs, nullptr, 0, &vob_time, &cookie), 0);
        CHILD_CHECK_EQ(dfs.mtime.tv_sec, now.tv_sec + 3);
        CHILD_CHECK_EQ(dfs.mtime.tv_usec, 0);
        // Here the old mtime is later than the VOB time, so it is the one that grows, from 5 to 6
        // microseconds. skf_db_fix_dir_modtime takes the old time and returns the new one through
        // the same argument.
        struct timeval mtime = {now.tv_sec + 10, 5};
        skf_db_fix_dir_modtime(&vob_time, &mtime);
        CHILD_CHECK_EQ(mtime.tv_sec, now.tv_sec + 10);
        CHILD_CHECK_EQ(mtime.tv_usec, 6);
        // A VOB clock behind gives the view time.
        struct timeval behind = {now.tv_sec - 100, 0};
        // The old mtime lies 50 seconds ahead, yet the result must be below it: with the VOB clock
        // behind, the old time is not carried forward.
        mtime = {now.tv_sec + 50, 0};
        skf_db_fix_dir_modtime(&behind, &mtime);
        CHILD_CHECK(mtime.tv_sec >= now.tv_sec);
        CHILD_CHECK(mtime.tv_sec < now.tv_sec + 50);
        // Limits: 255 bytes link, 256 do not, nor the empty name; an existing name is refused.
        std::string n255 = name_of(255), n256 = name_of(256);
        CHILD_CHECK_EQ(skf_db_link(d, n255.c_str(), 0, 0, &dfs, nullptr, 1, nullptr, &cookie), 0);
        CHILD_CHECK_STATUS(skf_db_link(d, n256.c_str(), 0, 0, &dfs, nullptr, 1, nullptr, &cookie),
                           TBS_ST_ENAMETOOLONG);
        CHILD_CHECK_STATUS(skf_db_link(d, "", 0, 0, &dfs, nullptr, 1, nullptr, &cookie),
                           TBS_ST_EINVAL);
        CHILD_CHECK(read_fstat(d, &check));
        // The target is a directory, so a link that updated anything before finding the existing
        // name would change both the size and the link count of d. The comparison with check shows
        // that neither moved.
        CHILD_CHECK_STATUS(skf_db_link(d, "file.c", sub, 0, &dfs, &tfs, 0, nullptr, &cookie),
                           TBS_ST_EEXIST);
        tbs_fstat_db_t after;
        CHILD_CHECK(read_fstat(d, &after));
        CHILD_CHECK_EQ(after.size, check.size);
        CHILD_CHECK_EQ(after.nlink, check.nlink);
        return 0;
    });
    EXPECT_NE(r.output.find("Link of file.c in dbid"), std::string::npos) << r.output;
}

// Random creations, unlinks, deletions and look-ups against a map of name -> target; after each
// step batch the full listing (in small buffers) must equal the model in creation order.
TEST_F(Directories, RandomEntryOperationsMatchAModel)
{
    run_without_scope([] {
        Tree t;
        CHILD_CHECK(t.init());
        tbs_dbid_t d = t.inode(TBS_FTYPE_DIRECTORY, 2);
        // Fewer inodes than names, so several names often share one inode.
        std::vector<tbs_dbid_t> inodes;
        for (int i = 0; i < 6; ++i)
            inodes.push_back(t.inode(TBS_FTYPE_FILE, 5));
        std::vector<std::string> pool;
        // As 37 and 255 have no common factor, the 24 lengths are all different (1, 38, 75 and so
        // on, 5 for i = 7) and stay within 1 to 255. Different lengths are needed because name_of
        // repeats its letters for seeds of the same parity.
        for (unsigned i = 0; i < 24; ++i)
            pool.push_back(name_of(1 + (i * 37) % 255, i));
        // This pair has the same hash, so collisions take part in the random run too.
        pool.push_back("aa");
        pool.push_back("bA");
        struct Model {
            // The entry's cookie less SKF_DB_COOKIE_BASE. A target of 0 stands for a name without
            // an inode.
            uint32_t offset;
            tbs_dbid_t target;
        };
        std::map<std::string, Model> model;
        // One below the first offset, so the first creation is expected at 2.
        uint32_t last_offset = 1;   // the offset of the last entry in the directory
        // A fixed seed makes each run do the same steps, so a failure can be repeated.
        std::mt19937 rng(12345);
        for (int step = 0; step < 600; ++step) {
            const std::string &name = pool[rng() % pool.size()];
            // Looked up before the operation, so it describes the state in which the database call
            // is made.
            auto it = model.find(name);
            tbs_dbid_t target = 0;
            uint32_t flags = 0;
            switch (rng() % 4) {
            case 0: {   // create
                // About one creation in three gives no target, which leads to names without inodes
                // and to later creations that fill them.
                tbs_dbid_t to = rng() % 3 == 0 ? 0 : inodes[rng() % inodes.size()];
                uint32_t cookie = 0;
                int st = skf_db_dir_entry_create(t.vob, d, name.c_str(), to, 0, &cookie);
                // Refused even when the new target is 0: a creation does not detach an inode from
                // a name.
                if (it != model.end() && it->second.target != 0) {
                    CHILD_CHECK_STATUS(st, TBS_ST_EEXIST);
                } else if (it != model.end()) {
                    CHILD_CHECK_EQ(st, 0);
                    CHILD_CHECK_EQ(cookie, SKF_DB_COOKIE_BASE + it->second.offset);
                    it->second.target = to;
                } else {
                    CHILD_CHECK_EQ(st, 0);
                    CHILD_CHECK_EQ(cookie, SKF_DB_COOKIE_BASE + last_offset + 1);
                    // The offset grows just for new names; giving an old one a target keeps its
                    // place.
                    model[name] = {++last_offset, to};
                }
                break;
            }
            case 1: {   // unlink only
                int st = skf_db_dir_entry_delete(d, name.c_str(), 1, &target);
                if (it == model.end())
                    CHILD_CHECK_STATUS(st, TBS_ST_NOT_FOUND);
                else if (it->second.target == 0)
                    CHILD_CHECK_STATUS(st, TBS_ST_VIEW_UNKNOWN_ERR);
                else {
                    CHILD_CHECK_EQ(st, 0);
                    CHILD_CHECK_EQ(target, it->second.target);
                    it->second.target = 0;
                }
                break;
            }
            case 2: {   // delete
                int st = skf_db_dir_entry_delete(d, name.c_str(), 0, &target);
                if (it == model.end()) {
                    CHILD_CHECK_STATUS(st, TBS_ST_NOT_FOUND);
                } else {
                    CHILD_CHECK_EQ(st, 0);
                    // Deleting a name without an inode succeeds and returns 0, unlike the unlink
                    // above, which fails for it.
                    CHILD_CHECK_EQ(target, it->second.target);
                    model.erase(it);
                    // The next offset follows the highest one left, not the highest ever used. If
                    // offsets 2 and 5 remain after 9 is deleted, the next creation gets 6; with
                    // nothing left it gets 2.
                    last_offset = 1;
                    for (auto &m : model)
                        last_offset = std::max(last_offset, m.second.offset);
                }
                break;
            }
            default: {   // look up
                int st = skf_db_dir_entry_lookup(d, name.c_str(), &target, &flags);
                if (it == model.end())
                    CHILD_CHECK_STATUS(st, TBS_ST_NOT_FOUND);
                else
                    CHILD_CHECK(st == 0 && target == it->second.target &&
                                ((flags & SKF_DB_ENT_NO_INODE) != 0) == (target == 0));
            }
            }
            // The full comparison follows each 25th step, 24 times in the run.
            if (step % 25 != 24)
                continue;
            std::vector<Listed> all;
            int calls = 0;
            // The largest record is 276 bytes, so 300 bytes can hold any single one, while a
            // longer directory needs several calls and so tests resuming by cookie.
            CHILD_CHECK(list_all(d, 0, 300, &all, &calls));
            CHILD_CHECK_EQ(all.size(), model.size());
            uint32_t prev = 0;
            for (const Listed &e : all) {
                auto m = model.find(e.name);
                CHILD_CHECK_NE(m, model.end());
                CHILD_CHECK_EQ(e.cookie, SKF_DB_COOKIE_BASE + m->second.offset);
                CHILD_CHECK_EQ(e.dbid, m->second.target);
                // Strictly growing cookies prove the order by offset and that no entry is repeated
                // across calls. Together with the equal sizes, this means the listing holds each
                // model name once.
                CHILD_CHECK(e.cookie > prev);
                prev = e.cookie;
            }
            CHILD_CHECK_EQ((skf_db_dir_empty(d) == 0), model.empty());
        }
        // Every chain left belongs to a live entry of more than 25 bytes.
        long chains = 0;
        // A chain is counted by name length alone, so names without an inode must have kept theirs
        // and deleted names must have lost theirs.
        for (auto &m : model)
            chains += m.first.size() > 25;
        CHILD_CHECK_EQ(count_records(DB_BYTES), chains);
        CHILD_CHECK_EQ(count_records(DB_DIR_ENT), (long)model.size());
        return 0;
    });
}

// Inodes deleted through their own operation: a directory takes its record and entries with it;
// the names of a deleted file stay, as names without an inode.
TEST_F(Directories, DeletedInodesLeaveNamesWithoutInodes)
{
    run_without_scope([] {
        Tree t;
        CHILD_CHECK(t.init());
        tbs_dbid_t d = t.inode(TBS_FTYPE_DIRECTORY, 2);
        tbs_dbid_t sub = t.inode(TBS_FTYPE_DIRECTORY, 2);
        tbs_dbid_t f = t.inode(TBS_FTYPE_FILE, 5);
        std::string long_name = name_of(80);
        CHILD_CHECK_EQ(skf_db_dir_entry_create(t.vob, d, "one", f, 0, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_dir_entry_create(t.vob, d, "sub", sub, 0, nullptr), 0);
        // A second name for f, in another directory and long enough for a chain: deleting f has to
        // detach it from both.
        CHILD_CHECK_EQ(skf_db_dir_entry_create(t.vob, sub, long_name.c_str(), f, 0, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_dir_entry_create(t.vob, sub, "x", 0, 0, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_inode_delete(f, 0), 0);
        // A value that is not 0, so the check below shows that the look-up wrote the 0.
        tbs_dbid_t target = 7;
        uint32_t flags = 0;
        CHILD_CHECK_EQ(skf_db_dir_entry_lookup(d, "one", &target, &flags), 0);
        CHILD_CHECK_EQ(target, 0);
        CHILD_CHECK_NE((flags & SKF_DB_ENT_NO_INODE), 0);
        CHILD_CHECK_EQ(skf_db_dir_entry_lookup(sub, long_name.c_str(), &target, &flags), 0);
        CHILD_CHECK_EQ(target, 0);
        // The subdirectory goes with its entries and their chains; its name stays in d.
        CHILD_CHECK_EQ(skf_db_inode_delete(sub, 0), 0);
        CHILD_CHECK_EQ(count_records(DB_DIR), 1);
        // Of the four entries, the two inside sub are gone; "one" and "sub" in d remain, both
        // without an inode.
        CHILD_CHECK_EQ(count_records(DB_DIR_ENT), 2);
        // The 80-byte name in sub had the only chain, so one left over here would belong to no
        // entry.
        CHILD_CHECK_EQ(count_records(DB_BYTES), 0);
        std::vector<Listed> all;
        int calls = 0;
        CHILD_CHECK(list_all(d, 0, 256, &all, &calls));
        CHILD_CHECK_EQ(all.size(), 2);
        CHILD_CHECK_EQ(all[0].dbid, 0);
        CHILD_CHECK_EQ(all[1].dbid, 0);
        CHILD_CHECK_EQ(all[1].name, "sub");
        CHILD_CHECK_NE((all[1].flags & SKF_DB_ENT_NO_INODE), 0);
        return 0;
    });
}

}  // namespace
