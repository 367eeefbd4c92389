// The reader of dump lines against the writer's formatters: random values of every line kind,
// written and read back, give the same values (the text written again is the same); the limits
// of every string field hold at their last byte; and a table of lines the reader must refuse.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "load_line_format.h"

using namespace skfdb_test;

namespace {

// A seeded source of random field values, skewed toward the edges: zeros, null identifiers,
// strings at their limit. One seed gives one run of draws, so a failing round comes back on the
// next run. Strings are lent from the object's own buffers, so a line built from it is good only
// while the object lives and few further strings are drawn.
class Values {
public:
    explicit Values(uint32_t seed) : rng_(seed) {}
    uint32_t u32() { return (uint32_t)rng_(); }
    uint64_t u64() { return ((uint64_t)u32() << 32) | u32(); }
    // A number from 0 to n - 1; n must not be 0, since it divides.
    uint32_t below(uint32_t n) { return u32() % n; }
    tbs_oid_t oid()
    {
        tbs_oid_t id;
        // A quarter of the identifiers start with a zero word, so that leading zeros are written
        // and read back often; a plain 32-bit draw would almost never give one.
        id.time_low = below(4) == 0 ? 0 : u32();
        id.time_mid = (uint16_t)u32();
        id.time_hi_and_version = (uint16_t)u32();
        id.clock_seq_hi_and_variant = (uint8_t)u32();
        id.clock_seq_low = (uint8_t)u32();
        for (uint8_t &b : id.node)
            b = (uint8_t)u32();
        // About one in eight is the null identifier, in place of the fields just drawn.
        return below(8) == 0 ? TBS_OID_NULL : id;
    }
    tbs_uuid_t uuid()
    {
        // Drawn as an oid and converted, so the result is always a uuid that some oid converts to.
        tbs_oid_t id = oid();
        tbs_uuid_t out;
        tbs_oid_to_uuid(&id, &out);
        return out;
    }
    credutl_sid_t sid()
    {
        credutl_sid_t sid;
        // Clears the payload bytes past the drawn length, which the loop below leaves alone.
        memset(&sid, 0, sizeof sid);
        // The length counts two bytes besides the payload: a length of 2 is an empty payload, and
        // the largest draw fills all CREDUTL_SID_MAX_PAYLOAD bytes.
        sid.length = (uint8_t)(2 + below(CREDUTL_SID_MAX_PAYLOAD + 1));
        sid.type = (uint8_t)u32();
        for (int i = 0; i < sid.length - 2; i++)
            sid.payload[i] = (uint8_t)u32();
        return sid;
    }
    // A string of at most max bytes (often at the limit), of any byte but NUL unless binary.
    skf_dump_str str(size_t max, bool binary = false)
    {
        // The four buffers are used in turn, so a returned string stays intact for the next three
        // calls and the fourth overwrites it.
        std::string &s = keep_[next_++ % 4];
        // One in four is exactly max bytes. The others run from 0 to max when max is below 300,
        // else from 0 to 299: for the blob's 5000, either 5000 bytes or fewer than 300, which
        // keeps most texts short.
        size_t len = below(4) == 0 ? max : below((uint32_t)(max < 300 ? max + 1 : 300));
        s.clear();
        for (size_t i = 0; i < len; i++) {
            char c = (char)u32();
            // A NUL becomes a newline, not a letter: white space inside a string must be taken by
            // the string's length and not end the field.
            s.push_back(c == '\0' && !binary ? '\n' : c);
        }
        // Points into keep_ and copies nothing; the length goes with it, since a binary string may
        // hold NUL bytes.
        return {s.data(), s.size()};
    }
    struct timeval time()
    {
        struct timeval tv;
        // All 64 bits are random, so about half of the times are negative. The microseconds below
        // are likewise not held under a million: the format carries the number, whatever it means
        // as a time.
        tv.tv_sec = (time_t)(int64_t)u64();
        tv.tv_usec = (suseconds_t)u32();
        return tv;
    }
    tbs_fstat_db_t fstat()
    {
        tbs_fstat_db_t fs;
        // Fields that the dump line has no place for, such as nlink, stay zero.
        memset(&fs, 0, sizeof fs);
        fs.type = u32();
        fs.mode = u32();
        fs.ino = u32();
        fs.atime = time();
        fs.mtime = time();
        fs.ctime = time();
        fs.xtime = time();
        return fs;
    }

private:
    std::mt19937 rng_;
    // Four are enough because a line takes at most two strings, the name and the text of a
    // symbolic link.
    std::string keep_[4];
    unsigned next_ = 0;
};

// A line of kind with random values (lists kept in the vectors given).
skf_dump_line random_line(int kind, Values &v, std::vector<tbs_uuid_t> *uuids,
                          std::vector<tbs_oid_t> *oids)
{
    skf_dump_line line;
    // Members that a kind does not set are zero and not left over from the stack.
    memset(&line, 0, sizeof line);
    line.kind = kind;
    switch (kind) {
    case SKF_DUMP_VER:
        // The values in braces are drawn from left to right, as the language orders braced
        // initialisers; the same draws as function arguments could come in another order with
        // another compiler.
        line.ver = {(int32_t)v.u32(), (int32_t)v.u32(), v.u32()};
        break;
    case SKF_DUMP_VOB:
        line.vob = {v.uuid(), v.str(SKF_DB_DUMP_VOB_NAME_MAX), v.u32(), v.u32()};
        break;
    case SKF_DUMP_INODE: {
        skf_dump_inode &i = line.inode;
        i.vob_uuid = v.uuid();
        i.oid = v.oid();
        i.mtype = v.u32();
        i.type = v.u32();
        i.mode = v.u32();
        i.usid = v.sid();
        i.gsid = v.sid();
        i.size = v.u64();
        i.atime_sec = v.u32(), i.atime_usec = v.u32(), i.mtime_sec = v.u32(),
        i.mtime_usec = v.u32();
        i.ctime_sec = v.u32(), i.ctime_usec = v.u32(), i.xtime_sec = v.u32(),
        i.xtime_usec = v.u32();
        i.text = v.str(SKF_DB_DUMP_INODE_TEXT_MAX);
        break;
    }
    case SKF_DUMP_NAME:
        line.name = {v.uuid(),
                     v.oid(),
                     v.str(SKF_DB_DUMP_NAME_MAX),
                     v.oid(),
                     {v.below(2), v.below(2), v.u32()},
                     v.oid(),
                     v.oid()};
        break;
    case SKF_DUMP_CR: {
        skf_dump_cr &c = line.cr;
        c.format_version = (int32_t)v.u32();
        // The only string drawn as binary: a blob may hold NUL bytes, which a name may not.
        c.blob = v.str(5000, true);
        // Each count is 0 to 3, so no list runs past the stretch of four entries it is given
        // below.
        c.do_count = v.below(4);
        c.sub_do_count = v.below(4);
        c.unelevated_count = v.below(4);
        for (uint32_t i = 0; i < 12; i++) {
            uuids->push_back(v.uuid());
            oids->push_back(v.oid());
        }
        // The pointers are taken only after the last push_back, which may move the vector's
        // storage. Both vectors must come in empty: the derived objects use entries 0 to 3 of
        // each, the sub-objects oids 4 to 7, the unelevated ones uuids 4 to 7.
        c.do_vob_uuids = uuids->data();
        c.do_oids = oids->data();
        c.sub_do_oids = oids->data() + 4;
        c.unelevated_uuids = uuids->data() + 4;
        break;
    }
    case SKF_DUMP_SETWORK:
        for (uint32_t i = 0; i < 5; i++)
            uuids->push_back(v.uuid());
        // Any count from 0 to 5, so an empty list and one that uses all five uuids both occur.
        line.setwork = {v.below(6), uuids->data()};
        break;
    case SKF_DUMP_VNS_VIEW:
        line.vns_view = {v.uuid(), v.u32(), v.u32()};
        break;
    case SKF_DUMP_LR_SCOPE:
        line.lr_scope = {v.oid(),           v.u32(),           v.u32(),
                         (uint16_t)v.u32(), (uint16_t)v.u32(), v.str(SKF_DB_DUMP_SCOPE_NAME_MAX)};
        break;
    case SKF_DUMP_VNS_ELEMENT:
        line.vns_element = {v.uuid(), v.oid(),          v.oid(),  v.u32(),
                            v.time(), (int32_t)v.u32(), v.fstat()};
        break;
    case SKF_DUMP_VNS_ROOT_DIR:
        line.vns_root_dir = {v.uuid(), v.oid(), v.oid(), v.oid(), v.u32(),  v.time(),
                             v.u32(),  v.u32(), v.u32(), v.u32(), v.fstat()};
        break;
    case SKF_DUMP_VNS_VERSION:
        line.vns_version = {
            v.uuid(), v.oid(), v.oid(),          v.oid(),   v.oid(),
            v.u32(),  v.u32(), v.time(),         v.u32(),   v.u32(),
            v.u32(),  v.u32(), (int64_t)v.u64(), v.fstat(), v.str(SKF_DB_DUMP_VER_NAME_MAX)};
        break;
    case SKF_DUMP_VNS_SLINK:
        line.vns_slink = {v.uuid(),
                          v.oid(),
                          v.oid(),
                          v.oid(),
                          v.u32(),
                          v.time(),
                          v.u32(),
                          v.fstat(),
                          v.str(SKF_DB_DUMP_SLINK_NAME_MAX),
                          v.str(SKF_DB_DUMP_SLINK_TEXT_MAX)};
        break;
    // A kind without fields, such as SKF_DUMP_EOF, is complete with its kind alone.
    default:
        break;
    }
    return line;
}

// The texts are compared and not the structs, whose strings and lists are pointers that differ
// after reading. The values themselves are checked against fixed text in
// FieldsCarryTheirWholeRange.
TEST(LoadLine, EveryKindReadsBackWhatTheWriterWrote)
{
    Values v(20260);
    for (int round = 0; round < 60; round++) {
        for (int kind = 0; kind < SKF_DUMP_KINDS; kind++) {
            SCOPED_TRACE(std::string(skf_db_dump_keywords[kind]) + " round " +
                         std::to_string(round));
            // New vectors for each line: random_line hands out pointers from their first entry,
            // and they must outlive the call to format_line.
            std::vector<tbs_uuid_t> uuids;
            std::vector<tbs_oid_t> oids;
            std::string written = format_line(random_line(kind, v, &uuids, &oids));
            std::vector<std::string> again;
            skf_dump_read_result end =
                read_lines(written, [&](const skf_dump_line &line, const skf_dump_reader &) {
                    EXPECT_EQ(line.kind, kind);
                    // Formatted inside the callback, while the reader and the stream behind the
                    // line's pointers still exist.
                    again.push_back(format_line(line));
                });
            EXPECT_EQ(end, SKF_DUMP_READ_END);
            // Stops the test here, since again[0] below must exist.
            ASSERT_EQ(again.size(), 1u) << written;
            EXPECT_EQ(again[0], written);
        }
    }
}

// The reader takes its stream in blocks of 64 KiB: a line of every kind, placed by the blanks
// before it so that the first block ends at each of its bytes in turn, reads back whole, and so
// does the line after it.
TEST(LoadLine, LinesAcrossTheReadersBlocksReadBackWhole)
{
    // Must match the block size of the reader; with another value the cuts would no longer fall on
    // its block boundary.
    constexpr size_t kBlock = 65536;
    Values v(52);
    for (int kind = 0; kind < SKF_DUMP_KINDS; kind++) {
        std::vector<tbs_uuid_t> uuids;
        std::vector<tbs_oid_t> oids;
        const std::string written = format_line(random_line(kind, v, &uuids, &oids));
        // Both ends are included. With cut 0 the block ends just before the line, with cut 3 it
        // holds 65533 blanks and the line's first three bytes, and with cut equal to the size the
        // next line starts the second block.
        for (size_t cut = 0; cut <= written.size(); cut++) {
            SCOPED_TRACE(std::string(skf_db_dump_keywords[kind]) + " cut after " +
                         std::to_string(cut) + " bytes: " + written);
            std::vector<std::string> again;
            // Needs a line no longer than kBlock, or the count of blanks would wrap around. The
            // "Eof" line shows that the reader stands at the right byte after a line it had to
            // join from two blocks.
            skf_dump_read_result end = read_lines(
                std::string(kBlock - cut, ' ') + written + "Eof\n",
                [&](const skf_dump_line &line, const skf_dump_reader &) {
                    again.push_back(format_line(line));
                });
            EXPECT_EQ(end, SKF_DUMP_READ_END);
            ASSERT_EQ(again.size(), 2u);
            EXPECT_EQ(again[0], written);
            EXPECT_EQ(again[1], "Eof\n");
        }
    }
}

TEST(LoadLine, FieldsCarryTheirWholeRange)
{
    const std::string id = "5a010001.202611e3.8001.11:21:31:41:51:61";
    // Type, mode and inode number, then four times as seconds and microseconds: atime with all
    // bits set, mtime 0, ctime 1 and 1, xtime 80000000 and 7.
    const std::string fs = " 5 ffffffff 0 ffffffffffffffff ffffffff 0 0 1 1 80000000 7";
    std::vector<skf_dump_line> lines;
    std::string text = "Ver -1 0 ffffffff\n"
                       "Vns-Element " +
                       id + " " + id + " " + id + " 7 ffffffffffffffff f423f ffffffff" + fs +
                       "\n"
                       "Lr-Scope " +
                       id +
                       " ffffffff 0 ffff ffff 0:\n"
                       "Cr ffffffff 3:" +
                       std::string("a\0b", 3) + " 0 0 0\n";
    std::vector<std::string> blobs;
    EXPECT_EQ(read_lines(text,
                         [&](const skf_dump_line &line, const skf_dump_reader &) {
                             // Copies the struct but not the bytes its strings point to, so after
                             // the reading only the plain fields of lines may be used.
                             lines.push_back(line);
                             if (line.kind == SKF_DUMP_CR)
                                 blobs.push_back(std::string(line.cr.blob.bytes, line.cr.blob.len));
                         }),
              SKF_DUMP_READ_END);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].ver.format, -1);
    EXPECT_EQ(lines[0].ver.stamp, 0xffffffffu);
    const skf_dump_vns_element &e = lines[1].vns_element;
    EXPECT_EQ(e.time.tv_sec, -1);
    // f423f in the text is 999999, the largest count of microseconds within a second.
    EXPECT_EQ(e.time.tv_usec, 999999);
    EXPECT_EQ(e.checked_out, -1);
    EXPECT_EQ(e.fstat.mode, 0xffffffffu);
    EXPECT_EQ(e.fstat.atime.tv_sec, -1);
    // Stays positive: seconds are read as 64 bits, so bit 31 is not a sign here, while sixteen f
    // digits in atime give -1.
    EXPECT_EQ(e.fstat.xtime.tv_sec, 0x80000000);
    EXPECT_EQ(e.fstat.nlink, 0u);  // not in the line: left zero
    EXPECT_EQ(lines[2].lr_scope.spare, 0xffff);
    EXPECT_EQ(lines[3].cr.format_version, -1);
    EXPECT_EQ(blobs, (std::vector<std::string>{std::string("a\0b", 3)}));
}

