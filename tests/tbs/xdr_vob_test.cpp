// VOB record codecs: every record of the table is filled with a representative value (all
// union arms in turn), encoded, decoded, encoded again to the same bytes and released; plus
// the wire forms of counted arrays, record buffers and unions, and hostile input.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ez/xdrstg.h"
#include "tbs/acl.h"
#include "tbs/acl_rolemap.h"
#include "tbs/xdr_vob.h"
#include "xdr_test_util.h"

namespace {

using Bytes = std::vector<unsigned char>;

unsigned g_seed = 1;  // varies the values and the union arms chosen
int g_depth = 0;      // stops recursion through optional records

// Returns a string of exactly len letters on the heap, so that the codec's free operation can
// release it as part of a record. It reads the seed without advancing it; callers do that.
char *heap_string(size_t len)
{
    char *s = static_cast<char *>(malloc(len + 1));
    for (size_t i = 0; i < len; i++)
        s[i] = static_cast<char>('a' + (g_seed + i) % 26);
    s[len] = '\0';
    return s;
}

// The top bit is set here, and the signed fillers below give negative values, so a codec that
// mixes up signed and unsigned shows itself.
void fill(uint32_t *v) { *v = 0x80000000u + g_seed++; }
void fill(int32_t *v) { *v = -static_cast<int32_t>(g_seed++); }
void fill(long *v) { *v = -1000L - g_seed++; }
void fill(unsigned char *v) { *v = static_cast<unsigned char>(0xf0 + g_seed++ % 16); }
// A half is exact in binary, so the value survives the round trip bit for bit.
void fill(double *v) { *v = 0.5 + g_seed++; }
void fill(timeval *v) { v->tv_sec = -static_cast<long>(g_seed++); v->tv_usec = 999999; }
void fill(stg_area_rpc_ptr_t *v) { *v = nullptr; }
void fill(tbs_oid_t *v) { memset(v, static_cast<int>(g_seed++), sizeof(*v)); }
void fill(tbs_uuid_t *v) { memset(v, static_cast<int>(0x80 + g_seed++), sizeof(*v)); }
void fill(tbs_cr_dep_hash_t *v) { v->word1 = g_seed++; v->word2 = ~g_seed; }
// The length and the data must agree, as the codec reads as many bytes as the length says.
void fill(tbs_cr_compressed_t *v)
{
    v->format_version = 1;
    v->length = 5;
    v->data = reinterpret_cast<unsigned char *>(heap_string(5));
}
// Roughly a third of the strings are null and the others have 0 to 6 characters, which covers
// empty strings and different amounts of padding. With a seed of 1, the test fails, the seed
// becomes 2 and the string has 2 letters.
void fill(char **v) { *v = (g_seed++ % 3 == 0) ? nullptr : heap_string(g_seed % 7); }
// ACL handles: a null handle now and then, else a SID ACL of a user, a domain and a role, or a
// role map binding a role to a user and another role.
void fill(tbs_acl_pvt_t **v)
{
    *v = nullptr;
    // The handle is already null at this point, so both the deliberate skip and a failed creation
    // leave a valid empty value.
    if (g_seed++ % 3 == 0 || tbs_sid_acl_create(v) != 0)
        return;
    char dom[] = "dom", role[] = "dev", empty[] = "";
    tbs_sid_acl_id_t user = {TBS_ACL_ID_KIND_USER, empty, empty, {}};
    credutl_unix_uid_to_sid(4000 + g_seed, &user.sid);
    tbs_sid_acl_id_t domain = {TBS_ACL_ID_KIND_DOMAIN, dom, empty, CREDUTL_SID_NOBODY};
    tbs_sid_acl_id_t r = {TBS_ACL_ID_KIND_ROLE, nullptr, role, CREDUTL_SID_NOBODY};
    // The three entries get different rights, the first masked to 16 bits and the others using
    // bits above those, so entries swapped on the way would change the encoding.
    EXPECT_EQ(tbs_sid_acl_set_entry(*v, &user, g_seed++ & 0xffff), 0);
    EXPECT_EQ(tbs_sid_acl_set_entry(*v, &domain, 0x10000), 0);
    EXPECT_EQ(tbs_sid_acl_set_entry(*v, &r, 0x20000), 0);
}
void fill(tbs_rolemap_acl_pvt_t **v)
{
    *v = nullptr;
    if (g_seed++ % 3 == 0 || tbs_rolemap_acl_create(v) != 0)
        return;
    char dev[] = "dev", ops[] = "ops", empty[] = "";
    tbs_sid_acl_id_t role = {TBS_ACL_ID_KIND_ROLE, nullptr, dev, CREDUTL_SID_NOBODY};
    tbs_sid_acl_id_t other = {TBS_ACL_ID_KIND_ROLE, nullptr, ops, CREDUTL_SID_NOBODY};
    tbs_sid_acl_id_t user = {TBS_ACL_ID_KIND_USER, empty, empty, {}};
    credutl_unix_uid_to_sid(4000 + g_seed++, &user.sid);
    // The same role is bound twice, to a user and to another role, so the map holds more than one
    // member for a role.
    EXPECT_EQ(tbs_rolemap_acl_add_role_binding(*v, &role, &user), 0);
    EXPECT_EQ(tbs_rolemap_acl_add_role_binding(*v, &role, &other), 0);
}

// Declarations of the record and union fillers, then their bodies, from the table.
#define VOB_ENUM(T)
#define VOB_ENUM2(N, T)
#define VOB_SCALAR(T, C, CODEC)
#define VOB_ALIAS(T, SAME)
// Declarations come first because records contain one another in any order, and because the
// template below finds just those overloads that are declared before it.
#define VOB_STRUCT(TAG, T, FIELDS) void fill(T *r);
#define VOB_STRUCT1(T, FIELDS) void fill(T *r);
// A union cannot tell which arm is in use, so its filler is given the value. The pointer taken by
// pick_arm serves to select the overload and is not read.
#define VOB_UNION(TAG, T, ARMS) void fill(T *u, long d); long pick_arm(const T *);
#include "tbs/xdr_vob_table.h"
#undef VOB_STRUCT
#undef VOB_STRUCT1
#undef VOB_UNION

// The memory is zeroed, so fields that a filler skips stay null or zero, and it comes from the
// heap so that the codec can free it with the record.
template <typename T>
T *fill_array(size_t n)
{
    T *a = static_cast<T *>(calloc(n, sizeof(T)));
    for (size_t i = 0; i < n; i++)
        fill(&a[i]);
    return a;
}

// These macros turn a table field into a fill call; the type of the field picks the overload, so
// the type named in the table is not needed.
#define F(T, n) fill(&r->n);
#define FU(n) fill(&r->n);
#define FI(n) fill(&r->n);
#define FS(n) fill(&r->n);
// Fills a buffer inside the record up to its end or one or two characters short of it: a size of
// 256 gives 255, 254 or 253 characters and leaves space for the terminator.
#define FB(n, size) { char *s = heap_string(size - 1 - g_seed++ % 3); strcpy(r->n, s); free(s); }
// An optional record is created just one level down. Deeper ones stay null, which ends the
// recursion for a record that can contain itself.
#define FO(T, n) \
    if (g_depth < 2) { r->n = static_cast<T *>(calloc(1, sizeof(T))); fill(r->n); }
#define FV(T, n, k) for (int i = 0; i < k; i++) fill(&r->n[i]);
// Past the depth limit both the count and the pointer stay zero, so they still agree.
#define FA(T, CT, c, a) if (g_depth < 3) { r->c = 2; r->a = fill_array<T>(2); }
#define FSA(CT, c, a) { r->c = 3; r->a = fill_array<char *>(3); }
// The array is part of the record and has a fixed capacity; three entries are filled and the count
// says so.
#define FIA(T, c, a, k) { r->c = 3; for (int i = 0; i < 3; i++) fill(&r->a[i]); }
#define FZA(T, c, a) { r->c = 3; r->a = fill_array<T>(3); }
#define FZB(c, a) { r->c = 5; r->a = heap_string(5); }
#define FAC(T, c, a) { r->c = 2; r->a = fill_array<T>(2); }
// The order matters: the arm is chosen and stored first, then the union is filled to match the
// stored value, which the codec will use to pick the arm.
#define FUN(D, d, U, u) { r->d = static_cast<D>(pick_arm(&r->u)); fill(&r->u, r->d); }
#define UA(v, T, n) case v: fill(&u->n); break;
#define UAS(v, n) case v: fill(&u->n); break;
#define UAO(v, T, n) case v: if (g_depth < 2) { u->n = static_cast<T *>(calloc(1, sizeof(T))); fill(u->n); } break;
#define UAL(v, n) case v: fill(&u->n); break;
#define UAD(v, n) case v: fill(&u->n); break;
// The depth is raised around the fields, so the outermost record fills its fields at depth 1 and a
// record inside it at depth 2.
#define VOB_STRUCT(TAG, T, FIELDS) void fill(T *r) { g_depth++; FIELDS g_depth--; }
#define VOB_STRUCT1(T, FIELDS) void fill(T *r) { g_depth++; FIELDS g_depth--; }
#define VOB_UNION(TAG, T, ARMS) void fill(T *u, long d) { switch (d) { ARMS } }
#include "tbs/xdr_vob_table.h"
#undef VOB_UNION
#undef UA
#undef UAS
#undef UAO
#undef UAL
#undef UAD

// The arms of each union, chosen in turn.
#define UA(v, T, n) v,
// Here an arm expands to its value and a comma, so the list of arms in the table becomes the
// initialiser of an array.
#define UAS(v, n) v,
#define UAO(v, T, n) v,
#define UAL(v, n) v,
#define UAD(v, n) v,
#undef VOB_STRUCT
#undef VOB_STRUCT1
#define VOB_STRUCT(TAG, T, FIELDS)
#define VOB_STRUCT1(T, FIELDS)
// The counter is static in a function per union type, so each union goes through its own arms in
// order and wraps round: with three arms the picks are 0, 1, 2, 0.
#define VOB_UNION(TAG, T, ARMS) \
    long pick_arm(const T *) { static const long arms[] = {ARMS}; static unsigned next = 0; \
                               return arms[next++ % (sizeof(arms) / sizeof(arms[0]))]; }
#include "tbs/xdr_vob_table.h"

// Hides the record type behind void pointers so that one loop can test them all. The size lets the
// tests allocate an object without knowing its type.
struct Codec {
    const char *name;
    size_t size;
    std::function<void(void *)> fill;
    std::function<int(XDR *, void *)> code;
};

#undef VOB_STRUCT
#undef VOB_STRUCT1
#undef VOB_UNION
// Unions get no entry of their own, since they need a value to select the arm; they are tested
// through the records that hold them.
#define VOB_UNION(TAG, T, ARMS)
#define VOB_STRUCT(TAG, T, FIELDS) \
    {#T, sizeof(T), [](void *p) { fill(static_cast<T *>(p)); }, \
     [](XDR *x, void *p) { return xdr_##T(x, static_cast<T *>(p), 0); }},
#define VOB_STRUCT1(T, FIELDS) VOB_STRUCT(T, T, FIELDS)
const Codec kCodecs[] = {
#include "tbs/xdr_vob_table.h"
};

// Runs one operation on a stream made for it. The bytes are read when decoding and replaced after
// a successful encoding; freeing does not touch them, so null may be passed there.
bool run(const Codec &c, void *obj, xdr_op op, Bytes *bytes)
{
    XDR x;
    if (op == XDR_DECODE)
        EXPECT_EQ(xdrstg_create_decode_buf(&x, bytes->data(), static_cast<uint32_t>(bytes->size())), 0);
    else
        EXPECT_EQ(xdrstg_create(&x, 0, op), 0);
    int ok = c.code(&x, obj);
    if (op == XDR_ENCODE && ok) {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(x.x_base);
        bytes->assign(b, b + xdrstg_getpos(&x));
    }
    xdrstg_destroy(&x);
    return ok != 0;
}

TEST(XdrVob, EveryRecordRoundTrips)
{
    for (const Codec &c : kCodecs) {
        for (int round = 0; round < 6; round++) {  // several rounds reach every union arm
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            // Both objects start zeroed: the filler leaves skipped pointers alone, and the decoder
            // must find null where it is to allocate.
            std::vector<unsigned char> a(c.size, 0), b(c.size, 0);
            c.fill(a.data());
            Bytes wire, again;
            ASSERT_TRUE(run(c, a.data(), XDR_ENCODE, &wire));
            ASSERT_TRUE(run(c, b.data(), XDR_DECODE, &wire));
            ASSERT_TRUE(run(c, b.data(), XDR_ENCODE, &again));
            // The encodings are compared and not the objects, whose pointers differ and where a
            // null string may come back as an empty one.
            EXPECT_EQ(again, wire);
            // The two objects own separate memory, so both have to be released.
            EXPECT_TRUE(run(c, a.data(), XDR_FREE, nullptr));
            EXPECT_TRUE(run(c, b.data(), XDR_FREE, nullptr));

            // Every cut of the encoding is refused, and what was decoded is released.
            for (size_t n = 0; n < wire.size(); n += 4) {
                Bytes cut(wire.begin(), wire.begin() + static_cast<long>(n));
                std::vector<unsigned char> d(c.size, 0);
                EXPECT_FALSE(run(c, d.data(), XDR_DECODE, &cut)) << n;
                // A refused decode may already have allocated part of the record; releasing it
                // here is what lets a leak checker notice anything lost.
                run(c, d.data(), XDR_FREE, nullptr);
            }
        }
    }
}

// Random damage to every record's encoding never crashes a decoder or leaks.
TEST(XdrVob, DamagedEncodingsNeverCrash)
{
    // The fixed seed makes the same damage on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const Codec &c : kCodecs) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> a(c.size, 0);
        c.fill(a.data());
        Bytes wire;
        ASSERT_TRUE(run(c, a.data(), XDR_ENCODE, &wire));
        run(c, a.data(), XDR_FREE, nullptr);
        // With less than one word there is nothing to damage, and the remainder taken below would
        // divide by zero.
        if (wire.size() < 4)
            continue;
        for (int i = 0; i < 200; i++) {
            Bytes bad = wire;
            // The offset is rounded to a word, so the damage replaces a whole count, length or
            // value and does not straddle two.
            size_t at = rng() % (bad.size() / 4) * 4;
            uint32_t choices[] = {0, 1, 0xffffffffu, 0x7fffffffu, 0x100u, static_cast<uint32_t>(rng())};
            uint32_t w = htonl(choices[rng() % 6]);
            memcpy(bad.data() + at, &w, 4);
            std::vector<unsigned char> d(c.size, 0);
            // The result is ignored because some damage still gives a valid encoding, for instance
            // a changed number. What counts is that the free afterwards succeeds.
            run(c, d.data(), XDR_DECODE, &bad);
            EXPECT_TRUE(run(c, d.data(), XDR_FREE, nullptr));
        }
    }
}

using xdr_test::words;

// Decodes and then frees the object whether or not decoding worked, and returns the result of the
// decoding alone. The user argument goes to both runs, so a union is freed by the same arm it was
// decoded with.
template <typename T>
bool decode_with(int (*codec)(XDR *, T *, long), T *obj, const Bytes &in, long user = 0)
{
    XDR x;
    EXPECT_EQ(xdrstg_create_decode_buf(&x, in.data(), static_cast<uint32_t>(in.size())), 0);
    int ok = codec(&x, obj, user);
    xdrstg_destroy(&x);
    XDR f;
    EXPECT_EQ(xdrstg_create(&f, 0, XDR_FREE), 0);
    codec(&f, obj, user);
    return ok != 0;
}

TEST(XdrVob, WireFormsAndLimits)
{
    // A counted array of three strings: 3, 3, then the strings; 3 then 4 is refused.
    vob_lock_info_t lock;
    memset(&lock, 0, sizeof(lock));
    char s1[] = "a", s2[] = "bc", s3[] = "";
    char *users[] = {s1, s2, s3};
    lock.nusers = 3;
    lock.users = users;
    lock.obsolete = 1;
    XDR x;
    ASSERT_EQ(xdrstg_create(&x, 0, XDR_ENCODE), 0);
    ASSERT_EQ(xdr_vob_lock_info_t(&x, &lock, 0), 1);
    Bytes wire(reinterpret_cast<unsigned char *>(x.x_base),
               reinterpret_cast<unsigned char *>(x.x_base) + xdrstg_getpos(&x));
    xdrstg_destroy(&x);
    // After the two counts, "a" is a length of 1 and a padded word, "bc" a length of 2 and a
    // padded word, and the empty string just a length of 0. The last word is the obsolete flag.
    EXPECT_EQ(wire, words({3, 3, 1, 0x61000000u, 2, 0x62630000u, 0, 1}));

    struct Case {
        const char *what;
        Bytes bytes;
        bool ok;
    } cases[] = {
        {"as encoded", wire, true},
        {"second count above the first", words({3, 4, 1, 0x61000000u, 2, 0x62630000u, 0, 0, 1}), false},
        {"negative count", words({0xffffffffu, 0xffffffffu}), false},
        {"count beyond the input", words({0x7fffffffu, 0x7fffffffu, 1}), false},
    };
    // The second row supplies four strings for its count of 4, so it fails for exceeding the first
    // count and not for lack of data. The last row must be refused from its size before the array
    // is used.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vob_lock_info_t d;
        memset(&d, 0, sizeof(d));
        EXPECT_EQ(decode_with(xdr_vob_lock_info_t, &d, c.bytes), c.ok);
        EXPECT_EQ(d.users, nullptr);  // released
    }

    // A 256-byte record buffer takes 255 characters and refuses 256.
    for (size_t len : {255u, 256u}) {
        SCOPED_TRACE(len);
        Bytes b = words({0, 1, 0, 0, 0, 0});  // reserved, dbid1, uuid
        Bytes l = words({static_cast<uint32_t>(len)});
        b.insert(b.end(), l.begin(), l.end());
        // Both lengths are padded to 256 bytes, so the rest of the record stays in the same place
        // and the length word is the one difference.
        b.insert(b.end(), (len + 3) / 4 * 4, 'x');
        Bytes rest = words({0, 0, 0, 0, 0, 0});  // empty path, dbids, version
        b.insert(b.end(), rest.begin(), rest.end());
        vob_ckout_info_t ck;
        memset(&ck, 0, sizeof(ck));
        EXPECT_EQ(decode_with(xdr_vob_ckout_info_t, &ck, b), len == 255);
        if (len == 255) {
            // The name can still be read after the helper has freed the record because it lies
            // inside the structure.
            EXPECT_EQ(strlen(ck.name), 255u);
        }
    }

    // Unions: a value without an arm fails.
    vob_base_h_2 v2;
    memset(&v2, 0, sizeof(v2));
    // The last argument selects the arm; the data is there, so it is the value 6 that makes this
    // fail.
    EXPECT_FALSE(decode_with(xdr_vob_base_h_2, &v2, words({0, 0}), 6));
    foo_bar_u fb;
    memset(&fb, 0, sizeof(fb));
    // The same union with 0 and then 1 shows that the failure depends on the selecting value.
    EXPECT_FALSE(decode_with(xdr_foo_bar_u, &fb, words({0, 0, 0, 0}), 0));
    EXPECT_TRUE(decode_with(xdr_foo_bar_u, &fb, words({1, 2, 3, 4}), 1));

    // A byte string longer than its length field is refused.
    vob_base_h_1_t bytes;
    memset(&bytes, 0, sizeof(bytes));
    EXPECT_TRUE(decode_with(xdr_vob_base_h_1, &bytes, words({2, 2, 0xff, 1})));
    // There is enough data here for a count of 3, so the refusal comes from its disagreement with
    // the length of 2 before it.
    EXPECT_FALSE(decode_with(xdr_vob_base_h_1, &bytes, words({2, 3, 0xff, 1, 2})));
}

}  // namespace
