// Storage areas: chunk sizing, carving, freeing, the registry, the dump, failures and
// sharing between threads; the traced checks and the silent forms in fresh probe processes.
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ks/stg.h"
#include "ks/stg_area.h"
#include "fd_capture.h"
#include "stg_test_support.h"

using stg_test::keyed_lines;
using stg_test::run_probe;
using stg_test::stg_tracing;
using tarn_test::count_of;

namespace {

// Chunk lengths, oldest first.
std::vector<uint64_t> chunk_lengths(const stg_area_t *area)
{
    // The area links its chunks newest first, so each length goes in at the front to turn the
    // order round.
    std::vector<uint64_t> lengths;
    for (const stg_chunk_t *chunk = area->chunks; chunk; chunk = chunk->next)
        lengths.insert(lengths.begin(), chunk->length);
    return lengths;
}

// The rounding the area applies to each piece, for example 717 to 720. Multiples of 8 stay as they
// are, and values within 6 of UINT64_MAX wrap to 0.
uint64_t up8(uint64_t x)
{
    return (x + 7) & ~(uint64_t)7;
}

// Needs a chunk to exist already, so a step list must begin with an ordinary request.
const int64_t FILL = -1;  // step: fill the newest chunk to its end with 8-byte pieces

// One area set-up, the requests made on it, and the chunks that must result. The desired total
// counts planned sizes, before rounding to 8 and without a large request added on top, so it can
// differ from the sum of the lengths.
struct SizingCase {
    const char *name;
    uint64_t size;
    double factor;       // 0: none set
    uint64_t increment;  // 0: stg_set_incr not called
    std::vector<int64_t> steps;
    std::vector<uint64_t> lengths;  // oldest first
    uint64_t desired;
};

TEST(StgArea, ChunkSizesFollowSizeIncrementFactorAndCap)
{
    // 0.7 of 1024 is 716.8, so a request of 712 gets a plain 1024 chunk, while 717 is rounded to
    // 720 and added: 1024 + 720 = 1744. The cap of 102400 limits the base and not the sum, so
    // 200000 at the cap gives 302400. Growth starts from the last real length: 1000 * 1.5 = 1500
    // is rounded to 1504, and the next chunk is 1504 * 1.5 = 2256.
    const SizingCase cases[] = {
        {"small pieces fill fixed chunks", 1024, 0, 0, {8, FILL, 8}, {1024, 1024}, 2048},
        {"request above 0.7 of the base adds itself", 1024, 0, 0, {8, FILL, 800}, {1024, 1824}, 2048},
        {"request below 0.7 of the base", 1024, 0, 0, {8, FILL, 712}, {1024, 1024}, 2048},
        {"first request above 0.7", 1024, 0, 0, {717}, {1744}, 1024},
        {"size rounded up to 8", 1001, 0, 0, {8}, {1008}, 1001},
        {"factor doubles up to the cap",
         1024, 2.0, 0,
         {8, FILL, 8, FILL, 8, FILL, 8, FILL, 8, FILL, 8, FILL, 8, FILL, 8, FILL, 8},
         {1024, 2048, 4096, 8192, 16384, 32768, 65536, 102400, 102400},
         1024 + 2048 + 4096 + 8192 + 16384 + 32768 + 65536 + 102400 + 102400},
        {"factor goes on from a large chunk", 1024, 2.0, 0, {8, FILL, 1500, FILL, 8},
         {1024, up8(2048 + 1500), 2 * up8(2048 + 1500)}, 1024 + 2048 + 2 * up8(2048 + 1500)},
        {"increment, then factor", 1024, 2.0, 4096, {8, FILL, 8, FILL, 8}, {1024, 4096, 8192},
         4096 + 8192},
        {"increment without factor", 1024, 0, 512, {8, FILL, 8, FILL, 8}, {1024, 512, 512},
         512 + 512},
        {"first size above the cap", 300000, 0, 0, {8}, {102400}, 102400},
        {"large request on a small area", 1024, 0, 0, {200000}, {201024}, 1024},
        {"large request at the cap", 300000, 0, 0, {200000}, {302400}, 102400},
        {"growth from rounded lengths", 1000, 1.5, 0, {8, FILL, 8, FILL, 8},
         {1000, 1504, 2256}, 1000 + 1500 + 2256},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stg_area_t *area = stg_create_area(c.size);
        ASSERT_NE(area, nullptr);
        if (c.factor != 0)
            stg_set_growth(area, c.factor);
        // The increment leaves the first chunk at the area's size and sets the second; a factor
        // then grows from there, as in 1024, 4096, 8192. With an increment the first chunk is not
        // counted in the desired total.
        if (c.increment != 0)
            stg_set_incr(area, c.increment);
        for (int64_t step : c.steps) {
            if (step == FILL) {
                // Lengths are multiples of 8, so the loop ends with the chunk exactly full and
                // makes no new one. The next non-zero step then has to create a chunk.
                while (area->chunks->fill < area->chunks->length)
                    ASSERT_NE(stg_alloc(area, 8), nullptr);
            } else {
                ASSERT_NE(stg_alloc(area, (uint64_t)step), nullptr);
            }
        }
        EXPECT_EQ(chunk_lengths(area), c.lengths);
        uint64_t sum = 0;
        for (uint64_t length : c.lengths)
            sum += length;
        // The allocated total follows the real chunk lengths, unlike the desired total checked
        // next.
        EXPECT_EQ(area->alloc_total, sum);
        EXPECT_EQ(area->desired_total, c.desired);
        stg_delete_area(&area);
    }
}

TEST(StgArea, GrowthFactorsNotAboveOneChangeNothing)
{
    // NAN is listed because every ordered comparison with it is false: a check written as "factor
    // <= 1" would let it through.
    const double factors[] = {1.0, 0.5, 0.0, -3.0, NAN};
    for (double factor : factors) {
        SCOPED_TRACE(factor);
        stg_area_t *area = stg_create_area(1024);
        stg_set_growth(area, factor);
        EXPECT_EQ(area->growth, 0.0f);
        // 700 is below 0.7 of 1024, so nothing is added to the base. It takes 704 bytes and leaves
        // 320, so the second request needs a new chunk, which has the same length because no
        // growth applies.
        stg_alloc(area, 700);
        stg_alloc(area, 700);
        EXPECT_EQ(chunk_lengths(area), (std::vector<uint64_t>{1024, 1024}));
        stg_delete_area(&area);
    }
}

TEST(StgArea, ZeroRequestReturnsTheFreePositionWithoutUsingSpace)
{
    stg_area_t *area = stg_create_area(256);
    char *first = (char *)stg_alloc(area, 0);
    ASSERT_NE(area->chunks, nullptr);  // the first chunk is made for it
    EXPECT_EQ(first, (char *)area->chunks->data);
    // Asking twice gives the same address, so the result of a zero request is not unique and is no
    // piece of its own.
    EXPECT_EQ(stg_alloc(area, 0), first);
    // The next real piece starts at that very address. Its 5 bytes take up 8, which moves the free
    // position to first + 8.
    char *piece = (char *)stg_alloc(area, 5);
    EXPECT_EQ(piece, first);
    EXPECT_EQ(stg_alloc(area, 0), first + 8);
    EXPECT_EQ(area->chunks->fill, 8u);
    stg_delete_area(&area);
}

// A request that the newest chunk cannot take comes from the oldest chunk that can.
TEST(StgArea, OlderChunksAreUsedOldestFirst)
{
    stg_area_t *area = stg_create_area(1024);
    stg_alloc(area, 512);                     // A: 512 free
    stg_chunk_t *a = area->chunks;
    stg_alloc(area, 720);                     // B: 1744 long, 1024 free
    stg_chunk_t *b = area->chunks;
    // The newest chunk is tried before the older ones: 424 bytes would also fit into the 512 free
    // in A, yet they come from B.
    stg_alloc(area, 424);                     // B: 600 free
    stg_alloc(area, 720);                     // C: 1744 long, 1024 free
    // Fills C exactly, so that the requests below cannot be met from the newest chunk and the
    // search through the older ones begins.
    stg_alloc(area, 1024);                    // C: full
    ASSERT_EQ(chunk_lengths(area), (std::vector<uint64_t>{1024, 1744, 1744}));
    ASSERT_EQ(b->length - b->fill, 600u);

    // 500 is rounded to 504, which leaves A only 8 bytes; the 560 in the next line therefore has
    // to come from B, at its fill of 720 + 424 = 1144.
    EXPECT_EQ(stg_alloc(area, 500), a->data + 512);  // A and B fit: A wins
    EXPECT_EQ(stg_alloc(area, 560), b->data + 1144);  // only B fits
    EXPECT_EQ(chunk_lengths(area).size(), 3u);
    stg_delete_area(&area);
}

// Random requests: every piece lies inside a chunk at an 8-byte multiple, no two overlap
// (each keeps the bytes written into it), and the totals add up.
TEST(StgArea, RandomPiecesStayDisjointAndIntact)
{
    std::mt19937 random(20261218);
    for (int round = 0; round < 6; round++) {
        stg_area_t *area = stg_create_area(64 + random() % 2048);
        // The rounds mix the settings: 0 and 4 use neither, 1 and 3 a factor, 2 an increment, and
        // 5 both. The factor lies between 1.00 and 2.99.
        if (round % 2)
            stg_set_growth(area, 1.0 + (random() % 200) / 100.0);
        if (round % 3 == 2)
            stg_set_incr(area, 8 + random() % 4096);
        struct Piece { unsigned char *p; uint64_t n; unsigned char mark; };
        std::vector<Piece> pieces;
        uint64_t rounded = 0;
        for (int i = 0; i < 3000; i++) {
            // Mostly small pieces, with about one in eight up to 4999 bytes to force large chunks.
            // Zero is possible and must work too.
            uint64_t n = random() % 8 == 0 ? random() % 5000 : random() % 120;
            unsigned char *p = (unsigned char *)stg_alloc(area, n);
            ASSERT_NE(p, nullptr);
            // Marks of successive pieces differ by 7 and repeat only after 256 pieces, so a piece
            // that ran into its neighbour would leave the wrong byte there.
            unsigned char mark = (unsigned char)(i * 7 + 1);
            memset(p, mark, n);
            pieces.push_back({p, n, mark});
            rounded += up8(n);
        }
        uint64_t lengths = 0, fills = 0;
        for (const stg_chunk_t *chunk = area->chunks; chunk; chunk = chunk->next) {
            lengths += chunk->length;
            fills += chunk->fill;
            EXPECT_LE(chunk->fill, chunk->length);
        }
        EXPECT_EQ(area->alloc_total, lengths);
        // Fill grows by the rounded size of each piece and nothing else; space left unused at the
        // end of a chunk is not counted.
        EXPECT_EQ(fills, rounded);
        for (const auto &piece : pieces) {
            // Looks for a chunk whose used part holds the whole piece; a piece that reached past
            // the fill would find none.
            const stg_chunk_t *home = nullptr;
            for (const stg_chunk_t *chunk = area->chunks; chunk; chunk = chunk->next)
                if (piece.p >= chunk->data && piece.p + piece.n <= chunk->data + chunk->fill)
                    home = chunk;
            ASSERT_NE(home, nullptr);
            // The offset is measured from the start of the chunk's data, so this says nothing
            // about the absolute address.
            EXPECT_EQ((piece.p - home->data) % 8, 0);
            for (uint64_t k = 0; k < piece.n; k++)
                ASSERT_EQ(piece.p[k], piece.mark) << "piece overwritten";
        }
        stg_delete_area(&area);
    }
}

TEST(StgArea, NewMemoryHoldsTheFillByte)
{
    // The request equals the base of 64 and so exceeds 0.7 of it, which makes the first chunk 128
    // long. That leaves 64 bytes for the 40-byte piece below.
    stg_area_t *area = stg_create_area(64);
    unsigned char *ff = (unsigned char *)stg_alloc(area, 64);
    // Affects chunks made from now on. A chunk is filled when it is created, so the 40 bytes taken
    // from the first one still hold 0xFF.
    stg_set_zero(area);
    unsigned char *old_chunk = (unsigned char *)stg_alloc(area, 40);  // room left in the first chunk
    unsigned char *zero = (unsigned char *)stg_alloc(area, 100);      // a new chunk
    ASSERT_EQ(chunk_lengths(area).size(), 2u);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(ff[i], 0xFF);
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(old_chunk[i], 0xFF);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(zero[i], 0x00);
    stg_delete_area(&area);
}

TEST(StgArea, FreeingReleasesAllChunksOrKeepsTheFirstRefilled)
{
    struct Case { int keep; int zero; int fixed; };
    const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 0, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "keep " << c.keep << " zero " << c.zero << " fixed " << c.fixed);
        stg_area_t *area = stg_create_area(128);
        if (c.fixed)
            stg_set_incr(area, 256);
        // At least three pieces fit into each chunk and 20 need several chunks. The 0x5A written
        // into them makes it visible later whether the kept chunk was filled again.
        for (int i = 0; i < 20; i++)
            memset(stg_alloc(area, 40), 0x5A, 40);
        stg_chunk_t *oldest = area->chunks;
        // The oldest chunk is at the end of the list, and it is the one a keeping free retains.
        while (oldest->next)
            oldest = oldest->next;
        // Address and length are noted before the free, while the chunk is certain to exist;
        // without keep the chunk must not be touched afterwards.
        unsigned char *oldest_data = oldest->data;
        uint64_t oldest_length = oldest->length;
        // Set only after the chunks were made with 0xFF, so the check below shows that refilling
        // uses the current fill byte and not the one from the chunk's creation.
        if (c.zero)
            stg_set_zero(area);
        stg_free_area(area, c.keep);
        if (!c.keep) {
            EXPECT_EQ(area->chunks, nullptr);
            EXPECT_EQ(area->alloc_total, 0u);
            EXPECT_EQ(area->desired_total, 0u);
        } else {
            ASSERT_EQ(area->chunks, oldest);
            EXPECT_EQ(oldest->next, nullptr);
            EXPECT_EQ(oldest->fill, 0u);
            EXPECT_EQ(area->alloc_total, oldest_length);
            // With an increment set, the first chunk does not count towards the desired total, so
            // 0 remains; otherwise the area's size of 128 does.
            EXPECT_EQ(area->desired_total, c.fixed ? 0u : 128u);
            // The whole length is checked and not just the part that was in use.
            for (uint64_t i = 0; i < oldest_length; i++)
                ASSERT_EQ(oldest_data[i], c.zero ? 0x00 : 0xFF);
            EXPECT_EQ(stg_alloc(area, 8), oldest_data);
        }
        // The area works on as before.
        EXPECT_NE(stg_alloc(area, 300), nullptr);
        stg_delete_area(&area);
        // Deleting takes the address of the caller's pointer and clears it.
        EXPECT_EQ(area, nullptr);
    }
}

