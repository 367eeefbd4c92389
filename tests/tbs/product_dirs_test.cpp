// Product directories with and without the environment variables, paths that do not fit, the
// installed-component test, the test-fix listing and the notices. Each scenario runs in a child:
// the product and host-data directories are found once per process.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_check.h"
#include "child_run.h"
#include "tbs/product.h"
#include "test_env.h"

namespace {

using tarn_test::count_of;
using tarn_test::read_file;

// Shape shared by the directory functions: the caller's buffer of TBS_PATH_SIZE bytes, then a name
// to append, or null for the directory itself.
typedef char *(*dir_fn)(char *, const char *);

// label serves only the failure message. expected is a std::string because some tests build it at
// run time from a temporary directory.
struct dir_case {
    const char *label;
    dir_fn fn;
    const char *name;
    std::string expected;
};

// Checks every case in the child; the first mismatch is printed and ends the child.
int check_dirs(const dir_case *cases, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        char buffer[TBS_PATH_SIZE];
        // The filler keeps the previous case's path from passing for this one's answer, for
        // example when a function returns without writing.
        memset(buffer, 'z', sizeof buffer);
        const char *result = cases[i].fn(buffer, cases[i].name);
        // Success means both that the function returned the caller's own buffer and that the
        // buffer holds the path.
        if (result != buffer || cases[i].expected != buffer) {
            fprintf(stderr, "%s(%s): got \"%s\", expected \"%s\"\n", cases[i].label,
                    cases[i].name != nullptr ? cases[i].name : "null",
                    result != nullptr ? result : "(null)", cases[i].expected.c_str());
            // One more than the index, so that a mismatch in case 0 does not look like the 0 that
            // means success. The tests return this value as the child's exit status.
            return (int)i + 1;
        }
    }
    return 0;
}

// The file is empty and has no execute permission, so the component test goes by presence alone. A
// failed ASSERT here returns from touch only; the calling test goes on.
void touch(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f) << path;
    fclose(f);
}

TEST(ProductDirs, ProductDirectoriesFollowKelmaneHome)
{
    tarn_test::ChildRun child = tarn_test::run_in_child({.merge_output = true}, [] {
        // Set inside the child, before the first directory call, so the parent's environment and
        // the other tests are not affected.
        setenv("KELMANEHOME", "/x", 1);
        // Most paths are the home plus a fixed part plus the name. The common directory instead
        // sits beside the home: the last part of /x is dropped, giving /common. The two quoted
        // functions return the plain path here.
        const dir_case cases[] = {
            {"product", tbs_product_dir, nullptr, "/x"},
            {"product", tbs_product_dir, "n", "/x/n"},
            {"config", tbs_product_config_dir, nullptr, "/x/config"},
            {"ui_config", tbs_product_ui_config_dir, "f", "/x/config/ui/f"},
            {"library", tbs_product_library_dir, nullptr, "/x/lib"},
            {"mgrs", tbs_product_mgrs_dir, "m", "/x/lib/mgrs/m"},
            {"ui_uid", tbs_product_ui_uid_dir, nullptr, "/x/lib/X11/uid"},
            {"etc", tbs_product_etc_dir, nullptr, "/x/etc"},
            {"utils", tbs_product_utils_dir, "u", "/x/etc/utils/u"},
            {"server", tbs_product_server_dir, "tarn_dumper_1", "/x/etc/tarn_dumper_1"},
            {"server_q", tbs_product_server_dir_quoted, nullptr, "/x/etc"},
            {"tool", tbs_product_tool_dir, "kvtool", "/x/bin/kvtool"},
            {"tool_q", tbs_product_tool_dir_quoted, nullptr, "/x/bin"},
            {"script", tbs_product_script_dir, "s", "/x/bin/s"},
            {"common", tbs_product_common_dir, nullptr, "/common"},
            {"common", tbs_product_common_dir, "c", "/common/c"},
        };
        return check_dirs(cases, sizeof cases / sizeof cases[0]);
    });
    EXPECT_TRUE(tarn_test::exited_with(child, 0));
}

