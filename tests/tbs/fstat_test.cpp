// File-status records: taken from real files, converted between forms, mode bits under a
// umask, the access test, type names, text dumps and the XDR forms.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "ez/xdrstg.h"
#include "ks/credutl.h"
#include "ks/sysutl.h"
#include "tbs/fstat.h"
#include "test_env.h"

namespace {

// Expected identifiers are built with the library's own conversion, so the tests compare
// identifiers without knowing their layout.
credutl_sid_t uid_sid(uint32_t uid)
{
    credutl_sid_t s;
    credutl_uid_to_sid(&s, uid);
    return s;
}

credutl_sid_t gid_sid(uint32_t gid)
{
    credutl_sid_t s;
    credutl_gid_to_sid(&s, gid);
    return s;
}

// The file is opened with 0600, so it can be written whatever the final mode is. The asserts
// return from this helper only; the calling test goes on.
void touch(const std::string &path, mode_t mode)
{
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "hello, world", 12), 12);
    close(fd);
    // chmod comes last for two reasons: the umask does not touch its mode, and a write after it
    // could clear the set-user-ID bit of a mode such as 04750.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

TEST(FstatFromFile, KindsModesAndFields)
{
    tarn_test::TempDir dir("fstat");
    std::string file = dir.file("f"), sub = dir.file("d"), lnk = dir.file("l"),
                fifo = dir.file("p"), sock = dir.file("s"), hard = dir.file("h");
    touch(file, 04750);
    // The second name raises the link count to 2, which is checked further down.
    ASSERT_EQ(link(file.c_str(), hard.c_str()), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(chmod(sub.c_str(), 01777), 0);
    // The target is relative and resolves from the link's own directory, so it names the file f
    // made above.
    ASSERT_EQ(symlink("f", lnk.c_str()), 0);
    // Unlike the file and the directory, the fifo gets no chmod, so the umask of the process
    // applies. 022 leaves 0640 as it is, but 077 would turn it into 0600 and the fifo case would
    // not match.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0640), 0);
    int sfd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sfd, 0);
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    // Strictly less, so that strcpy has room for the terminating zero.
    ASSERT_LT(sock.size(), sizeof sa.sun_path);
    strcpy(sa.sun_path, sock.c_str());
    // bind is what creates the socket's entry in the directory.
    ASSERT_EQ(bind(sfd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa), 0);

    struct Case {
        std::string path;
        int follow;
        tbs_ftype_t type;
        tbs_fmode_t mode;
    } cases[] = {
        {file, 1, TBS_FTYPE_FILE, 04750},
        {sub, 1, TBS_FTYPE_DIRECTORY, 0777},  // sticky bit dropped
        {lnk, 0, TBS_FTYPE_SYMLINK, 0777},
        {lnk, 1, TBS_FTYPE_FILE, 04750},
        {fifo, 0, TBS_FTYPE_FIFO, 0640},
        {sock, 0, TBS_FTYPE_NULL, 0},         // sockets are not kept (mode not compared)
        {"/dev/null", 1, TBS_FTYPE_NULL, 0},  // nor character devices
    };
    for (const Case &c : cases) {
        tbs_fstat_db_t rec;
        int err = 0;
        ASSERT_EQ(tbs_get_fstat_db(c.path.c_str(), c.follow, &rec, &err), 0) << c.path;
        struct stat st;
        // The expected values come from the system itself, through the call that matches follow:
        // stat goes through a link, lstat describes the link.
        ASSERT_EQ(c.follow ? stat(c.path.c_str(), &st) : lstat(c.path.c_str(), &st), 0);
        EXPECT_EQ(rec.type, c.type) << c.path;
        if (c.type != TBS_FTYPE_NULL) {
            EXPECT_EQ(rec.mode, c.mode) << c.path;
        }
        EXPECT_EQ(rec.reserved, 0u);
        EXPECT_EQ(rec.nlink, static_cast<uint32_t>(st.st_nlink));
        EXPECT_EQ(rec.size, st.st_size);
        // The record keeps 32 bits of the inode number, so the system's value is cut the same way:
        // 0x100000005 would compare as 5.
        EXPECT_EQ(rec.ino, static_cast<uint32_t>(st.st_ino));
        credutl_sid_t us = uid_sid(st.st_uid), gs = gid_sid(st.st_gid);
        EXPECT_TRUE(credutl_sid_eq(&rec.usid, &us));
        EXPECT_TRUE(credutl_sid_eq(&rec.gsid, &gs));
        EXPECT_EQ(rec.atime.tv_sec, st.st_atime);
        EXPECT_EQ(rec.mtime.tv_sec, st.st_mtime);
        EXPECT_EQ(rec.ctime.tv_sec, st.st_ctime);
        // Times taken from a file carry whole seconds only, so the four microsecond fields add up
        // to 0.
        EXPECT_EQ(rec.atime.tv_usec + rec.mtime.tv_usec + rec.ctime.tv_usec + rec.xtime.tv_usec, 0);
    }
    tbs_fstat_db_t rec;
    int err = 0;
    ASSERT_EQ(tbs_get_fstat_db(file.c_str(), 1, &rec, &err), 0);
    EXPECT_EQ(rec.size, 12);
    EXPECT_EQ(rec.nlink, 2u);

    // xtime is the later of mtime and ctime.
    struct timeval future[2] = {{2000000000, 0}, {2000000000, 0}};
    ASSERT_EQ(utimes(file.c_str(), future), 0);
    ASSERT_EQ(tbs_get_fstat_db(file.c_str(), 1, &rec, &err), 0);
    EXPECT_EQ(rec.xtime.tv_sec, 2000000000);
    struct timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(file.c_str(), past), 0);
    ASSERT_EQ(tbs_get_fstat_db(file.c_str(), 1, &rec, &err), 0);
    EXPECT_EQ(rec.mtime.tv_sec, 1000000000);
    // With mtime moved back to 2001, ctime is the later of the two and xtime has to follow it.
    EXPECT_EQ(rec.xtime.tv_sec, rec.ctime.tv_sec);

    err = 0;
    EXPECT_EQ(tbs_get_fstat_db(dir.file("missing").c_str(), 1, &rec, &err), 1);
    EXPECT_EQ(err, ENOENT);
    close(sfd);
}