TEST(StgArea, StrdupCopiesIntoTheAreaOrTheHeap)
{
    stg_area_t *area = stg_create_area(32);
    EXPECT_EQ(stg_area_strdup(area, nullptr), nullptr);
    // The empty text still needs one byte for its terminator, and the last text exceeds the area's
    // size of 32, so it needs a chunk larger than the base.
    const char *texts[] = {"", "x", "a text longer than the first chunk of the area"};
    for (const char *text : texts) {
        char *copy = stg_area_strdup(area, text);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, text);
        // STG_AREA_HEAP stands in for an area and sends the request to the heap; such a copy
        // belongs to the caller and is not released with any area.
        char *heap = stg_area_strdup(STG_AREA_HEAP, text);
        EXPECT_STREQ(heap, text);
        stg_free(heap);  // a heap copy is a heap block
    }
    char *heap_piece = (char *)stg_alloc(STG_AREA_HEAP, 3);  // no rounding, a heap block
    memcpy(heap_piece, "ab", 3);
    stg_free(heap_piece);
    stg_delete_area(&area);
}

TEST(StgArea, WrappingRequestsFailAndLeaveTheAreaAsItWas)
{
    stg_area_t *area = stg_create_area(1024);
    stg_alloc(area, 16);
    // Two different sums can wrap. UINT64_MAX, UINT64_MAX - 6 and the last entry, UINT64_MAX - 1,
    // wrap to 0 when rounded up to 8 and would pass for a zero request. UINT64_MAX - 1000 survives
    // the rounding, but adding the base of 1024 would wrap to a chunk of 24 bytes.
    const uint64_t sizes[] = {UINT64_MAX, UINT64_MAX - 6, UINT64_MAX - 1000, UINT64_MAX / 2 * 2};
    tarn_test::FdCapture err(2);
    for (uint64_t size : sizes) {
        // Cleared before each call, so that ENOMEM must come from this call and not from the one
        // before.
        errno = 0;
        EXPECT_EQ(stg_alloc(area, size), nullptr) << size;
        EXPECT_EQ(errno, ENOMEM);
        errno = 0;
        EXPECT_EQ(stg_alloc_nr(area, size), nullptr) << size;
        EXPECT_EQ(errno, ENOMEM);
    }
    std::string text = err.finish();
    EXPECT_EQ(count_of(text, "No more memory available."), 4) << text;  // plain forms only
    // A failed request must not leave a new chunk, a moved fill or a changed total behind.
    EXPECT_EQ(chunk_lengths(area), std::vector<uint64_t>{1024});
    EXPECT_EQ(area->chunks->fill, 16u);
    EXPECT_EQ(area->alloc_total, 1024u);
    stg_delete_area(&area);
}