// A line with one string field of len bytes in the field of the kind.
std::string with_string(int kind, size_t len)
{
    // The blank in front is part of each piece, so the pieces are joined without separators; where
    // two blanks meet, the reader takes them as one gap.
    const std::string id = " 5a010001.202611e3.8001.11:21:31:41:51:61";
    const std::string s = " " + std::to_string(len) + ":" + std::string(len, 'x');
    const std::string fs = " 1 2 3 4 5 6 7 8 9 a b";
    switch (kind) {
    case SKF_DUMP_VOB:
        return "Vob" + id + s + " 0 0\n";
    case SKF_DUMP_INODE:
        return "Inode" + id + id + " 5 1 1a4 SID:0. SID:0. 0 1 2 3 4 5 6 7 8" + s + "\n";
    case SKF_DUMP_NAME:
        return "Name" + id + id + s + id + " 0 0 0" + id + id + "\n";
    case SKF_DUMP_LR_SCOPE:
        return "Lr-Scope" + id + " 1 0 0 0" + s + "\n";
    case SKF_DUMP_VNS_VERSION:
        return "Vns-Version" + id + id + id + id + id + " 1 8 1 2 1 0 0 0 7" + fs + " " + s + "\n";
    // Not a kind of the reader: 100 stands for the name of a symbolic link, since that line has
    // two string fields. SKF_DUMP_VNS_SLINK itself falls to the default, where the name is "n" and
    // the text has the length asked for.
    case 100:
        return "Vns-Slink" + id + id + id + id + " 1 1 2 0" + fs + " " + s + " 0:\n";
    default:
        return "Vns-Slink" + id + id + id + id + " 1 1 2 0" + fs + "  1:n" + s + "\n";
    }
}

