// Shared codecs of the base libraries: exact wire forms of scalars, 64-bit integers, socket
// addresses and security identifiers; round trips of credential records; limits on group
// counts, names and directory-entry offsets; cursor handles through the caller's table.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "ez/xdrstg.h"
#include "ks/credutl_sid.h"
#include "ks/kvthread.h"
#include "tbs/xdr_tbs.h"
#include "xdr_test_util.h"

namespace {

using namespace xdr_test;

// Builds an identifier with the number in big-endian order in the first four payload bytes and the
// kind after it: 0x01020304 gives the bytes 1, 2, 3, 4.
credutl_sid_t unix_sid(uint32_t id, uint8_t kind)
{
    credutl_sid_t s;
    // The tests compare whole structures with memcmp, so unused payload bytes and any padding must
    // be zero.
    memset(&s, 0, sizeof(s));
    s.length = 7;
    s.type = CREDUTL_SID_TYPE_UNIX;
    s.payload[0] = static_cast<uint8_t>(id >> 24);
    s.payload[1] = static_cast<uint8_t>(id >> 16);
    s.payload[2] = static_cast<uint8_t>(id >> 8);
    s.payload[3] = static_cast<uint8_t>(id);
    s.payload[4] = kind;
    return s;
}

TEST(XdrTbs, ExactWireForms)
{
    // The second value has something in both halves: 2^32 + 5 goes out as the words 1 and 5, so
    // swapped or lost halves would show.
    ks_int64_t minus2 = -2, big = (1LL << 32) + 5;
    ks_uint64_t top = ~0ull;
    // Times travel as signed 32-bit words. These are the two ends of that range and the first
    // value past it, which must be refused and not wrapped to a negative time.
    time_t t_min = -2147483648L, t_max = 2147483647L, t_over = 2147483648L;
    // Sizes travel as unsigned 32-bit words, so the limit is twice as high as for times: 2^32 - 1
    // passes and 2^32 is refused.
    size_t sz_max = 0xffffffffu, sz_over = 0x100000000ull;
    sockaddr_in v4;
    // Cleared because a decoded address is compared with this one byte by byte, filler included.
    memset(&v4, 0, sizeof(v4));
    v4.sin_family = AF_INET;
    v4.sin_port = htons(80);
    inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr);
    credutl_sid_t empty;
    memset(&empty, 0, sizeof(empty));
    credutl_sid_t user7 = unix_sid(0x01020304u, CREDUTL_SID_UNIX_UID);
    credutl_sid_t bad_len = user7;
    bad_len.length = 35;
    // A small type is widened to a full word with its sign, so -3 goes out as ff ff ff fd.
    ks_char_t ch = static_cast<ks_char_t>(-3);

    // One row per value: the call that codes it, whether it must succeed, and its exact bytes.
    // Rows that must be refused leave the bytes empty, and these are not compared.
    struct Case {
        const char *what;
        std::function<int(XDR *)> code;
        bool ok;
        Bytes wire;
    } cases[] = {
        {"int64 -2", [&](XDR *x) { return xdr_ks_int64_t(x, &minus2, 0); }, true,
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}},
        {"int64 2^32+5", [&](XDR *x) { return xdr_ks_off64_t(x, &big, 0); }, true,
         {0, 0, 0, 1, 0, 0, 0, 5}},
        {"uint64 all ones", [&](XDR *x) { return xdr_ks_uint64_t(x, &top, 0); }, true,
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {"time -2^31", [&](XDR *x) { return xdr_time_t(x, &t_min, 0); }, true, {0x80, 0, 0, 0}},
        {"time 2^31-1", [&](XDR *x) { return xdr_time_t(x, &t_max, 0); }, true, {0x7f, 0xff, 0xff, 0xff}},
        {"time 2^31 refused", [&](XDR *x) { return xdr_time_t(x, &t_over, 0); }, false, {}},
        {"size 2^32-1", [&](XDR *x) { return xdr_size_t(x, &sz_max, 0); }, true, {0xff, 0xff, 0xff, 0xff}},
        {"size 2^32 refused", [&](XDR *x) { return xdr_size_t(x, &sz_over, 0); }, false, {}},
        {"char -3", [&](XDR *x) { return xdr_ks_char_t(x, &ch, 0); }, true, {0xff, 0xff, 0xff, 0xfd}},
        {"IPv4 10.1.2.3:80", [&](XDR *x) { return xdr_sockaddr_in(x, &v4, 0); }, true,
         {0x0a, 1, 2, 3, 0, 0, 0, 0x50}},
        {"empty identifier", [&](XDR *x) { return xdr_credutl_sid_t(x, &empty, 0); }, true, {0, 0, 0, 0}},
        {"Unix user identifier", [&](XDR *x) { return xdr_credutl_sid_t(x, &user7, 0); }, true,
         {0, 0, 0, 7, 0, 0, 0, 2, 1, 2, 3, 4, 1, 0, 0, 0}},
        {"identifier length 35 refused", [&](XDR *x) { return xdr_credutl_sid_t(x, &bad_len, 0); },
         false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool ok;
        // Passing ok makes the helper report a refusal; without it the helper itself would demand
        // success.
        Bytes wire = encode(c.code, &ok);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(wire, c.wire);
        }
    }