TEST(ProductDirs, DefaultAndSecondVariable)
{
    // Without either variable: the fixed install directory.
    tarn_test::ChildRun child = tarn_test::run_in_child({.merge_output = true}, [] {
        // Both are cleared because the machine running the tests may have either one set.
        unsetenv("KELMANEHOME");
        unsetenv("QUARROWHOME");
        // The common directory is a sibling here too: /opt/wendrel/kelmane becomes
        // /opt/wendrel/common.
        const dir_case cases[] = {
            {"product", tbs_product_dir, nullptr, "/opt/wendrel/kelmane"},
            {"common", tbs_product_common_dir, nullptr, "/opt/wendrel/common"},
            {"ui_uid", tbs_product_ui_uid_dir, nullptr, "/opt/wendrel/kelmane/lib/X11/uid"},
        };
        return check_dirs(cases, sizeof cases / sizeof cases[0]);
    });
    EXPECT_TRUE(tarn_test::exited_with(child, 0));
    // The second variable when the first is not set.
    child = tarn_test::run_in_child({.merge_output = true}, [] {
        // The first variable has to be absent, or the second would not be what decides the answer.
        unsetenv("KELMANEHOME");
        setenv("QUARROWHOME", "/q/home", 1);
        // /q/home loses its last part for the common directory, giving /q/common, while the tool
        // directory stays below it.
        const dir_case cases[] = {
            {"tool", tbs_product_tool_dir, "t", "/q/home/bin/t"},
            {"common", tbs_product_common_dir, nullptr, "/q/common"},
        };
        return check_dirs(cases, sizeof cases / sizeof cases[0]);
    });
    EXPECT_TRUE(tarn_test::exited_with(child, 0));
}

TEST(ProductDirs, HostDirectoriesFollowTheHostDataVariable)
{
    // Created in the parent, so the directory exists before the child starts and is there until
    // the child has been checked.
    tarn_test::TempDir host("hd");
    std::string h = host.path();
    tarn_test::ChildRun child = tarn_test::run_in_child({.merge_output = true}, [&h] {
        setenv("KVNE_HOSTDATA_DIR", h.c_str(), 1);
        // The host_priv rows show that this directory is the host-data directory itself, with no
        // part of its own added.
        const dir_case cases[] = {
            {"host_config", tbs_product_host_config_dir, nullptr, h + "/config"},
            {"cache", tbs_product_cache_dir, "kelmane_specdev", h + "/cache/kelmane_specdev"},
            {"log", tbs_product_log_dir, nullptr, h + "/log"},
            {"rgy", tbs_product_rgy_dir, "r", h + "/rgy/r"},
            {"host_priv", tbs_product_host_priv_dir, nullptr, h},
            {"host_priv", tbs_product_host_priv_dir, "p", h + "/p"},
        };
        // A mismatch in the table is passed on at once, so its case number is not replaced by the
        // result of the log file check.
        int r = check_dirs(cases, sizeof cases / sizeof cases[0]);
        if (r != 0)
            return r;
        char buffer[TBS_PATH_SIZE];
        // The log file name is fixed: error_log in the log directory that the table above has just
        // checked.
        CHILD_CHECK_EQ(tbs_product_logfile_pn(buffer), buffer);
        CHILD_CHECK_EQ(h + "/log/error_log", buffer);
        return 0;
    });
    EXPECT_TRUE(tarn_test::exited_with(child, 0));
}

TEST(ProductDirs, PathThatDoesNotFitIsAnErrorAndLogged)
{
    tarn_test::TempDir host("hd");
    // The log directory has to exist before the child runs, because the errors it provokes are
    // read back from log/error_log.
    ASSERT_EQ(0, mkdir(host.file("log").c_str(), 0755));
    std::string h = host.path();
    tarn_test::ChildRun child = tarn_test::run_in_child({.merge_output = true}, [&h] {
        setenv("KVNE_HOSTDATA_DIR", h.c_str(), 1);
        // One slash and 1000 letters make 1001 characters. With /config/ui that is 1011 and fits;
        // another slash and 20 letters make 1032 and do not.
        std::string home = "/" + std::string(1000, 'p');
        setenv("KELMANEHOME", home.c_str(), 1);
        char buffer[TBS_PATH_SIZE];
        // 1001 + "/config/ui" fits; a further name of 20 does not.
        CHILD_CHECK_EQ(tbs_product_ui_config_dir(buffer, nullptr), buffer);
        CHILD_CHECK_EQ(home + "/config/ui", buffer);
        CHILD_CHECK_EQ(tbs_product_ui_config_dir(buffer, "abcdefghijklmnopqrst"), nullptr);
        // On failure the buffer is emptied, not left with a cut path or with the text of the
        // successful call before it.
        CHILD_CHECK_EQ(buffer[0], '\0');
        // 1001 characters, /bin, a slash and 30 letters make 1036, which is also too long.
        CHILD_CHECK_EQ(tbs_product_tool_dir(buffer, std::string(30, 'n').c_str()), nullptr);
        // A host-data path that does not fit either.
        CHILD_CHECK_EQ(tbs_product_cache_dir(buffer, std::string(1100, 'c').c_str()), nullptr);
        return 0;
    });
    EXPECT_TRUE(tarn_test::exited_with(child, 0));
    // Read in the parent once the child has ended. Each of the three refused calls must leave
    // exactly one entry, and the call that fitted none.
    std::string log = read_file(host.file("log/error_log"));
    EXPECT_EQ(3, count_of(log, "String buffer too small.\n")) << log;
    EXPECT_EQ(3, count_of(log, "Internal Error detected in \"lib/tbs/product_dirs\" line ")) << log;
    // The same three errors also appear in the child's own output, not only in the log.
    EXPECT_EQ(3, count_of(child.out, "INTERNAL ERROR"));
}