// Gives only how the reading ended: SKF_DUMP_READ_END means that every line before the end was
// accepted.
skf_dump_read_result read_one(const std::string &text)
{
    return read_lines(text, [](const skf_dump_line &, const skf_dump_reader &) {});
}

TEST(LoadLine, EveryStringFieldTakesItsLimitAndNoMore)
{
    struct {
        int kind;
        size_t limit;
    } fields[] = {
        {SKF_DUMP_VOB, SKF_DB_DUMP_VOB_NAME_MAX},
        {SKF_DUMP_INODE, SKF_DB_DUMP_INODE_TEXT_MAX},
        {SKF_DUMP_NAME, SKF_DB_DUMP_NAME_MAX},
        {SKF_DUMP_LR_SCOPE, SKF_DB_DUMP_SCOPE_NAME_MAX},
        {SKF_DUMP_VNS_VERSION, SKF_DB_DUMP_VER_NAME_MAX},
        {100, SKF_DB_DUMP_SLINK_NAME_MAX},
        {SKF_DUMP_VNS_SLINK, SKF_DB_DUMP_SLINK_TEXT_MAX},
    };
    for (const auto &f : fields) {
        SCOPED_TRACE(f.kind);
        EXPECT_EQ(read_one(with_string(f.kind, f.limit)), SKF_DUMP_READ_END);
        // The string is there in full and its length is true, so the one byte over the limit is
        // all that can get the line refused.
        EXPECT_EQ(read_one(with_string(f.kind, f.limit + 1)), SKF_DUMP_READ_BAD);
    }
}

