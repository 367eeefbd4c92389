// Catalog texts: a real catalog made with gencat and found through NLSPATH, the built-in
// texts without one, translations whose conversions differ from the built-in text, the
// capture log and the tagged form.
#include <gtest/gtest.h>
#include <dirent.h>

#include <fstream>
#include <string>

#include "child_run.h"

using tarn_test::read_file;

namespace {

// Writes a message source file and compiles it with gencat into dir/<name>.cat.
void make_catalog(const std::string &dir, const std::string &name, const std::string &src)
{
    std::string msg = dir + "/" + name + ".msg", cat = dir + "/" + name + ".cat";
    ASSERT_TRUE(tarn_test::write_file(msg, src));
    tarn_test::ChildRun run = tarn_test::run_program("gencat", {cat, msg});
    ASSERT_TRUE(tarn_test::exited_with(run, 0)) << "gencat failed";
}

const std::vector<std::string> kArgs = {
    "name", "tool", "p", "0", "0", "X", "p", "0", "1", "X", "p", "0", "2", "", "p", "0", "3", "",
    "p", "0", "4", "", "p", "0", "5", "", "p", "6", "0", "E", "p", "4", "0", "W"};

TEST(ImsgCatalog, InstalledCatalogAndBuiltInTexts)
{
    tarn_test::TempDir dir("cat");
    make_catalog(dir.path(), "ks_probe",
                 "$set 1\n"
                 "1 bonjour %s\\n\n"    // same conversions: used
                 "2 %s then %d\\n\n"    // reordered: built-in text
                 "4 plain %n\\n\n"      // writes memory: built-in text
                 "5 largeur %*d\\n\n"   // same, with a star width: used
                 "6 long %d\\n\n"       // other length: built-in text
                 "8 pour %d %%\\n\n");  // literal percent signs do not count: used
    make_catalog(dir.path(), "ks_lib",
                 "$set 10\n"
                 "18 %s attention: \n"  // a prefix word with a conversion: built-in
                 "19 Erreur: \n");
    auto r = tarn_test::run_program(IMSG_PROBE_PATH, kArgs,
                                    {.env = {{"NLSPATH", dir.path() + "/%N.cat"}}});
    EXPECT_EQ(r.out,
              "bonjour X\ncount 7 of X\nplain text\nlargeur    42\nlong 123456789012\npour 50 %\n");
    EXPECT_EQ(r.err, "tool: Erreur: bonjour E\ntool: Warning: bonjour W\n");

    // The same catalog name in a language directory, chosen by LANG.
    tarn_test::TempDir lang("lang");
    ASSERT_EQ(mkdir(lang.file("xx").c_str(), 0700), 0);
    make_catalog(lang.file("xx"), "ks_probe", "$set 1\n1 salut %s\\n\n");
    r = tarn_test::run_program(IMSG_PROBE_PATH, {"p", "0", "0", "X", "p", "0", "1", "Y"},
                               {.env = {{"NLSPATH", lang.path() + "/%L/%N.cat"}, {"LANG", "xx"}}});
    EXPECT_EQ(r.out, "salut X\ncount 7 of Y\n");
}

TEST(ImsgCatalog, FiveOpenCatalogsLeastRecentlyUsedReplaced)
{
    tarn_test::TempDir dir("lru");
    for (const char *n : {"c1", "c2", "c3", "c4", "c5", "c6", "spare"})
        make_catalog(dir.path(), n, std::string("$set 1\n1 T %s\\n\n"));
    std::vector<std::string> args;
    auto use = [&](std::initializer_list<const char *> names) {
        for (const char *n : names)
            args.insert(args.end(), {"cat", n, "pause"});
    };
    use({"c1", "c2", "c3", "c4", "c5"});
    for (const char *n : {"c1", "c2", "c3", "c4", "c5"})
        args.insert(args.end(), {"rm", dir.file(std::string(n) + ".cat")});
    use({"c6", "c2", "c1"});  // c6 replaces c1; c1 then replaces c3 and fails to open
    args.insert(args.end(), {"mv", dir.file("spare.cat"), dir.file("c1.cat")});
    use({"c1", "c3", "c1", "c4"});  // no retry until the slot was reused; c4 stayed open
    auto r = tarn_test::run_program(IMSG_PROBE_PATH, args,
                                    {.env = {{"NLSPATH", dir.path() + "/%N.cat"}}});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "T c1\nT c2\nT c3\nT c4\nT c5\n"
              "T c6\nT c2\ndflt c1\n"
              "dflt c1\ndflt c3\nT c1\nT c4\n");
}

TEST(ImsgCatalog, NoCatalogGivesBuiltInTexts)
{
    tarn_test::TempDir empty("nocat");
    auto r = tarn_test::run_program(IMSG_PROBE_PATH, kArgs,
                                    {.env = {{"NLSPATH", empty.path() + "/%N.cat"}}});
    EXPECT_EQ(r.out,
              "hello X\ncount 7 of X\nplain text\nwidth    42\nlong 123456789012\npercent 50%\n");
    EXPECT_EQ(r.err, "tool: Error: hello E\ntool: Warning: hello W\n");
}

TEST(ImsgCatalog, CaptureLogHoldsMessagesPrinted)
{
    tarn_test::TempDir dir("capture");
    auto r = tarn_test::run_program(IMSG_PROBE_PATH,
                                    {"name", "tool", "print3", "sprintf3", "p", "0", "0", "X"},
                                    {.env = {{"KELMANE_IMSG_CAPTURE_LOG", dir.file("cap")}}});
    EXPECT_EQ(r.err, "tool: Error: Unable to open file \"a\":  b\n");
    std::string found;
    DIR *d = opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    for (struct dirent *e; (e = readdir(d)) != nullptr;)
        if (strncmp(e->d_name, "cap.", 4) == 0)
            found = e->d_name;
    closedir(d);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(read_file(dir.file(found)),
              "## library : subsys : msg ID : msg text\n"
              "ks_lib : ks/imsg : 6 : Unable to open file \"%s\":  %s\n\n"
              "ks_probe : ks/stg : 1 : hello %s\n\n");
}

TEST(ImsgCatalog, TaggedForm)
{
    auto r = tarn_test::run_program(IMSG_PROBE_PATH, {"tagged"});
    std::string body =
        "\nTAG_ID:ks/imsg!!3!!6:END_ID\n"
        "TAG_RAW:Unable to open file \"%s\":  %s\\n:END_RAW\n"
        "TAG_VALUES:a!!b:END_VALUES\n";
    EXPECT_EQ(r.out, std::to_string(body.size()) + "[" + body + "]\n");
    // Tagging enabled from the environment applies to printed messages.
    r = tarn_test::run_program(IMSG_PROBE_PATH, {"name", "tool", "raw", "6", "x\ty"},
                               {.env = {{"KELMANE_ENABLE_ATE_MESSAGES", "tRuE"}}});
    EXPECT_EQ(r.err,
              "tool: Error: \nTAG_ID:no subsys!!-1!!-1:END_ID\nTAG_RAW:%s:END_RAW\n"
              "TAG_VALUES:x\\ty:END_VALUES\n");
}

}  // namespace