// Slots are the lowest free ones, reused after deletion, and the registry grows past 1,024.
TEST(StgArea, RegistryHandsOutLowestFreeSlotsBeyondItsFirstSize)
{
    std::vector<stg_area_t *> areas;
    std::set<int32_t> slots;
    for (int i = 0; i < 2100; i++) {
        stg_area_t *area = stg_create_area_nr(16);
        ASSERT_NE(area, nullptr);
        // A slot already in the set makes insert report false, which would mean that two live
        // areas share it.
        EXPECT_TRUE(slots.insert(area->slot).second) << "slot given twice: " << area->slot;
        areas.push_back(area);
    }
    // 2100 different slots counted from 0 must reach at least 2099, which lies well past the first
    // size.
    EXPECT_GE(*slots.rbegin(), 2099);
    // Every lower slot is taken now, so a freed slot is the next one handed out.
    for (size_t k : {size_t(3), size_t(700), size_t(1500), size_t(2050)}) {
        // Noted before the deletion, which clears the pointer. Two of the indices lie below 1,024
        // and two above, so reuse is tested in the grown part as well. Each gap is filled again
        // before the next is made, so only one slot is free below the top at a time.
        int32_t slot = areas[k]->slot;
        stg_delete_area_nr(&areas[k]);
        EXPECT_EQ(areas[k], nullptr);
        areas[k] = stg_create_area_nr(16);
        EXPECT_EQ(areas[k]->slot, slot);
    }
    for (auto &area : areas)
        stg_delete_area_nr(&area);
}