TEST(LoadLine, WhatIsNotALineOfTheFormatIsRefused)
{
    const std::string id = "5a010001.202611e3.8001.11:21:31:41:51:61";
    const std::string vob = "Vob " + id + " ";
    // Each text is wrong in one way. The length of 20 digits has the value 1, so its digits are
    // what is refused; the blob length 4294967296 is 2 to the 32nd and would be 0 if cut to 32
    // bits; 2147483648 is one more than a signed 32-bit number holds. Texts with a NUL give their
    // size, or the string would end there.
    struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"unknown keyword", "Vobs " + id + " 0: 0 0\n"},
        {"keyword of 20 characters", "Vns-Version-Version1 0\n"},
        {"negative length", vob + "-1:a 0 0\n"},
        {"length without digits", vob + ":a 0 0\n"},
        {"length without its colon", vob + "1 a 0 0\n"},
        {"length of 20 digits", vob + "00000000000000000001:a 0 0\n"},
        {"string longer than the stream", vob + "9:abc"},
        {"blob longer than the stream", "Cr 1 4294967296:abc 0 0 0\n"},
        {"NUL in a name", vob + std::string("3:a\0b 0 0\n", 10)},
        {"32-bit field of 33 bits", vob + "0: 100000000 0\n"},
        {"16-bit field of 17 bits", "Lr-Scope " + id + " 1 1 10000 0 0:\n"},
        {"hexadecimal with a prefix", vob + "0: 0x1 0\n"},
        {"hexadecimal with a sign", vob + "0: -1 0\n"},
        {"decimal that is no number", "Ver 1 one 0\n"},
        {"decimal over 32 bits", "Ver 1 2147483648 0\n"},
        {"identifier that is none", "Vob 5a010001 0: 0 0\n"},
        {"identifier token over 50 characters", "Vob " + id + "0123456789ab 0: 0 0\n"},
        {"security identifier that is none",
         "Inode " + id + " " + id + " 5 1 1a4 SID:zz SID:0. 0 1 2 3 4 5 6 7 8 0:\n"},
        {"count beyond its list", "Setwork 3 " + id + " " + id + "\n"},
        {"derived object without its oid", "Cr 1 0: 1 " + id + "\n"},
        {"field after the last", vob + "0: 0 0 0\n"},
        {"line cut before its last field", vob + "0: 0\n"},
        {"keyword alone", "Vob\n"},
        {"binary junk", std::string("\x01\x02\xff\xfe\n", 5)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // SKF_DUMP_READ_BAD exactly: a string that runs past the end of the stream counts as a bad
        // line, not as a failed read or a normal end.
        EXPECT_EQ(read_one(c.text), SKF_DUMP_READ_BAD) << c.text;
    }
    // White space of any kind between fields, none needed after "Eof" at the end.
    EXPECT_EQ(read_one("\n\n  Vob\t" + id + "\n 0:\n0 \t0 \nEof"), SKF_DUMP_READ_END);
    // An empty stream is a normal end: no "Eof" line is required.
    EXPECT_EQ(read_one(""), SKF_DUMP_READ_END);
}

