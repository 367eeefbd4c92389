// The dump's lines as text: every line kind from a table of values to the exact expected line,
// with identifiers, security identifiers, 32- and 64-bit hexadecimal fields, negative values,
// strings holding newlines and NUL bytes, empty strings and the two blanks before the names of
// versions and links; and the keyword table.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "skfdb/skfdb_dump.h"

namespace {

// Expected texts of the identifiers built below: A for uuid_a and oid_a, B for uuid_b and oid_b, Z
// for a null one. They are literals, not the output of a conversion call, so an error in the
// formatter cannot show up on both sides of a comparison.
const char A[] = "11223344.55667788.99aa.01:02:03:04:05:06";
const char B[] = "0000000b.000c000d.0e0f.10:11:12:13:14:15";
const char Z[] = "00000000.00000000.0000.00:00:00:00:00:00";

tbs_uuid_t uuid_a()
{
    return tbs_uuid_t{0x11223344, 0x5566, 0x7788, 0x99, 0xaa, {1, 2, 3, 4, 5, 6}};
}

// Takes its bytes from uuid_a, so the two types must share size and layout; one text, A, is then
// expected for both. A change to either struct's layout shows up here as failing lines.
tbs_oid_t oid_a()
{
    tbs_oid_t oid;
    tbs_uuid_t uuid = uuid_a();
    memcpy(&oid, &uuid, sizeof oid);
    return oid;
}

// Each leading field is small enough to need padding: 0xb must print as 0000000b, and 0xe with 0xf
// as 0e0f.
tbs_oid_t oid_b()
{
    return tbs_oid_t{0xb, 0xc, 0xd, 0xe, 0xf, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15}};
}

tbs_uuid_t uuid_b()
{
    tbs_uuid_t uuid;
    tbs_oid_t oid = oid_b();
    memcpy(&uuid, &oid, sizeof uuid);
    return uuid;
}

// The length is taken as given, so the bytes may hold NULs, and a null pointer may go with length
// 0.
skf_dump_str str(const char *bytes, size_t len)
{
    return skf_dump_str{bytes, len};
}

// Stops at the first NUL and needs a non-null text; a blob with NUL bytes has to use the overload
// with a length.
skf_dump_str str(const char *text)
{
    return skf_dump_str{text, strlen(text)};
}

// The length counts two bytes besides the payload: three payload bytes give 5, none gives 2. The
// payload must fit the struct's array, as nothing here checks it.
credutl_sid_t sid(uint8_t type, std::vector<uint8_t> payload)
{
    credutl_sid_t value;
    memset(&value, 0, sizeof value);
    value.length = (uint8_t)(2 + payload.size());
    value.type = type;
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!payload.empty())
        memcpy(value.payload, payload.data(), payload.size());
    return value;
}

// A file status whose every field differs: type 5, mode 1ed, ino 42, times 1.2, 3.4, 5.6, 7.8
// (access, modification, change, creation).
tbs_fstat_db_t fstat_sample()
{
    tbs_fstat_db_t fs;
    memset(&fs, 0, sizeof fs);
    fs.type = 5;
    fs.mode = 0755;
    fs.ino = 0x42;
    fs.atime = {1, 2};
    fs.mtime = {3, 4};
    fs.ctime = {5, 6};
    fs.xtime = {7, 8};
    fs.size = 99;   // not an FS field: never printed in the block
    return fs;
}
// What fstat_sample prints as, in hexadecimal, so mode 0755 becomes 1ed. It has no blank at either
// end; the expected lines add their own, which lets the version and link lines put two after it.
const char FS[] = "5 1ed 42 1 2 3 4 5 6 7 8";

// One row of the table: format fills a line from a record, and expected is a std::string so that
// the comparison also covers bytes after a NUL.
struct LineCase {
    const char *what;
    std::function<void(std::string *)> format;
    std::string expected;
};

