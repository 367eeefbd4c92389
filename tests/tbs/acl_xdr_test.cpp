// ACL XDR forms: exact wire forms of handles and identities, round trips of every handle kind,
// a long SID ACL sent in fragments and reassembled, hostile fragments refused, the stored forms
// (versions, duplicates, caches, long names), and every cut of an encoding refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "acl_test_util.h"
#include "ez/xdrstg.h"
#include "ks/stg.h"
#include "tbs/acl.h"
#include "tbs/acl_rolemap.h"
#include "tbs/acl_text.h"
#include "tbs/acl_xdr.h"
#include "xdr_test_util.h"
#include "status_names.h"

using namespace acl_test;

namespace {

using namespace xdr_test;

// The wire form of a Unix user identifier: length 7, type 2, five payload bytes padded.
Bytes unix_uid_words(uint32_t uid)
{
    Bytes b = words({7, 2});
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<unsigned char>(uid >> s));
    Bytes tail = {1, 0, 0, 0};
    return cat(b, tail);
}

// The entries of an ACL of users: their strings never travel, so only the rest is compared.
std::vector<SidEntry> users_of(tbs_sid_acl_h_t acl)
{
    std::vector<SidEntry> v = sid_entries(acl);
    for (SidEntry &e : v) {
        EXPECT_EQ(std::get<0>(e), TBS_ACL_ID_KIND_USER);
        std::get<2>(e) = std::get<3>(e) = "";
    }
    return v;
}

tbs_sid_acl_h_t long_acl(uint32_t n)
{
    tbs_sid_acl_h_t acl = nullptr;
    EXPECT_EQ(tbs_sid_acl_create(&acl), 0);
    for (uint32_t i = 0; i < n; i++) {
        tbs_sid_acl_id_t u = user(1000 + i);
        EXPECT_EQ(tbs_sid_acl_set_entry(acl, &u, 1 + i), 0);
    }
    return acl;
}

TEST(AclXdr, NullHandlesAndIdentityForms)
{
    tbs_acl_h_t acl = nullptr;
    tbs_sid_acl_h_t sacl = nullptr;
    tbs_rolemap_acl_h_t map = nullptr;
    EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_acl_h_t(x, &acl, 0); }), words({0}));
    EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_sid_acl_h_t(x, &sacl, 0); }), words({1}));
    EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_rolemap_acl_h_t(x, &map, 0); }), words({0}));

    // A User travels by its SID alone; a Domain by its domain, a Role by its name.
    tbs_sid_acl_id_t u = sid_id(TBS_ACL_ID_KIND_USER, uid_sid(4711), "dom", "ann");
    Bytes wire = encode([&](XDR *x) { return xdr_tbs_sid_acl_id_t(x, &u, 0); });
    EXPECT_EQ(wire, cat(words({1, 0xFFFFFFFF, 0xFFFFFFFF}), unix_uid_words(4711)));
    tbs_sid_acl_id_t back = {};
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_tbs_sid_acl_id_t(x, &back, 0); }));
    EXPECT_EQ(back.domain, nullptr);
    EXPECT_EQ(back.name, nullptr);
    EXPECT_EQ(sid_text(back.sid), "UNIX:UID-4711");
    tbs_sid_acl_id_t d = sid_id(TBS_ACL_ID_KIND_DOMAIN, CREDUTL_SID_NOBODY, "ab", "x");
    EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_sid_acl_id_t(x, &d, 0); }),
              cat(words({3, 2, 0x61620000, 0xFFFFFFFF}), words({2, 0})));
    tbs_sid_acl_id_t r = sid_id(TBS_ACL_ID_KIND_ROLE, CREDUTL_SID_NOBODY, "x", "dev");
    EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_sid_acl_id_t(x, &r, 0); }),
              cat(words({7, 0xFFFFFFFF, 3, 0x64657600}), words({2, 0})));
    // The plain codec carries both strings.
    EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_sid_acl_id(x, &r, 0); }),
              cat(words({7, 1, 0x78000000, 3, 0x64657600}), words({2, 0})));

    // A name ACL: present, the count, the count again, the entry, no trailing character.
    ASSERT_EQ(tbs_acl_create(&acl), 0);
    tbs_acl_id_t e = id(TBS_ACL_ID_KIND_EVERYONE);
    ASSERT_EQ(tbs_acl_set_entry(acl, &e, 0x5), 0);
    EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_acl_h_t(x, &acl, 0); }),
              words({1, 1, 1, 4, 0, 0, 5, 0}));
    release([&](XDR *x) { return xdr_tbs_acl_h_t(x, &acl, 0); });
    EXPECT_EQ(acl, nullptr);
    tbs_sid_acl_free_id(&back);
}