TEST(FstatModes, MasksAndWritable)
{
    // The file type and the sticky bit are dropped: 041777 is a sticky directory and keeps 0777.
    // The set-user-ID and set-group-ID bits stay, as the next check shows.
    EXPECT_EQ(tbs_mode_t_to_fmode_t(041777), 0777u);
    EXPECT_EQ(tbs_mode_t_to_fmode_t(0106755), 06755u);
    // -1 passes through whole instead of being masked; masking would turn it into 06777, an
    // ordinary mode.
    EXPECT_EQ(tbs_fmode_t_to_mode_t(static_cast<tbs_fmode_t>(-1)), static_cast<mode_t>(-1));
    EXPECT_EQ(tbs_fmode_t_to_mode_t(07777), static_cast<mode_t>(06777));

    sysutl_umask_init();
    struct Case {
        uint32_t umask;
        // Write bits are added as far as the umask allows: 0444 under 022 gains only the owner's
        // and becomes 0644. 0111 under 0 becomes 0311, not 0333, so group and others, who cannot
        // read, gain nothing.
        tbs_fmode_t in, want;
    } cases[] = {
        {022, 0444, 0644}, {0, 0444, 0666}, {022, 0400, 0600},
        {077, 0444, 0600}, {0, 0111, 0311}, {022, 04555, 04755},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(sysutl_set_umask(c.umask), 0);
        tbs_fmode_t got = tbs_fmode_make_writable(c.in);
        tbs_fmode_t masked = tbs_umask_fmode(0777);
        // The umask is put back before the checks, so that nothing but the two calls above runs
        // under the changed one.
        sysutl_restore_umask();
        EXPECT_EQ(got, c.want) << std::oct << c.in << " umask " << c.umask;
        EXPECT_EQ(masked, 0777u & ~c.umask);
    }
}