    // Decoding sign-extends times and joins 64-bit halves; an identifier decodes cleared.
    time_t t = 0;
    // 0xfffffffe must come back as -2 and not as 4294967294, although time_t is wider than the
    // word on the wire.
    EXPECT_TRUE(decode(words({0xfffffffeu}), [&](XDR *x) { return xdr_time_t(x, &t, 0); }));
    EXPECT_EQ(t, -2);
    ks_int64_t v = 0;
    EXPECT_TRUE(decode(words({1, 5}), [&](XDR *x) { return xdr_ks_int64_t(x, &v, 0); }));
    EXPECT_EQ(v, (1LL << 32) + 5);
    credutl_sid_t s;
    // Filling with 0xee first means that any byte the decoder leaves unwritten makes the
    // comparison with the cleared original fail.
    memset(&s, 0xee, sizeof(s));
    EXPECT_TRUE(decode(words({7, 2, 0x01020304u, 0x01000000u}),
                       [&](XDR *x) { return xdr_credutl_sid_t(x, &s, 0); }));
    EXPECT_EQ(memcmp(&s, &user7, sizeof(s)), 0);
    // The input has nine more words after the type, so 1 and 35 are refused for the length itself
    // and not because the data runs out.
    for (uint32_t len : {1u, 35u, 255u}) {
        EXPECT_FALSE(decode(words({len, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                            [&](XDR *x) { return xdr_credutl_sid_t(x, &s, 0); }))
            << len;
    }
    sockaddr_in d4;
    memset(&d4, 0xee, sizeof(d4));
    // The port is a plain number on the wire, 80, and must be put back in network order to match
    // the original.
    EXPECT_TRUE(decode(words({0x0a010203u, 80}), [&](XDR *x) { return xdr_sockaddr_in(x, &d4, 0); }));
    EXPECT_EQ(memcmp(&d4, &v4, sizeof(v4)), 0);
}

TEST(XdrTbs, AddressesOfBothFamilies)
{
    sockaddr_storage in{}, out{};
    sockaddr_in6 *six = reinterpret_cast<sockaddr_in6 *>(&in);
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(2049);
    inet_pton(AF_INET6, "fe80::1:2", &six->sin6_addr);
    six->sin6_scope_id = 3;  // not carried
    bool ok;
    Bytes wire = encode([&](XDR *x) { return xdr_ks_sockaddr_storage_t(x, &in, 0); }, &ok);
    ASSERT_TRUE(ok);
    // The 72 bytes leave no space for the scope identifier set above.
    EXPECT_EQ(wire.size(), 4u + 64u + 4u);
    memset(&out, 0xee, sizeof(out));
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_ks_sockaddr_storage_t(x, &out, 0); }));
    // The decoder gives a scope of zero, so the original is cleared to match before comparing. As
    // the output was filled with 0xee, this also shows that the field is written.
    six->sin6_scope_id = 0;
    // Just the IPv6 part is compared; what lies beyond it in the larger storage type is left out
    // of the check.
    EXPECT_EQ(memcmp(&out, &in, sizeof(sockaddr_in6)), 0);
    // An unknown family is refused when decoding, and below when encoding, where a Unix-domain
    // address has no wire form.
    EXPECT_FALSE(decode(words({3, 0, 0}), [&](XDR *x) { return xdr_ks_sockaddr_storage_t(x, &out, 0); }));
    in.ss_family = AF_UNIX;
    encode([&](XDR *x) { return xdr_ks_sockaddr_storage_t(x, &in, 0); }, &ok);
    EXPECT_FALSE(ok);
}

