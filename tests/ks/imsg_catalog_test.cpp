// Catalog texts: a real catalog made with gencat and found through NLSPATH, the built-in
// texts without one, translations whose conversions differ from the built-in text, the
// capture log and the tagged form.
#include <gtest/gtest.h>
#include <dirent.h>

#include <fstream>
#include <string>

#include "imsg_probe_support.h"

using imsg_test::read_file;
using imsg_test::run_probe;

namespace {

// Writes a message source file and compiles it with gencat into dir/<name>.cat.
void make_catalog(const tarn_test::TempDir &dir, const std::string &name, const std::string &src)
{
    std::string msg = dir.file(name + ".msg"), cat = dir.file(name + ".cat");
    std::ofstream(msg) << src;
    pid_t pid = fork();
    if (pid == 0) {
        execlp("gencat", "gencat", cat.c_str(), msg.c_str(), (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "gencat failed";
}

const std::vector<std::string> kArgs = {
    "name", "tool", "p", "0", "0", "X", "p", "0", "1", "X", "p", "0", "2", "", "p", "0", "3", "",
    "p", "0", "4", "", "p", "0", "5", "", "p", "6", "0", "E", "p", "4", "0", "W"};

TEST(ImsgCatalog, InstalledCatalogAndBuiltInTexts)
{
    tarn_test::TempDir dir("cat");
    make_catalog(dir, "ks_probe",
                 "$set 1\n"
                 "1 bonjour %s\\n\n"       // same conversions: used
                 "2 %s then %d\\n\n"       // reordered: built-in text
                 "4 plain %n\\n\n"         // writes memory: built-in text
                 "5 largeur %*d\\n\n"      // same, with a star width: used
                 "6 long %d\\n\n"          // other length: built-in text
                 "8 pour %d %%\\n\n");     // literal percent signs do not count: used
    make_catalog(dir, "ks_lib",
                 "$set 10\n"
                 "18 %s attention: \n"     // a prefix word with a conversion: built-in
                 "19 Erreur: \n");
    auto r = run_probe({{"NLSPATH", dir.path() + "/%N.cat"}}, kArgs);
    EXPECT_EQ(r.out,
              "bonjour X\ncount 7 of X\nplain text\nlargeur    42\nlong 123456789012\npour 50 %\n");
    EXPECT_EQ(r.err, "tool: Erreur: bonjour E\ntool: Warning: bonjour W\n");

    // The same catalog name in a language directory, chosen by LANG.
    tarn_test::TempDir lang("lang");
    ASSERT_EQ(mkdir(lang.file("xx").c_str(), 0700), 0);
    std::ofstream(lang.file("xx/p.msg")) << "$set 1\n1 salut %s\\n\n";
    pid_t pid = fork();
    if (pid == 0) {
        execlp("gencat", "gencat", lang.file("xx/ks_probe.cat").c_str(),
               lang.file("xx/p.msg").c_str(), (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r = run_probe({{"NLSPATH", lang.path() + "/%L/%N.cat"}, {"LANG", "xx"}},
                  {"p", "0", "0", "X", "p", "0", "1", "Y"});
    EXPECT_EQ(r.out, "salut X\ncount 7 of Y\n");
}

TEST(ImsgCatalog, FiveOpenCatalogsLeastRecentlyUsedReplaced)
{
    tarn_test::TempDir dir("lru");
    for (const char *n : {"c1", "c2", "c3", "c4", "c5", "c6", "spare"})
        make_catalog(dir, n, std::string("$set 1\n1 T %s\\n\n"));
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
    auto r = run_probe({{"NLSPATH", dir.path() + "/%N.cat"}}, args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "T c1\nT c2\nT c3\nT c4\nT c5\n"
              "T c6\nT c2\ndflt c1\n"
              "dflt c1\ndflt c3\nT c1\nT c4\n");
}

TEST(ImsgCatalog, NoCatalogGivesBuiltInTexts)
{
    tarn_test::TempDir empty("nocat");
    auto r = run_probe({{"NLSPATH", empty.path() + "/%N.cat"}}, kArgs);
    EXPECT_EQ(r.out,
              "hello X\ncount 7 of X\nplain text\nwidth    42\nlong 123456789012\npercent 50%\n");
    EXPECT_EQ(r.err, "tool: Error: hello E\ntool: Warning: hello W\n");
}

TEST(ImsgCatalog, CaptureLogHoldsMessagesPrinted)
{
    tarn_test::TempDir dir("capture");
    auto r = run_probe({{"KELMANE_IMSG_CAPTURE_LOG", dir.file("cap")}},
                       {"name", "tool", "print3", "sprintf3", "p", "0", "0", "X"});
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
    auto r = run_probe({}, {"tagged"});
    std::string body =
        "\nTAG_ID:ks/imsg!!3!!6:END_ID\n"
        "TAG_RAW:Unable to open file \"%s\":  %s\\n:END_RAW\n"
        "TAG_VALUES:a!!b:END_VALUES\n";
    EXPECT_EQ(r.out, std::to_string(body.size()) + "[" + body + "]\n");
    // Tagging enabled from the environment applies to printed messages.
    r = run_probe({{"KELMANE_ENABLE_ATE_MESSAGES", "tRuE"}}, {"name", "tool", "raw", "6", "x\ty"});
    EXPECT_EQ(r.err,
              "tool: Error: \nTAG_ID:no subsys!!-1!!-1:END_ID\nTAG_RAW:%s:END_RAW\n"
              "TAG_VALUES:x\\ty:END_VALUES\n");
}

}  // namespace