tbs_fstat_db_t sample_db()
{
    tbs_fstat_db_t r;
    // Clears the whole record, including reserved and bytes between members, because one test
    // compares such records with memcmp.
    memset(&r, 0, sizeof r);
    r.type = TBS_FTYPE_FILE;
    r.mode = 0640;
    r.nlink = 3;
    r.usid = uid_sid(1234);
    r.gsid = gid_sid(56);
    r.size = 99;
    r.ino = 777;
    // xtime has the same second as ctime but 5 microseconds instead of 3, so a test can tell which
    // of the two was copied.
    r.xtime = {1700000300, 5};
    r.atime = {1700000100, 1};
    r.mtime = {1700000200, 2};
    r.ctime = {1700000300, 3};
    return r;
}

TEST(FstatConvert, BetweenForms)
{
    tbs_fstat_db_t db = sample_db();
    tbs_fstat_t f;
    // The second argument turns identifier mapping on. With 0, further down, both identifiers
    // become -2.
    ASSERT_EQ(tbs_fstat_cvt_from_db(&db, 1, &f), TBS_ST_OK);
    EXPECT_EQ(f.uid, 1234u);
    EXPECT_EQ(f.gid, 56u);
    EXPECT_EQ(f.size, 99u);
    EXPECT_EQ(f.blsz, 1024u);
    EXPECT_EQ(f.rdev + f.blks + f.fsid, 0u);
    EXPECT_EQ(f.mtime.tv_usec, 2);
    ASSERT_EQ(tbs_fstat_cvt_from_db(&db, 0, &f), TBS_ST_OK);
    EXPECT_EQ(f.uid, 0xFFFFFFFEu) << "-2 without mapping";
    EXPECT_EQ(f.gid, 0xFFFFFFFEu);

    struct SizeCase {
        int64_t size;
        tbs_status_t want;
    } sizes[] = {{(1ll << 31) - 1, TBS_ST_OK}, {1ll << 31, TBS_ST_EFBIG}, {1ll << 40, TBS_ST_EFBIG}};
    for (const SizeCase &c : sizes) {
        db.size = c.size;
        // The fill pattern shows whether a refused conversion wrote anything: uid must still read
        // 0x5A5A5A5A. The last accepted size is 2^31 - 1 = 2147483647.
        memset(&f, 0x5A, sizeof f);
        EXPECT_EQ(tbs_fstat_cvt_from_db(&db, 1, &f), c.want);
        if (c.want != TBS_ST_OK) {
            EXPECT_EQ(f.uid, 0x5A5A5A5Au) << "nothing written";
        } else {
            EXPECT_EQ(f.size, static_cast<uint32_t>(c.size));
        }
    }

    // Unix-like to stored: identifiers, size, and xtime as the later of mtime and ctime.
    struct TimeCase {
        // Seconds decide first and microseconds only between equal seconds: {11, 0} is later than
        // {10, 9} although 0 is less than 9. In a tie both times are equal, so either choice gives
        // the same xtime.
        struct timeval mtime, ctime;
        int want_ctime;  // 1 when xtime is ctime
    } times[] = {
        {{10, 5}, {10, 4}, 0}, {{10, 4}, {10, 5}, 1}, {{10, 5}, {10, 5}, 1},
        {{11, 0}, {10, 9}, 0}, {{9, 9}, {10, 0}, 1},
    };
    for (const TimeCase &c : times) {
        tbs_fstat_t u;
        memset(&u, 0, sizeof u);
        u.uid = 42;
        u.gid = 43;
        // As a signed number this would be -16; the stored form must hold 4294967280.
        u.size = 0xFFFFFFF0u;
        u.mtime = c.mtime;
        u.ctime = c.ctime;
        tbs_fstat_db_t out;
        ASSERT_EQ(tbs_fstat_cvt_to_db(&u, 1, &out), TBS_ST_OK);
        const struct timeval &want = c.want_ctime ? c.ctime : c.mtime;
        EXPECT_EQ(out.xtime.tv_sec, want.tv_sec);
        EXPECT_EQ(out.xtime.tv_usec, want.tv_usec);
        EXPECT_EQ(out.size, 0xFFFFFFF0ll) << "the 32-bit size taken as unsigned";
        credutl_sid_t us = uid_sid(42);
        EXPECT_TRUE(credutl_sid_eq(&out.usid, &us));
        // Without mapping the numbers 42 and 43 are not used, and both identifiers become the
        // "nobody" one.
        ASSERT_EQ(tbs_fstat_cvt_to_db(&u, 0, &out), TBS_ST_OK);
        EXPECT_TRUE(credutl_sid_eq(&out.usid, &CREDUTL_SID_NOBODY));
        EXPECT_TRUE(credutl_sid_eq(&out.gsid, &CREDUTL_SID_NOBODY));
    }

    // The size loop left 2^40 in db, so the sample is made anew.
    db = sample_db();
    tbs_fstat_full_t full;
    // Filled with a non-zero pattern, so that the 0 expected in rolemap_dbid must have been
    // written by the conversion.
    memset(&full, 0x11, sizeof full);
    ASSERT_EQ(tbs_fstat_cvt_to_full(&db, &full), TBS_ST_OK);
    EXPECT_EQ(full.rolemap_dbid, 0u);
    EXPECT_EQ(full.ino, 777u);
    EXPECT_EQ(full.xtime.tv_usec, 5);
    // The stored form has no place for this value. Setting it shows that it does not leak into any
    // other field on the way back.
    full.rolemap_dbid = 0x80000010;
    tbs_fstat_db_t back;
    ASSERT_EQ(tbs_fstat_cvt_from_full(&full, &back), TBS_ST_OK);
    // back starts uninitialised, so the comparison holds only if the conversion fills the record
    // completely, reserved included.
    EXPECT_EQ(memcmp(&back, &db, sizeof db), 0);
}