TEST(ProductComponents, BitsFollowTheInstalledExecutables)
{
    tarn_test::TempDir prod("prod");
    tarn_test::TempDir host("hd");
    tarn_test::TempDir out("pd");
    ASSERT_EQ(0, mkdir(prod.file("etc").c_str(), 0755));
    ASSERT_EQ(0, mkdir(prod.file("bin").c_str(), 0755));
    std::string p = prod.path(), h = host.path();
    // Asks for the given bits in a new child and returns those reported as installed. The answer
    // travels through a file because an exit status carries only 8 bits, while masks here go up to
    // 0x1fff.
    auto comp = [&](unsigned long mask) {
        // All bits set stands for a child that failed. No expected value below equals it, so a
        // failure cannot pass as an answer.
        unsigned long result = ~0UL;
        std::string file = out.file("bits");
        tarn_test::ChildRun child = tarn_test::run_in_child({.merge_output = true}, [&] {
            setenv("KELMANEHOME", p.c_str(), 1);
            setenv("KVNE_HOSTDATA_DIR", h.c_str(), 1);
            FILE *f = fopen(file.c_str(), "w");
            if (f == nullptr)
                return 1;
            // Written in hexadecimal, to match the base 16 used when the parent reads it back.
            fprintf(f, "%lx", tbs_product_comp_test(mask));
            fclose(f);
            return 0;
        });
        if (child.exited(0))
            result = strtoul(read_file(file).c_str(), nullptr, 16);
        return result;
    };
    // Nothing installed: only the bits that are always given, and no file system (no devices).
    EXPECT_EQ(0x1800UL, comp(0x1800));
    // Even the bits that are always given are reported only when the mask asks for them.
    EXPECT_EQ(0UL, comp(0));
    EXPECT_EQ(0x1800UL, comp(0x1fffUL));
    // The VOB component alone does not count without the base component.
    touch(prod.file("etc/tarn_vobd"));
    // Both executables of the component are now present, so the 0 below comes only from the
    // missing base component.
    touch(prod.file("etc/tarn_vob_rpcd"));
    EXPECT_EQ(0UL, comp(0x2));
    touch(prod.file("etc/tarn_based"));
    EXPECT_EQ(0x3UL, comp(0x3));
    // Bit 0x2 depends on the base component, but the answer stays within the mask: 0x1 is not
    // added when it was not asked for.
    EXPECT_EQ(0x2UL, comp(0x2));
    // Every other component: present only once all its executables are, each in its directory.
    struct Component {
        unsigned long bit;
        const char *dir;
        std::vector<const char *> exes;
    };
    const std::vector<Component> others = {
        {0x4, "etc", {"tarn_viewd"}},
        {0x8, "etc", {"tarn_registryd"}},
        {0x10, "etc", {"tarn_exportd"}},
        {0x20, "etc", {"tarn_syncd"}},
        {0x80, "etc", {"tarn_agent", "tarn_dumper_1"}},
        {0x200, "etc", {"tarn_credd"}},
        {0x100, "bin", {"tarn_tool"}},
        {0x400, "bin", {"tarn_prompt"}},
    };
    // Starts with the two bits installed above and gathers the rest as the loop proceeds.
    unsigned long installed = 0x3;
    for (const Component &c : others) {
        SCOPED_TRACE(c.exes[0]);
        // In the other directory it does not count.
        const char *other_dir = std::string(c.dir) == "etc" ? "bin" : "etc";
        for (const char *exe : c.exes)
            touch(prod.file(std::string(other_dir) + "/" + exe));
        EXPECT_EQ(0UL, comp(c.bit));
        // The check before each touch covers every partial state. For 0x80 the answer is 0 with
        // nothing in place, 0 again with tarn_agent alone, and 0x80 once tarn_dumper_1 is there as
        // well.
        for (size_t k = 0; k < c.exes.size(); k++) {
            EXPECT_EQ(0UL, comp(c.bit)) << k << " of " << c.exes.size() << " installed";
            touch(prod.file(std::string(c.dir) + "/" + c.exes[k]));
        }
        EXPECT_EQ(c.bit, comp(c.bit));
        installed |= c.bit;
    }
    // The gathered bits come to 0x7bf, and with 0x1800 that is 0x1fbf, the whole mask. The mask
    // leaves out 0x40, which no step of this test installs.
    EXPECT_EQ(installed | 0x1800UL, comp(0x1fbfUL));
}