TEST(DumpLines, EveryKindHasItsExactForm)
{
    const std::vector<LineCase> cases = {
        {"vob",
         [](std::string *line) {
             skf_dump_vob vob = {uuid_a(), str("host:/vobs/a"), 1, 1};
             skf_db_dump_fmt_vob(line, &vob);
         },
         std::string("Vob ") + A + " 12:host:/vobs/a 1 1\n"},
        {"vob with an empty name",
         [](std::string *line) {
             // An empty string still prints its count and colon, "0:", and the blank that
             // separates it from the next field.
             skf_dump_vob vob = {uuid_b(), str(nullptr, 0), 0, 0};
             skf_db_dump_fmt_vob(line, &vob);
         },
         std::string("Vob ") + B + " 0: 0 0\n"},
        {"inode",
         [](std::string *line) {
             skf_dump_inode inode;
             memset(&inode, 0, sizeof inode);
             inode.vob_uuid = uuid_a();
             inode.oid = oid_b();
             // Minus one is stored unsigned and prints as all eight digits, ffffffff.
             inode.mtype = (uint32_t)-1;
             inode.type = 2;
             inode.mode = 0644;
             // Payload bytes print as two digits each, so 0x0f keeps its zero: SID:1.dead0f. The
             // type below, 0xff, prints signed as -1, and its empty payload leaves nothing after
             // the dot.
             inode.usid = sid(1, {0xde, 0xad, 0x0f});
             inode.gsid = sid(0xff, {});
             // Needs more than 32 bits: a formatter that cut the size to 32 would print 2.
             inode.size = 0x100000002ull;
             inode.atime_sec = 0xfffffffe;
             inode.atime_usec = 10;
             inode.mtime_sec = 11;
             inode.mtime_usec = 12;
             inode.ctime_sec = 13;
             inode.ctime_usec = 14;
             inode.xtime_sec = 15;
             inode.xtime_usec = 16;
             // The newline counts as one of the 5 bytes and is written as it is, so a dump line
             // may span several text lines and only the count tells where the string ends.
             inode.text = str("ab\ncd");
             skf_db_dump_fmt_inode(line, &inode);
         },
         std::string("Inode ") + A + " " + B +
             " ffffffff 2 1a4 SID:1.dead0f SID:-1. 100000002 fffffffe a b c d e f 10 5:ab\ncd\n"},
        {"name",
         [](std::string *line) {
             skf_dump_name name;
             memset(&name, 0, sizeof name);
             name.vob_uuid = uuid_a();
             name.dir_oid = oid_a();
             name.name = str("file.c");
             name.target_oid = TBS_OID_NULL;
             // state[1] stays zero from the memset, giving "1 0 1"; the identifier after
             // hijack_oid1 is likewise unset and prints as Z.
             name.state[0] = 1;
             name.state[2] = 1;
             name.hijack_oid1 = oid_b();
             skf_db_dump_fmt_name(line, &name);
         },
         std::string("Name ") + A + " " + A + " 6:file.c " + Z + " 1 0 1 " + B + " " + Z + "\n"},
        {"configuration record with NUL bytes and a newline in its blob",
         [](std::string *line) {
             static const tbs_uuid_t vobs[2] = {uuid_a(), uuid_b()};
             static const tbs_oid_t dos[2] = {oid_b(), oid_a()};
             static const tbs_oid_t subs[1] = {oid_a()};
             // The first count covers two parallel arrays printed in pairs, VOB then object: A B,
             // then B A. The last list starts at vobs + 1 and so holds only B. The expected text
             // passes its length, 15, because a plain literal would end at the NUL.
             skf_dump_cr cr = {5, str("a\0b\nc", 5), 2, vobs, dos, 1, subs, 1, vobs + 1};
             skf_db_dump_fmt_cr(line, &cr);
         },
         std::string("Cr 5 5:a\0b\nc 2 ", 15) + A + " " + B + " " + B + " " + A + " 1 " + A +
             " 1 " + B + "\n"},
        {"configuration record without references, negative format",
         [](std::string *line) {
             // Lists with count zero print just the count, and their array pointers may be null.
             skf_dump_cr cr = {-1, str(""), 0, nullptr, nullptr, 0, nullptr, 0, nullptr};
             skf_db_dump_fmt_cr(line, &cr);
         },
         "Cr ffffffff 0: 0 0 0\n"},
        {"view record",
         [](std::string *line) {
             skf_dump_vns_view view = {uuid_b(), 0x1f, 1};
             skf_db_dump_fmt_vns_view(line, &view);
         },
         std::string("Vns-View ") + B + " 1f 1\n"},
        {"scope",
         [](std::string *line) {
             skf_dump_lr_scope scope = {oid_a(), 7, 6, 0xffff, 2, str("Automatic")};
             skf_db_dump_fmt_lr_scope(line, &scope);
         },
         std::string("Lr-Scope ") + A + " 7 6 ffff 2 9:Automatic\n"},
        {"element",
         [](std::string *line) {
             skf_dump_vns_element elem;
             memset(&elem, 0, sizeof elem);
             elem.vob_uuid = uuid_a();
             elem.elem_oid = oid_b();
             elem.co_ver_oid = TBS_OID_NULL;
             elem.mtype = 5;
             elem.time = {0x5f000000, 999999};
             elem.checked_out = 1;
             elem.fstat = fstat_sample();
             skf_db_dump_fmt_vns_element(line, &elem);
         },
         std::string("Vns-Element ") + A + " " + B + " " + Z + " 5 5f000000 f423f 1 " + FS + "\n"},
        {"root directory",
         [](std::string *line) {
             skf_dump_vns_root_dir root;
             memset(&root, 0, sizeof root);
             root.vob_uuid = uuid_a();
             root.elem_oid = oid_a();
             root.ver_oid = oid_b();
             root.scope_oid = oid_a();
             root.scope_gn = 3;
             // Seconds beyond 32 bits must print whole, as 100000000.
             root.time = {0x100000000L, 1};
             root.valid = 1;
             root.rddir_done = 1;
             root.stale = 0;
             root.saved = 3;
             root.fstat = fstat_sample();
             skf_db_dump_fmt_vns_root_dir(line, &root);
         },
         std::string("Vns-Root-Dir ") + A + " " + A + " " + B + " " + A + " 3 100000000 1 1 1 0 3 " +
             FS + "\n"},
        {"version: two blanks before the name",
         [](std::string *line) {
             skf_dump_vns_version ver;
             memset(&ver, 0, sizeof ver);
             ver.vob_uuid = uuid_a();
             ver.parent_oid = oid_a();
             ver.elem_oid = oid_b();
             ver.ver_oid = oid_a();
             ver.scope_oid = oid_b();
             // Prints as 10, and the times 20 and 21 below as 14 and 15, which tells hexadecimal
             // from decimal output. The flags not set here stay zero and give the 0 after each 1
             // in "1 0 1 0".
             ver.scope_gn = 0x10;
             ver.mtype = 8;
             ver.time = {20, 21};
             ver.valid = 1;
             ver.stale = 1;
             ver.size = 0x1234567890ll;
             ver.fstat = fstat_sample();
             ver.name = str("a b");
             skf_db_dump_fmt_vns_version(line, &ver);
         },
         std::string("Vns-Version ") + A + " " + A + " " + B + " " + A + " " + B +
             " 10 8 14 15 1 0 1 0 1234567890 " + FS + "  3:a b\n"},
        {"symbolic link: two blanks before the name, then the text",
         [](std::string *line) {
             skf_dump_vns_slink link;
             memset(&link, 0, sizeof link);
             link.vob_uuid = uuid_b();
             link.parent_oid = oid_a();
             link.link_oid = oid_b();
             link.scope_oid = oid_a();
             link.scope_gn = 2;
             link.time = {30, 31};
             link.fstat = fstat_sample();
             // With an empty name the line still has both blanks, then "0:", then a single blank
             // before the text.
             link.name = str("");
             link.text = str("../x\ny");
             skf_db_dump_fmt_vns_slink(line, &link);
         },
         std::string("Vns-Slink ") + B + " " + A + " " + B + " " + A + " 2 1e 1f 0 " + FS +
             "  0: 6:../x\ny\n"},
    };
    for (const LineCase &c : cases) {
        // Starts non-empty so that a formatter which appends to the line instead of replacing its
        // content fails.
        std::string line = "left over";
        c.format(&line);
        EXPECT_EQ(line, c.expected) << c.what;
    }
}