TEST(AclXdr, HandlesRoundTrip)
{
    // A name ACL (normalised again on the way in) and its cache, which never travels.
    tbs_acl_h_t acl = nullptr;
    ASSERT_EQ(tbs_acl_create(&acl), 0);
    tbs_acl_id_t ids[] = {id(1, "dom", "ann"), id(2, "dom", "staff"), id(3, "corp"), id(7, "", "dev")};
    for (uint32_t i = 0; i < 4; i++)
        ASSERT_EQ(tbs_acl_set_entry(acl, &ids[i], 1u << i), 0);
    Bytes plain = encode([&](XDR *x) { return xdr_tbs_acl_h_t(x, &acl, 0); });
    tbs_sid_acl_h_t cache = sid_acl({{user(1), 1}});
    acl->cooked = cache->cooked;
    cache->cooked = nullptr;
    tbs_sid_acl_free(&cache);
    EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_acl_h_t(x, &acl, 0); }), plain);
    tbs_acl_h_t back = nullptr;
    ASSERT_TRUE(decode(plain, [&](XDR *x) { return xdr_tbs_acl_h_t(x, &back, 0); }));
    EXPECT_EQ(entries(back), entries(acl));
    EXPECT_EQ(back->cooked, nullptr);
    // Decoding into a handle that holds an ACL replaces (and releases) it.
    ASSERT_TRUE(decode(words({0}), [&](XDR *x) { return xdr_tbs_acl_h_t(x, &back, 0); }));
    EXPECT_EQ(back, nullptr);
    tbs_acl_free(&acl);

    // A SID ACL as it is, and a role map rebuilt member by member.
    tbs_sid_acl_h_t sacl = sid_acl({{user(5), 0x1}, {role("dev"), 0x2}, {everyone(), 0x4}});
    tbs_sid_acl_h_t sback = nullptr;
    Bytes wire = encode([&](XDR *x) { return xdr_tbs_sid_acl_h_t(x, &sacl, 0); });
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_tbs_sid_acl_h_t(x, &sback, 0); }));
    EXPECT_EQ(tbs_sid_acl_cmp_acl(&sacl, &sback), 1);
    EXPECT_EQ(tbs_sid_acl_cmp_acl(&sback, &sacl), 1);
    EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_sid_acl_h_t(x, &sback, 0); }), wire);
    release([&](XDR *x) { return xdr_tbs_sid_acl_h_t(x, &sback, 0); });
    tbs_sid_acl_free(&sacl);

    tbs_rolemap_acl_h_t map = nullptr, mback = nullptr;
    ASSERT_EQ(tbs_rolemap_acl_create(&map), 0);
    tbs_sid_acl_id_t dev = role("dev"), ops = role("ops"), u = user(5);
    ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map, &dev, &u), 0);
    ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map, &dev, &ops), 0);
    ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map, &ops, &u), 0);
    wire = encode([&](XDR *x) { return xdr_tbs_rolemap_acl_h_t(x, &map, 0); });
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_tbs_rolemap_acl_h_t(x, &mback, 0); }));
    EXPECT_EQ(tbs_rolemap_acl_cmp(&map, &mback), 1);
    EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_rolemap_acl_h_t(x, &mback, 0); }), wire);
    release([&](XDR *x) { return xdr_tbs_rolemap_acl_h_t(x, &mback, 0); });
    EXPECT_EQ(mback, nullptr);

    // A circle sent by a peer fails the decode: ops also holds dev.
    tbs_rolemap_acl_bindings_t *list = nullptr;
    ASSERT_EQ(tbs_rolemap_acl_get_bindings(map, &list), 0);
    tbs_sid_acl_free_id(&list->bindings[1].members[0]);
    ASSERT_EQ(tbs_sid_acl_copy_id(&dev, &list->bindings[1].members[0]), 0);
    wire = encode([&](XDR *x) { return xdr_tbs_rolemap_acl_bindings_t(x, list, 0); });
    tbs_rolemap_acl_bindings_free(&list);
    Bytes circular = cat(words({1}), wire);
    std::string err = stderr_of([&] {
        EXPECT_FALSE(decode(circular, [&](XDR *x) { return xdr_tbs_rolemap_acl_h_t(x, &mback, 0); }));
    });
    EXPECT_TRUE(has(err, "circularly defined")) << err;
    EXPECT_EQ(mback, nullptr);
    tbs_rolemap_acl_free(&map);

    // Generic maps and child maps.
    tbs_acl_generic_map_t gm = {1, 2, 3, 4}, gback = {};
    wire = encode([&](XDR *x) { return xdr_tbs_acl_generic_map_t(x, &gm, 0); });
    EXPECT_EQ(wire, words({1, 2, 3, 4}));
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_tbs_acl_generic_map_t(x, &gback, 0); }));
    EXPECT_EQ(memcmp(&gm, &gback, sizeof gm), 0);
    const strutl_flag_name_t names[] = {{"Fetch", 1}, {"Store", 2}};
    tbs_acl_generic_child_map_t child, cback = {};
    ASSERT_EQ(tbs_acl_utl_get_generic_child_map(names, 2, &gm, &child), 0);
    wire = encode([&](XDR *x) { return xdr_tbs_acl_generic_child_map_t(x, &child, 0); });
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_tbs_acl_generic_child_map_t(x, &cback, 0); }));
    EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_acl_generic_child_map_t(x, &cback, 0); }), wire);
    ASSERT_EQ(cback.read.count, 1);
    EXPECT_STREQ(cback.read.name, "Read");
    EXPECT_STREQ(cback.read.names[0], "Fetch");
    tbs_acl_free_generic_child_map(&cback);
    tbs_acl_free_generic_child_map(&child);
    // A negative count and a second count above the first are refused.
    tbs_acl_child_set_t set = {};
    EXPECT_FALSE(decode(words({0xFFFFFFFF, 0xFFFFFFFF}),
                        [&](XDR *x) { return xdr_tbs_acl_child_set_t(x, &set, 0); }));
    EXPECT_FALSE(decode(words({0xFFFFFFFF, 1, 2, 1, 0x41000000, 1, 0x42000000}),
                        [&](XDR *x) { return xdr_tbs_acl_child_set_t(x, &set, 0); }));
    release([&](XDR *x) { return xdr_tbs_acl_child_set_t(x, &set, 0); });
}