// Declared separately to carry the attribute, which lets the compiler check the arguments against
// the format string. Results longer than 511 characters are cut.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Turns a pointer into the argument type that %08lX expects.
unsigned long ul(const void *p)
{
    return (unsigned long)(uintptr_t)p;
}

TEST(StgArea, DumpListsEveryAreaWithItsChunksNewestFirst)
{
    // The three areas differ in shape: one chunk, a growing area with two chunks, and an area with
    // an increment but no chunk yet, whose line must show a count of 0.
    stg_area_t *areas[3];
    areas[0] = stg_create_area(64);
    areas[1] = stg_create_area(128);
    areas[2] = stg_create_area(256);
    stg_set_growth(areas[1], 2.0);
    stg_alloc(areas[0], 8);
    stg_alloc(areas[1], 100);
    stg_alloc(areas[1], 100);
    stg_alloc(areas[1], 1000);
    stg_set_incr(areas[2], 512);
    tarn_test::FdCapture out(1);
    stg_dump();
    std::string text = out.finish();

    // Lines that belong to our three areas, in printed order.
    std::vector<std::string> expected;
    // The expected text is computed from the area structures themselves, so the test does not
    // depend on addresses or on exact chunk sizes.
    for (stg_area_t *area : areas) {
        uint64_t lengths = 0, fills = 0;
        int count = 0;
        for (const stg_chunk_t *chunk = area->chunks; chunk; chunk = chunk->next) {
            lengths += chunk->length;
            fills += chunk->fill;
            count++;
        }
        expected.push_back(format("(stg) area 0x%08lX: allocd=%lu used=%lu #chks=%d 1st=%lu "
                                  "base=%lu des=%lu gf=%.2f",
                                  ul(area), (unsigned long)lengths, (unsigned long)fills, count,
                                  (unsigned long)area->first_size, (unsigned long)area->incr,
                                  (unsigned long)area->desired_total, (double)area->growth));
        // In a chunk line avail= carries the chunk's fill, and prev= carries its next pointer,
        // which leads to the older chunk.
        for (const stg_chunk_t *chunk = area->chunks; chunk; chunk = chunk->next)
            expected.push_back(format("(stg)   chunk 0x%08lX: size=%lu avail=%lu data=0x%08lX "
                                      "prev=0x%08lX",
                                      ul(chunk), (unsigned long)chunk->length,
                                      (unsigned long)chunk->fill, ul(chunk->data), ul(chunk->next)));
    }
    // The areas are in slot order; sort ours the same way.
    std::vector<std::string> ours;
    std::istringstream lines(text);
    std::string line;
    // Chunk lines do not name their area; they belong to the area line above them. The flag
    // therefore carries over from one of our area lines until the next area line, which drops
    // areas that other code in the process has registered.
    bool in_ours = false;
    while (std::getline(lines, line)) {
        bool is_area = line.find("(stg) area 0x") != std::string::npos;
        if (is_area) {
            in_ours = false;
            for (stg_area_t *area : areas)
                if (line.find(format("(stg) area 0x%08lX:", ul(area))) != std::string::npos)
                    in_ours = true;
        }
        if (in_ours)
            ours.push_back(line.substr(line.find("(stg)")));
    }
    // The expected lines were built in creation order, which matches the dump only if the slots
    // rise in that order too. If this fails, the comparison below means nothing.
    ASSERT_LT(areas[0]->slot, areas[1]->slot);
    ASSERT_LT(areas[1]->slot, areas[2]->slot);
    EXPECT_EQ(ours, expected) << text;
    EXPECT_NE(text.find("gf=2.00"), std::string::npos);
    for (auto &area : areas)
        stg_delete_area(&area);
}