TEST(DumpLines, KeywordsInTheReadersOrder)
{
    // The position in this list is the kind's number, so adding or moving a kind in the
    // enumeration means changing the list too.
    const char *const expected[] = {"Ver",      "Vob",         "Inode",        "Name",
                                    "Cr",       "Setwork",     "Vns-View",     "Lr-Scope",
                                    "Vns-Element", "Vns-Root-Dir", "Vns-Version", "Vns-Slink",
                                    "Eof"};
    // Has to stop the test on a mismatch, since the loop below indexes the list up to
    // SKF_DUMP_KINDS.
    ASSERT_EQ(sizeof expected / sizeof expected[0], (size_t)SKF_DUMP_KINDS);
    for (int kind = 0; kind < SKF_DUMP_KINDS; kind++) {
        EXPECT_STREQ(skf_db_dump_keywords[kind], expected[kind]);
        EXPECT_EQ(skf_db_dump_kind_of(expected[kind]), kind);
        EXPECT_LE(strlen(expected[kind]), (size_t)SKF_DB_DUMP_KEYWORD_MAX);
    }
    // Near misses in case, a trailing blank, a longer word and the empty word: the match must be
    // exact. The fixture's line_starts relies on the negative answer to tell text inside a string
    // from the start of a line.
    for (const char *word : {"vob", "Vob ", "", "Inodes", "EOF"})
        EXPECT_EQ(skf_db_dump_kind_of(word), -1) << word;
}

}  // namespace
