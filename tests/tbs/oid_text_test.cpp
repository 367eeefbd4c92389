// Identifier texts, order, equality, hash, time stamp, token reader and XDR form.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <string.h>
#include <string>

#include "ez/xdrstg.h"
#include "test_env.h"
#include "tbs/oid.h"

namespace {

// The node list must hold exactly six values: u starts uninitialised and the loop stores one byte
// per element with no count check. The sixteen bytes (4 + 2 + 2 + 1 + 1 + 6) leave no padding,
// which is why the tests can compare whole identifiers with memcmp over 16 bytes.
tbs_uuid_t make(uint32_t tl, uint16_t tm, uint16_t th, uint8_t c1, uint8_t c2,
                std::initializer_list<int> node)
{
    tbs_uuid_t u;
    u.time_low = tl;
    u.time_mid = tm;
    u.time_hi_and_version = th;
    u.clock_seq_hi_and_variant = c1;
    u.clock_seq_low = c2;
    int i = 0;
    for (int b : node)
        u.node[i++] = static_cast<uint8_t>(b);
    return u;
}

TEST(OidText, FormsBothWays)
{
    // Every field has its own digits, so a swap shows in the text. The second group joins time_mid
    // and time_hi_and_version: 0x4567 and 0x19ef print as 456719ef.
    const tbs_uuid_t sample = make(0x0123abcd, 0x4567, 0x19ef, 0x8a, 0x0b, {0, 0x1c, 0x2d, 0x3e, 0xf0, 0xff});
    // value and dotted are read only in rows that expect TBS_ST_OK, so failing rows leave them
    // empty and null.
    struct Case {
        const char *text;
        tbs_status_t want;
        tbs_uuid_t value;
        const char *dotted;  // printed back
    } cases[] = {
        {"0123abcd.456719ef.8a0b.00:1c:2d:3e:f0:ff", TBS_ST_OK, sample,
         "0123abcd.456719ef.8a0b.00:1c:2d:3e:f0:ff"},
        {"0123abcd456719ef8a0b001c2d3ef0ff", TBS_ST_OK, sample,
         "0123abcd.456719ef.8a0b.00:1c:2d:3e:f0:ff"},
        {"0123ABCD.456719EF.8A0B.00:1C:2D:3E:F0:FF", TBS_ST_OK, sample,
         "0123abcd.456719ef.8a0b.00:1c:2d:3e:f0:ff"},
        {"0123ABCD456719EF8A0B001C2D3EF0FF", TBS_ST_OK, sample,
         "0123abcd.456719ef.8a0b.00:1c:2d:3e:f0:ff"},
        {"00000000.00000000.0000.00:00:00:00:00:00", TBS_ST_OK, TBS_UUID_NULL,
         "00000000.00000000.0000.00:00:00:00:00:00"},
        {"not an identifier", TBS_ST_ERR, {}, nullptr},
        {"", TBS_ST_ERR, {}, nullptr},
        {"0123abcd.456719ef.8a0b.00:1c:2d:3e:f0", TBS_ST_ERR, {}, nullptr},  // 9 fields
        {"0123abcd456719ef8a0b001c2d3ef0", TBS_ST_ERR, {}, nullptr},         // 9 fields
    };
    // Each text goes through all three parsers, which must agree on the status: both uuid readers
    // accept the dotted and the compact form, in either letter case.
    for (const Case &c : cases) {
        tbs_uuid_t got;
        EXPECT_EQ(tbs_str_to_uuid(c.text, &got), c.want) << c.text;
        tbs_uuid_t got2;
        EXPECT_EQ(tbs_dstr_to_uuid(c.text, &got2), c.want) << c.text;
        tbs_oid_t oid;
        EXPECT_EQ(tbs_str_to_oid(c.text, &oid), c.want) << c.text;
        // A failing row must stop here, because its dotted pointer is null and the strlen below
        // would read through it. What a parser leaves in its output after a failure is not
        // checked.
        if (c.want != TBS_ST_OK)
            continue;
        EXPECT_EQ(memcmp(&got, &c.value, 16), 0) << c.text;
        EXPECT_EQ(memcmp(&oid, &c.value, 16), 0) << c.text;
        // buf is shared by the two dotted printers and dbuf by the two compact ones. Each result
        // is compared before the next call overwrites it.
        char buf[TBS_UUID_STR_SIZE], dbuf[TBS_UUID_DSTR_SIZE];
        EXPECT_STREQ(tbs_uuid_to_str(&got, buf), c.dotted);
        EXPECT_STREQ(tbs_oid_to_str(&oid, buf), c.dotted);
        // 32 hex digits plus 3 dots and 5 colons make 40 characters, so upper-case and compact
        // input still print in the one full dotted form.
        EXPECT_EQ(strlen(c.dotted), 40u);
        // The compact form is the dotted form without separators, and parses back.
        std::string compact;
        for (const char *p = c.dotted; *p; p++)
            if (*p != '.' && *p != ':')
                compact += *p;
        EXPECT_EQ(std::string(tbs_uuid_to_dstr(&got, dbuf)), compact);
        EXPECT_EQ(std::string(tbs_oid_to_dstr(&oid, dbuf)), compact);
        tbs_uuid_t again;
        // dbuf still holds the text printed from oid, so this also carries a value across from the
        // oid printer to the uuid parser. A failed parse would leave again unset, hence the ASSERT
        // before the comparison.
        ASSERT_EQ(tbs_str_to_uuid(dbuf, &again), TBS_ST_OK);
        EXPECT_TRUE(tbs_uuid_eq(&again, &got));
    }
    char buf[TBS_UUID_STR_SIZE];
    // A null pointer prints as a fixed word, while the null identifier, a real value of sixteen
    // zero bytes, prints as zeros in the usual layout.
    EXPECT_STREQ(tbs_uuid_to_str(nullptr, buf), "(NULL)");
    EXPECT_STREQ(tbs_uuid_to_dstr(nullptr, buf), "(NULL)");
    EXPECT_STREQ(tbs_oid_to_str(nullptr, buf), "(NULL)");
    EXPECT_STREQ(tbs_oid_to_str(&TBS_OID_NULL, buf), "00000000.00000000.0000.00:00:00:00:00:00");
}

// Order is by time_hi's low 12 bits, then time_mid, then time_low, then the bytes. Where a less
// important field differs as well, it is larger in a, so comparing the fields in the wrong order
// would flip the result.
TEST(OidOrder, TimeFirstThenBytes)
{
    // Each pair: a < b.
    struct Case {
        const char *why;
        // In the version nibble row both times are equal (0x005, 5, 5) and only the nibble
        // separates 0x1005 from 0x2005. The larger clock and node bytes of a must not win.
        tbs_uuid_t a, b;
    } cases[] = {
        {"time_hi's 12 bits decide before time_mid and time_low",
         make(0xFFFFFFFF, 0xFFFF, 0x1001, 0, 0, {0, 0, 0, 0, 0, 0}),
         make(0, 0, 0x1002, 0, 0, {0, 0, 0, 0, 0, 0})},
        {"larger time_low but smaller time_mid compares smaller",
         make(0xFFFFFFFF, 1, 0x1000, 0, 0, {0, 0, 0, 0, 0, 0}),
         make(0, 2, 0x1000, 0, 0, {0, 0, 0, 0, 0, 0})},
        {"time_low unsigned", make(0x7FFFFFFF, 0, 0x1000, 0, 0, {0, 0, 0, 0, 0, 0}),
         make(0x80000000, 0, 0x1000, 0, 0, {0, 0, 0, 0, 0, 0})},
        {"version nibble is not time: bytes decide", make(5, 5, 0x1005, 0xFF, 0, {9, 9, 9, 9, 9, 9}),
         make(5, 5, 0x2005, 0, 0, {0, 0, 0, 0, 0, 0})},
        {"clock bytes", make(5, 5, 0x1005, 0x80, 1, {9, 9, 9, 9, 9, 9}),
         make(5, 5, 0x1005, 0x80, 2, {0, 0, 0, 0, 0, 0})},
        {"node bytes unsigned", make(5, 5, 0x1005, 0x80, 1, {0x7F, 0, 0, 0, 0, 0}),
         make(5, 5, 0x1005, 0x80, 1, {0x80, 0, 0, 0, 0, 0})},
    };
    for (const Case &c : cases) {
        // The comparison has to return exactly -1, 0 or 1, not just a value of the right sign, and
        // the equality test exactly 0 or 1.
        EXPECT_EQ(tbs_uuid_cmp(&c.a, &c.b), -1) << c.why;
        EXPECT_EQ(tbs_uuid_cmp(&c.b, &c.a), 1) << c.why;
        EXPECT_EQ(tbs_uuid_cmp(&c.a, &c.a), 0) << c.why;
        EXPECT_EQ(tbs_uuid_eq(&c.a, &c.b), 0) << c.why;
        EXPECT_EQ(tbs_uuid_eq(&c.a, &c.a), 1) << c.why;
        // The oid calls must order and match like the uuid calls, and converting to an oid and
        // back must keep all 16 bytes.
        tbs_oid_t oa, ob;
        tbs_uuid_to_oid(&c.a, &oa);
        tbs_uuid_to_oid(&c.b, &ob);
        EXPECT_EQ(tbs_oid_cmp(&oa, &ob), -1) << c.why;
        EXPECT_EQ(tbs_oid_eq(&oa, &oa), 1);
        tbs_uuid_t back;
        tbs_oid_to_uuid(&oa, &back);
        EXPECT_EQ(memcmp(&back, &c.a, 16), 0);
    }
}

// Each row sets a single field, so each sum shows the share of one part of the identifier. The
// multiplier 0x1FFFFFFD is 2^29 - 3, so for a bit shifted by 3 or more the 2^29 part wraps away
// and minus 3 shifted remains: 3 << 26 is 0x0C000000, and 2^32 less that is 0xF4000000.
TEST(OidHash, HandComputedValues)
{
    struct Case {
        tbs_uuid_t u;
        uint32_t want;
    } cases[] = {
        {TBS_UUID_NULL, 0},
        // (0x00400004 >> 22) + (0x00400004 >> 2) = 1 + 0x100001
        {make(0x00400004, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}), 0x100002},
        // time_mid 1: + 0x1FFFFFFD
        {make(0, 1, 0, 0, 0, {0, 0, 0, 0, 0, 0}), 0x1FFFFFFD},
        // byte 8 (clock_seq_hi) shifted by 26: 1 << 26 times 0x1FFFFFFD wraps to 0xF4000000
        {make(0, 0, 0, 1, 0, {0, 0, 0, 0, 0, 0}), 0xF4000000},
        // byte 15 (node[5]) 1 << 20 times 0x1FFFFFFD = 0xFFD00000 (wrapped)
        {make(0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 1}), 0xFFD00000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tbs_uuid_to_hash32(&c.u), c.want);
        tbs_oid_t o;
        // Both types must hash alike, so that a key gives the same value whichever type holds it.
        tbs_uuid_to_oid(&c.u, &o);
        EXPECT_EQ(tbs_oid_to_hash32(&o), c.want);
    }
}