TEST(StgArea, ThreadsShareOneArea)
{
    stg_area_t *area = stg_create_area(512);
    stg_set_growth(area, 1.5);
    // 24 is a multiple of 8, so no rounding enters the final sum, which must be 8 * 3000 * 24 =
    // 576000.
    const int threads = 8, per_thread = 3000;
    std::vector<std::vector<unsigned char *>> got(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        // The index t is captured by value because the loop changes it while the threads run. Each
        // thread appends only to its own vector in got, so the test needs no lock and the area is
        // the only thing contended for.
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; i++) {
                unsigned char *p = (unsigned char *)stg_alloc(area, 24);
                memset(p, t + 1, 24);
                got[t].push_back(p);
            }
        });
    }
    // All threads must be finished before the pieces and the chunk list are read without a lock.
    for (auto &worker : workers)
        worker.join();
    // Each thread wrote its own number, so a piece handed to two threads would show a foreign
    // value in one of them.
    for (int t = 0; t < threads; t++)
        for (unsigned char *p : got[t])
            for (int k = 0; k < 24; k++)
                ASSERT_EQ(p[k], t + 1);
    uint64_t fills = 0;
    for (const stg_chunk_t *chunk = area->chunks; chunk; chunk = chunk->next)
        fills += chunk->fill;
    // An update of the fill lost between two threads would make this sum too small.
    EXPECT_EQ(fills, (uint64_t)threads * per_thread * 24);
    stg_delete_area(&area);
}

