// Security identifiers: the text and raw forms both ways, the id conversions, equality, hash
// and order, and records with malformed lengths (which must never be read past their end).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ks/credutl_sid.h"

namespace {

// The length is taken as given and never checked against the payload, so tests can build records
// whose length lies. The record is zeroed first because same_record compares all 34 bytes, and
// payload bytes after the 32nd are dropped.
credutl_sid_t make(uint8_t length, uint8_t type, std::vector<uint8_t> payload = {})
{
    credutl_sid_t sid;
    memset(&sid, 0, sizeof sid);
    sid.length = length;
    sid.type = type;
    for (size_t i = 0; i < payload.size() && i < sizeof sid.payload; i++)
        sid.payload[i] = payload[i];
    return sid;
}

// Uses the raw constructor, so 0xFFFFFFFE and 0xFFFFFFFF stay Unix identifiers here instead of
// turning into NOBODY and DONTCARE.
credutl_sid_t user(uint32_t uid)
{
    credutl_sid_t sid;
    credutl_unix_uid_to_sid(uid, &sid);
    return sid;
}

credutl_sid_t group(uint32_t gid)
{
    credutl_sid_t sid;
    credutl_unix_gid_to_sid(gid, &sid);
    return sid;
}

std::string text(const credutl_sid_t &sid)
{
    char buf[CREDUTL_SID_STR_SIZE];
    return credutl_sid_to_str(&sid, buf);
}

std::string raw(const credutl_sid_t &sid)
{
    char buf[CREDUTL_SID_STR_SIZE];
    return credutl_sid_to_str_raw(&sid, buf);
}

// Stricter than credutl_sid_eq, which ignores bytes behind the length: here a stray byte in the
// unused tail counts as a difference too.
bool same_record(const credutl_sid_t &a, const credutl_sid_t &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// An identifier in a heap block of exactly its size, so that any read past the 34-byte record
// is caught by the address sanitizer.
std::unique_ptr<credutl_sid_t> exact_block(const credutl_sid_t &sid)
{
    std::unique_ptr<credutl_sid_t> p(new credutl_sid_t(sid));
    return p;
}

TEST(SidTest, LayoutOfUnixIdentifiers)
{
    static_assert(sizeof(credutl_sid_t) == 34);
    credutl_sid_t u = user(1000);
    // Length 7 is the two header bytes, four id bytes and one kind byte. The id is stored high
    // byte first, so 1000 = 0x3e8 becomes 00 00 03 e8; kind 1 marks a user and kind 2 a group.
    const uint8_t expected[] = {7, 2, 0x00, 0x00, 0x03, 0xe8, 1};
    EXPECT_EQ(memcmp(&u, expected, sizeof expected), 0);
    for (size_t i = sizeof expected; i < sizeof u; i++)
        EXPECT_EQ(((const uint8_t *)&u)[i], 0) << "byte " << i;
    credutl_sid_t g = group(0x01020304);
    const uint8_t expected_g[] = {7, 2, 1, 2, 3, 4, 2};
    EXPECT_EQ(memcmp(&g, expected_g, sizeof expected_g), 0);
}

// Each identifier with its text form and raw form; each form parses back to the identifier.
TEST(SidTest, TextFormsBothWays)
{
    struct Case {
        credutl_sid_t sid;
        const char *text;
        const char *raw;
    };
    // The text form prints a Unix id as a signed 32-bit number, so 0xFFFFFFFE becomes -2 after the
    // dash. The type number is a signed byte in both forms, so type 200 prints as -56.
    const Case cases[] = {
        {user(1000), "UNIX:UID-1000", "SID:2.000003e801"},
        {group(200), "UNIX:GID-200", "SID:2.000000c802"},
        {group(20), "UNIX:GID-20", "SID:2.0000001402"},
        {user(0), "UNIX:UID-0", "SID:2.0000000001"},
        {user(0xFFFFFFFE), "UNIX:UID--2", "SID:2.fffffffe01"},
        {user(0x80000000), "UNIX:UID--2147483648", "SID:2.8000000001"},
        {CREDUTL_SID_NOBODY, "NOBODY", "SID:0."},
        {CREDUTL_SID_DONTCARE, "DONTCARE", "SID:1."},
        {make(2, 3), "SID:3.", "SID:3."},
        {make(4, 3, {0xab, 0x01}), "SID:3.ab01", "SID:3.ab01"},
        {make(3, 128, {0xff}), "SID:-128.ff", "SID:-128.ff"},
        {make(2, 255), "SID:-1.", "SID:-1."},
        {make(3, 200, {0x10}), "SID:-56.10", "SID:-56.10"},
        // A Unix type of another length, or of an unknown sub-kind, has only the raw form.
        {make(5, 2, {1, 2, 3}), "SID:2.010203", "SID:2.010203"},
        {make(7, 2, {0, 0, 0, 5, 3}), "SID:2.0000000503", "SID:2.0000000503"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text(c.sid), c.text);
        EXPECT_EQ(raw(c.sid), c.raw);
        credutl_sid_t parsed;
        // Filled with a non-zero pattern so that the comparison fails unless the parser also
        // writes the unused tail as zeros.
        memset(&parsed, 0x5a, sizeof parsed);
        ASSERT_EQ(credutl_str_to_sid(c.text, &parsed), 0);
        EXPECT_TRUE(same_record(parsed, c.sid));
        memset(&parsed, 0x5a, sizeof parsed);
        ASSERT_EQ(credutl_str_to_sid(c.raw, &parsed), 0);
        EXPECT_TRUE(same_record(parsed, c.sid));
    }
}

TEST(SidTest, PayloadOfThirtyTwoBytesFillsTheRecord)
{
    std::vector<uint8_t> bytes;
    std::string hex = "SID:3.";
    // The bytes run from e0 to ef twice. Each has its top bit set, so a printer that widened a
    // signed byte would give more than two digits for it.
    for (int i = 0; i < 32; i++) {
        bytes.push_back((uint8_t)(0xe0 + i % 16));
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", bytes.back());
        hex += pair;
    }
    // 34 is the largest well-formed length: two header bytes and all 32 payload bytes.
    credutl_sid_t sid = make(34, 3, bytes);
    EXPECT_EQ(raw(sid), hex);
    credutl_sid_t parsed;
    ASSERT_EQ(credutl_str_to_sid(hex.c_str(), &parsed), 0);
    EXPECT_TRUE(same_record(parsed, sid));
    // A 33rd pair is not read: the payload is full.
    ASSERT_EQ(credutl_str_to_sid((hex + "77").c_str(), &parsed), 0);
    EXPECT_TRUE(same_record(parsed, sid));
}

// Texts that are identifiers only in the parser's lenient reading, and texts that are none.
TEST(SidTest, ParserEdges)
{
    struct Case {
        const char *text;
        int result;
        credutl_sid_t sid;  // when result is 0
    };
    // Unix ids wrap but type numbers do not: 4294967297 is accepted as uid 1, while type
    // 4294967298 is refused rather than cut to 2. Types from -128 to 255 are accepted, so 255 and
    // -1 name the same byte. A missing number counts as 0. Payload reading stops at the first pair
    // that does not start as hex, so "zz01" yields no bytes, while "0g" still yields 00.
    const Case cases[] = {
        {"UNIX:UID-", 0, user(0)},
        {"UNIX:UID- 42x", 0, user(42)},
        {"UNIX:GID-+7", 0, group(7)},
        {"UNIX:UID--1", 0, user(0xFFFFFFFF)},
        {"UNIX:UID-4294967297", 0, user(1)},  // the low 32 bits of the number
        {"SID:3.0g", 0, make(3, 3, {0x00})},
        {"SID:3.zz01", 0, make(2, 3)},
        {"SID:3.a", 0, make(3, 3, {0x0a})},
        {"SID:3. 1 2", 0, make(4, 3, {0x01, 0x02})},
        {"SID:x.01", 0, make(3, 0, {0x01})},
        {"SID:255.", 0, make(2, 255)},
        {"SID:-128.", 0, make(2, 128)},
        {"SID:3.0102.03", 0, make(4, 3, {0x01, 0x02})},
        {"UNIX:XID-5", 1, {}},
        {"UNIX:uid-5", 1, {}},
        {"UNIX:", 1, {}},
        {"SID:256.", 1, {}},
        {"SID:-129.", 1, {}},
        {"SID:4294967298.", 1, {}},
        {"SID:3", 1, {}},
        {"NOBODY ", 1, {}},
        {"nobody", 1, {}},
        {"DONTCARE\n", 1, {}},
        {"", 1, {}},
        {" SID:3.", 1, {}},
        {"1000", 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        credutl_sid_t parsed;
        memset(&parsed, 0, sizeof parsed);
        ASSERT_EQ(credutl_str_to_sid(c.text, &parsed), c.result);
        // For a refused text only the return value is checked; what the parser leaves in the
        // record is not part of this test.
        if (c.result == 0) {
            EXPECT_TRUE(same_record(parsed, c.sid)) << raw(parsed);
        }
    }
}

// Pairs are read only while they start within the first 184 characters of the text (the
// longest text the dump loader reads); a long type number pushes the payload out there.
TEST(SidTest, ParserStopsAtTheLongestTextTheLoaderReads)
{
    struct Case {
        size_t zeros;  // leading zeros of the type number
        uint8_t length;
    };
    // The payload starts at 4 + zeros + 2: pairs at 174..184 are six, at 176..184 five.
    const Case cases[] = {{168, 8}, {169, 7}, {170, 7}, {10, 10}};
    // With 169 zeros the payload starts at 175, and pairs at 175 to 183 are five again, giving
    // length 7. With 10 zeros it starts at 16, all eight pairs are read, and the length is 2 + 8 =
    // 10.
    for (const Case &c : cases) {
        std::string t = "SID:" + std::string(c.zeros, '0') + "3.0102030405060708";
        credutl_sid_t parsed;
        ASSERT_EQ(credutl_str_to_sid(t.c_str(), &parsed), 0);
        EXPECT_EQ(parsed.length, c.length) << c.zeros;
        EXPECT_EQ(parsed.type, 3);
        // The payload counts up from 1, so this shows that the pairs kept are the leading ones,
        // with none skipped.
        for (int i = 0; i < parsed.length - 2; i++)
            EXPECT_EQ(parsed.payload[i], i + 1);
    }
}

TEST(SidTest, IdConversions)
{
    credutl_sid_t sid;
    // Junk in the whole record, so a conversion that set only the length and type would fail the
    // full comparison.
    memset(&sid, 0x77, sizeof sid);
    credutl_uid_to_sid(&sid, 0xFFFFFFFE);
    EXPECT_TRUE(same_record(sid, CREDUTL_SID_NOBODY));
    memset(&sid, 0x77, sizeof sid);
    credutl_gid_to_sid(&sid, 0xFFFFFFFE);
    EXPECT_TRUE(same_record(sid, CREDUTL_SID_NOBODY));
    credutl_uid_to_sid(&sid, 0xFFFFFFFF);
    EXPECT_TRUE(same_record(sid, CREDUTL_SID_DONTCARE));
    credutl_gid_to_sid(&sid, 1000);
    EXPECT_TRUE(same_record(sid, group(1000)));
    credutl_uid_to_sid(&sid, 1000);
    EXPECT_TRUE(same_record(sid, user(1000)));
    // The elements not listed are zero, so this pins the unused tail of the constant as well as
    // its two header bytes.
    const uint8_t nobody[34] = {2, 0};
    EXPECT_EQ(memcmp(&CREDUTL_SID_NOBODY, nobody, 34), 0);
    const uint8_t dontcare[34] = {2, 1};
    EXPECT_EQ(memcmp(&CREDUTL_SID_DONTCARE, dontcare, 34), 0);
    // The raw constructors never map the special ids.
    EXPECT_EQ(user(0xFFFFFFFF).type, CREDUTL_SID_TYPE_UNIX);
    EXPECT_EQ(group(0xFFFFFFFE).type, CREDUTL_SID_TYPE_UNIX);

    struct Case {
        credutl_sid_t sid;
        uint32_t uid, gid;
    };
    // An identifier that does not fit the question gives 0xFFFFFFFE: a group asked for its uid, a
    // type other than Unix, or a Unix type with length 6, which has no room for the kind byte. The
    // uid 0xFFFFFFFF can come from DONTCARE or from a raw user identifier, so the number alone
    // does not tell them apart.
    const Case cases[] = {
        {CREDUTL_SID_NOBODY, 0xFFFFFFFE, 0xFFFFFFFE},
        {CREDUTL_SID_DONTCARE, 0xFFFFFFFF, 0xFFFFFFFF},
        {user(1000), 1000, 0xFFFFFFFE},
        {group(200), 0xFFFFFFFE, 200},
        {user(0xFFFFFFFF), 0xFFFFFFFF, 0xFFFFFFFE},
        {make(6, 2, {0, 0, 3, 0xe8}), 0xFFFFFFFE, 0xFFFFFFFE},
        {make(4, 3, {1, 2}), 0xFFFFFFFE, 0xFFFFFFFE},
        {make(2, 9), 0xFFFFFFFE, 0xFFFFFFFE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(raw(c.sid));
        EXPECT_EQ(credutl_sid_to_uid(&c.sid), c.uid);
        EXPECT_EQ(credutl_sid_to_gid(&c.sid), c.gid);
    }
    // The unix accessors insist on the type but not on the kind: a user asked for its gid gives
    // 0xFFFFFFFE, whereas a non-Unix type ends in the assertion tested below.
    credutl_sid_t u = user(77);
    EXPECT_EQ(credutl_sid_to_unix_uid(&u), 77u);
    EXPECT_EQ(credutl_sid_to_unix_gid(&u), 0xFFFFFFFEu);
}

TEST(SidTest, UnixIdOfANonUnixIdentifierAsserts)
{
    // This style runs the test binary anew for each death test instead of going on in a forked
    // copy, which matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is matched against what the dying process writes to standard error, so the
    // wording of the library's assertion, with its parameter name, is part of this test.
    EXPECT_DEATH(credutl_sid_to_unix_uid(&CREDUTL_SID_NOBODY),
                 "sid_p->type == CREDUTL_SID_TYPE_UNIX");
    credutl_sid_t other = make(4, 3, {1, 2});
    EXPECT_DEATH(credutl_sid_to_unix_gid(&other), "sid_p->type == CREDUTL_SID_TYPE_UNIX");
}

TEST(SidTest, Hash)
{
    struct Case {
        credutl_sid_t sid;
        uint32_t hash;
    };
    // The values are pinned, so a change to the hash shows up here. For payload 0x80 the signed
    // byte widens to 0xFFFFFF80, and 3 + (0x180 ^ 0xFFFFFF80) is 0xFFFFFE03; an unsigned byte
    // would give 0x103.
    const Case cases[] = {
        {user(1000), 0x9F8036EEu},
        {CREDUTL_SID_NOBODY, 0},
        {CREDUTL_SID_DONTCARE, 1},
        {make(9, 1, {1, 2, 3}), 1},     // don't care, whatever it holds
        {make(2, 3), 3},
        {make(3, 3, {0x80}), 3 + ((3u << 7) ^ 0xFFFFFF80u)},  // payload bytes are signed
        {make(3, 4, {1}), 0},           // type above 3
        {make(3, 200, {1}), 0},         // negative type
        {make(1, 2), 2},                // too short: the type
        {make(35, 3, {1, 2}), 0},       // too long: malformed
        {make(255, 2, {1, 2}), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(raw(c.sid));
        // A hash that trusted a length of 35 or 255 would run off the end of this block.
        auto block = exact_block(c.sid);
        EXPECT_EQ(credutl_sid_hash_fn(block.get()), c.hash);
    }
}

TEST(SidTest, EqualityAndKeyComparison)
{
    credutl_sid_t u = user(1000);
    credutl_sid_t u_tail = u;
    u_tail.payload[20] = 9;  // behind the length: ignored
    credutl_sid_t nobody_junk = make(5, 0, {1, 2, 3});
    struct Case {
        credutl_sid_t a, b;
        int eq, keycmp;
    };
    // The two functions answer different questions. Equality looks at the identifier itself, so
    // two records of unknown type 9 with the same content are equal. The key comparison also asks
    // whether the record can serve as a key, so it returns 0 for that pair, yet 1 for any two
    // records of type 0 shown here, even with different lengths.
    const Case cases[] = {
        {u, u, 1, 1},
        {u, u_tail, 1, 1},
        {u, group(1000), 0, 0},
        {u, user(1001), 0, 0},
        {CREDUTL_SID_NOBODY, nobody_junk, 0, 1},  // keys of type 0 are all one key
        {CREDUTL_SID_DONTCARE, make(2, 1, {7}), 1, 1},
        {CREDUTL_SID_NOBODY, CREDUTL_SID_DONTCARE, 0, 0},
        {make(3, 9, {1}), make(3, 9, {1}), 1, 0},  // an unknown type is no key
        {make(3, 200, {1}), make(3, 200, {1}), 1, 0},
        {make(4, 3, {1, 2}), make(4, 3, {1, 2}), 1, 1},
        {make(4, 3, {1, 2}), make(5, 3, {1, 2}), 0, 0},
        // Malformed lengths: compared as whole records, never read past them.
        {make(40, 3, {1}), make(40, 3, {1}), 1, 1},
        {make(40, 3, {1}), make(40, 3, {2}), 0, 0},
        {make(255, 2, {1}), make(255, 2, {1}), 1, 1},
        {make(0, 0), make(0, 0), 1, 1},
        {make(1, 3, {4}), make(1, 3, {5}), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(raw(c.a) + " / " + raw(c.b));
        auto a = exact_block(c.a);
        auto b = exact_block(c.b);
        EXPECT_EQ(credutl_sid_eq(a.get(), b.get()), c.eq);
        // Swapping the arguments must not change the answer, even when only one of the two has
        // junk or another length.
        EXPECT_EQ(credutl_sid_eq(b.get(), a.get()), c.eq);
        EXPECT_EQ(credutl_sid_keycmp_fn(a.get(), b.get()), c.keycmp);
        EXPECT_EQ(credutl_sid_eq(a.get(), a.get()), 1);
        // Keys the compare function finds equal hash alike.
        if (c.keycmp) {
            // A hash table needs this: two equal keys with different hashes would land in
            // different buckets and a lookup would miss. The reverse is not required, as an
            // unknown type hashes the same as itself yet is not an equal key.
            EXPECT_EQ(credutl_sid_hash_fn(a.get()), credutl_sid_hash_fn(b.get()));
        }
    }
}

TEST(SidTest, MalformedLengthsPrintWithoutReadingPastTheRecord)
{
    // The third record holds the payload of uid 1000, but its length of 200 keeps it from being
    // shown as UNIX:UID-1000. Lengths 0 and 1 are too short even for the two header bytes.
    const credutl_sid_t cases[] = {make(35, 3, {0xaa}), make(255, 3, {0xbb}),
                                   make(200, 2, {0, 0, 3, 0xe8, 1}), make(0, 3), make(1, 2)};
    for (const credutl_sid_t &sid : cases) {
        auto block = exact_block(sid);
        char buf[CREDUTL_SID_STR_SIZE];
        // For a malformed length both printers give the type and the dot with no payload at all;
        // the type goes through int8_t because it is printed signed.
        std::string expected = "SID:" + std::to_string((int)(int8_t)sid.type) + ".";
        EXPECT_EQ(std::string(credutl_sid_to_str_raw(block.get(), buf)), expected);
        EXPECT_EQ(std::string(credutl_sid_to_str(block.get(), buf)), expected);
        EXPECT_EQ(sid_compare(block.get(), block.get()), 0);
    }
}

// Neighbours in the list each settle one rule. Type 255 comes first because the type is signed;
// 0x7f before 0x80 needs unsigned payload bytes; payload ff of length 3 before 00 00 of length 4
// shows that length outranks payload. The user sorts before the group of the same id because the
// kind byte comes last.
TEST(SidTest, OrderSortsByTypeThenLengthThenUnsignedPayload)
{
    // In sorted order.
    const std::vector<credutl_sid_t> sorted = {
        make(2, 255),                   // type -1
        CREDUTL_SID_NOBODY,
        CREDUTL_SID_DONTCARE,
        user(0x7f),
        user(0x80),
        user(0x100),
        group(0x100),
        make(2, 3),
        make(3, 3, {0x7f}),
        make(3, 3, {0x80}),
        make(3, 3, {0xff}),
        make(4, 3, {0x00, 0x00}),
    };
    std::vector<credutl_sid_t> shuffled = sorted;
    std::mt19937 rng(6);
    for (int round = 0; round < 20; round++) {
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        // No two entries are equal, so there is one correct result and it does not matter that
        // qsort is not stable.
        qsort(shuffled.data(), shuffled.size(), sizeof(credutl_sid_t), sid_compare);
        for (size_t i = 0; i < sorted.size(); i++)
            ASSERT_TRUE(same_record(shuffled[i], sorted[i])) << i << ": " << raw(shuffled[i]);
    }
    // Trying each pair in both directions proves the order consistent: swapping the arguments must
    // flip the sign, and only an entry compared with itself may give 0.
    for (size_t i = 0; i < sorted.size(); i++) {
        for (size_t j = 0; j < sorted.size(); j++) {
            int r = sid_compare(&sorted[i], &sorted[j]);
            EXPECT_EQ(r < 0, i < j) << i << " " << j;
            EXPECT_EQ(r == 0, i == j) << i << " " << j;
        }
    }
}

// Every identifier this library builds survives its raw form and its text form.
TEST(SidTest, RandomIdentifiersRoundTrip)
{
    // A fixed seed, so a failing identifier comes up again on the next run.
    std::mt19937 rng(20261218);
    for (int i = 0; i < 2000; i++) {
        credutl_sid_t sid;
        uint32_t id = (uint32_t)rng();
        switch (rng() % 4) {
        case 0: credutl_uid_to_sid(&sid, id); break;
        // About a third of these use the special id, so that DONTCARE is covered as well; a random
        // 32-bit id would hardly ever hit it.
        case 1: credutl_gid_to_sid(&sid, id % 3 == 0 ? 0xFFFFFFFF : id); break;
        case 2: credutl_unix_gid_to_sid(id, &sid); break;
        default: {
            // Between 0 and 32 bytes, which keeps the length set below within 2 to 34, the
            // well-formed range.
            std::vector<uint8_t> bytes(rng() % 33);
            for (uint8_t &b : bytes)
                b = (uint8_t)rng();
            sid = make((uint8_t)(2 + bytes.size()), (uint8_t)(rng() % 256), bytes);
            // Types 0 and 1 print as the bare words NOBODY and DONTCARE in the text form, so a
            // random payload would be lost on the way back and the comparison would fail.
            if (sid.type <= 1)
                sid.type = 3;  // nobody and don't care carry no payload
            break;
        }
        }
        // Left uninitialised on purpose of the check: the full comparison holds only if the parser
        // writes the whole record.
        credutl_sid_t back;
        ASSERT_EQ(credutl_str_to_sid(raw(sid).c_str(), &back), 0) << raw(sid);
        ASSERT_TRUE(same_record(back, sid)) << raw(sid);
        ASSERT_EQ(credutl_str_to_sid(text(sid).c_str(), &back), 0) << text(sid);
        ASSERT_TRUE(same_record(back, sid)) << text(sid);
        ASSERT_TRUE(credutl_sid_eq(&back, &sid));
    }
}

}  // namespace