TEST(OidTime, OnlyVersionOneVariantTen)
{
    // 2026-01-01T00:00:00Z = 1767225600 s; its stamp with the generator's epoch.
    uint64_t t = 1767225600ULL * 10000000ULL + TBS_UUID_EPOCH_OFFSET;
    // The stamp counts 100 ns units, 10000000 to the second. Its low 32 bits go to time_low, the
    // next 16 to time_mid and the top 12 to time_hi, where 0x1000 adds version 1. The 0x80 sets
    // the top two clock bits to 10, the variant.
    tbs_uuid_t u = make(static_cast<uint32_t>(t), static_cast<uint16_t>(t >> 32),
                        static_cast<uint16_t>(((t >> 48) & 0xFFF) | 0x1000), 0x80, 0, {0, 0, 0, 0, 0, 0});
    time_t got = 0;
    ASSERT_EQ(tbs_uuid_to_time(&u, &got), TBS_ST_OK);
    EXPECT_EQ(got, 1767225600);
    // Each row breaks one condition and keeps the other: top clock bits 01, 11 and 00 with version
    // 1, then versions 2 and 0 with the right variant.
    struct Case {
        uint8_t clock_hi;
        uint16_t version_bits;
    } bad[] = {{0x40, 0x1000}, {0xC0, 0x1000}, {0x00, 0x1000}, {0x80, 0x2000}, {0x80, 0x0000}};
    for (const Case &c : bad) {
        tbs_uuid_t v = u;
        v.clock_seq_hi_and_variant = c.clock_hi;
        v.time_hi_and_version = static_cast<uint16_t>((u.time_hi_and_version & 0x0FFF) | c.version_bits);
        // The value 77 shows that a refused identifier leaves the caller's time as it was.
        time_t untouched = 77;
        EXPECT_EQ(tbs_uuid_to_time(&v, &untouched), TBS_ST_NOT_FOUND);
        EXPECT_EQ(untouched, 77);
    }
    time_t untouched = 77;
    // The null identifier fails on both counts, having version 0 and variant bits 00.
    EXPECT_EQ(tbs_uuid_to_time(&TBS_UUID_NULL, &untouched), TBS_ST_NOT_FOUND);
}