TEST(FstatAccess, OwnerGroupOthers)
{
    credutl_sid_credentials_t me;
    ASSERT_EQ(credutl_get_sid_credentials(&me), 0);
    // These numbers must belong neither to the user running the test nor to one of that user's
    // groups; otherwise the cases for group and others would get different rights.
    credutl_sid_t stranger = uid_sid(0xFFFF0001u), strange_group = gid_sid(0xFFFF0002u);
    struct Case {
        const char *who;
        bool owner, group;
        tbs_fmode_t mode;
        // The three permission bits of the one class that applies. For 0751 the owner gets 7 and a
        // group member 5. The classes do not add up: an owner facing 0070 gets 0.
        uint32_t want;
    } cases[] = {
        {"owner", true, true, 0751, 7},
        {"owner bits only, even when group bits allow more", true, true, 0070, 0},
        {"group", false, true, 0751, 5},
        {"others", false, false, 0754, 4},
        {"others without rights", false, false, 0770, 0},
    };
    for (const Case &c : cases) {
        tbs_fstat_db_t r = sample_db();
        r.usid = c.owner ? me.usid : stranger;
        r.gsid = c.group ? me.gsid : strange_group;
        r.mode = c.mode;
        // 99 is no possible set of three bits, so a call that left the result unset would be
        // noticed.
        uint32_t access = 99;
        int err = 0;
        ASSERT_EQ(tbs_access_fstat(&r, &access, &err), 0);
        EXPECT_EQ(access, c.want) << c.who;
    }
}

TEST(FstatText, TypeNames)
{
    struct Case {
        tbs_ftype_t type;
        const char *name;
    } cases[] = {{0, "null"},          {1, "file"},          {2, "directory"},
                 {3, "block device"},  {4, "character device"}, {5, "symbolic link"},
                 {6, "named pipe"},    {7, "type 7"},        {9, "type 9"},
                 {0xFFFFFFFF, "type 4294967295"}};
    for (const Case &c : cases) {
        // The longest expected text, "type 4294967295", takes 15 characters and a terminating
        // zero, so the buffer size has to be at least 16.
        char buf[TBS_FTYPE_STR_SIZE];
        EXPECT_STREQ(tbs_ftype_to_str(c.type, buf), c.name);
    }
}

