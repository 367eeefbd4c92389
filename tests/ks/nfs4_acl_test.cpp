// NFSv4 lists: the entry text form and its messages, list editing against a model, the
// attribute's byte form (packing, loading, damaged input), and reading and writing the
// attribute of a real file (through an attribute of the "user." name space, since local file
// systems carry no NFSv4 list).
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/xattr.h>

#include <random>
#include <string>
#include <vector>

#include "../../lib/ks/nfs4_acl_int.h"
#include "fileutl_test_support.h"
#include "ks/nfs4_acl.h"
#include "nfs4_test_util.h"
#include "test_env.h"
#include "user_sandbox.h"

namespace {

// Checks NFSv4 access lists at three levels: one entry as text, entries linked into a list, and
// the list as attribute bytes, in memory and on a file. Lists are mostly built from texts by
// nfs4_list_of, then examined through whos for their order and expect_links for their pointers.
// packed supplies the bytes that the round trip and the file test compare against. An entry that
// is in no list is released with free(), a whole list with nfs4_free_acl. Error texts count as
// behaviour, so they are captured and compared whole.
struct AceText {
    const char *text;
    // Nonzero when the entry is for a directory. DELETE_CHILD (0x40) survives only then, so
    // A::OWNER@:D gives 0x0 for a file and 0x40 for a directory.
    uint32_t is_directory;
    bool parses;
    uint32_t type, flag;
    // 0 for a named principal, 1 for OWNER@, 2 for GROUP@ and 3 for EVERYONE@.
    int32_t whotype;
    uint32_t mask;
    const char *message;  // printed on standard error, or "" for none
};

TEST(Nfs4AceText, ParsesEntriesAndReportsEveryFault)
{
    // Masks are sums of protocol bits: rwx is 0x1 + 0x2 + 0x20 = 0x23. Flags add up the same way,
    // fd giving 0x1 + 0x2 = 0x3, and GROUP@ gets the group flag 0x40 without a g in its text. The
    // last two rows, an empty text and a comment, yield no entry and print nothing, so a null
    // result alone does not mean a fault.
    const AceText cases[] = {
        {"A::OWNER@:rwx", 0, true, 0, 0, 1, 0x23, ""},
        {"A::GROUP@:r", 0, true, 0, 0x40, 2, 0x1, ""},
        {"A::EVERYONE@:t\nrest", 0, true, 0, 0, 3, 0x80, ""},  // ends at the newline
        {"A:fd:alice@dom:RX", 1, true, 0, 0x3, 0, 0x1200A9, ""},
        {"D::EVERYONE@:wd", 0, true, 1, 0, 3, 0x2, ""},         // DELETE cleared for DENY
        {"A::OWNER@:D", 0, true, 0, 0, 1, 0x0, ""},             // DELETE_CHILD: files never
        {"A::OWNER@:D", 1, true, 0, 0, 1, 0x40, ""},
        {"U:SF:bob@dom:W", 1, true, 2, 0x30, 0, 0x1601D6, ""},
        {"L:nigOGE:x@d:rwanNxtTdcCoy", 0, true, 3, 0x3CC, 0, 0x1F01BF, ""},
        {"A:x:OWNER@:r", 0, false, 0, 0, 0, 0, "Bad Ace Flag:x\n"},
        {"A::OWNER@", 0, false, 0, 0, 0, 0, "Scanning ACE string 'A::OWNER@' failed.\n"},
        {"A::OWNER@:r:x", 0, false, 0, 0, 0, 0, "Scanning ACE string 'A::OWNER@:r:x' failed.\n"},
        {":::r", 0, false, 0, 0, 0, 0, "Scanning ACE string ':::r' failed.\n"},
        {"A:::r", 0, false, 0, 0, 0, 0, "Scanning ACE string 'A:::r' failed.\n"},
        {"A::OWNER@:", 0, false, 0, 0, 0, 0, "Scanning ACE string 'A::OWNER@:' failed.\n"},
        {"Q::OWNER@:r", 0, false, 0, 0, 0, 0, "Bad Ace Type:Q\n"},
        {"A::OWNER@:rq", 0, false, 0, 0, 0, 0, "Bad Ace Mask:q\n"},
        {"", 0, false, 0, 0, 0, 0, ""},
        {"# a comment", 0, false, 0, 0, 0, 0, ""},
    };
    for (const AceText &c : cases) {
        // The parser takes a non-const pointer, so it is given a writable copy and not the string
        // literal.
        std::string copy = c.text;
        nfs4_ace_rec_t *ace = nullptr;
        std::string err = tarn_test::captured(2, 
            [&] { ace = nfs4_ace_from_string(&copy[0], c.is_directory); });
        // Compared for rows that parse as well: their empty message demands that success prints
        // nothing.
        EXPECT_EQ(err, c.message) << c.text;
        ASSERT_EQ(ace != nullptr, c.parses) << c.text;
        if (ace == nullptr)
            continue;
        EXPECT_EQ(ace->type, c.type) << c.text;
        EXPECT_EQ(ace->flag, c.flag) << c.text;
        EXPECT_EQ(ace->whotype, c.whotype) << c.text;
        EXPECT_EQ(ace->access_mask, c.mask) << c.text;
        free(ace);
    }

    // A principal longer than 386 bytes is refused by name; one of exactly 386 is taken.
    std::string longest(NFS4_MAX_PRINCIPAL_SIZE, 'p');
    std::string text = "A::" + longest + ":r";
    nfs4_ace_rec_t *ace = nfs4_ace_from_string(&text[0], 0);
    ASSERT_NE(ace, nullptr);
    EXPECT_EQ(std::string(ace->who), longest);
    free(ace);
    // One byte more than the limit, 387 in all. The message quotes the whole name, so it must not
    // be cut to the limit either.
    text = "A::" + longest + "q:r";
    std::string err = tarn_test::captured(2, [&] {
        EXPECT_EQ(nfs4_ace_from_string(&text[0], 0), nullptr);
    });
    EXPECT_EQ(err, "Principal '" + longest + "q' is too large.\n");
}

// A who is one of the special names, matched exactly, or a named principal, which needs a text
// that is not empty.
TEST(Nfs4AceText, WhoRulesAndFieldSplitting)
{
    nfs4_ace_rec_t ace;
    // Zeroed first, since the setter is run here on an entry that no constructor has filled in.
    memset(&ace, 0, sizeof ace);
    // Special who types take their own text whatever is passed.
    EXPECT_EQ(acl_nfs4_set_who(&ace, NFS4_ACL_WHO_EVERYONE, "ignored"), 0);
    EXPECT_STREQ(ace.who, "EVERYONE@");
    std::string err = tarn_test::captured(2, 
        [&] { EXPECT_EQ(acl_nfs4_set_who(&ace, NFS4_ACL_WHO_NAMED, nullptr), -1); });
    EXPECT_EQ(err, "ERROR: named user seems to have no name.\n");
    EXPECT_EQ(acl_nfs4_set_who(&ace, NFS4_ACL_WHO_NAMED, ""), -1);
    // 7 is none of the four who types, so it is refused although a name is given.
    EXPECT_EQ(acl_nfs4_set_who(&ace, 7, "x"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_STREQ(ace.who, "EVERYONE@");  // refused settings change nothing

    // The match is on the whole text and respects case: owner@ and GROUP@x therefore count as
    // named principals.
    EXPECT_EQ(acl_nfs4_get_whotype("OWNER@"), NFS4_ACL_WHO_OWNER);
    EXPECT_EQ(acl_nfs4_get_whotype("owner@"), NFS4_ACL_WHO_NAMED);
    EXPECT_EQ(acl_nfs4_get_whotype("GROUP@x"), NFS4_ACL_WHO_NAMED);
    int32_t whotype = -1;
    char *copy = nullptr;
    // The who comes back as a separate copy that the caller frees; the entry itself lives on the
    // stack here.
    EXPECT_EQ(acl_nfs4_get_who(&ace, &whotype, &copy), 0);
    EXPECT_EQ(whotype, NFS4_ACL_WHO_EVERYONE);
    EXPECT_STREQ(copy, "EVERYONE@");
    free(copy);
    EXPECT_EQ(acl_nfs4_get_who(nullptr, &whotype, nullptr), -1);

    char *fields[4];
    ASSERT_EQ(parse_alloc_fields("A::bob@x:rw", fields), 0);
    EXPECT_STREQ(fields[0], "A");
    // Two colons in a row give an empty string, not a null pointer, so an entry without flags
    // still has four usable fields.
    EXPECT_STREQ(fields[1], "");
    EXPECT_STREQ(fields[2], "bob@x");
    EXPECT_STREQ(fields[3], "rw");
    free_fields(fields);
    // The pointers are reset on release, so a stale field can't be used or freed again by mistake.
    EXPECT_EQ(fields[0], nullptr);
    // Three fields instead of four: the call fails and leaves nothing for the caller to free.
    EXPECT_EQ(parse_alloc_fields("A:b:c", fields), -1);
    EXPECT_EQ(fields[0], nullptr);
    // An array and not a literal, because strrep changes the characters in place.
    char s[] = "a\nb\nc";
    EXPECT_STREQ(strrep(s, '\n', ':'), "a:b:c");
}

// The who texts in list order, walked forwards with the iteration calls.
std::vector<std::string> whos(const nfs4_acl_rec_t *acl)
{
    std::vector<std::string> out;
    // The cursor starts on the first entry; each nfs4_get_next_ace call moves it on and returns
    // the entry it reached, or null after the last, which ends the loop.
    nfs4_ace_rec_t *cursor = nfs4_get_first_ace(acl);
    for (nfs4_ace_rec_t *ace = cursor; ace != nullptr; ace = nfs4_get_next_ace(&cursor))
        out.push_back(ace->who);
    return out;
}

// Every entry's back link points at it, and the append link is the last entry's next pointer.
void expect_links(const nfs4_acl_rec_t *acl)
{
    // Holds the address of the pointer that leads to the current entry: the list head at first,
    // then the next field of the entry before. In an empty list the loop doesn't run, so last_link
    // must be the address of the head itself.
    nfs4_ace_rec_t *const *link = &acl->first;
    uint32_t n = 0;
    for (nfs4_ace_rec_t *ace = acl->first; ace != nullptr; ace = ace->next, n++) {
        ASSERT_EQ(ace->prev_link, link);
        link = &ace->next;
    }
    EXPECT_EQ(acl->last_link, link);
    EXPECT_EQ(acl->naces, n);
}

// Runs 400 random edits on the list and on a plain vector side by side and compares the two after
// each one, so a fault shows at the step that caused it.
TEST(Nfs4List, EditsFollowAModel)
{
    // A fixed seed makes each run repeat the same edits, so a reported step number can be
    // reproduced.
    std::mt19937 rng(47);
    nfs4_acl_rec_t *acl = nfs4_new_acl(0);
    std::vector<std::string> model;
    for (int step = 0; step < 400; step++) {
        // Values 0 and 1 insert, 2 removes and 3 replaces, so the list tends to grow. An empty
        // model forces an insert, because the other branches take a remainder by its size, which
        // would be zero.
        int op = (int)(rng() % 4);
        if (op <= 1 || model.empty()) {  // insert at a random place, sometimes past the end
            // Ranges from 0 to size + 1. With three entries, index 3 appends and index 4 is past
            // the end and must be refused.
            uint32_t index = (uint32_t)(rng() % (model.size() + 2));
            std::string who = "u" + std::to_string(step) + "@d";
            nfs4_ace_rec_t *ace = nfs4_new_ace(0, 0, 0, 1, NFS4_ACL_WHO_NAMED, who.c_str());
            int rc = nfs4_insert_ace_at(acl, ace, index);
            if (index > model.size()) {
                EXPECT_EQ(rc, -1);
                // A refused insert leaves the entry with the caller, who has to free it; after a
                // successful one the list owns it.
                free(ace);
            } else {
                EXPECT_EQ(rc, 0);
                model.insert(model.begin() + index, who);
            }
        } else if (op == 2) {
            uint32_t index = (uint32_t)(rng() % model.size());
            EXPECT_EQ(nfs4_remove_ace_at(acl, index), 0);
            model.erase(model.begin() + index);
        } else {
            uint32_t index = (uint32_t)(rng() % model.size());
            std::string who = "r" + std::to_string(step) + "@d";
            // Fetched before the replacement, since afterwards this index leads to the new entry.
            nfs4_ace_rec_t *old = nfs4_get_ace_at(acl, index);
            nfs4_ace_rec_t *ace = nfs4_new_ace(0, 0, 0, 1, NFS4_ACL_WHO_NAMED, who.c_str());
            EXPECT_EQ(nfs4_replace_ace(acl, old, ace), 0);
            EXPECT_EQ(std::string(old->who), model[index]);  // handed back, still readable
            free(old);
            model[index] = who;
        }
        // Stops at the first difference; going on would only repeat it, as later edits build on
        // the same contents.
        ASSERT_EQ(whos(acl), model) << "step " << step;
        expect_links(acl);
    }
    // For lookup and removal the count is already out of range, whereas an insert at that index
    // appends.
    EXPECT_EQ(nfs4_get_ace_at(acl, acl->naces), nullptr);
    EXPECT_EQ(nfs4_remove_ace_at(acl, acl->naces), -1);
    nfs4_free_acl(acl);
    nfs4_free_acl(nullptr);
}

TEST(Nfs4List, NewEntriesAdjustTheirMask)
{
    nfs4_ace_rec_t *deny = nfs4_new_ace(1, 1, 0, 0xFFFFFFFF, NFS4_ACL_WHO_OWNER, nullptr);
    ASSERT_NE(deny, nullptr);
    // Starting from all 32 bits shows that bits outside NFS4_ACE_MASK_ALL are dropped too, besides
    // those a DENY entry may not carry.
    EXPECT_EQ(deny->access_mask, (uint32_t)(NFS4_ACE_MASK_ALL & ~NFS4_ACE_DENY_CLEARED));
    EXPECT_STREQ(deny->who, "OWNER@");
    nfs4_ace_rec_t *file = nfs4_new_ace(0, 0, 0, 0xFFFFFFFF, NFS4_ACL_WHO_GROUP, "x");
    EXPECT_EQ(file->access_mask, (uint32_t)(NFS4_ACE_MASK_ALL & ~NFS4_ACE_DELETE_CHILD));
    // The result tells equal (0) from different (1).
    EXPECT_EQ(nfs4_ace_cmp(deny, file), 1);
    EXPECT_EQ(nfs4_ace_cmp(deny, deny), 0);
    free(deny);
    free(file);
    errno = 0;
    EXPECT_EQ(nfs4_new_ace(0, 0, 0, 1, NFS4_ACL_WHO_NAMED, ""), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Nfs4List, ReplacingByEntryText)
{
    // Entries 1 and 3 equal the searched text. The last one has the same who but mask 0x3 instead
    // of 0x1, so it must stay.
    nfs4_acl_rec_t *acl =
        nfs4_list_of({"A::OWNER@:rw", "A::bob@d:r", "A::GROUP@:r", "A::bob@d:r", "A::bob@d:rw"});
    EXPECT_EQ(nfs4_replace_ace_spec(acl, "A::bob@d:r", "A::carl@d:x"), 0);
    EXPECT_EQ(whos(acl),
              (std::vector<std::string>{"OWNER@", "carl@d", "GROUP@", "carl@d", "bob@d"}));
    expect_links(acl);
    EXPECT_EQ(nfs4_get_ace_at(acl, 3)->access_mask, (uint32_t)NFS4_ACE_EXECUTE);
    // Finding nothing to replace counts as success, not as an error.
    EXPECT_EQ(nfs4_replace_ace_spec(acl, "A::nobody@d:r", "A::x@d:r"), 0);  // nothing matched
    std::string err = tarn_test::captured(2, 
        [&] { EXPECT_EQ(nfs4_replace_ace_spec(acl, "A::carl@d:x", "A::x@d:q"), -1); });
    EXPECT_EQ(err, "Bad Ace Mask:q\n");
    EXPECT_EQ(whos(acl)[1], "carl@d");  // a bad replacement changes nothing
    nfs4_free_acl(acl);
}

// The attribute bytes of a list, as a string.
std::string packed(const nfs4_acl_rec_t *acl)
{
    char *buffer = nullptr;
    int size = acl_nfs4_xattr_pack(acl, &buffer);
    EXPECT_GE(size, 0);
    // Built with an explicit length because the bytes contain zeros, which would end a C string
    // early. A failed pack gives an empty string.
    std::string out(buffer != nullptr ? buffer : "", size > 0 ? (size_t)size : 0);
    free(buffer);
    return out;
}

// Four bytes, most significant first, as the protocol form has them: word(0x23) is 00 00 00 23.
std::string word(uint32_t v)
{
    return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

TEST(Nfs4Xattr, PacksTheProtocolForm)
{
    nfs4_acl_rec_t *acl = nfs4_list_of({"A::OWNER@:rwx"});
    // 4 bytes of count, 16 for type, flag, mask and who length, and 8 for OWNER@ padded to a
    // multiple of 4. The length word holds the unpadded 6.
    EXPECT_EQ(acl_nfs4_xattr_size(acl), 28);
    EXPECT_EQ(packed(acl), word(1) + word(0) + word(0) + word(0x23) + word(6) +
                               std::string("OWNER@\0\0", 8));
    nfs4_free_acl(acl);

    // Who lengths of every remainder modulo 4 round-trip with their padding.
    acl = nfs4_list_of({"A::OWNER@:rwx", "D:g:abc@d:w", "A::ab@d:r", "U:S:abcdef@d:rwx",
                   "A::EVERYONE@:r"});
    std::string bytes = packed(acl);
    // The who texts take 8, 8, 4, 8 and 12 bytes with padding, so the size is 4 + 5 * 16 + 40 =
    // 124.
    EXPECT_EQ(bytes.size(), (size_t)acl_nfs4_xattr_size(acl));
    EXPECT_EQ(bytes.size() % 4, 0u);
    nfs4_acl_rec_t *back = acl_nfs4_xattr_load(bytes.data(), bytes.size(), 0);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->naces, acl->naces);
    for (uint32_t i = 0; i < acl->naces; i++) {
        EXPECT_EQ(nfs4_ace_cmp(nfs4_get_ace_at(acl, i), nfs4_get_ace_at(back, i)), 0) << i;
        // The bytes carry the who text but no who type, so loading has to work the type out again
        // from the text.
        EXPECT_EQ(nfs4_get_ace_at(back, i)->whotype, nfs4_get_ace_at(acl, i)->whotype) << i;
    }
    expect_links(back);
    nfs4_free_acl(back);

    // A count that claims more entries than the list holds.
    acl->naces++;
    EXPECT_EQ(acl_nfs4_xattr_size(acl), -1);
    EXPECT_EQ(errno, ENODATA);
    // Starts out non-null, so the check below proves that a failed pack clears it.
    char *buffer = (char *)"x";
    EXPECT_EQ(acl_nfs4_xattr_pack(acl, &buffer), -1);
    EXPECT_EQ(errno, ENODATA);
    EXPECT_EQ(buffer, nullptr);
    // The true count is restored before the list is released.
    acl->naces--;
    nfs4_free_acl(acl);
    EXPECT_EQ(acl_nfs4_xattr_size(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Nfs4Xattr, LoadsOnlyWhatTheBytesHold)
{
    // Each of these two entries is 24 bytes long: four words and a padded who. The cuts below are
    // measured against that: 22 bytes keep the name but lose its padding, 20 keep just four of its
    // six letters.
    std::string owner = word(0) + word(0) + word(0x27) + word(6) + std::string("OWNER@\0\0", 8);
    std::string group = word(0) + word(0x40) + word(0x1) + word(6) + std::string("GROUP@\0\0", 8);
    struct Case {
        std::string bytes;
        int entries;  // -1: refused with EINVAL
    } cases[] = {
        {word(0), 0},
        {word(0).substr(0, 3), -1},
        {word(2) + owner, -1},                   // fewer entries than announced
        {word(2) + owner + group + owner, 2},    // the rest is ignored
        {word(1) + owner.substr(0, 22), -1},     // the padding is missing
        {word(1) + owner.substr(0, 20), -1},     // the who runs past the end
        {word(1) + word(0) + word(0) + word(1), -1},      // the header is cut short
        {word(1) + word(0) + word(0) + word(1) + word(0), -1},  // 16 bytes: no who at all
        {word(1) + word(0) + word(0) + word(1) + word(0xFFFFFFFF) + "abcd", -1},
    };
    // The last row announces a who of 0xFFFFFFFF bytes. Rounding that up to a multiple of 4 in 32
    // bits wraps to 0, so the length has to be held against the bytes left before it is used in
    // sums.
    for (const Case &c : cases) {
        errno = 0;
        nfs4_acl_rec_t *acl = acl_nfs4_xattr_load(c.bytes.data(), c.bytes.size(), 1);
        if (c.entries < 0) {
            EXPECT_EQ(acl, nullptr) << c.bytes.size();
            EXPECT_EQ(errno, EINVAL) << c.bytes.size();
            continue;
        }
        ASSERT_NE(acl, nullptr) << c.bytes.size();
        EXPECT_EQ(acl->naces, (uint32_t)c.entries);
        // An empty list has no first entry to look at; the other accepted row starts with owner
        // and group.
        if (c.entries > 0) {
            EXPECT_EQ(acl->first->whotype, NFS4_ACL_WHO_OWNER);
            EXPECT_EQ(acl->first->access_mask, 0x27u);  // DELETE_CHILD kept: a directory
            EXPECT_EQ(nfs4_get_ace_at(acl, 1)->whotype, NFS4_ACL_WHO_GROUP);
        }
        nfs4_free_acl(acl);
    }
}

// Whether the file system of path takes attributes of the "user." name space.
bool user_xattrs(const std::string &path)
{
    if (setxattr(path.c_str(), "user.tarn_probe", "1", 1, 0) != 0)
        return false;
    // The probe is taken off again, so the file goes into the test without it.
    removexattr(path.c_str(), "user.tarn_probe");
    return true;
}

TEST(Nfs4Xattr, ReadsAndWritesTheAttributeOfAFile)
{
    tarn_test::TempDir dir("nfs4");
    std::string file = dir.file("f");
    fileutl_test::write_file(file, "data");
    if (!user_xattrs(file))
        GTEST_SKIP() << "the temporary file system takes no user extended attributes";
    // A setting that outlives the call and names the attribute for the reads and writes below, so
    // it has to come first.
    nfs4_acl_set_xattr_name("user.tarn_nfs4_acl");

    // XATTR_REPLACE: a file that carries no list yet is not given one.
    nfs4_acl_rec_t *acl = nfs4_list_of({"A::OWNER@:rwatTcCy", "A::GROUP@:rtcy", "A::EVERYONE@:tcy"});
    std::string err = tarn_test::captured(2, [&] {
        EXPECT_EQ(nfs4_set_acl(acl, file.c_str()), -1);
        EXPECT_EQ(nfs4_acl_for_path(file.c_str()), nullptr);
    });
    EXPECT_EQ(err, "ACL Attribute not found on file.\nAttribute not found on file.\n");

    std::string bytes = packed(acl);
    // Four zero bytes are a valid list of no entries, and give the replacing write something to
    // replace.
    ASSERT_EQ(setxattr(file.c_str(), "user.tarn_nfs4_acl", "\0\0\0\0", 4, 0), 0);
    EXPECT_EQ(nfs4_set_acl(acl, file.c_str()), 0);
    char stored[512];
    // Read with the system call and not the library, so a mistake shared by packing and loading
    // can't hide.
    ssize_t n = getxattr(file.c_str(), "user.tarn_nfs4_acl", stored, sizeof stored);
    EXPECT_EQ(std::string(stored, n > 0 ? (size_t)n : 0), bytes);

    nfs4_acl_rec_t *back = nfs4_acl_for_path(file.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(packed(back), bytes);
    // The bytes don't say what they belong to; this comes from the file itself.
    EXPECT_EQ(back->is_directory, 0u);
    nfs4_free_acl(back);

    // The descriptor forms, on the directory (whose lists keep DELETE_CHILD).
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(fsetxattr(fd, "user.tarn_nfs4_acl", "\0\0\0\0", 4, 0), 0);
    // Parsed as directory entries, or D would be dropped from the text. rwaDx is 0x1 + 0x2 + 0x4 +
    // 0x40 + 0x20 = 0x67.
    nfs4_acl_rec_t *dir_acl = nfs4_list_of({"A::OWNER@:rwaDx", "A::GROUP@:r", "A::EVERYONE@:r"}, 1);
    EXPECT_EQ(nfs4_set_acl_fd(dir_acl, fd), 0);
    back = nfs4_acl_for_fd(fd);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->is_directory, 1u);
    EXPECT_EQ(back->first->access_mask, 0x67u);
    nfs4_free_acl(back);
    nfs4_free_acl(dir_acl);
    close(fd);

    // A damaged attribute and a missing file.
    ASSERT_EQ(setxattr(file.c_str(), "user.tarn_nfs4_acl", "\0\0\0\1", 4, 0), 0);
    err = tarn_test::captured(2, 
        [&] { EXPECT_EQ(nfs4_acl_for_path(file.c_str()), nullptr); });
    EXPECT_EQ(err, "Failed to extract nfs4acl from xattr: Invalid argument\n");
    // This message goes to standard output, unlike the others in this test.
    testing::internal::CaptureStdout();
    EXPECT_EQ(nfs4_acl_for_path(dir.file("missing").c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Invalid filename: " + dir.file("missing") + "\n");

    // The test's attribute name must not stay set for code that runs later in the process.
    nfs4_acl_set_xattr_name(nullptr);
    nfs4_free_acl(acl);
}

}  // namespace