// ---- Traced checks and silent forms (fresh processes) ----

TEST(StgAreaTraced, OverwrittenFreeBytesAreReportedByTheNextAllocation)
{
    struct Case { const char *scenario; int level; bool reported; };
    const Case cases[] = {
        {"fill-near", 1, true},   // the bytes handed out were overwritten
        {"fill-far", 1, false},   // level 1 looks only at the bytes handed out
        {"fill-far", 2, true},    // level 2 looks at the whole free rest of the chunk
        {"fill-near", 0, false},  // no tracing, no check
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.scenario << " at level " << c.level);
        // The trace level is passed to the probe when it starts, so each case gets a process of
        // its own.
        auto run = run_probe(c.scenario, stg_tracing(c.level));
        ASSERT_EQ(run.exit_code(), 0) << run.err;
        auto facts = keyed_lines(run.out, "corrupt");
        ASSERT_EQ(facts.size(), 1u);
        unsigned long area = 0, bad = 0;
        int next_piece = 0;
        // The probe prints the area's address, the address of the damaged byte and a flag, since
        // the addresses are known only inside that process. If the line cannot be read the flag
        // stays 0 and the next check fails.
        sscanf(facts[0].c_str(), "%lX %lX %d", &area, &bad, &next_piece);
        EXPECT_EQ(next_piece, 1);  // the allocation goes on regardless
        std::string report = format("Storage area 0x%08lX: corrupted at 0x%08lX.", area, bad);
        EXPECT_EQ(count_of(run.err, report), c.reported ? 1 : 0) << run.err;
        // Counts reports for any address, so together with the line above it rules out a second
        // report that names another place.
        EXPECT_EQ(count_of(run.err, "corrupted at"), c.reported ? 1 : 0) << run.err;
        EXPECT_EQ(keyed_lines(run.out, "zero"), std::vector<std::string>{"1"});
    }
}