// ctime_r uses the local time zone, so the expected text is built at run time and fits wherever
// the test runs. Its text ends in a newline, which last removes because a dump ends without one.
std::string ctime_of(time_t t, bool last)
{
    char b[32];
    std::string s = ctime_r(&t, b);
    if (last)
        s.pop_back();
    return s;
}

TEST(FstatText, DumpsAndCuts)
{
    tbs_fstat_db_t db = sample_db();
    char usid[CREDUTL_SID_STR_SIZE], gsid[CREDUTL_SID_STR_SIZE];
    credutl_sid_to_str(&db.usid, usid);
    credutl_sid_to_str(&db.gsid, gsid);
    std::string head = std::string("ino: 777; type: 1; mode: 0640\nusid: ") + usid + "\ngsid: " + gsid +
                       "\nnlink: 3; size: 99\n";
    EXPECT_EQ(std::string(usid), "UNIX:UID-1234");
    std::string style0 = head + "atime: " + ctime_of(1700000100, false) + "mtime: " +
                         ctime_of(1700000200, false) + "ctime: " + ctime_of(1700000300, true);
    // Microseconds are printed as a plain number without leading zeros: 1 microsecond appears as
    // ".1", which must not be read as a tenth of a second.
    std::string style1 = head + "atime: " + ctime_of(1700000100, false) + "       (1700000100.1)\nmtime: " +
                         ctime_of(1700000200, false) + "       (1700000200.2)\nctime: " +
                         ctime_of(1700000300, true) + "\n       (1700000300.3)";
    tbs_fstat_full_t full;
    tbs_fstat_cvt_to_full(&db, &full);
    // The conversion leaves 0 here, so a value is set by hand to see it printed in hexadecimal.
    full.rolemap_dbid = 0x1f;
    std::string fulltext = std::string("ino: 777; type: 1; mode: 0640; rolemap dbid: 0x1f\nusid: ") + usid +
                           "\ngsid: " + gsid + "\nnlink: 3; size: 99\nxtime: " +
                           ctime_of(1700000300, false) + "atime: " + ctime_of(1700000100, false) +
                           "mtime: " + ctime_of(1700000200, false) + "ctime: " + ctime_of(1700000300, true);
    tbs_fstat_t unix_form;
    ASSERT_EQ(tbs_fstat_cvt_from_db(&db, 1, &unix_form), TBS_ST_OK);
    std::string unixtext = "ino: 777; type: 1; mode: 0640; uid: 1234; gid: 56\nnlink: 3; size: 99; "
                           "blsz: 1024; blks: 0 fsid: 0; rdev 0\natime: " +
                           ctime_of(1700000100, false) + "mtime: " + ctime_of(1700000200, false) +
                           "ctime: " + ctime_of(1700000300, true);
    struct Case {
        const char *what;
        std::string want;
        // All the dumps share one signature that offers the three forms. Each lambda uses the one
        // it needs and captures nothing, which lets it convert to a plain function pointer.
        int (*dump)(size_t, char *, const tbs_fstat_db_t *, const tbs_fstat_full_t *, const tbs_fstat_t *);
    } cases[] = {
        {"stored", style0,
         [](size_t n, char *b, const tbs_fstat_db_t *d, const tbs_fstat_full_t *, const tbs_fstat_t *) {
             return tbs_format_fstat_db(d, n, b);
         }},
        {"stored style 0", style0,
         [](size_t n, char *b, const tbs_fstat_db_t *d, const tbs_fstat_full_t *, const tbs_fstat_t *) {
             return tbs_format_fstat_db_new(d, n, 0, b);
         }},
        {"stored style 1", style1,
         [](size_t n, char *b, const tbs_fstat_db_t *d, const tbs_fstat_full_t *, const tbs_fstat_t *) {
             return tbs_format_fstat_db_new(d, n, 1, b);
         }},
        {"full", fulltext,
         [](size_t n, char *b, const tbs_fstat_db_t *, const tbs_fstat_full_t *f, const tbs_fstat_t *) {
             return tbs_format_fstat_full(f, n, b);
         }},
        {"unix", unixtext,
         [](size_t n, char *b, const tbs_fstat_db_t *, const tbs_fstat_full_t *, const tbs_fstat_t *u) {
             return tbs_format_fstat(u, n, b);
         }},
    };
    for (const Case &c : cases) {
        char buf[2048];
        // The text and its terminating zero: the smallest buffer that holds the dump whole.
        size_t exact = c.want.size() + 1;
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(c.dump(exact, buf, &db, &full, &unix_form), 0) << c.what;
        EXPECT_EQ(std::string(buf), c.want) << c.what;
        memset(buf, '#', sizeof buf);
        // One byte less makes the dump return 1. The text then loses its last character but still
        // ends in a zero.
        EXPECT_EQ(c.dump(exact - 1, buf, &db, &full, &unix_form), 1) << c.what;
        EXPECT_EQ(std::string(buf), c.want.substr(0, c.want.size() - 1)) << c.what;
        EXPECT_EQ(buf[exact], '#') << c.what << ": nothing written past the buffer";
    }
}