TEST(XdrTbs, CredentialRecordsRoundTripAndLimits)
{
    credutl_sid_credentials_t sc;
    memset(&sc, 0, sizeof(sc));
    sc.usid = unix_sid(1000, CREDUTL_SID_UNIX_UID);
    sc.gsid = unix_sid(100, CREDUTL_SID_UNIX_GID);
    sc.count = 2;
    sc.groups[0] = unix_sid(4, CREDUTL_SID_UNIX_GID);
    sc.groups[1] = CREDUTL_SID_NOBODY;
    bool ok;
    Bytes wire = encode([&](XDR *x) { return xdr_credutl_sid_credentials_t(x, &sc, 0); }, &ok);
    ASSERT_TRUE(ok);
    credutl_sid_credentials_t back;
    // The filler makes the comparison below cover the group slots past the count of 2: they are
    // zero in the original, so the decoder must clear them.
    memset(&back, 0xee, sizeof(back));
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_credutl_sid_credentials_t(x, &back, 0); }));
    EXPECT_EQ(memcmp(&back, &sc, sizeof(sc)), 0);
    // The group count sits after the two identifiers (16 bytes each here).
    for (uint32_t bad : {33u, 0xffffffffu}) {
        Bytes b = wire;
        uint32_t w = htonl(bad);
        // Byte 32 is the group count: length, type and eight payload bytes make 16 for each of the
        // two identifiers before it.
        memcpy(b.data() + 32, &w, 4);
        EXPECT_FALSE(decode(b, [&](XDR *x) { return xdr_credutl_sid_credentials_t(x, &back, 0); })) << bad;
    }

    // Name forms: a null name is sent as the empty string; names above 1023 are refused.
    char g1[] = "staff";
    credutl_string_credentials_t st;
    memset(&st, 0, sizeof(st));
    st.user = nullptr;
    char grp[] = "users";
    st.group = grp;
    st.count = 1;
    st.groups[0] = g1;
    wire = encode([&](XDR *x) { return xdr_credutl_string_credentials_t(x, &st, 0); }, &ok);
    ASSERT_TRUE(ok);
    credutl_string_credentials_t sb;
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_credutl_string_credentials_t(x, &sb, 0); }));
    // The null name does not come back as null: empty and absent names are the same on the wire.
    EXPECT_STREQ(sb.user, "");
    EXPECT_STREQ(sb.group, "users");
    ASSERT_EQ(sb.count, 1);
    EXPECT_STREQ(sb.groups[0], "staff");
    // The decoder allocated these strings, so they go back through the free operation. The encoded
    // record points at local arrays and must not be released that way.
    release([&](XDR *x) { return xdr_credutl_string_credentials_t(x, &sb, 0); });
    st.count = 33;
    encode([&](XDR *x) { return xdr_credutl_string_credentials_t(x, &st, 0); }, &ok);
    EXPECT_FALSE(ok);
    std::string long_name(1024, 'n');
    // The count goes back to a legal value so that the name, 1024 characters long, is the one
    // reason left for a refusal.
    st.count = 0;
    st.user = &long_name[0];
    encode([&](XDR *x) { return xdr_credutl_string_credentials_t(x, &st, 0); }, &ok);
    EXPECT_FALSE(ok);

    // Whole forms: arrays of any size, released by the free operation.
    credutl_whole_credentials_t wc;
    memset(&wc, 0, sizeof(wc));
    wc.usid = sc.usid;
    wc.gsid = sc.gsid;
    wc.count = 2;
    // The array is borrowed from the earlier record, so this structure is encoded but not
    // released.
    wc.groups = sc.groups;
    wire = encode([&](XDR *x) { return xdr_credutl_whole_credentials_t(x, &wc, 0); }, &ok);
    ASSERT_TRUE(ok);
    credutl_whole_credentials_t wb;
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_credutl_whole_credentials_t(x, &wb, 0); }));
    ASSERT_EQ(wb.count, 2);
    EXPECT_EQ(memcmp(wb.groups, sc.groups, 2 * sizeof(credutl_sid_t)), 0);
    release([&](XDR *x) { return xdr_credutl_whole_credentials_t(x, &wb, 0); });
    // The free operation also resets the pointer, so the record does not keep an address that is
    // no longer valid.
    EXPECT_EQ(wb.groups, nullptr);

    // A client record: family 1 only; decoding allocates the authentication record.
    credutl_auth_kelmane_t auth;
    memset(&auth, 0, sizeof(auth));
    auth.kind = CREDUTL_AUTH_KELMANE_STRING;
    strcpy(auth.domain, "domain");
    strcpy(auth.host, "host");
    auth.creds = st;
    // The copy above brought along the 1024-character user name from the refused case; without
    // this replacement the client record could not be encoded.
    auth.creds.user = grp;
    credutl_client_t client = {CREDUTL_AUTH_FAMILY_KELMANE, {&auth}, {}};
    wire = encode([&](XDR *x) { return xdr_credutl_client_t(x, &client, 0); }, &ok);
    ASSERT_TRUE(ok);
    // The authentication pointer starts null, which is how the decoder knows to allocate the
    // record.
    credutl_client_t cb = {0, {nullptr}, {}};
    cb.peer.kind = CREDUTL_PEER_SELF;  // whatever the record held, a decoded one has no channel
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_credutl_client_t(x, &cb, 0); }));
    ASSERT_NE(cb.auth, nullptr);
    EXPECT_STREQ(cb.auth->domain, "domain");
    EXPECT_STREQ(cb.auth->host, "host");
    EXPECT_EQ(cb.peer.kind, CREDUTL_PEER_UNKNOWN);
    EXPECT_STREQ(cb.auth->creds.user, "users");
    release([&](XDR *x) { return xdr_credutl_client_t(x, &cb, 0); });
    EXPECT_EQ(cb.auth, nullptr);
    Bytes other = wire;
    // Byte 3 is the low byte of the first big-endian word, the family, so this turns 1 into 2.
    other[3] = 2;
    EXPECT_FALSE(decode(other, [&](XDR *x) { return xdr_credutl_client_t(x, &cb, 0); }));
    // Freeing is also required to work after a refused decode, whatever point it had reached.
    release([&](XDR *x) { return xdr_credutl_client_t(x, &cb, 0); });
}