// The reader takes the dotted identifiers and the security identifiers it has read before on
// paths of its own: whatever the text, a line gives what the two parsers give, and a text the
// parsers refuse is refused.
TEST(LoadLine, IdentifiersReadAsTheParsersReadThem)
{
    // Two well-formed texts, the second in capitals and with another last byte; then a digit that
    // is not hexadecimal, a dot for the last colon, dashes for the dots, and all zeros.
    const char *ids[] = {
        "5a010001.202611e3.8001.11:21:31:41:51:61", "5A010001.202611E3.8001.11:21:31:41:51:6F",
        "5a01000g.202611e3.8001.11:21:31:41:51:61", "5a010001.202611e3.8001.11:21:31:41:51.61",
        "5a010001-202611e3-8001-11:21:31:41:51:61", "00000000.00000000.0000.00:00:00:00:00:00",
    };
    // Sids in orders that reuse, swap and replace the two read last, in every text form.
    const char *sids[][2] = {
        {"SID:2.000003e801", "SID:2.000003e802"}, {"SID:2.000003e801", "SID:2.000003e802"},
        {"SID:2.000003e802", "SID:2.000003e801"}, {"NOBODY", "SID:2.000003e801"},
        {"SID:2.000003e801", "SID:2.000003e801"}, {"UNIX:UID-5", "UNIX:GID-5"},
        {"SID:2.000003e8", "DONTCARE"},           {"SID:2.000003e801", "SID:zz"},
        {"SID:2.000003e801", "SID:2.000003e802"}, {"SID:-1.ff", "SID:0."},
    };
    for (const char *id : ids) {
        for (const auto &pair : sids) {
            // The identifier stands twice in the line, so its second reading is always a repeat.
            // Vertical tab, form feed and carriage return separate some fields and must count as
            // white space.
            std::string text = std::string("Inode ") + id + " " + id + " 5 1 1a4 " + pair[0] +
                               " " + pair[1] + "\v0 1\f2 3\r4 5 6 7 8 0:\n";
            SCOPED_TRACE(text);
            tbs_uuid_t uuid;
            credutl_sid_t usid, gsid;
            // The sids are compared below as whole structs, so bytes that a parser leaves unset
            // must have a known value.
            memset(&usid, 0, sizeof usid);
            memset(&gsid, 0, sizeof gsid);
            // The parsers decide what is expected, so the tables need not say which texts are
            // valid. After the first refusal the others are not run, and their results are not
            // needed: no line may then reach the callback.
            bool valid = tbs_str_to_uuid(id, &uuid) == 0 &&
                         credutl_str_to_sid(pair[0], &usid) == 0 &&
                         credutl_str_to_sid(pair[1], &gsid) == 0;
            int lines = 0;
            skf_dump_read_result end =
                read_lines(text, [&](const skf_dump_line &line, const skf_dump_reader &) {
                    lines++;
                    const skf_dump_inode &i = line.inode;
                    EXPECT_EQ(memcmp(&i.vob_uuid, &uuid, sizeof uuid), 0);
                    EXPECT_EQ(memcmp(&i.usid, &usid, sizeof usid), 0);
                    EXPECT_EQ(memcmp(&i.gsid, &gsid, sizeof gsid), 0);
                });
            EXPECT_EQ(end, valid ? SKF_DUMP_READ_END : SKF_DUMP_READ_BAD);
            // A refused line must not be handed over at all, not even with the fields read before
            // the bad one.
            EXPECT_EQ(lines, valid ? 1 : 0);
        }
    }
}

TEST(LoadLine, AStreamThatFailsIsToldApartWithItsErrno)
{
    // On Linux a directory can be opened for reading, but the first read from it fails with
    // EISDIR: a stream that opens well and then breaks.
    FILE *in = fopen("/", "r");
    ASSERT_NE(in, nullptr);
    skf_dump_reader reader;
    reader.in = in;
    skf_dump_line line;
    // Must not be SKF_DUMP_READ_END, or a dump cut short by a read error would pass for a complete
    // one.
    EXPECT_EQ(skf_db_dump_read_line(&reader, &line), SKF_DUMP_READ_FAILED);
    EXPECT_EQ(reader.error, EISDIR);
    fclose(in);
}

}  // namespace
