// Tests of the agent's utilities: the view time across threads and at a second's end, status
// mapping, the string and path helpers, location strings, directory emptiness, message
// formatting and the process identities put into a file-status record.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/kvthread.h"
#include "skfdb/skiff_util.h"
#include "test_env.h"

namespace {

// Seconds decide first and microseconds only break a tie, so {5, 999999} is earlier than {6, 0}.
// Equal times give false, which is what lets the thread test demand a strict increase.
bool earlier(const struct timeval &a, const struct timeval &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

// Every thread sees strictly increasing times, and no time is handed out twice.
TEST(SkiffUtil, ViewTimeStrictlyIncreasesAcrossThreads)
{
    const int threads = 4;
    constexpr int calls = 3000;
    // One inner vector per thread, all created before any thread starts. Each worker appends only
    // to its own, so recording needs no lock and adds no ordering between the threads.
    std::vector<std::vector<struct timeval>> seen(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&seen, t] {
            for (int i = 0; i < calls; i++) {
                struct timeval tv;
                Skiff_Util::get_view_time(&tv);
                seen[t].push_back(tv);
            }
        });
    // The lists may be read only after every worker has been joined.
    for (std::thread &w : workers)
        w.join();
    std::vector<std::pair<long, long>> all;
    for (const auto &list : seen) {
        for (size_t i = 0; i < list.size(); i++) {
            ASSERT_GE(list[i].tv_usec, 0);
            ASSERT_LE(list[i].tv_usec, 999999);
            if (i > 0) {
                // Order is checked within one thread's list only, since the lists do not record
                // how calls of different threads were interleaved.
                ASSERT_TRUE(earlier(list[i - 1], list[i]));
            }
            all.emplace_back(list[i].tv_sec, list[i].tv_usec);
        }
    }
    // Pooling all 4 * 3000 times and sorting them puts equal pairs side by side, so adjacent_find
    // reports a time that was given to two threads.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

// A last time ahead of the clock advances by one microsecond, carrying into the seconds.
TEST(SkiffUtil, ViewTimeAheadOfClockStepsOneMicrosecond)
{
    struct timeval now;
    // The base comes from get_view_time, not from the system clock, so that "ahead" still lies in
    // front when the stored time is already ahead, as on a repeated run in one process.
    Skiff_Util::get_view_time(&now);
    struct Case {
        long usec;
        long next_sec_offset;
        long next_usec;
    } cases[] = {{5, 0, 6}, {999998, 0, 999999}, {999999, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.usec);
        // A lead of 1000 seconds keeps the real clock from catching up during the test, so the
        // result depends on the stored time alone.
        const long ahead = now.tv_sec + 1000;
        // Both halves of the shared time are set under its mutex, and the lock is released before
        // get_view_time is called. Each case stores its own start value, so the carry of one case
        // does not reach the next.
        kvthread_mutex_lock(&Skiff_Util::g_view_time_mutex);
        Skiff_Util::g_view_time.tv_sec = ahead;
        Skiff_Util::g_view_time.tv_usec = c.usec;
        kvthread_mutex_unlock(&Skiff_Util::g_view_time_mutex);
        struct timeval tv;
        Skiff_Util::get_view_time(&tv);
        // For a stored 999999 the next time is {ahead + 1, 0}; for 999998 it is {ahead, 999999},
        // still in the same second.
        EXPECT_EQ(tv.tv_sec, ahead + c.next_sec_offset);
        EXPECT_EQ(tv.tv_usec, c.next_usec);
    }
}

TEST(SkiffUtil, StatusMapping)
{
    // Both "not found" codes become 20002 and the other nonzero values here become 20001. The
    // mapping must be applied once only: an already mapped 20002 comes back as 20001 and loses its
    // meaning.
    struct Case {
        tbs_status_t in, out;
    } cases[] = {{0, 0},
                 {TBS_ST_NOT_FOUND, 20002},
                 {TBS_ST_ENOENT, 20002},
                 {TBS_ST_ENAMETOOLONG, 20001},
                 {1, 20001},
                 {-1, 20001},
                 {20002, 20001}};
    for (const Case &c : cases)
        EXPECT_EQ(Skiff_Util::tbs_to_tarn_status(c.in), c.out) << c.in;
}

TEST(SkiffUtil, WordPredicates)
{
    // A number needs at least one character and digits only, so a sign or a leading space
    // disqualifies it. A separator anywhere counts for the second test, but only a leading one
    // makes the path absolute.
    struct Case {
        const char *text;
        bool number, separator, absolute;
    } cases[] = {{"", false, false, false},     {"0123", true, false, false},
                 {"12a", false, false, false},  {"-1", false, false, false},
                 {"/a", false, true, true},     {"a/b", false, true, false},
                 {" 1", false, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Skiff_Util::is_number(c.text), c.number);
        EXPECT_EQ(Skiff_Util::contains_pname_separator(c.text), c.separator);
        EXPECT_EQ(Skiff_Util::is_absolute_view_rel_path(c.text), c.absolute);
    }
    EXPECT_TRUE(Skiff_Util::lyfs_is_case_sensitive());
}

TEST(SkiffUtil, HijackTreatmentWords)
{
    struct Case {
        const char *text;
        bool ok;
        Skiff_Util::HijackTreatment result;
    } cases[] = {{"keep", true, Skiff_Util::HIJACK_KEEP},
                 {"overwrite", true, Skiff_Util::HIJACK_OVERWRITE},
                 {"rename", true, Skiff_Util::HIJACK_RENAME},
                 {"Keep", false, Skiff_Util::HIJACK_RENAME},
                 {"RENAME", false, Skiff_Util::HIJACK_RENAME},
                 {"keep ", false, Skiff_Util::HIJACK_RENAME},
                 {"", false, Skiff_Util::HIJACK_RENAME}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Rejected words must leave the output as it was, so it starts as HIJACK_RENAME and the
        // failing rows expect that value back. Matching is exact in case and length.
        Skiff_Util::HijackTreatment t = Skiff_Util::HIJACK_RENAME;
        EXPECT_EQ(Skiff_Util::parse_hijack_treatment(c.text, &t), c.ok);
        EXPECT_EQ(t, c.result);
    }
}

TEST(SkiffUtil, CompareNoCase)
{
    // Results are exactly -1, 0 or 1. When one text is a prefix of the other, the longer one sorts
    // first ("abc" before "ab"), which is the reverse of strcmp order.
    struct Case {
        const char *a, *b;
        int result;
    } cases[] = {{"abc", "ab", -1}, {"ab", "abc", 1},  {"ABC", "abd", -1},
                 {"abd", "ABC", 1}, {"AbC", "aBc", 0}, {"", "", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(Skiff_Util::compare_no_case(c.a, c.b), c.result) << c.a << " " << c.b;
}

TEST(SkiffUtil, SanitizePath)
{
    // Empty and "." elements vanish, as does a trailing separator, while ".." is kept unresolved.
    // A relative path stays relative (".//x" gives "x"), and the root itself becomes the empty
    // string.
    struct Case {
        const char *in, *out;
    } cases[] = {{"//a//b/", "/a/b"}, {"a/./b", "a/b"},     {"./x", "x"},
                 {"/./x", "/x"},      {".//x", "x"},        {"a/.", "a"},
                 {".", ""},           {"/", ""},            {"", ""},
                 {"a/../b", "a/../b"}, {"a/.b/c.", "a/.b/c."}, {"x/./././y", "x/y"},
                 {"/a/./", "/a"}};
    for (const Case &c : cases)
        EXPECT_EQ(Skiff_Util::sanitize_path(c.in), c.out) << c.in;
}

TEST(SkiffUtil, ServerFromUrlAndParent)
{
    struct Url {
        const char *in, *out;
    } urls[] = {{"x://s/app/", "s/app"}, {"x://s", "s"},       {"s/app", "s"},
                {"x://s/a/b", "s/a"},   {"plain", "plain"},   {"x:///p", ""}};
    for (const Url &u : urls)
        EXPECT_EQ(Skiff_Util::server_from_url(u.in), u.out) << u.in;

    // Here too the cut is at the last separator, so "a/b/" loses only its final slash. Unlike
    // server_from_url, a text without a separator gives an empty result.
    struct Parent {
        const char *in, *out;
    } parents[] = {{"/x", ""}, {"x", ""}, {"/a/b", "/a"}, {"a/b/", "a/b"}, {"", ""}};
    for (const Parent &p : parents)
        EXPECT_EQ(Skiff_Util::parent(p.in), p.out) << p.in;
}

TEST(SkiffUtil, ReplaceAll)
{
    // Inserted text is not searched again, so "a" to "aa" ends with six letters for "aaa". Matches
    // do not overlap, and an empty search text changes nothing.
    struct Case {
        const char *text, *from, *to, *out;
    } cases[] = {{"a.b.c", ".", "::", "a::b::c"}, {"aaa", "a", "aa", "aaaaaa"},
                 {"abc", "", "x", "abc"},         {"abab", "ab", "", ""},
                 {"xyz", "q", "r", "xyz"},        {"aaaa", "aa", "b", "bb"}};
    for (const Case &c : cases)
        EXPECT_EQ(Skiff_Util::replace_all(c.text, c.from, c.to), c.out) << c.text;
}

TEST(SkiffUtil, TrimAndStrip)
{
    struct Trim {
        const char *in, *out;
    } trims[] = {{" \t\r\na b\n ", "a b"}, {" \n\t\r", ""}, {"x", "x"}, {"", ""}};
    for (const Trim &t : trims) {
        EXPECT_EQ(Skiff_Util::trim(t.in), t.out);
        std::string s = t.in;
        Skiff_Util::trim_in_place(s);
        EXPECT_EQ(s, t.out);
    }
    // Only a final "\r\n" in that order is removed as a line end. The separator helpers differ:
    // the trailing one takes off a single slash, the leading one takes off all of them.
    struct Edit {
        const char *in, *crlf, *trailing, *leading;
    } edits[] = {{"a\r\n", "a", "a\r\n", "a\r\n"}, {"\r\n", "", "\r\n", "\r\n"},
                 {"\n", "\n", "\n", "\n"},         {"a\n\r", "a\n\r", "a\n\r", "a\n\r"},
                 {"//a//", "//a//", "//a/", "a//"}, {"", "", "", ""},
                 {"/", "/", "", ""}};
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.in);
        // Each helper edits its argument in place, so each gets a fresh copy of the input.
        std::string a = e.in, b = e.in, c = e.in;
        Skiff_Util::strip_crlf(a);
        Skiff_Util::strip_trailing_pathname_separator(b);
        Skiff_Util::strip_leading_separators(c);
        EXPECT_EQ(a, e.crlf);
        EXPECT_EQ(b, e.trailing);
        EXPECT_EQ(c, e.leading);
    }
}

TEST(SkiffUtil, QuoteAndPathsEqual)
{
    EXPECT_EQ(Skiff_Util::quote_if_whitespace("a b"), "\"a b\"");
    EXPECT_EQ(Skiff_Util::quote_if_whitespace("a\tb"), "\"a\tb\"");
    // A space or a tab brings on the quotes, but a newline does not.
    EXPECT_EQ(Skiff_Util::quote_if_whitespace("a\nb"), "a\nb");
    EXPECT_EQ(Skiff_Util::quote_if_whitespace("ab"), "ab");
    EXPECT_TRUE(Skiff_Util::paths_equal("/a/b", "/a/b"));
    EXPECT_FALSE(Skiff_Util::paths_equal("/a/b", "/a/b/"));
    EXPECT_FALSE(Skiff_Util::paths_equal("/a/B", "/a/b"));
}

TEST(SkiffUtil, Tokenize)
{
    // Empty tokens are kept at the start and in the middle but not at the end, so "a:" gives just
    // "a". The delimiter is matched as a whole string, and an empty one yields the text undivided.
    struct Case {
        const char *text, *delim;
        std::vector<std::string> out;
    } cases[] = {{"a::b", ":", {"a", "", "b"}}, {"a:", ":", {"a"}},
                 {":a", ":", {"", "a"}},       {"", ":", {}},
                 {"a--b--c", "--", {"a", "b", "c"}}, {"abc", "", {"abc"}},
                 {"abc", ":", {"abc"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The old element shows that tokenize replaces the vector's contents and does not append
        // to them.
        std::vector<std::string> out = {"stale"};
        Skiff_Util::tokenize(c.text, out, c.delim);
        EXPECT_EQ(out, c.out);
    }
}

TEST(SkiffUtil, SocketAddress)
{
    struct in_addr addr;
    ASSERT_TRUE(Skiff_Util::set_socket_addr("192.168.1.20", &addr));
    EXPECT_EQ(addr.s_addr, inet_addr("192.168.1.20"));
    // A failed parse must leave the address untouched, hence the marker value 7. The short form
    // "10.1" is refused although inet_addr would accept it.
    addr.s_addr = 7;
    EXPECT_FALSE(Skiff_Util::set_socket_addr("10.1", &addr));
    EXPECT_EQ(addr.s_addr, 7u);
}

TEST(SkiffUtil, LocationStrings)
{
    tbs_uuid_t uuid;
    tbs_oid_t oid;
    memset(&uuid, 0, sizeof uuid);
    memset(&oid, 0, sizeof oid);
    uuid.time_low = 0x01020304;
    oid.time_low = 0xa0b0c0d0;
    char buf[Skiff_Util::LOCATION_SIZE];
    char uuid_text[TBS_UUID_STR_SIZE], uuid_dtext[TBS_UUID_DSTR_SIZE], oid_text[TBS_OID_STR_SIZE];
    tbs_uuid_to_str(&uuid, uuid_text);
    tbs_uuid_to_dstr(&uuid, uuid_dtext);
    tbs_oid_to_str(&oid, oid_text);
    // The form with an object id uses the tbs_uuid_to_str text, while the two below use the
    // 32-character tbs_uuid_to_dstr text. All three calls share buf, so each result is compared
    // before the next call overwrites it.
    EXPECT_EQ(std::string(Skiff_Util::uuid_oid_to_location(&uuid, &oid, buf)),
              std::string("oid:") + oid_text + "@replicauuid:" + uuid_text);
    EXPECT_EQ(std::string(Skiff_Util::uuid_to_location(&uuid, buf)), uuid_dtext);
    EXPECT_EQ(strlen(uuid_dtext), 32u);
    // The database id has its top bit set, 0x80000005 = 2147483648 + 5, so printing it as a signed
    // number would give a negative value.
    EXPECT_EQ(std::string(Skiff_Util::uuid_dbid_to_location(&uuid, 0x80000005u, buf)),
              std::string("2147483653@replicauuid:") + uuid_dtext);
}

TEST(SkiffUtil, DirectoryEmptinessAndAncestors)
{
    tarn_test::TempDir dir("util");
    std::string sub = dir.file("a/b/c");
    // mkdir creates one level at a time, so parents must come first.
    for (const char *part : {"a", "a/b", "a/b/c"})
        ASSERT_EQ(mkdir(dir.file(part).c_str(), 0755), 0) << part;
    // Neither answer is -1, so the check below proves that the output was written.
    int empty = -1;
    EXPECT_EQ(Skiff_Util::is_dir_empty(sub.c_str(), &empty), 0);
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(Skiff_Util::is_dir_empty(dir.file("a").c_str(), &empty), 0);
    EXPECT_EQ(empty, 0);
    EXPECT_EQ(Skiff_Util::is_dir_empty(dir.file("missing").c_str(), &empty), SKIFF_ST_DIR_OPEN);

    int fd = open(dir.file("a/marker").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    // The search climbs from a/b/c to the marker in a. It includes the starting directory, as the
    // next line shows, but does not descend, so starting at the temp directory finds nothing.
    EXPECT_TRUE(Skiff_Util::find_in_ancestors("marker", sub));
    EXPECT_TRUE(Skiff_Util::find_in_ancestors("c", dir.file("a/b")));
    EXPECT_FALSE(Skiff_Util::find_in_ancestors("marker", dir.path()));
    EXPECT_FALSE(Skiff_Util::find_in_ancestors("no-such-name", sub));
}

TEST(SkiffUtil, Formatting)
{
    EXPECT_EQ(Skiff_Util::snprintf("%s=%d", "n", 5), "n=5");
    std::string big(200000, 'q');
    // snprintf cuts an oversized result to FORMAT_SIZE - 1 characters, whereas format below
    // returns an error text in its place.
    EXPECT_EQ(Skiff_Util::snprintf("%s", big.c_str()).size(), Skiff_Util::FORMAT_SIZE - 1);

    EXPECT_EQ(Skiff_Util::format(&_ks_ks_msg_table, 2, "sync", "done"), "Operation sync: done\n");
    EXPECT_EQ(Skiff_Util::format(&_ks_ks_msg_table, 100000, "x"),
              "Internal error: could not load message 100000");
    // Index -1: the table argument is the format itself.
    EXPECT_EQ(Skiff_Util::format("%s", -1, big.c_str()), "Internal error: message -1 is too long");
    // The longest text that fits, one character short of FORMAT_SIZE, must pass through unchanged.
    std::string fits(Skiff_Util::FORMAT_SIZE - 1, 'f');
    EXPECT_EQ(Skiff_Util::format("%s", -1, fits.c_str()), fits);
}

TEST(SkiffMetadata, ReplacesOnlyTheIdentities)
{
    tbs_fstat_db_t st;
    // A nonzero fill pattern makes a stray write to any other field visible, including one that
    // merely clears it.
    memset(&st, 0x5a, sizeof st);
    tbs_fstat_db_t before = st;
    ASSERT_EQ(Skiff_Metadata::replace_fstat_identities(&st), 0);
    credutl_sid_credentials_t creds;
    ASSERT_EQ(credutl_get_sid_credentials(&creds), 0);
    EXPECT_TRUE(credutl_sid_eq(&st.usid, &creds.usid));
    EXPECT_TRUE(credutl_sid_eq(&st.gsid, &creds.gsid));
    // With the two new identities copied into the saved record, the byte comparison fails only if
    // something else changed.
    before.usid = st.usid;
    before.gsid = st.gsid;
    EXPECT_EQ(memcmp(&before, &st, sizeof st), 0);
}

}  // namespace