TEST(AclXdr, FragmentsOfALongAcl)
{
    tbs_sid_acl_h_t acl = long_acl(120);
    std::vector<Bytes> fragments;
    std::vector<uint32_t> cursors;
    uint32_t cursor = 0;
    do {
        cursors.push_back(cursor);
        fragments.push_back(
            encode([&](XDR *x) { return xdr_tbs_sid_acl_fragment_t(x, &cursor, &acl); }));
    } while (cursor != 0);
    EXPECT_EQ(cursors, (std::vector<uint32_t>{0, 50, 100}));
    ASSERT_EQ(fragments.size(), 3u);
    uint32_t counts[] = {50, 50, 20};
    for (int i = 0; i < 3; i++) {
        Bytes head(fragments[i].begin(), fragments[i].begin() + 12);
        EXPECT_EQ(head, words({0, counts[i], 120})) << i;
    }

    // The receiver passes the number of entries it holds with each fragment.
    tbs_sid_acl_h_t back = nullptr;
    for (const Bytes &f : fragments) {
        uint32_t held = static_cast<uint32_t>(tbs_sid_acl_num_entries(back));
        ASSERT_TRUE(decode(f, [&](XDR *x) { return xdr_tbs_sid_acl_fragment_t(x, &held, &back); }));
    }
    EXPECT_EQ(users_of(back), users_of(acl));
    release([&](XDR *x) { return xdr_tbs_sid_acl_fragment_t(x, &cursor, &back); });
    EXPECT_EQ(back, nullptr);
    tbs_sid_acl_free(&acl);

    // No entries: one fragment with none; a null ACL: one fragment that says so.
    acl = long_acl(0);
    EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_sid_acl_fragment_t(x, &cursor, &acl); }),
              words({0, 0, 0}));
    EXPECT_EQ(cursor, 0u);
    tbs_sid_acl_free(&acl);
    EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_sid_acl_fragment_t(x, &cursor, &acl); }),
              words({1}));
    // A cursor beyond the list is refused.
    acl = long_acl(3);
    cursor = 4;
    bool ok = true;
    encode([&](XDR *x) { return xdr_tbs_sid_acl_fragment_t(x, &cursor, &acl); }, &ok);
    EXPECT_FALSE(ok);
    tbs_sid_acl_free(&acl);
}

