// Error lines of the engine: exact text on standard error and standard output, the error
// callback, the informational recovery line, fallback texts and errno kept across reports.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ct/dt.h"
#include "dict_support.h"
#include "error_int.h"
#include "task_int.h"

namespace {

// Resets the engine on both sides of a test, since the cases set db_status and one installs an
// error callback. The older-form test, for instance, ends with db_status at 5.
struct ErrorLine : ::testing::Test {
    void SetUp() override { ct_test::reset_engine(); }
    void TearDown() override { ct_test::reset_engine(); }
};

// Reports in the order they arrived. It lives at file scope because the callback receives only a
// code and a text, with no context pointer to carry a list.
std::vector<std::pair<int, std::string>> seen;
void remember(int code, const char *text)
{
    seen.emplace_back(code, text);
}

TEST_F(ErrorLine, LinesOnStandardErrorCarryNumberLetterCodeAndText)
{
    // A non-empty detail goes in as the argument of "%s", and line is the whole expected output,
    // newline included.
    struct Case {
        int code;
        int msgno;
        const char *detail;
        const char *line;
    };
    // The message number is padded with zeros to four digits and grows beyond that: 7 prints as
    // 0007, 12345 in full. Code -918 alone gets the letter I. The -907 detail ends in its own
    // newline and the report adds another, hence two. The lowest int is written as a subtraction
    // because 2147483648 does not fit an int.
    const Case cases[] = {
        {-1, 496, "", "KQDBM0496E *** db_NEMBA database error -1 - database not opened\n"},
        {-50, 7, "", "KQDBM0007E *** db_NEMBA database error -50 - invalid internal ID\n"},
        {-900, 12345, "", "KQDBM12345E *** db_NEMBA database error -900 - no more space on file\n"},
        {-926, 1, "", "KQDBM0001E *** db_NEMBA database error -926 - problem in shared memory lock manager\n"},
        {-918, 498, "", "KQDBM0498I *** db_NEMBA database error -918 - auto-recovery in process\n"},
        {-907, 387, "filesystem blocksize (3000) not supported\n",
         "KQDBM0387E *** db_NEMBA database error -907 - database taf/log file error: "
         "filesystem blocksize (3000) not supported\n\n"},
        // Codes outside both tables print a fallback text; nothing reads past a table.
        {-939, 47, "", "KQDBM0047E *** db_NEMBA database error -939 - write refused under the read-only option\n"},
        {-51, 2, "", "KQDBM0002E *** db_NEMBA database error -51 - unrecognised error code\n"},
        {-899, 2, "", "KQDBM0002E *** db_NEMBA database error -899 - unrecognised error code\n"},
        {-927, 2, "", "KQDBM0002E *** db_NEMBA database error -927 - unrecognised error code\n"},
        {-2147483647 - 1, 3, "", "KQDBM0003E *** db_NEMBA database error -2147483648 - unrecognised error code\n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        // Any non-zero value works here; it only has to be recognisable after the report.
        errno = 42;
        int status = c.detail[0] ? dberr_code(c.code, c.msgno, "%s", c.detail)
                                 : dberr_code(c.code, c.msgno, "");
        // Taken before the capture is read back, because that does file work of its own and could
        // change errno.
        int saved = errno;
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, c.line) << c.code;
        EXPECT_EQ(status, c.code);
        EXPECT_EQ(db_status, c.code);
        EXPECT_EQ(saved, 42) << "errno changed by the report of " << c.code;
    }
}

TEST_F(ErrorLine, OutcomesOnlySetTheStatus)
{
    // Zero and positive codes are outcomes, not errors: they are returned and stored in db_status,
    // but no line is written.
    for (int code : {0, 1, 2, 3, 6, 9}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(dberr_code(code, 1, ""), code);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(db_status, code);
    }
}

TEST_F(ErrorLine, CallbackGetsCodeAndTableTextAndNothingIsPrinted)
{
    seen.clear();
    ASSERT_EQ(dt_set_dberr(remember, nullptr), 0);
    // Both streams are captured because, without a callback, dberr_code prints on standard error
    // and dberr on standard output.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(db_enter(DT_DB_DEFAULT, nullptr), DT_E_NOT_OPEN);
    // The formatted detail does not reach the callback, which gets only the table text for -904.
    dberr_code(-904, 273, "detail %d", 5);
    dberr(-939, nullptr);
    // The caller's text is used only for a code without a text of its own: -960 passes it on,
    // while -5 keeps "invalid field name".
    dberr(-960, "lock client text");
    dberr(-5, "ignored: the table has a text");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The whole list is compared, so a missing, repeated or reordered report fails too. The first
    // entry comes from db_enter, which reports as well as returning the code.
    const std::vector<std::pair<int, std::string>> want = {
        {-1, "database not opened"},
        {-904, "unable to allocate sufficient memory"},
        {-939, "write refused under the read-only option"},
        {-960, "lock client text"},
        {-5, "invalid field name"},
    };
    EXPECT_EQ(seen, want);
    // A null callback prints again.
    ASSERT_EQ(dt_set_dberr(nullptr, nullptr), 0);
    testing::internal::CaptureStderr();
    dberr_code(-2, 9, "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KQDBM0009E *** db_NEMBA database error -2 - invalid set\n");
}

TEST_F(ErrorLine, OlderFormAndProgressLinesGoToStandardOutput)
{
    testing::internal::CaptureStdout();
    errno = 7;
    EXPECT_EQ(dberr(-921, nullptr), -921);
    EXPECT_EQ(dberr(-960, "from the lock manager"), -960);
    EXPECT_EQ(dberr(5, "not printed"), 5);
    dbout_code(550, 1, "Bad deleted rec (%d)\n", 17);
    dbout_code(12, 2, "replaying %s", "log");
    dbout_code(3, 9, "%s", "failed");
    EXPECT_EQ(errno, 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n*** db_NEMBA database error -921 - DBUSERID is already being used\n"
              "\n*** db_NEMBA database error -960 - from the lock manager\n"
              "KQDBM0550W Bad deleted rec (17)\n\n"
              "KQDBM0012I replaying log\n"
              "KQDBM0003E failed\n");
    // The 5 comes from the last dberr call, which printed nothing but still set the status; the
    // dbout_code calls after it left it alone.
    EXPECT_EQ(db_status, 5);
}

TEST_F(ErrorLine, RecoveryLineIsInformationalAndLeavesNoFailureStatus)
{
    // dbautorec prints -918 but returns and keeps the earlier status, unlike dberr_code(-918,
    // ...), which stores -918. Starting from 2 as well as 0 shows that the status is preserved,
    // not cleared.
    for (int before : {0, 2}) {
        db_status = before;
        testing::internal::CaptureStderr();
        EXPECT_EQ(dbautorec(), before);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "KQDBM0498I *** db_NEMBA database error -918 - auto-recovery in process\n");
        EXPECT_EQ(db_status, before);
    }
}

TEST_F(ErrorLine, TextsOfEveryTableCodeAndFallbacks)
{
    // Every code of the two tables has its own text; codes around them fall back.
    std::vector<std::string> texts;
    for (int c = -1; c >= -50; c--) {
        texts.push_back(dt_errtext(c));
    }
    for (int c = -900; c >= -926; c--) {
        texts.push_back(dt_errtext(c));
    }
    // Exact texts from inside each table catch a shifted index, which would return a neighbour's
    // text and still pass the fallback check below.
    EXPECT_EQ(std::string(dt_errtext(-35)), "database, path or file name too long");
    EXPECT_EQ(std::string(dt_errtext(-924)), "db_NEMBA Semaphore error");
    for (const std::string &t : texts) {
        EXPECT_NE(t, "unrecognised error code");
    }
    // -51, -899 and -927 lie just outside the table ends. -938 and -940 surround -939, which has
    // its own text although it is in neither table.
    for (int c : {0, 1, -51, -899, -927, -938, -940}) {
        EXPECT_EQ(std::string(dt_errtext(c)), "unrecognised error code") << c;
    }
}

}  // namespace