TEST(ProductListings, TestFixesAreListedUnderAHeading)
{
    tarn_test::TempDir prod("prod");
    std::string p = prod.path();
    // Each call lists in a new child and returns what it printed. The status check is an EXPECT
    // because ASSERT works only in functions that return nothing.
    auto list = [&] {
        tarn_test::ChildRun child = tarn_test::run_in_child({.merge_output = true}, [&] {
            setenv("KELMANEHOME", p.c_str(), 1);
            tbs_product_list_hotfixes();
            return 0;
        });
        EXPECT_TRUE(tarn_test::exited_with(child, 0));
        return child.out;
    };
    EXPECT_EQ("", list());  // no testfix directory
    // mkdir creates one level at a time, so the parent has to come first.
    ASSERT_EQ(0, mkdir(prod.file("install").c_str(), 0755));
    ASSERT_EQ(0, mkdir(prod.file("install/testfix").c_str(), 0755));
    EXPECT_EQ("", list());  // an empty one
    // Plain empty files are enough: the listing shows the names of the directory's entries.
    touch(prod.file("install/testfix/fix-17"));
    touch(prod.file("install/testfix/fix-18"));
    std::string text = list();
    // The heading must be the very first output. The names are only counted, because the order in
    // which a directory returns its entries is not fixed.
    EXPECT_EQ(0u, text.find("Testfixes detected:\n")) << text;
    EXPECT_EQ(1, count_of(text, "Testfixes detected:\n"));
    EXPECT_EQ(1, count_of(text, "\tfix-17\n"));
    EXPECT_EQ(1, count_of(text, "\tfix-18\n"));
    // The directory's own entry, which a directory read also returns, must be left out.
    EXPECT_EQ(0, count_of(text, "\t.\n"));
}

TEST(ProductListings, NoMonitoringProductPrintsNothing)
{
    struct stat st;
    // The path is absolute and no variable redirects it, so a machine that has the product cannot
    // run this scenario and skips it.
    if (stat("/opt/OQT/PMX", &st) == 0)
        GTEST_SKIP() << "a monitoring product is installed on this machine";
    tarn_test::ChildRun child = tarn_test::run_in_child({.merge_output = true}, [] {
        char buffer[TBS_PATH_SIZE];
        // Absence is reported by a null result and not by a path.
        CHILD_CHECK_EQ(tbs_pmx_product_dir(buffer, nullptr), nullptr);
        tbs_product_list_monitor();
        return 0;
    });
    EXPECT_TRUE(tarn_test::exited_with(child, 0));
    // Standard error is merged into the output, so a warning about the missing product would fail
    // here as well.
    EXPECT_EQ("", child.out);
}

TEST(ProductInfo, NoticesAreFormattedOnce)
{
    EXPECT_STREQ("Kelmane", tbs_product_name());
    const char *version = tbs_product_version();
    // Three dots, so the version has four parts.
    EXPECT_EQ(3, count_of(version, "."));
    const char *copyright = tbs_product_copyright_info();
    // The pointers are compared, not the texts: a second call must hand out the same stored
    // string.
    EXPECT_EQ(copyright, tbs_product_copyright_info());
    std::string date = __DATE__;
    // __DATE__ ends in the year, as in "Jan  1 2026", and the text after the last space is "2026".
    // The notice must contain the year in which this test was compiled.
    EXPECT_NE(nullptr, strstr(copyright, date.substr(date.rfind(' ') + 1).c_str())) << copyright;
    // A percent sign left over would mean that a format directive was not filled in.
    EXPECT_EQ(nullptr, strchr(copyright, '%'));
    const char *supplemental = tbs_product_supplemental_info();
    EXPECT_EQ(supplemental, tbs_product_supplemental_info());
    EXPECT_NE('\0', supplemental[0]);
    EXPECT_EQ(0, tbs_product_view_interop());
    EXPECT_EQ(1, tbs_product_use_native());
}

}  // namespace
