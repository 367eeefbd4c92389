// Page zero and the delete chains: slot and node allocation and release, reuse, damaged
// chains, file limits, stamps, and page zero persisted across close and open.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "ct/dio.h"
#include "dio_int.h"
#include "file_fixture.h"
#include "task_int.h"

using namespace file_test;

namespace {

// Writes a live record into a slot the way record creation does: type word 0, its own
// address, then a recognisable data byte.
void write_live(int file, int32_t slot)
{
    // The buffer starts zeroed, so the type word at offset 0 already reads as live. The address
    // goes in at offset 2 by memcpy because that position is not aligned for a 32-bit value. Slot
    // length comes from the file row, so a database must be loaded first.
    std::vector<char> buf(static_cast<size_t>(db_global.files[file].slot_len), 0);
    uint32_t self = dba(file, slot);
    std::memcpy(buf.data() + 2, &self, 4);
    buf[6] = static_cast<char>(slot & 0x7F);
    ASSERT_EQ(dio_write(dba(file, slot), buf.data(), 0), 0);
}

// The first six bytes of a slot on disk: a 16-bit type word, then a 32-bit chain link with no gap
// between them. The struct itself may be padded, so the helpers copy field by field instead of
// reading it whole.
struct RawSlot {
    int16_t type;
    int32_t link;
};

// Reads a slot head straight from the file, past the page cache, so changes must be flushed before
// the call. A failed open or short read gives {0, 0}, which looks like a live slot with no link.
RawSlot raw_slot(const Db &db, int file, int32_t slot)
{
    RawSlot r = {0, 0};
    int spp = db.slots(file);
    // Slots count from 1 and page 0 is page zero, so slot 1 is the first on page 1. With 6 slots
    // to a page, slot 7 would be index 0 on page 2, at offset 2 * 256 + 4 = 516; the 4 skips the
    // bytes ahead of the first slot.
    off_t page = (slot - 1) / spp + 1;
    off_t off = page * 256 + 4 + ((slot - 1) % spp) * db.slot_len(file);
    int fd = ::open(db.path(file).c_str(), O_RDONLY);
    char b[6] = {};
    if (fd >= 0 && ::pread(fd, b, 6, off) == 6) {
        std::memcpy(&r.type, b, 2);
        std::memcpy(&r.link, b + 2, 4);
    }
    if (fd >= 0)
        ::close(fd);
    return r;
}

// Overwrites only the type word and link on disk, leaving the record's other bytes. The cache is
// not told, so the page must have been dropped beforehand or later reads would still find the old
// slot.
void write_raw_slot(const Db &db, int file, int32_t slot, RawSlot r)
{
    int spp = db.slots(file);
    off_t page = (slot - 1) / spp + 1;
    off_t off = page * 256 + 4 + ((slot - 1) % spp) * db.slot_len(file);
    int fd = ::open(db.path(file).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    char b[6];
    std::memcpy(b, &r.type, 2);
    std::memcpy(b + 2, &r.link, 4);
    ASSERT_EQ(::pwrite(fd, b, 6, off), 6);
    ::close(fd);
}

// Replaces the first three words of the file: chain head, next slot and stamp, in that order.
void write_raw_pz(const Db &db, int file, DiskPz pz)
{
    int fd = ::open(db.path(file).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    int32_t w[3] = {pz.dchain, pz.next, pz.stamp};
    ASSERT_EQ(::pwrite(fd, w, sizeof w, 0), static_cast<ssize_t>(sizeof w));
    ::close(fd);
    // A zeroed entry counts as not loaded, so the next page-zero call reads the words just written
    // instead of the old ones in memory.
    db_global.pgzero[file] = {0, 0, 0, 0};
}

// Writes everything back and forgets every cached page and page-zero entry, so that what
// follows reads the files again.
void flush_and_drop()
{
    ASSERT_EQ(dio_flush(), 0);
    // Clearing discards pages whether written or not, so it has to come after the flush.
    ASSERT_EQ(dio_clear(), 0);
}

// Keeps a model of live slots, deleted slots and the next new slot beside the real file, and
// compares every allocation with it. The fixed seed makes a failing operation number repeatable.
TEST(FileDeleteChain, RandomAllocationAndReleaseFollowTheModel)
{
    tarn_test::TempDir dir("pzchain");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    std::mt19937 rng(1234);
    std::set<int32_t> live, deleted;
    int32_t next = 1;
    for (int op = 0; op < 600; op++) {
        // Allocates three times in five, so the file grows on balance while deleted slots still
        // build up. With no live slot there is nothing to release, so it must allocate.
        if (live.empty() || rng() % 5 < 3) {
            int32_t slot = 0;
            ASSERT_EQ(dio_pzalloc(DATA_A, &slot), 0) << "op " << op;
            if (deleted.empty()) {
                ASSERT_EQ(slot, next) << "op " << op;
                next++;
            } else {
                // A deleted slot is reused before the file grows.
                ASSERT_EQ(deleted.count(slot), 1u) << "op " << op << " slot " << slot;
                deleted.erase(slot);
            }
            write_live(DATA_A, slot);
            live.insert(slot);
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            int32_t slot = *it;
            ASSERT_EQ(dio_pzdel(DATA_A, slot), 0) << "op " << op;
            live.erase(it);
            deleted.insert(slot);
        }
        // Happens at operations 0, 97, 194 and so on up to 582, so the chain is also continued
        // from what was written to disk and not just from memory.
        if (op % 97 == 0)
            flush_and_drop();
    }
    // Then free half of what is left, in random order, so that the chain runs over many pages.
    for (size_t n = live.size() / 2; n > 0; n--) {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        ASSERT_EQ(dio_pzdel(DATA_A, *it), 0);
        deleted.insert(*it);
        live.erase(it);
    }
    flush_and_drop();

    // The chain on disk holds exactly the deleted slots, each once, and the deleted slots of
    // one page follow each other.
    DiskPz pz = read_disk_pz(db.path(DATA_A));
    EXPECT_EQ(pz.next, next);
    int spp = db.slots(DATA_A);
    std::set<int32_t> seen;
    std::set<int32_t> pages_done;
    int32_t last_page = -1;
    // Each step follows the link read from disk, and 0 ends the chain. The check for a slot seen
    // twice also stops a looping chain from running forever.
    for (int32_t s = pz.dchain; s != 0;) {
        ASSERT_TRUE(s > 0 && s < next) << s;
        ASSERT_TRUE(seen.insert(s).second) << "slot " << s << " twice in the chain";
        RawSlot r = raw_slot(db, DATA_A, s);
        EXPECT_LT(r.type, 0) << "slot " << s;
        int32_t page = (s - 1) / spp + 1;
        // A change of page must lead to a page not visited before. A chain that goes page 1, page
        // 2, page 1 fails at the third run, because page 1 is already in the set.
        if (page != last_page) {
            EXPECT_TRUE(pages_done.insert(page).second) << "page " << page << " split in chain";
            last_page = page;
        }
        s = r.link;
    }
    // The walk alone would not notice a deleted slot that had fallen out of the chain; comparing
    // the whole sets does.
    EXPECT_EQ(seen, deleted);

    dt_filestats st;
    ASSERT_EQ(dt_getdbfilestats("d0.dat", &st, nullptr, 0), 0);
    EXPECT_EQ(st.type, DT_FILESTATS_DATA);
    EXPECT_EQ(st.in_use, static_cast<int32_t>(live.size()));
    EXPECT_STREQ(st.name, "d0.dat");
}

TEST(FileDeleteChain, SlotsOfOnePageStayTogether)
{
    tarn_test::TempDir dir("pzpage");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    // The links expected below hold only if slots 1 to 6 share one page.
    ASSERT_GE(db.slots(DATA_A), 6);
    for (int i = 1; i <= 6; i++) {
        int32_t s;
        ASSERT_EQ(dio_pzalloc(DATA_A, &s), 0);
        ASSERT_EQ(s, i);
        write_live(DATA_A, s);
    }
    // Slot 3 becomes the head. Slot 5 is on the same page, so it is linked in behind 3 and the
    // head stays: 3, 5, end.
    ASSERT_EQ(dio_pzdel(DATA_A, 3), 0);
    ASSERT_EQ(dio_pzdel(DATA_A, 5), 0);
    ASSERT_EQ(dio_flush(), 0);
    EXPECT_EQ(read_disk_pz(db.path(DATA_A)).dchain, 3);
    EXPECT_EQ(raw_slot(db, DATA_A, 3).link, 5);
    EXPECT_EQ(raw_slot(db, DATA_A, 5).link, 0);
    // A deleted slot holds the complement of its type word.
    EXPECT_EQ(raw_slot(db, DATA_A, 5).type, static_cast<int16_t>(~0));

    // Slot 1 goes directly behind the head, ahead of 5, giving 3, 1, 5. Allocation then takes from
    // the head, and the fourth request finds the chain empty and gets new slot 7.
    ASSERT_EQ(dio_pzdel(DATA_A, 1), 0);
    ASSERT_EQ(dio_flush(), 0);
    EXPECT_EQ(read_disk_pz(db.path(DATA_A)).dchain, 3);
    EXPECT_EQ(raw_slot(db, DATA_A, 3).link, 1);
    EXPECT_EQ(raw_slot(db, DATA_A, 1).link, 5);

    std::vector<int32_t> got;
    for (int i = 0; i < 4; i++) {
        int32_t s;
        ASSERT_EQ(dio_pzalloc(DATA_A, &s), 0);
        write_live(DATA_A, s);
        got.push_back(s);
    }
    EXPECT_EQ(got, (std::vector<int32_t>{3, 1, 5, 7}));

    // Freeing a slot that is deleted already changes nothing.
    ASSERT_EQ(dio_pzdel(DATA_A, 2), 0);
    clear_reported();
    EXPECT_EQ(dio_pzdel(DATA_A, 2), DT_E_SYSTEM);
    EXPECT_TRUE(was_reported(DT_E_SYSTEM));
    EXPECT_EQ(db_global.pgzero[DATA_A].dchain, 2);
}

TEST(FileDeleteChain, WithoutReuseTheFileGrows)
{
    tarn_test::TempDir dir("pznoreuse");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    // Only allocation is affected: the delete below still puts slot 2 on the chain, where it stays
    // as head while the file grows to slot 4.
    ASSERT_EQ(dt_off_opt(DT_OPT_REUSE_SLOTS, nullptr), 0);
    for (int i = 1; i <= 3; i++) {
        int32_t s;
        ASSERT_EQ(dio_pzalloc(DATA_A, &s), 0);
        write_live(DATA_A, s);
    }
    ASSERT_EQ(dio_pzdel(DATA_A, 2), 0);
    int32_t s;
    ASSERT_EQ(dio_pzalloc(DATA_A, &s), 0);
    EXPECT_EQ(s, 4);
    EXPECT_EQ(db_global.pgzero[DATA_A].dchain, 2);
}

TEST(FileDeleteChain, FirstNewSlotFollowsWhatTheFileHolds)
{
    struct Case {
        int32_t next;
        int32_t expect;
    } cases[] = {{1, 1}, {2, 2}, {40, 40}};
    for (const Case &c : cases) {
        tarn_test::TempDir dir("pzfirst");
        Db db(dir);
        ASSERT_EQ(db.load_status(), 0);
        // Page zero alone decides the first new slot. With next at 40 the answer is 40, although
        // no slot pages have been written.
        db.init_file(DATA_A, c.next);
        int32_t s = 0;
        ASSERT_EQ(dio_pzalloc(DATA_A, &s), 0);
        EXPECT_EQ(s, c.expect) << "next " << c.next;
        EXPECT_EQ(db_global.pgzero[DATA_A].next, c.expect + 1);
    }
}

TEST(FileDeleteChain, DamagedChainsAreRefused)
{
    // Slots 1..4 live, then one page-zero or slot word damaged.
    struct Case {
        const char *name;
        DiskPz pz;
        int32_t slot;   // slot to damage, 0 = none
        // Used only when a slot is named. Type -1 marks the slot deleted, so that the link, and
        // not the type, is what is wrong with it.
        RawSlot raw;
    } cases[] = {
        {"head at next slot", {5, 5, 1}, 0, {0, 0}},
        {"head beyond the file", {99, 5, 1}, 0, {0, 0}},
        {"negative head", {-3, 5, 1}, 0, {0, 0}},
        {"head on a live slot", {2, 5, 1}, 0, {0, 0}},
        {"link beyond next slot", {2, 5, 1}, 2, {-1, 9}},
        {"link to itself", {2, 5, 1}, 2, {-1, 2}},
        {"negative link", {2, 5, 1}, 2, {-1, -4}},
    };
    for (const Case &c : cases) {
        tarn_test::TempDir dir("pzdamage");
        Db db(dir);
        ASSERT_EQ(db.load_status(), 0);
        for (int i = 1; i <= 4; i++) {
            int32_t s;
            ASSERT_EQ(dio_pzalloc(DATA_A, &s), 0);
            write_live(DATA_A, s);
        }
        // The cached pages must be gone before the raw writes, or the allocation would work from
        // the undamaged copies.
        flush_and_drop();
        write_raw_pz(db, DATA_A, c.pz);
        if (c.slot != 0)
            write_raw_slot(db, DATA_A, c.slot, c.raw);
        off_t size = db.file_size(DATA_A);
        clear_reported();
        int32_t s = 0;
        EXPECT_EQ(dio_pzalloc(DATA_A, &s), DT_E_SYSTEM) << c.name;
        EXPECT_TRUE(was_reported(DT_E_SYSTEM)) << c.name;
        // A refused allocation must leave the entry as it was read: same head and not marked
        // changed, so the flush that follows has no page zero to write and the file keeps its
        // size.
        EXPECT_EQ(db_global.pgzero[DATA_A].dchain, c.pz.dchain) << c.name;
        EXPECT_EQ(db_global.pgzero[DATA_A].changed, 0) << c.name;
        ASSERT_EQ(dio_flush(), 0);
        EXPECT_EQ(db.file_size(DATA_A), size) << c.name;
    }
}

TEST(FileDeleteChain, FileLimits)
{
    struct Case {
        int file;
        int32_t next;
        int expect;
    } cases[] = {
        {DATA_A, 16777213, 0},
        {DATA_A, 16777214, DT_E_FILE_LIMIT},
        {KEYS, 2147483647 / 256 - 1, 0},
        {KEYS, 2147483647 / 256, DT_E_FILE_LIMIT},
    };
    tarn_test::TempDir dir("pzlimit");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    dio_setdef(KEYS);
    for (const Case &c : cases) {
        // An empty chain is 0 in a data file but -1 in a key file. Either way allocation has to
        // take the next new number, which is where the limit applies.
        int32_t dchain = c.file == KEYS ? -1 : 0;
        // Setting the entry in memory reaches the limits without huge files. For keys, 2147483647
        // / 256 is 8388607, so node 8388606 is the last one handed out and 8388607 is refused.
        db_global.pgzero[c.file] = {dchain, c.next, 1, 0};
        int32_t s = 0;
        EXPECT_EQ(dio_pzalloc(c.file, &s), c.expect) << c.next;
        if (c.expect == 0) {
            EXPECT_EQ(s, c.next);
        } else {
            EXPECT_EQ(db_global.pgzero[c.file].next, c.next);
        }
    }
    // Forgets the made-up entries, which the successful allocations changed, so that closing does
    // not write them to the files.
    db_global.pgzero[DATA_A] = {0, 0, 0, 0};
    db_global.pgzero[KEYS] = {0, 0, 0, 0};
}

TEST(FileDeleteChain, KeyNodesGoThroughTheFreeNodeChain)
{
    tarn_test::TempDir dir("pzkeys");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    int32_t n;
    clear_reported();
    // Key nodes need a working key file chosen by dio_setdef, even though the file number is
    // passed here. The choice is made again after the cache is dropped further down.
    EXPECT_EQ(dio_pzalloc(KEYS, &n), DT_E_NO_WORKING_FILE);
    dio_setdef(KEYS);
    std::vector<int32_t> got;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(dio_pzalloc(KEYS, &n), 0);
        got.push_back(n);
    }
    EXPECT_EQ(got, (std::vector<int32_t>{2, 3, 4}));
    // Nodes are chained last freed first: freeing 3 and then 2 gives 2, 3, end. Data slots of one
    // page differ, since there the later one goes behind the head.
    ASSERT_EQ(dio_pzdel(KEYS, 3), 0);
    ASSERT_EQ(dio_pzdel(KEYS, 2), 0);
    ASSERT_EQ(dio_flush(), 0);
    DiskPz pz = read_disk_pz(db.path(KEYS));
    EXPECT_EQ(pz.dchain, 2);
    EXPECT_EQ(pz.next, 5);

    dt_filestats st;
    ASSERT_EQ(dt_getdbfilestats("k.key", &st, nullptr, -1), 0);
    EXPECT_EQ(st.type, DT_FILESTATS_KEY);
    // Next is 5 and two nodes are free, which leaves 1 in use: node 4. Node 1 is not counted.
    EXPECT_EQ(st.in_use, 5 - 2 - 2);

    got.clear();
    flush_and_drop();
    dio_setdef(KEYS);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(dio_pzalloc(KEYS, &n), 0);
        got.push_back(n);
    }
    EXPECT_EQ(got, (std::vector<int32_t>{2, 3, 5}));
    EXPECT_EQ(db_global.pgzero[KEYS].dchain, -1);
}

TEST(FilePageZero, PersistsAcrossCloseAndOpen)
{
    tarn_test::TempDir dir("pzpersist");
    {
        Db db(dir);
        ASSERT_EQ(db.load_status(), 0);
        db_global.records_stamped = 1;
        for (int i = 1; i <= 5; i++) {
            int32_t s;
            ASSERT_EQ(dio_pzalloc(DATA_B, &s), 0);
            write_live(DATA_B, s);
        }
        ASSERT_EQ(dio_pzdel(DATA_B, 2), 0);
        ASSERT_EQ(dio_pzdel(DATA_B, 4), 0);
        int32_t stamp = 0;
        ASSERT_EQ(dio_pzsetts(DATA_B, &stamp), 0);
        EXPECT_EQ(stamp, 2);
        ASSERT_EQ(dio_flush(), 0);
    }
    DiskPz disk = read_disk_pz(dir.file("d1.dat"));
    EXPECT_EQ(disk.dchain, 2);
    EXPECT_EQ(disk.next, 6);
    EXPECT_EQ(disk.stamp, 2);
    // The rest of page zero is as the file was made.
    char text[32] = {};
    int fd = ::open(dir.file("d1.dat").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Offset 20 lies beyond the three words that page-zero writes replace. Reading one byte less
    // than the zeroed buffer holds keeps the text terminated.
    ASSERT_EQ(::pread(fd, text, sizeof text - 1, 20), static_cast<ssize_t>(sizeof text - 1));
    ::close(fd);
    EXPECT_STREQ(text, "db_NEMBA Version 3.20");
    {
        Db db(dir, 2, true);
        ASSERT_EQ(db.load_status(), 0);
        int32_t next = 0, stamp = 0;
        ASSERT_EQ(dio_pznext(DATA_B, &next), 0);
        EXPECT_EQ(next, 6);
        ASSERT_EQ(dio_pzgetts(DATA_B, &stamp), 0);
        EXPECT_EQ(stamp, 2);
        std::vector<int32_t> got;
        for (int i = 0; i < 3; i++) {
            int32_t s;
            ASSERT_EQ(dio_pzalloc(DATA_B, &s), 0);
            write_live(DATA_B, s);
            got.push_back(s);
        }
        // The chain 2, 4 saved by the first block is used up before the file grows to slot 6.
        EXPECT_EQ(got, (std::vector<int32_t>{2, 4, 6}));
    }
}

TEST(FilePageZero, DroppedChangesAreReadAgain)
{
    tarn_test::TempDir dir("pzclr");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    int32_t s;
    ASSERT_EQ(dio_pzalloc(DATA_A, &s), 0);
    ASSERT_EQ(dio_pzalloc(DATA_B, &s), 0);
    ASSERT_EQ(dio_flush(), 0);
    // This allocation moves next to 3 in memory only. Once dropped, the 2 flushed earlier is read
    // back, and the unchanged entry of the other file comes back the same.
    ASSERT_EQ(dio_pzalloc(DATA_A, &s), 0);
    EXPECT_EQ(s, 2);
    dio_pzclr();
    int32_t next = 0;
    ASSERT_EQ(dio_pznext(DATA_A, &next), 0);
    EXPECT_EQ(next, 2);
    ASSERT_EQ(dio_pznext(DATA_B, &next), 0);
    EXPECT_EQ(next, 2);
}

}  // namespace