TEST(XdrTbs, DirectoryEntriesAndNameBuffers)
{
    // The names lie one after another with their terminators, so "two" starts at offset 4.
    char names[16] = "one\0two\0three";
    tbs_dirent_t entries[2] = {{1, 0x80000001u, names}, {2, 0x80000002u, names + 4}};
    tbs_dirent_t *ep = entries;
    u_int count = 2;
    bool ok;
    Bytes wire = encode(
        [&](XDR *x) { return xdr_tbs_dirent_array(x, &ep, names, sizeof(names), &count, 2); }, &ok);
    ASSERT_TRUE(ok);
    // The wire form is the count and then three words per entry, the last being the name's offset
    // in the buffer: 0 and 4. The characters themselves are not sent here.
    EXPECT_EQ(wire, words({2, 1, 0x80000001u, 0, 2, 0x80000002u, 4}));

    // A different buffer from the one encoded, so that a decoded name pointer must be worked out
    // from the receiver's buffer and the offset.
    char other[16];
    struct Case {
        const char *what;
        Bytes bytes;
        u_int max;
        bool ok;
    } cases[] = {
        {"as encoded", wire, 2, true},
        {"count above the maximum", wire, 1, false},
        {"offset outside the name buffer", words({1, 1, 2, 16}), 2, false},
        {"count beyond the input", words({0x10000000u, 1, 2, 0}), 0x10000000u, false},
    };
    // Offset 16 is the first one outside a 16-byte buffer. In the last row the maximum allows the
    // huge count, so the refusal has to come from comparing it with the little input there is.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tbs_dirent_t *d = nullptr;
        u_int n = 0;
        EXPECT_EQ(decode(c.bytes, [&](XDR *x) {
                      return xdr_tbs_dirent_array(x, &d, other, sizeof(other), &n, c.max);
                  }),
                  c.ok);
        if (c.ok) {
            EXPECT_EQ(d[1].name, other + 4);
            EXPECT_EQ(d[1].dbid, 0x80000002u);
        }
        // The maximum is 0 here on purpose: freeing must not depend on it, and must also work for
        // the rows whose decoding was refused.
        release([&](XDR *x) { return xdr_tbs_dirent_array(x, &d, other, sizeof(other), &n, 0); });
        EXPECT_EQ(d, nullptr);
    }

    // Names in a 256-byte buffer: 255 characters fit, 256 do not.
    for (size_t len : {255u, 256u}) {
        Bytes b = words({static_cast<uint32_t>(len)});
        // Padding to whole words gives 256 bytes in both cases, so the two inputs differ just in
        // the length word.
        b.insert(b.end(), (len + 3) / 4 * 4, 'q');
        tbs_name_t name;
        EXPECT_EQ(decode(b, [&](XDR *x) { return xdr_tbs_name_t(x, name, 0); }), len == 255) << len;
    }
}