// ---- XDR ----

std::string encode_db(tbs_fstat_db_t *r, bool *ok)
{
    XDR x;
    EXPECT_EQ(xdrstg_create(&x, 8, XDR_ENCODE), 0);
    *ok = xdr_tbs_fstat_db_t(&x, r, 0) == 1;
    // Built from pointer and length because the encoding contains zero bytes, and before the
    // stream and its buffer are destroyed.
    std::string out(x.x_base, xdrstg_getpos(&x));
    xdrstg_destroy(&x);
    return out;
}

// Puts the word together byte by byte, most significant first. The cast before each shift keeps a
// high first byte from being shifted into the sign of an int.
uint32_t word_at(const std::string &s, size_t off)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data()) + off;
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

TEST(FstatXdr, StoredFormRoundTripsAndSplitsTheSize)
{
    tbs_fstat_db_t r = sample_db();
    // The two halves differ, 1 high and 2 low, so the checks below can tell their order.
    r.size = 0x100000002ll;
    bool ok;
    std::string wire = encode_db(&r, &ok);
    ASSERT_TRUE(ok);
    // type, mode, nlink, reserved, two Unix identifiers (7, 2, 5 payload bytes padded to 8).
    size_t size_at = 4 * 4 + 2 * 16;
    EXPECT_EQ(word_at(wire, size_at), 2u) << "low half first";
    EXPECT_EQ(word_at(wire, size_at + 4), 1u);
    // After the size come the inode number and four times of two words each: 48 + 8 + 4 + 32 = 92
    // bytes.
    EXPECT_EQ(wire.size(), size_at + 8 + 4 + 4 * 8);

    // These values test joining the halves: -1 has all bits set in both, the third has a zero low
    // half and 5 a zero high half.
    for (int64_t size : {0x100000002ll, -1ll, 0x7FFFFFFF00000000ll, 5ll}) {
        r.size = size;
        wire = encode_db(&r, &ok);
        ASSERT_TRUE(ok);
        XDR d;
        xdrstg_create_decode_buf(&d, wire.data(), static_cast<uint32_t>(wire.size()));
        tbs_fstat_db_t back;
        memset(&back, 0x77, sizeof back);
        ASSERT_EQ(xdr_tbs_fstat_db_t(&d, &back, 0), 1);
        EXPECT_EQ(back.size, size);
        EXPECT_EQ(back.ctime.tv_usec, 3);
        EXPECT_TRUE(credutl_sid_eq(&back.usid, &r.usid));
        EXPECT_EQ(back.ino, 777u);
        // XDR data comes in units of four bytes, so the cuts fall between units. Each of them
        // leaves out at least the last word and must fail.
        for (uint32_t cut = 0; cut < wire.size(); cut += 4) {
            xdrstg_create_decode_buf(&d, wire.data(), cut);
            EXPECT_EQ(xdr_tbs_fstat_db_t(&d, &back, 0), 0) << cut;
        }
    }
}