TEST(AclXdr, HostileFragmentsRefused)
{
    Bytes entry = cat(words({1, 0xFFFFFFFF, 0xFFFFFFFF}), cat(unix_uid_words(9), words({1})));
    auto fragment = [&](uint32_t n, uint32_t total, int entries) {
        Bytes b = words({0, n, total});
        for (int i = 0; i < entries; i++)
            b = cat(b, entry);
        return b;
    };
    // A first fragment of two entries of a total of four, held by the receiver.
    auto started = [&]() {
        tbs_sid_acl_h_t acl = nullptr;
        uint32_t cursor = 0;
        EXPECT_TRUE(decode(fragment(2, 4, 2),
                           [&](XDR *x) { return xdr_tbs_sid_acl_fragment_t(x, &cursor, &acl); }));
        return acl;
    };
    struct Case {
        const char *name;
        bool with_acl;
        uint32_t cursor;
        Bytes wire;
    } cases[] = {
        {"count above total", false, 0, fragment(3, 2, 3)},
        {"further fragment without an acl", false, 2, fragment(2, 4, 2)},
        {"cursor not what is held", true, 1, fragment(2, 4, 2)},
        {"cursor beyond what is held", true, 3, fragment(1, 4, 1)},
        {"past the total", true, 2, fragment(3, 4, 3)},
        {"total changed below what is held", true, 2, fragment(1, 1, 1)},
        {"count beyond the bytes", false, 0, fragment(1000, 1000, 2)},
        {"huge total", false, 0, fragment(0, 0xFFFFFFFF, 0)},
        {"entry cut short", true, 2, cat(fragment(2, 4, 1), words({1, 0xFFFFFFFF}))},
        {"bad string length", false, 0, cat(words({0, 1, 1, 1, 0x7FFFFFFF}), Bytes(8, 0))},
        {"null acl as a further fragment", true, 2, words({1})},
        {"nothing at all", true, 2, Bytes()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tbs_sid_acl_h_t acl = c.with_acl ? started() : nullptr;
        uint32_t cursor = c.cursor;
        EXPECT_FALSE(decode(c.wire, [&](XDR *x) { return xdr_tbs_sid_acl_fragment_t(x, &cursor, &acl); }));
        EXPECT_EQ(acl, nullptr);  // the ACL being assembled is released
        EXPECT_EQ(cursor, c.cursor);
    }
    // The well-formed continuation is taken.
    tbs_sid_acl_h_t acl = started();
    uint32_t cursor = 2;
    EXPECT_TRUE(decode(fragment(2, 4, 2), [&](XDR *x) { return xdr_tbs_sid_acl_fragment_t(x, &cursor, &acl); }));
    EXPECT_EQ(tbs_sid_acl_num_entries(acl), 4u);
    tbs_sid_acl_free(&acl);
    // The whole-list form checks its count against the bytes too.
    tbs_sid_acl_h_t whole = nullptr;
    EXPECT_FALSE(decode(words({0, 0x10000}), [&](XDR *x) { return xdr_tbs_sid_acl_h_t(x, &whole, 0); }));
    EXPECT_EQ(whole, nullptr);
}

TEST(AclXdr, StoredForms)
{
    // A name ACL that holds the same identity twice decodes to one entry with the later rights;
    // a SID ACL keeps both.
    tbs_acl_stg_t raw = {TBS_ACL_STG_VERSION, 2, nullptr};
    tbs_acl_entry_t two[] = {{id(1, "dom", "ann"), 0x1}, {id(1, "DOM", "ANN"), 0x2}};
    raw.entries = two;
    Bytes wire = encode([&](XDR *x) { return xdr_tbs_acl_stg_t(x, &raw, 0); });
    tbs_acl_h_t acl = nullptr;
    ASSERT_EQ(tbs_acl_decode(static_cast<uint32_t>(wire.size()),
                             reinterpret_cast<const char *>(wire.data()), &acl),
              0);
    EXPECT_EQ(entries(acl), (std::vector<Entry>{{1, "DOM", "ANN", 0x2}}));

    uint64_t length = 0;
    char *buffer = nullptr;
    ASSERT_EQ(tbs_acl_encode(acl, &length, &buffer), 0);
    EXPECT_EQ(length, 4u + 4 + 4 + 4 + 8 + 8 + 4);  // version, counts, kind, strings, perms
    tbs_acl_h_t back = nullptr;
    ASSERT_EQ(tbs_acl_decode(static_cast<uint32_t>(length), buffer, &back), 0);
    EXPECT_EQ(entries(back), entries(acl));
    stg_free(buffer);
    tbs_acl_free(&back);
    tbs_acl_free(&acl);

    tbs_sid_acl_h_t sacl = sid_acl({{user(1), 0x1}, {user(2), 0x2}});
    sacl->cooked->entries[1].id.sid = uid_sid(1);  // two entries of one identity
    ASSERT_EQ(tbs_sid_acl_encode(sacl, &length, &buffer), 0);
    tbs_sid_acl_h_t sback = nullptr;
    ASSERT_EQ(tbs_sid_acl_decode(static_cast<uint32_t>(length), buffer, &sback), 0);
    EXPECT_EQ(tbs_sid_acl_num_entries(sback), 2u);
    EXPECT_EQ(users_of(sback), users_of(sacl));

    // Version 2 is refused with the decoding message.
    Bytes v2(buffer, buffer + length);
    v2[3] = 2;
    tbs_sid_acl_h_t none = reinterpret_cast<tbs_sid_acl_h_t>(1);
    std::string err = stderr_of([&] {
        EXPECT_EQ(tbs_sid_acl_decode(static_cast<uint32_t>(v2.size()),
                                     reinterpret_cast<const char *>(v2.data()), &none),
                  TBS_ST_ERR);
    });
    EXPECT_TRUE(has(err, "tbs_sid_acl_decode: Problem decoding (possibly corrupt) ACL at or around "
                         "byte offset 4")) << err;
    EXPECT_EQ(none, nullptr);
    stg_free(buffer);
    tbs_sid_acl_free(&sback);
    tbs_sid_acl_free(&sacl);

    // Long names fit: the buffer is sized from the ACL itself.
    std::string domain(5000, 'd'), name(3000, 'n');
    ASSERT_EQ(tbs_acl_create(&acl), 0);
    tbs_acl_id_t big = id(1, domain.c_str(), name.c_str());
    ASSERT_EQ(tbs_acl_set_entry(acl, &big, 0x1), 0);
    ASSERT_EQ(tbs_acl_encode(acl, &length, &buffer), 0);
    EXPECT_EQ(length, 4u + 4 + 4 + 4 + 4 + 5000 + 4 + 3000 + 4);
    ASSERT_EQ(tbs_acl_decode(static_cast<uint32_t>(length), buffer, &back), 0);
    EXPECT_EQ(entries(back), entries(acl));
    err = stderr_of([&] {
        tbs_acl_h_t cut = nullptr;
        EXPECT_STATUS(tbs_acl_decode(static_cast<uint32_t>(length - 4), buffer, &cut), TBS_ST_ERR);
        EXPECT_EQ(cut, nullptr);
    });
    EXPECT_TRUE(has(err, "tbs_acl_decode: Problem decoding")) << err;
    stg_free(buffer);
    tbs_acl_free(&back);
    tbs_acl_free(&acl);

    // Empty and null ACLs have stored forms too.
    ASSERT_EQ(tbs_sid_acl_encode(nullptr, &length, &buffer), 0);
    EXPECT_EQ(Bytes(buffer, buffer + length), words({1, 0}));
    ASSERT_EQ(tbs_sid_acl_decode(static_cast<uint32_t>(length), buffer, &sback), 0);
    EXPECT_EQ(tbs_sid_acl_num_entries(sback), 0u);
    stg_free(buffer);
    tbs_sid_acl_free(&sback);
}

// Every shorter piece of an encoding is refused by its decoder, which leaves nothing behind.
TEST(AclXdr, EveryCutRefused)
{
    tbs_acl_h_t acl = nullptr;
    ASSERT_EQ(tbs_acl_create(&acl), 0);
    tbs_acl_id_t ids[] = {id(1, "dom", "ann"), id(7, "", "dev")};
    for (tbs_acl_id_t &i : ids)
        ASSERT_EQ(tbs_acl_set_entry(acl, &i, 0x3), 0);
    tbs_sid_acl_h_t sacl = sid_acl({{user(1), 0x1}, {role("dev"), 0x2}});
    tbs_rolemap_acl_h_t map = nullptr;
    ASSERT_EQ(tbs_rolemap_acl_create(&map), 0);
    tbs_sid_acl_id_t dev = role("dev"), u = user(3);
    ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map, &dev, &u), 0);

    struct Kind {
        const char *name;
        std::function<int(XDR *)> enc;
        std::function<int(XDR *, void **)> dec;
    } kinds[] = {
        {"name acl", [&](XDR *x) { return xdr_tbs_acl_h_t(x, &acl, 0); },
         [](XDR *x, void **h) { return xdr_tbs_acl_h_t(x, reinterpret_cast<tbs_acl_h_t *>(h), 0); }},
        {"sid acl", [&](XDR *x) { return xdr_tbs_sid_acl_h_t(x, &sacl, 0); },
         [](XDR *x, void **h) { return xdr_tbs_sid_acl_h_t(x, reinterpret_cast<tbs_sid_acl_h_t *>(h), 0); }},
        {"role map", [&](XDR *x) { return xdr_tbs_rolemap_acl_h_t(x, &map, 0); },
         [](XDR *x, void **h) {
             return xdr_tbs_rolemap_acl_h_t(x, reinterpret_cast<tbs_rolemap_acl_h_t *>(h), 0);
         }},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        Bytes wire = encode(k.enc);
        for (size_t n = 0; n < wire.size(); n += 4) {
            Bytes cut(wire.begin(), wire.begin() + static_cast<long>(n));
            void *h = nullptr;
            EXPECT_FALSE(decode(cut, [&](XDR *x) { return k.dec(x, &h); })) << n;
            EXPECT_EQ(h, nullptr) << n;
        }
    }
    tbs_acl_free(&acl);
    tbs_sid_acl_free(&sacl);
    tbs_rolemap_acl_free(&map);
}

}  // namespace