TEST(StgAreaTraced, PlainFormsTraceAndSilentFormsPrintNothing)
{
    auto plain = run_probe("plain-forms", stg_tracing(5));
    ASSERT_EQ(plain.exit_code(), 0) << plain.err;
    // Fragments without the addresses, which change from run to run. Each must appear at least
    // once, so the probe has to go through creating, allocating, clearing and deleting an area as
    // well as the heap calls.
    const char *traces[] = {
        ": created area.", ": created chunk 0x", ": allocated 0x", ": clearing area.",
        ": freeing chunk 0x", ": deleting area.", "Heap block 0x", ": allocated (size 24).",
        ": reallocated as 0x", ": freeing block.",
    };
    for (const char *trace : traces)
        EXPECT_GE(count_of(plain.err, trace), 1) << trace << "\n" << plain.err;

    // Same trace level as above, so the silence comes from the nr forms and not from tracing being
    // off.
    auto silent = run_probe("nr-forms", stg_tracing(5));
    ASSERT_EQ(silent.exit_code(), 0) << silent.err;
    // Shows that the probe ran to its end; without it, an empty error output could also mean that
    // it stopped early.
    EXPECT_EQ(keyed_lines(silent.out, "done"), std::vector<std::string>{"1"});
    EXPECT_EQ(silent.err, "");
}

}  // namespace
