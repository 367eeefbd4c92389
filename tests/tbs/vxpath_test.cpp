// View roots and version-extended names, without the file system and with a stand-in driver:
// the workstation flags, the suffix, building, detecting and stripping names, derived-object
// names, view roots (kept once known, asked again after a failure, re-sent when interrupted) and
// results that do not fit. Each scenario runs in a child process: the answers are kept per process.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "../lyfs/lyfs_driver_stub.h"
#include "ks/date.h"
#include "lyfs/lyfs_ioctl.h"
#include "child_check.h"
#include "child_run.h"
#include "tbs/tbs_mfs.h"
#include "test_env.h"

namespace {

// The file system's disabling variables are never inherited.
struct VxTest : tarn_test::HostdataChildTest {
    // Removed here so that a value set in the shell running the tests cannot switch the driver
    // off. A scenario that wants them set does so inside its own child.
    VxTest() { child_setup.unset = {"QUARROW_NO_LYFS", "QUARROW_NO_WS"}; }
};

// The checks of a process whose file system is absent.
int check_absent(void)
{
    // The flag words are tested bit by bit, since TBS_WS_NO_WS differs between the two callers and
    // is left for them to check.
    CHILD_CHECK_NE((tbs_lyfs_ws_flags() & TBS_WS_NO_LYFS), 0);
    CHILD_CHECK_NE((tbs_lyfs_ws_dyn_flags() & TBS_WS_DYN_NO_DYVW), 0);
    // With no driver to ask, the suffix falls back to the usual one.
    CHILD_CHECK_EQ(strcmp(tbs_get_vxsuffix(0), "@@"), 0);
    char buffer[TBS_PATH_SIZE];
    // Without a known root a null or empty tag leaves nothing to build a path from, so both are
    // errors. A real tag still gives a path: "/" and the tag, as in "/myview".
    CHILD_CHECK_STATUS(tbs_view_root(buffer, nullptr), TBS_ST_ERR);
    CHILD_CHECK_STATUS(tbs_view_root(buffer, ""), TBS_ST_ERR);
    CHILD_CHECK_EQ(tbs_view_root(buffer, "myview"), 0);
    CHILD_CHECK_EQ(strcmp(buffer, "/myview"), 0);
    // The other kind of root falls back in the same way, so the result does not depend on which
    // kind was asked for.
    CHILD_CHECK_EQ(tbs_view_root_type(AUVWROOT, buffer, "v2"), 0);
    CHILD_CHECK_EQ(strcmp(buffer, "/v2"), 0);
    return 0;
}

TEST_F(VxTest, WithoutTheFileSystem)
{
    // The result of the shared checks is held in r while the flag that differs here is tested,
    // then returned so that it reaches the parent.
    int rc = run([] {
        int r = check_absent();
        CHILD_CHECK_EQ((tbs_lyfs_ws_flags() & TBS_WS_NO_WS), 0);
        return r;
    });
    EXPECT_EQ(0, rc) << output();
    // Devices present but the driver disabled for the process; QUARROW_NO_WS noted.
    lyfs_test::make_devices(host.path(), true, true);
    rc = run([] {
        setenv("QUARROW_NO_LYFS", "TRUE", 1);
        setenv("QUARROW_NO_WS", "TRUE", 1);
        // The stub is installed although it must not be used: its call counter is what proves,
        // further down, that the variable alone keeps the process away from devices that do exist.
        lyfs_set_ioctl_proc(lyfs_test::stub_ioctl);
        int r = check_absent();
        CHILD_CHECK_NE((tbs_lyfs_ws_flags() & TBS_WS_NO_WS), 0);
        // Zero calls means that neither the flags, the suffix nor the two view roots reached the
        // driver.
        CHILD_CHECK_EQ(lyfs_test::script.calls, 0);
        return r;
    });
    EXPECT_EQ(0, rc) << output();
    EXPECT_EQ("", output());  // nothing is reported
}

TEST_F(VxTest, NamesWithTheUsualSuffix)
{
    // The index is that of the first character of the suffix: in "/a/b@@/main/2" the four
    // characters of "/a/b" come first, giving 4. A lone "@" does not count, nor do two that are
    // apart, as in "/a@/b@".
    int rc = run([] {
        struct {
            const char *path;
            int index;  // -1: no suffix
        } contains[] = {
            {"/a/b@@/main/2", 4}, {"/v/src/foo.c@@/main/3", 12}, {"/a/b@@", 4}, {"@@", 0},
            {"a@@", 1},           {"rel/x@@/y/z", 5},            {"/a/b", -1},  {"@", -1},
            {"", -1},             {"//", -1},                    {"/a@/b@", -1}, {"/", -1},
        };
        for (const auto &c : contains) {
            // -7 is a value no search can return, so finding it unchanged after a failed search
            // shows that the output is written on success alone.
            int index = -7;
            tbs_boolean_t found = tbs_pname_contains_version_suffix_at_index(c.path, &index);
            CHILD_CHECK_EQ(found, (c.index >= 0));
            CHILD_CHECK_EQ(index, (c.index >= 0 ? c.index : -7));
            CHILD_CHECK_EQ(tbs_pname_contains_version_suffix(c.path), found);
        }

        // One suffix is removed, and just from the very end: "a@@@@" keeps its first pair,
        // "foo@@x" is left as it is, and a text shorter than the suffix is unchanged.
        struct {
            const char *in, *out;
        } strip[] = {{"foo@@", "foo"}, {"foo@@x", "foo@@x"}, {"@", "@"}, {"", ""},
                     {"@@", ""},       {"a@@@@", "a@@"}};
        for (const auto &c : strip) {
            // Stripping works in place, so the literal is first copied to a writable array.
            char text[32];
            strcpy(text, c.in);
            tbs_strip_ver_ext_chars(text);
            CHILD_CHECK_EQ(strcmp(text, c.out), 0);
        }
        // A null text is accepted and ignored; there is no result to compare, so returning at all
        // is the check.
        tbs_strip_ver_ext_chars(nullptr);

        // The first form is path, suffix, extension. The second puts "^" and the suffix in as a
        // directory just before the leaf: "/a/b" splits into "/a" and "b", giving "/a/^@@/b" and
        // then the extension. A null path or extension counts as empty, and a path without a
        // directory starts with the prefix itself.
        struct {
            const char *path, *ext, *ext_form, *prefix_form;
        } build[] = {
            {nullptr, nullptr, "@@", "^@@"},
            {"/a/b", "/main/3", "/a/b@@/main/3", "/a/^@@/b/main/3"},
            {"src/foo.c", "/main/3", "src/foo.c@@/main/3", "src/^@@/foo.c/main/3"},
            {"foo.c", nullptr, "foo.c@@", "^@@/foo.c"},
            {nullptr, "/main", "@@/main", "^@@/main"},
        };
        for (const auto &c : build) {
            char buffer[TBS_PATH_SIZE];
            CHILD_CHECK_EQ(tbs_version_ext_pname(buffer, c.path, c.ext), 0);
            CHILD_CHECK_EQ(strcmp(buffer, c.ext_form), 0);
            CHILD_CHECK_EQ(tbs_version_prefix_pname(buffer, c.path, c.ext), 0);
            CHILD_CHECK_EQ(strcmp(buffer, c.prefix_form), 0);
        }
        return 0;
    });
    EXPECT_EQ(0, rc) << output();
}

TEST_F(VxTest, NamesThatDoNotFitAreRefused)
{
    int rc = run([] {
        char buffer[TBS_PATH_SIZE];
        std::string fits(1021, 'p');  // + "@@" = 1023 bytes
        // 1021 bytes and the two of the suffix make 1023, the longest result accepted, with the
        // terminator after it.
        CHILD_CHECK_EQ(tbs_version_ext_pname(buffer, fits.c_str(), nullptr), 0);
        CHILD_CHECK_EQ(strlen(buffer), 1023);
        // The extension "/" adds one byte, making 1024, which is refused. The buffer still held
        // the previous result, so the check after this shows that a refusal empties it.
        CHILD_CHECK_STATUS(tbs_version_ext_pname(buffer, fits.c_str(), "/"), TBS_ST_ENAMETOOLONG);
        CHILD_CHECK_EQ(buffer[0], '\0');
        std::string dir = "/" + std::string(1010, 'd') + "/leaf";  // 1030 bytes with the prefix
        // The sum is 1011 for the directory, 4 for "/^@@", 5 for "/leaf" and 10 for the extension,
        // which makes 1030.
        CHILD_CHECK_STATUS(tbs_version_prefix_pname(buffer, dir.c_str(), "/main/17/x"),
                           TBS_ST_ENAMETOOLONG);
        CHILD_CHECK_EQ(buffer[0], '\0');
        // A leaf longer than 255 bytes cannot be split off.
        std::string leaf = "d/" + std::string(300, 'l');
        // The whole name would take 306 bytes and so would fit; the failure comes from splitting
        // the path, which is why the status is the general error and not the one for a long name.
        CHILD_CHECK_STATUS(tbs_version_prefix_pname(buffer, leaf.c_str(), nullptr), TBS_ST_ERR);
        // The slash put before the tag makes 1024 bytes out of 1023, one too many.
        CHILD_CHECK_STATUS(tbs_view_root(buffer, std::string(1023, 'v').c_str()),
                           TBS_ST_ENAMETOOLONG);
        CHILD_CHECK_EQ(buffer[0], '\0');
        return 0;
    });
    EXPECT_EQ(0, rc) << output();
}

TEST_F(VxTest, DerivedObjectNames)
{
    int rc = run([] {
        // The name is cut at its last suffix and the number is read after the last dot:
        // "a@@b@@c.5" gives position 4, not 1. The number may be decimal, hexadecimal with 0x or
        // octal with a leading 0, so "017" is 15. Refused are a slash after the suffix, a missing
        // suffix, dot or number, trailing letters, a sign, and anything above 4294967295.
        struct {
            const char *name;
            int status;
            int pos;
            uint32_t number;
        } cases[] = {
            {"x.o@@17-Dec.10:20.1234", 0, 3, 1234},
            {"x.o@@v.0x1f", 0, 3, 31},
            {"x.o@@v.017", 0, 3, 15},
            {"a@@b@@c.5", 0, 4, 5},
            {"dir/x@@v.4294967295", 0, 5, 4294967295u},
            {"x.o@@a/b.1", TBS_ST_ERR, 0, 0},
            {"x.o", TBS_ST_ERR, 0, 0},
            {"x.o@@v", TBS_ST_ERR, 0, 0},
            {"x.o@@v.", TBS_ST_ERR, 0, 0},
            {"x.o@@v.12a", TBS_ST_ERR, 0, 0},
            {"x.o@@v.-1", TBS_ST_ERR, 0, 0},
            {"x@@v.4294967296", TBS_ST_ERR, 0, 0},
            {"", TBS_ST_ERR, 0, 0},
        };
        for (const auto &c : cases) {
            // Both outputs start from marker values, so the failing cases can show that a refused
            // name leaves them as they were.
            int pos = -1;
            uint32_t number = 77;
            tbs_status_t status = tbs_decode_do_pname(c.name, &pos, &number);
            // The check below would not say which row of the table failed, so the name and the
            // status are printed first.
            if (status != c.status)
                fprintf(stderr, "%s: %d\n", c.name, status);
            CHILD_CHECK_EQ(status, c.status);
            if (c.status == 0) {
                CHILD_CHECK_EQ(pos, c.pos);
                CHILD_CHECK_EQ(number, c.number);
                // Either output may be null, which lets a caller use the function just to test
                // whether a name has this form.
                CHILD_CHECK_EQ(tbs_decode_do_pname(c.name, nullptr, nullptr), 0);
            } else {
                CHILD_CHECK_EQ(pos, -1);
                CHILD_CHECK_EQ(number, 77);
            }
        }
        return 0;
    });
    EXPECT_EQ(0, rc) << output();
}

TEST_F(VxTest, SuffixFromTheDriver)
{
    lyfs_test::make_devices(host.path(), true, true);
    int rc = run([] {
        lyfs_set_ioctl_proc(lyfs_test::stub_ioctl);
        // A suffix unlike the usual "@@" is needed here; otherwise the driver's answer could not
        // be told from the fallback.
        lyfs_test::script.suffix = "##";
        CHILD_CHECK_EQ(tbs_lyfs_ws_flags(), 0);
        CHILD_CHECK_EQ(tbs_lyfs_ws_dyn_flags(), 0);
        CHILD_CHECK_EQ(strcmp(tbs_get_vxsuffix(0), "##"), 0);
        // A reference to the stub's record of the last request, so the checks below look at the
        // block as the driver received it.
        const lyfs_mcb_t &b = lyfs_test::script.last;
        CHILD_CHECK_EQ(b.cmd, 20);
        CHILD_CHECK_EQ(b.arg_size, 24);
        CHILD_CHECK_EQ(b.pname.words[0], 0);
        CHILD_CHECK_EQ(b.pname.words[1], 0);
        // One call in all: kind 0 answered, so kind 1 was not asked.
        CHILD_CHECK_EQ(lyfs_test::script.calls, 1);
        // Asked once; the names follow it.
        CHILD_CHECK_EQ(strcmp(tbs_get_vxsuffix(1), "##"), 0);
        CHILD_CHECK_EQ(lyfs_test::script.calls, 1);
        int index = -1;
        CHILD_CHECK(tbs_pname_contains_version_suffix_at_index("/a/b##/main", &index));
        CHILD_CHECK_EQ(index, 4);
        // Once "##" is the suffix, "@@" is ordinary text in a name.
        CHILD_CHECK(!tbs_pname_contains_version_suffix("/a/b@@/main"));
        char buffer[TBS_PATH_SIZE];
        // The prefix is built from the driver's answer too: "d/f" becomes "d/^##/f", then the
        // extension.
        CHILD_CHECK_EQ(tbs_version_prefix_pname(buffer, "d/f", "/v"), 0);
        CHILD_CHECK_EQ(strcmp(buffer, "d/^##/f/v"), 0);
        uint32_t n = 0;
        CHILD_CHECK_EQ(tbs_decode_do_pname("f.o##t.9", nullptr, &n), 0);
        CHILD_CHECK_EQ(n, 9);
        // The devices are closed again.
        CHILD_CHECK_EQ(lyfs_open_count[0], 0);
        CHILD_CHECK_EQ(lyfs_open_count[1], 0);
        return 0;
    });
    EXPECT_EQ(0, rc) << output();
}

TEST_F(VxTest, SuffixFallsBackToTheSecondKindAndToTheUsualOne)
{
    lyfs_test::make_devices(host.path(), true, true);
    // All four cases take two calls, one for each kind. They differ in why kind 0 gives no usable
    // answer and in whether kind 1 then does better.
    struct {
        int interrupts, fail_errno;
        int32_t status_word;
        const char *answer, *suffix;
        int calls;
    } cases[] = {
        {1, 0, 0, "%%", "%%", 2},    // kind 0 fails, kind 1 answers
        {0, 0, 3, "%%", "@@", 2},    // both answer with a non-zero status
        {0, EIO, 0, "%%", "@@", 2},  // both fail
        {0, 0, 0, "", "@@", 2},      // an empty answer is no answer
    };
    for (const auto &c : cases) {
        // Each case needs a child of its own, because the suffix found by one would be kept and
        // returned to the next without a call.
        int rc = run([&] {
            lyfs_set_ioctl_proc(lyfs_test::stub_ioctl);
            lyfs_test::script.interrupts = c.interrupts;
            lyfs_test::script.fail_errno = c.fail_errno;
            lyfs_test::script.status_word = c.status_word;
            lyfs_test::script.suffix = c.answer;
            CHILD_CHECK_EQ(strcmp(tbs_get_vxsuffix(1), c.suffix), 0);
            CHILD_CHECK_EQ(lyfs_test::script.calls, c.calls);
            // The devices must be closed on the failing paths as well as after a good answer.
            CHILD_CHECK_EQ(lyfs_open_count[0], 0);
            CHILD_CHECK_EQ(lyfs_open_count[1], 0);
            return 0;
        });
        EXPECT_EQ(0, rc) << c.suffix << "\n" << output();
    }
}

TEST_F(VxTest, ViewRootIsKeptOnceKnownAndResentWhenInterrupted)
{
    lyfs_test::make_devices(host.path(), true, true);
    int rc = run([] {
        lyfs_set_ioctl_proc(lyfs_test::stub_ioctl);
        lyfs_test::script.viewtag_dir = "/view";
        // Two interrupted tries and the one that succeeds make the three calls counted below.
        lyfs_test::script.interrupts = 2;
        // A non-zero status word spoils a suffix answer but not this one, so the root must be
        // accepted in spite of it.
        lyfs_test::script.status_word = 9;  // not consulted
        char buffer[TBS_PATH_SIZE];
        CHILD_CHECK_EQ(tbs_view_root(buffer, nullptr), 0);
        CHILD_CHECK_EQ(strcmp(buffer, "/view"), 0);
        CHILD_CHECK_EQ(lyfs_test::script.calls, 3);
        const lyfs_mcb_t &b = lyfs_test::script.last;
        CHILD_CHECK_EQ(b.cmd, 11);
        CHILD_CHECK_EQ(b.arg_size, 48);
        CHILD_CHECK_EQ(lyfs_open_count[0], 0);
        // The driver's answer is changed after the first success. Getting "/view/tag" next, with
        // the call count still at 3, shows that the root is kept and the tag joined to it on each
        // request.
        lyfs_test::script.viewtag_dir = "/other";
        CHILD_CHECK_EQ(tbs_view_root(buffer, "tag"), 0);
        CHILD_CHECK_EQ(strcmp(buffer, "/view/tag"), 0);
        CHILD_CHECK_EQ(lyfs_test::script.calls, 3);
        // The other kind is asked on its own.
        CHILD_CHECK_EQ(tbs_view_root_type(AUVWROOT, buffer, nullptr), 0);
        // This kind had nothing stored, so it gets the driver's new answer, "/other", while the
        // first kind keeps "/view". The roots are therefore stored apart.
        CHILD_CHECK_EQ(strcmp(buffer, "/other"), 0);
        CHILD_CHECK_EQ(lyfs_test::script.calls, 4);
        return 0;
    });
    EXPECT_EQ(0, rc) << output();
}

TEST_F(VxTest, ViewRootFailureIsNotKept)
{
    lyfs_test::make_devices(host.path(), false, true);
    int rc = run([] {
        lyfs_set_ioctl_proc(lyfs_test::stub_ioctl);
        char buffer[TBS_PATH_SIZE];
        // Kind 0 has no device (the file system is there through kind 1).
        CHILD_CHECK_EQ(tbs_lyfs_ws_flags(), 0);
        // An exact comparison: one device is enough for the file system to count as present, and
        // just the flag for the missing kind is raised.
        CHILD_CHECK_EQ(tbs_lyfs_ws_dyn_flags(), TBS_WS_DYN_NO_DYVW);
        CHILD_CHECK_STATUS(tbs_view_root(buffer, nullptr), TBS_ST_NOT_OBJ);
        // A failing command gives 1002 and is asked again next time.
        lyfs_test::script.fail_errno = EIO;
        // The device exists but the command fails, which gives a status different from that of a
        // missing device above.
        CHILD_CHECK_STATUS(tbs_view_root_type(AUVWROOT, buffer, "t"), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(lyfs_open_count[1], 0);
        lyfs_test::script.fail_errno = 0;
        lyfs_test::script.viewtag_dir = "/vr";
        // The same request succeeds once the driver recovers, so the earlier failure was not
        // stored as the answer.
        CHILD_CHECK_EQ(tbs_view_root_type(AUVWROOT, buffer, "t"), 0);
        CHILD_CHECK_EQ(strcmp(buffer, "/vr/t"), 0);
        // The two calls are the failed and the repeated request; the one for kind 0 stopped before
        // reaching the driver.
        CHILD_CHECK_EQ(lyfs_test::script.calls, 2);
        return 0;
    });
    EXPECT_EQ(0, rc) << output();
}

TEST(VxDerivedObject, IdentifyingTextIsTheDateTokenAndNumber)
{
    tbs_fstat_db_t fstat;
    memset(&fstat, 0, sizeof fstat);
    // The two times differ, so using the wrong one would change the text.
    fstat.mtime.tv_sec = 1700000000;
    fstat.xtime.tv_sec = 5;  // only the modification time counts
    char buffer[TBS_PATH_SIZE];
    // The number is 2^32, one more than 32 bits can hold, and must be printed whole rather than
    // cut to 0.
    ASSERT_EQ(0, tbs_format_do_idstr(buffer, nullptr, 4294967296UL, fstat));
    // The date part is taken from the date function itself, so the check holds whatever format or
    // time zone that function uses.
    std::string expected = std::string(date_fmt_token_short_date_time(1700000000)) + ".4294967296";
    EXPECT_EQ(expected, buffer);
}

}  // namespace
