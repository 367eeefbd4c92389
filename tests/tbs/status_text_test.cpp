// Status codes: texts of every range, the errno mapping both ways, the catalogs' shape, and the
// per-thread text buffer.
#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <string.h>

#include <string>

#include "tbs/status.h"
#include "tbs/tbs_tls.h"

namespace {

// Returns a copy, because a later strerror call may overwrite the text of an earlier one and the
// tables below hold several at once. Asking the C library keeps the expectation right on systems
// that word their messages differently.
std::string sys_text(int e)
{
    return strerror(e);
}

// The text expected for a number with no meaning of its own. It repeats the number, so an unknown
// code can still be reported.
std::string unrecognized(long status)
{
    return "Unrecognized status \"" + std::to_string(status) + "\" (from a newer server?)";
}

TEST(StatusText, CataloguedCodesGiveTheirTexts)
{
    // Rows come from both blocks of codes, the one from 1001 and the one from 100001. Line breaks
    // belong to the text: 1036 has one in the middle and 1043 ends with one, and neither is
    // trimmed.
    struct {
        tbs_status_t status;
        const char *text;
    } cases[] = {
        {1001, "error detected by Kelmane subsystem"},
        {1002, "Kelmane object not found"},
        {1005, "reference to non-existent Kelmane object"},
        {1007, "incompatible versions of Kelmane software and/or databases"},
        {1008, "unknown error in pane_server"},
        {1014, "no version selected in configuration specification"},
        {1022, "view database needs recovery"},
        {1023, "view database needs reformatting"},
        {1033, "success, with exception"},
        {1036, "view storage directory or control files unavailable --\nadditional information "
               "may be present in the view server host's view log"},
        {1043, "The feature level of the VOB family is not high enough to permit this "
               "operation.\n"},
        {1046, "the operation was canceled while in progress"},
        {1050, "database updated but a file system operation failed"},
        {1101, "error detected by synchronization management server"},
        {1104, "internal error in synchronization management server due to an invalid function "
               "argument"},
        {1113, "Access control list too long to send in RPC over UDP transport"},
        {100001, "cannot login to the server"},
        {100011, "VOB was reformatted. Client version tree data is invalid"},
        {100015, "Deliver from project integration stream not allowed"},
        {100023, "unable to encode character"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.text, tbs_strerror(c.status)) << c.status;
}

TEST(StatusText, ErrnoBackedCodesGiveTheSystemText)
{
    // Zero and negative numbers print as plain decimals, except -1, which reads as EIO. Numbers
    // below 1000 are taken as errno values, and the codes from 1051 to 1089 are turned into their
    // errno first: 1052 gives the text of ENOENT.
    struct {
        tbs_status_t status;
        std::string text;
    } cases[] = {
        {0, "0"},          {-5, "-5"},         {-1, sys_text(EIO)},      {2, sys_text(ENOENT)},
        {999, sys_text(999)},      {INT_MIN, std::to_string((long)INT_MIN)},
        {1051, sys_text(EPERM)}, {1052, sys_text(ENOENT)}, {1053, sys_text(EIO)},
        {1060, sys_text(EIO)},   {1067, sys_text(EEXIST)}, {1084, sys_text(ENAMETOOLONG)},
        {1087, sys_text(ESTALE)}, {1088, sys_text(EBUSY)}, {1089, sys_text(96)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, tbs_strerror(c.status)) << c.status;
}

TEST(StatusText, UnassignedCodesPrintAsUnrecognised)
{
    // These numbers lie in gaps or just past the end of a run: 1113 has a text and 1114 has none,
    // 100023 has one and 100024 has none.
    const long cases[] = {1000, 1006, 1021, 1030, 1042, 1090, 1100, 1114, 2000,
                          100000, 100016, 100021, 100024, INT_MAX};
    for (long s : cases)
        EXPECT_EQ(unrecognized(s), tbs_strerror((tbs_status_t)s)) << s;
}

TEST(StatusText, EveryValueNearTheRangesGivesAText)
{
    // No value may crash or give an empty text.
    for (long s = -1100; s <= 1200; s++)
        ASSERT_NE('\0', tbs_strerror((tbs_status_t)s)[0]) << s;
    for (long s = 99990; s <= 100030; s++)
        ASSERT_NE('\0', tbs_strerror((tbs_status_t)s)[0]) << s;
}

TEST(StatusErrno, StatusToErrno)
{
    // Small numbers pass through unchanged, as 7 and even -2 do, but -1 becomes EIO. Codes without
    // an errno of their own, such as 1006 or INT_MAX, also become EIO. Several codes may share one
    // errno: 1020 and 1022 both give EROFS.
    struct {
        tbs_status_t status;
        int error_number;
    } cases[] = {
        {0, 0},        {-1, EIO},      {-2, -2},        {7, 7},          {999, 999},
        {1000, EIO},   {1001, EIO},    {1006, EIO},     {1012, ENOENT},  {1013, ESTALE},
        {1020, EROFS}, {1022, EROFS},  {1046, ECANCELED}, {1051, EPERM}, {1053, EIO},
        {1056, ENXIO}, {1062, ENOMEM}, {1067, EEXIST},  {1083, ELOOP},   {1084, ENAMETOOLONG},
        {1086, EDQUOT}, {1089, 96},    {1090, EIO},     {1102, ENOMEM},  {1104, EINVAL},
        {1107, ENOSPC}, {1114, EIO},   {100001, EIO},   {100016, EIO},   {INT_MAX, EIO},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.error_number, tbs_status2errno(c.status)) << c.status;
}

TEST(StatusErrno, ErrnoToStatus)
{
    // An errno without a code of its own gives the general error 1001, as do 0, -1 and numbers out
    // of range. ECANCELED is the one mapped value whose code, 1046, lies outside 1051 to 1089.
    struct {
        int error_number;
        tbs_status_t status;
    } cases[] = {
        {0, 1001},        {EPERM, 1051},  {ENOENT, 1052},  {3, 1001},       {EIO, 1055},
        {ENXIO, 1056},    {ENOMEM, 1062}, {EACCES, 1063},  {EBUSY, 1088},   {EEXIST, 1067},
        {EXDEV, 1068},    {ENODEV, 1069}, {ENOTDIR, 1070}, {EISDIR, 1071},  {EINVAL, 1072},
        {EFBIG, 1077},    {ENOSPC, 1078}, {EROFS, 1080},   {EMLINK, 1081},  {ENAMETOOLONG, 1084},
        {ENOTEMPTY, 1085}, {ELOOP, 1083}, {96, 1089},      {ESTALE, 1087},  {EDQUOT, 1086},
        {ECANCELED, 1046}, {EAGAIN, 1001}, {-1, 1001},     {5000, 1001},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.status, tbs_errno2status(c.error_number)) << c.error_number;
}

TEST(StatusErrno, MappedErrnoValuesComeBack)
{
    // Every errno with a code of its own maps to it and back again; the codes that stand for
    // EIO without being 1055 never come back.
    int mapped = 0;
    for (int e = 0; e < 200; e++) {
        tbs_status_t s = tbs_errno2status(e);
        // The general error marks an errno that has no code. It could not come back, since 1001
        // itself maps to EIO.
        if (s == TBS_ST_ERR)
            continue;
        mapped++;
        EXPECT_EQ(e, tbs_status2errno(s)) << e;
    }
    // Equals the number of mapped rows in the table of the test above, so a new mapping has to be
    // added in both places.
    EXPECT_EQ(24, mapped);
    // Now from the code's side: 1067 goes to EEXIST and returns as 1067, while 1053 goes to EIO
    // and returns as 1055.
    for (tbs_status_t s = 1051; s <= 1089; s++) {
        int e = tbs_status2errno(s);
        tbs_status_t back = tbs_errno2status(e);
        EXPECT_EQ(e == EIO ? 1055 : s, back) << s;
    }
}

TEST(StatusCatalog, TablesHaveTheirShape)
{
    const imsg_msg_table_t *tables[] = {&_tbs_cmsg_tbs_msg_table, &_tbs_tbs_msg_table};
    // counts and sets run in step with tables: entry 0 of each belongs to the first table, entry 1
    // to the second.
    const int counts[] = {178, 36};
    const int sets[] = {1, 3};
    for (int t = 0; t < 2; t++) {
        const imsg_msg_table_t *table = tables[t];
        EXPECT_STREQ("tbs_lib", table->catalog);
        EXPECT_STREQ("tbs", table->component);
        EXPECT_EQ(sets[t], table->set);
        // Asserted before the loop, which uses the count as its bound for both arrays.
        ASSERT_EQ(counts[t], table->count);
        for (int i = 0; i < table->count; i++) {
            ASSERT_NE(nullptr, table->texts[i]) << t << ":" << i;
            if (i > 0) {
                // Numbers must rise strictly, so there are no duplicates, but they may skip. A
                // position is therefore not a message number.
                EXPECT_LT(table->numbers[i - 1], table->numbers[i]) << t << ":" << i;
            }
        }
    }
    // Spot checks of catalog numbers that skip, and of the bold-marked entries.
    EXPECT_EQ(89, _tbs_cmsg_tbs_msg_table.numbers[87]);
    // From position 87 to 132 is 45 steps, yet the number goes from 89 to 137, a rise of 48, so
    // three numbers are skipped in between.
    EXPECT_EQ(137, _tbs_cmsg_tbs_msg_table.numbers[132]);
    EXPECT_EQ(189, _tbs_cmsg_tbs_msg_table.numbers[177]);
    EXPECT_EQ(39, _tbs_tbs_msg_table.numbers[35]);
    // An octal escape takes at most three digits, so \0011B is the byte 1 followed by the
    // characters 1B. These marks are part of the stored text.
    EXPECT_STREQ("\001\0011BINTERNAL ERROR\001\0010B detected and logged in \"%s\".\n",
                 _tbs_cmsg_tbs_msg_table.texts[33]);
    EXPECT_STREQ("\001\0011BThis product is not installed correctly.\001\0010B\n",
                 _tbs_tbs_msg_table.texts[0]);
    EXPECT_STREQ("Testfixes detected:\n", _tbs_tbs_msg_table.texts[35]);
    // An entry may be empty, which is why the loop above checks only that the pointer is not null.
    EXPECT_STREQ("", _tbs_tbs_msg_table.texts[27]);
}

// Has the signature pthread_create needs. It hands back the address of this thread's text through
// out, which must point to a const char pointer.
void *strerror_in_thread(void *out)
{
    *(const char **)out = tbs_strerror(1002);
    return nullptr;
}

TEST(StatusText, TextBufferIsPerThread)
{
    const char *first = tbs_strerror(1001);
    const char *second = tbs_strerror(1002);
    // The second call reused the buffer, so first now reads as the text of 1002. A caller that
    // needs a text for longer has to copy it.
    EXPECT_EQ(first, second);  // one buffer per thread, overwritten
    EXPECT_STREQ("Kelmane object not found", second);
    EXPECT_EQ(1, tbs_initialized());

    const char *other = nullptr;
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(&thread, nullptr, strerror_in_thread, &other));
    // The join comes before other is read, so the thread has certainly stored its pointer by then.
    ASSERT_EQ(0, pthread_join(thread, nullptr));
    // Only the addresses are compared. The other thread has ended, so the text behind its pointer
    // is not read.
    EXPECT_NE(first, other);
    EXPECT_EQ(tbs_tls_get()->strerror_buf, first);
}

}  // namespace
