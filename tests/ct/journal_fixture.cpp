// Test support of the journal tests.
#include "journal_fixture.h"

#include <cstdlib>
#include <sys/stat.h>

#include "ct/open.h"

namespace journaltest {

// Low byte first, whatever the host's byte order; bits above 16 are dropped, so 0x12345 gives the
// bytes 45 23.
std::string le16(uint32_t v)
{
    std::string s(2, '\0');
    s[0] = static_cast<char>(v & 0xFF);
    s[1] = static_cast<char>((v >> 8) & 0xFF);
    return s;
}

std::string le32(uint32_t v)
{
    return le16(v & 0xFFFF) + le16(v >> 16);
}

// The caller must have checked that two bytes exist at this offset. The casts to unsigned char
// keep a byte such as 0xFF from being sign-extended where char is signed.
uint16_t u16(const std::string &s, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                                 static_cast<unsigned char>(s[at + 1]) << 8);
}

uint32_t u32(const std::string &s, size_t at)
{
    // The cast comes before the shift because a 16-bit value promotes to int, and a high half of
    // 0x8000 or more would not fit there.
    return u16(s, at) | static_cast<uint32_t>(u16(s, at + 2)) << 16;
}

// Builds a 12-byte header (id, length, type, body sum, header sum) and the body. Both sums start
// from 0x1EAF and keep 16 bits: id 1, type 4 and an empty body give length 12, body sum 0x1EAF and
// header sum 0x3D6F.
std::string entry(uint32_t id, unsigned type, const std::string &body)
{
    unsigned length = 12 + static_cast<unsigned>(body.size());
    uint32_t body_sum = 0x1EAF;
    for (unsigned char c : body)
        body_sum += c;
    body_sum &= 0xFFFF;
    uint32_t hdr_sum = (length + type + id + body_sum + 0x1EAF) & 0xFFFF;
    std::string e = le32(id) + le16(length) + le16(type) + le16(body_sum) + le16(hdr_sum) + body;
    // The pad byte keeps the next entry on an even offset; neither the length nor the sums count
    // it.
    if (length % 2)
        e += '\0';
    return e;
}

std::string start(uint32_t id, uint32_t time)
{
    return entry(id, 1, le32(time));
}

// Eight bytes of offset, file and tag precede the changed bytes, so three changed bytes make a
// length of 23 and one pad byte.
std::string change(uint32_t id, uint32_t offset, uint16_t file, const std::string &bytes,
                   uint16_t tag)
{
    return entry(id, 2, le32(offset) + le16(file) + le16(tag) + bytes);
}

std::string files(uint32_t id, const std::vector<std::pair<uint16_t, uint16_t>> &pairs)
{
    std::string body = le16(static_cast<uint32_t>(pairs.size()));
    for (const auto &p : pairs)
        body += le16(p.first) + le16(p.second);
    return entry(id, 3, body);
}

std::string commit(uint32_t id)
{
    return entry(id, 4, "");
}

std::string abort_entry(uint32_t id)
{
    return entry(id, 5, "");
}

std::string journal(const std::string &entries, journal_header h)
{
    // Zero means the true length, header of 28 bytes included; another value is written as given,
    // so a test can claim a length that does not match.
    uint32_t length = h.length != 0 ? h.length : 28 + static_cast<uint32_t>(entries.size());
    return le32(0xC0C01EAF) + le32(2) + le32(length) + le32(h.commit_end) + le32(h.last_id) +
           le32(h.base_id) + le32(h.commit_id) + entries;
}

// The header here is 9 bytes, so the result does not suit entries_of, which starts at byte 28.
std::string old_journal(const std::string &entries)
{
    return le32(0xC0C01EAF) + le32(1) + std::string(1, '\0') + entries;
}

// The stored length counts the terminating zero but not the 4 header bytes or the pad: "ab" stores
// 3, takes 7 bytes and is padded to 8.
std::string catalogue_entry(const std::string &name)
{
    uint32_t sum = 0xBEEF;
    for (unsigned char c : name)
        sum += c;
    std::string e = le16(static_cast<uint32_t>(name.size() + 1)) + le16(sum & 0xFFFF) + name +
                    std::string(1, '\0');
    if (e.size() % 2)
        e += '\0';
    return e;
}