TEST(OidScan, TokenReaderBounds)
{
    tarn_test::TempDir dir("oidscan");
    std::string path = dir.file("tokens");
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // At 60 characters this token is longer than the 50 that one read may return, so it has to
    // come back in two pieces, 50 and then 10.
    std::string long_token(60, 'a');
    std::string content = "0123abcd.456719ef.8a0b.00:1c:2d:3e:f0:ff  \n" + long_token + "\n";
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[64];
    // Old text in the buffer proves that the refused call empties it.
    strcpy(buf, "junk");
    // The size is what gets refused: 50 is too small although the token has only 40 characters,
    // and 51, room for 50 and the terminator, is accepted. The stream must not move, because the
    // next call reads the same token.
    EXPECT_EQ(tbs_fscanf_uuid(f, 50, 0, buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(ftell(f), 0) << "nothing read";
    EXPECT_EQ(tbs_fscanf_uuid(f, 51, 1, buf), 1);
    EXPECT_STREQ(buf, "0123abcd.456719ef.8a0b.00:1c:2d:3e:f0:ff");
    // 40 characters, two spaces and the newline make 43.
    EXPECT_EQ(ftell(f), 43) << "white space after the token consumed";
    EXPECT_EQ(tbs_fscanf_oid(f, 51, 0, buf), 1);
    EXPECT_EQ(std::string(buf), std::string(50, 'a')) << "at most 50 characters";
    // The rest of the long token was left in the stream and is returned as a token of its own.
    EXPECT_EQ(tbs_fscanf_oid(f, 51, 0, buf), 1);
    EXPECT_STREQ(buf, "aaaaaaaaaa");
    EXPECT_EQ(tbs_fscanf_oid(f, 51, 0, buf), EOF);
    fclose(f);
}

// A stream that never offers inline bytes, to drive the word-by-word path.
bool_t no_inline_ops_ready;
// At namespace scope because a stream keeps a pointer to its operation table, so the table must
// outlive every stream that uses it.
XDR::xdr_ops no_inline_ops;

// Copies the stock table once and replaces only x_inline, so every other operation behaves as
// usual. Call it after the stream has been created, since it redirects the stream's x_ops.
void make_no_inline(XDR *x)
{
    if (!no_inline_ops_ready) {
        no_inline_ops = xdrstg_ops;
        no_inline_ops.x_inline = [](XDR *, u_int) -> int32_t * { return nullptr; };
        no_inline_ops_ready = TRUE;
    }
    x->x_ops = &no_inline_ops;
}

TEST(OidXdr, WireOrderOnBothPaths)
{
    const tbs_uuid_t u = make(0x01020304, 0x0506, 0x0708, 0x09, 0x0A, {0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10});
    // Multi-byte fields travel high byte first, and time_hi_and_version goes before time_mid: 7, 8
    // and then 5, 6. That differs from the text form, which prints time_mid first.
    const unsigned char want[16] = {1, 2, 3, 4, 7, 8, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16};
    // The encoding side varies the size given at creation, 64 or 0, and the decoding side varies
    // the operation table. Both rounds must give the same 16 bytes.
    for (bool inline_path : {true, false}) {
        XDR x;
        ASSERT_EQ(xdrstg_create(&x, inline_path ? 64 : 0, XDR_ENCODE), 0);
        tbs_uuid_t copy = u;
        ASSERT_EQ(xdr_tbs_uuid_t(&x, &copy, 0), 1);
        // The length is asserted first, so the memcmp below reads only bytes that were written.
        ASSERT_EQ(xdrstg_getpos(&x), 16u);
        EXPECT_EQ(memcmp(x.x_base, want, 16), 0) << "inline " << inline_path;

        XDR d;
        xdrstg_create_decode_buf(&d, want, 16);
        if (!inline_path)
            make_no_inline(&d);
        tbs_oid_t back;
        // With 0xEE in every byte beforehand, a byte the decoder skipped would differ from u. The
        // bytes encoded from a uuid are read into an oid, so the two types share one wire form.
        memset(&back, 0xEE, sizeof back);
        ASSERT_EQ(xdr_tbs_oid_t(&d, &back, 0), 1);
        EXPECT_EQ(memcmp(&back, &u, 16), 0) << "inline " << inline_path;
        xdrstg_destroy(&x);
    }
    XDR d;
    // One byte short of a full identifier, so decoding has to report failure.
    xdrstg_create_decode_buf(&d, want, 15);
    tbs_uuid_t back;
    EXPECT_EQ(xdr_tbs_uuid_t(&d, &back, 0), 0) << "15 bytes";
    XDR f;
    // An identifier owns no memory, so the free operation has nothing to release and simply
    // succeeds.
    xdrstg_create(&f, 0, XDR_FREE);
    EXPECT_EQ(xdr_tbs_uuid_t(&f, &back, 0), 1);
}

}  // namespace