// A stream that never offers inline bytes, to drive the field-by-field path.
XDR::xdr_ops no_inline_ops;

void without_inline(XDR *x)
{
    // The altered table is a global because the stream keeps a pointer to it after this function
    // returns. It is copied from the real one, so the other operations behave as usual and the
    // shared table stays unchanged.
    no_inline_ops = xdrstg_ops;
    // A null result is XDR's normal way of saying that no direct access to the buffer is possible,
    // and the caller has to code field by field.
    no_inline_ops.x_inline = [](XDR *, u_int) -> int32_t * { return nullptr; };
    x->x_ops = &no_inline_ops;
}

TEST(FstatXdr, UnixFormSameBytesOnBothPathsAndNoSilentCut)
{
    tbs_fstat_db_t db = sample_db();
    tbs_fstat_t f;
    ASSERT_EQ(tbs_fstat_cvt_from_db(&db, 1, &f), TBS_ST_OK);
    f.atime = {-5, 999999};
    std::string wires[2];
    for (int path = 0; path < 2; path++) {
        XDR x;
        // The two stream sizes are meant to lead the encoder down its two paths; 128 leaves room
        // for the whole 68-byte form. Both must produce the same bytes.
        ASSERT_EQ(xdrstg_create(&x, path == 0 ? 128 : 0, XDR_ENCODE), 0);
        ASSERT_EQ(xdr_tbs_fstat_t(&x, &f, 0), 1);
        wires[path].assign(x.x_base, xdrstg_getpos(&x));
        xdrstg_destroy(&x);
        EXPECT_EQ(wires[path].size(), 68u);
    }
    EXPECT_EQ(wires[0], wires[1]);
    // Word 11 holds the seconds of atime, set to -5 above; as 32 bits that is 0xFFFFFFFB.
    EXPECT_EQ(word_at(wires[0], 11 * 4), 0xFFFFFFFBu) << "seconds as a signed 32-bit integer";
    for (int path = 0; path < 2; path++) {
        XDR d;
        xdrstg_create_decode_buf(&d, wires[0].data(), 68);
        if (path == 1)
            without_inline(&d);
        tbs_fstat_t back;
        memset(&back, 0, sizeof back);
        ASSERT_EQ(xdr_tbs_fstat_t(&d, &back, 0), 1);
        EXPECT_EQ(memcmp(&back, &f, sizeof f), 0) << "path " << path;
    }

    // Times beyond the 32-bit range fail on every encoding path.
    struct timeval too_big[] = {{1ll << 32, 0}, {-(1ll << 31) - 1, 0}, {0, 1ll << 31}};
    // Each value misses the signed 32-bit range on one side. Cut down silently, 2^32 seconds would
    // become 0 and look like a valid time.
    for (const struct timeval &tv : too_big) {
        for (int path = 0; path < 2; path++) {
            tbs_fstat_t g = f;
            g.mtime = tv;
            XDR x;
            ASSERT_EQ(xdrstg_create(&x, path == 0 ? 128 : 0, XDR_ENCODE), 0);
            EXPECT_EQ(xdr_tbs_fstat_t(&x, &g, 0), 0) << "path " << path;
            xdrstg_destroy(&x);
        }
        // The stored form and the bare time value must refuse the same input, so the range rule
        // holds for them too.
        tbs_fstat_db_t r = sample_db();
        r.xtime = tv;
        bool ok;
        encode_db(&r, &ok);
        EXPECT_FALSE(ok);
        XDR x;
        ASSERT_EQ(xdrstg_create(&x, 16, XDR_ENCODE), 0);
        struct timeval t = tv;
        EXPECT_EQ(xdr_timeval(&x, &t, 0), 0);
        xdrstg_destroy(&x);
    }
}

}  // namespace