std::string catalogue(const std::vector<std::string> &names, uint32_t length)
{
    std::string body;
    for (const auto &n : names)
        body += catalogue_entry(n);
    uint32_t len = length != 0 ? length : 12 + static_cast<uint32_t>(body.size());
    return le32(0xC0C01EAC) + le32(2) + le32(len) + body;
}

std::string old_catalogue(const std::vector<std::string> &names)
{
    std::string body;
    for (const auto &n : names)
        body += catalogue_entry(n);
    return le32(0xC0C01EAC) + le32(1) + std::string(5, '\0') + body;
}

std::vector<uint32_t> header_words(const std::string &file, int count)
{
    std::vector<uint32_t> words;
    // A trailing part of a word is left out: a 10-byte file yields at most two words.
    for (int i = 0; i < count && static_cast<size_t>(4 * i + 4) <= file.size(); i++)
        words.push_back(u32(file, 4 * static_cast<size_t>(i)));
    return words;
}

// Stops at the first fault and returns the entries before it, with the reason in why, which stays
// empty when none is found.
std::vector<parsed> entries_of(const std::string &journal, std::string *why)
{
    std::vector<parsed> out;
    *why = "";
    if (journal.size() < 28) {
        *why = "no header";
        return out;
    }
    size_t end = u32(journal, 8);
    if (end > journal.size()) {
        *why = "length past the file's end";
        return out;
    }
    for (size_t at = 28; at < end;) {
        if (end - at < 12) {
            *why = "part of an entry at " + std::to_string(at);
            return out;
        }
        parsed p{at, u32(journal, at), u16(journal, at + 4), u16(journal, at + 6), ""};
        size_t padded = (p.length + 1) & ~1u;
        // Must precede the substr below, where a length under 12 would wrap around; a length of 0
        // would also keep the loop from advancing.
        if (p.length < 12 || at + padded > end) {
            *why = "bad length at " + std::to_string(at);
            return out;
        }
        p.body = journal.substr(at + 12, p.length - 12);
        // Rebuilding the entry from its parsed fields and comparing all bytes checks both sums and
        // the pad at once.
        if (journal.substr(at, padded) != entry(p.id, p.type, p.body)) {
            *why = "checksums or pad byte wrong at " + std::to_string(at);
            return out;
        }
        out.push_back(p);
        at += padded;
    }
    return out;
}

std::vector<std::string> names_of(const std::string &catalogue)
{
    std::vector<std::string> names;
    if (catalogue.size() < 12)
        return names;
    size_t end = u32(catalogue, 8);
    for (size_t at = 12; at + 4 <= end && at + 4 <= catalogue.size();) {
        size_t n = u16(catalogue, at);
        // A zero length ends the list, since n - 1 would wrap around.
        if (n == 0 || at + 4 + n > catalogue.size())
            break;
        names.push_back(catalogue.substr(at + 4, n - 1));
        // Rounds up to even: n of 3 and n of 4 both advance by 8.
        at += (4 + n + 1) & ~static_cast<size_t>(1);
    }
    return names;
}

long block_size(const std::string &dir)
{
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0)
        return 0;
    long b = static_cast<long>(st.st_blksize);
    return b < 512 ? 512 : b;
}

// DBUSERID is set just for the open and is removed afterwards, even when the open fails.
int open_shared(transtest::tx_db *db, int options, const char *user)
{
    ::setenv("DBUSERID", user, 1);
    dt_on_opt(options, &db->task);
    int s = db->open("s");
    ::unsetenv("DBUSERID");
    return s;
}

fresh_table::fresh_table()
{
    const char *now = std::getenv("LOCKMGR");
    // Copied before setenv, which may invalidate the pointer from getenv. Unset and empty are
    // stored alike, and the destructor unsets the variable for both.
    before_ = now != nullptr ? now : "";
    ::setenv("LOCKMGR", dir_.file("lockmgr").c_str(), 1);
}

fresh_table::~fresh_table()
{
    if (before_.empty())
        ::unsetenv("LOCKMGR");
    else
        ::setenv("LOCKMGR", before_.c_str(), 1);
}

}  // namespace journaltest