TEST(XdrTbs, CursorHandles)
{
    kvthread_mutex_t mutex;
    ASSERT_EQ(kvthread_mutex_init(&mutex), 0);
    // The table starts as null with a count of zero; the first send creates it.
    void **table = nullptr;
    u_int count = 0;
    int a = 1, b = 2;
    // The cursor is passed by value, so anything the codec writes to it stays in this copy, while
    // the handle goes back to the caller.
    auto send = [&](void *cursor, ks_uint32_t *handle, Bytes *wire) {
        bool ok;
        *wire = encode(
            [&](XDR *x) { return xdr_ks_generic_cursor_t(x, &cursor, handle, &table, &count, &mutex); },
            &ok);
        return ok;
    };
    auto receive = [&](const Bytes &wire, void **cursor) {
        return decode(wire, [&](XDR *x) {
            ks_uint32_t h = 0;
            return xdr_ks_generic_cursor_t(x, cursor, &h, &table, &count, &mutex);
        });
    };
    Bytes w1, w2;
    ks_uint32_t h = 0;
    ASSERT_TRUE(send(&a, &h, &w1));
    EXPECT_EQ(h, 0u);  // cleared after the send
    // Handles start at 1 because 0 stands for a null cursor, as the decoding of 0 below shows.
    EXPECT_EQ(w1, words({1}));
    ASSERT_TRUE(send(&b, &h, &w2));
    EXPECT_EQ(w2, words({2}));
    void *got = nullptr;
    ASSERT_TRUE(receive(w2, &got));
    EXPECT_EQ(got, &b);
    ASSERT_TRUE(receive(words({0}), &got));
    EXPECT_EQ(got, nullptr);
    // Two handles were given out, so 3 lies past the end of the table, and the largest word must
    // not wrap round to a valid index.
    EXPECT_FALSE(receive(words({3}), &got));
    EXPECT_FALSE(receive(words({0xffffffffu}), &got));

    // Sending a null cursor with its handle frees the entry for reuse.
    h = 1;
    ASSERT_TRUE(send(nullptr, &h, &w1));
    EXPECT_EQ(w1, words({0}));
    EXPECT_FALSE(receive(words({1}), &got));
    // The ten sends take the freed handle 1 again and then 3 to 11.
    for (int i = 0; i < 10; i++) {  // grows past the first capacity
        ASSERT_TRUE(send(&a, &h, &w1));
    }
    // Entry 0, which is not handed out, and handles 1 to 11 make 12. Had the freed entry not been
    // reused, the count would be 13.
    EXPECT_EQ(count, 12u);
    ASSERT_TRUE(receive(words({11}), &got));
    EXPECT_EQ(got, &a);
    h = 40;  // never handed out
    // A handle supplied by the sender is checked against the table too, so one out of range fails
    // and does not extend it.
    EXPECT_FALSE(send(&a, &h, &w1));
    // The pointer held by the caller is to the first element; the allocation starts at the header
    // before it, so that is what must be freed.
    stg_free(KS_DYNARRAY_HDR(table));
    kvthread_mutex_destroy(&mutex);
}

}  // namespace
