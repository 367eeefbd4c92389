// Links planted in a view directory: where the dump files, the dump lock, the storage directory
// ".s" or the configuration-record file should be, a symbolic link (to a file outside the view,
// or to nothing) is refused with a message and exit status 2, and nothing outside the view is
// created or changed; a dump file hard-linked to a file outside is replaced, not written
// through.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_dump.h"
#include "dump_fixture.h"

using namespace skfdb_test;
namespace fs = std::filesystem;

namespace {

// Every entry under dir with its size and content, one line each.
std::string contents(const std::string &dir)
{
    std::string out;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(dir)) {
        out += entry.path().string();
        if (entry.is_symlink())
            out += " -> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            out += " " + read_file(entry.path().string());
        out += "\n";
    }
    return out;
}

struct LinkCase {
    const char *name;     // in the view directory
    const char *target;   // relative to the outside directory
    bool target_exists;
    bool as_directory;    // the target is a directory (with the file the view expects in it)
};

TEST(DumpLinks, ALinkWhereAViewFileShouldBeIsRefusedAndNothingOutsideChanges)
{
    const std::vector<LinkCase> cases = {
        {SKF_DB_DUMP_FILE, "dump", true, false},
        {SKF_DB_DUMP_FILE, "no-such-dump", false, false},
        {SKF_DB_DUMP_LOCK_FILE, "lock", true, false},
        {SKF_DB_DUMP_LOCK_FILE, "no-such-lock", false, false},
        {SKF_DB_STORAGE_DIR "/" SKF_DB_CR_FILE, "crs", true, false},
        {SKF_DB_STORAGE_DIR "/" SKF_DB_CR_FILE, "no-such-crs", false, false},
        {SKF_DB_STORAGE_DIR, "storage", true, true},
        {SKF_DB_STORAGE_DIR, "no-such-storage", false, true},
    };
    tarn_test::TempDir tmp("links");
    for (size_t n = 0; n < cases.size(); n++) {
        const LinkCase &c = cases[n];
        SCOPED_TRACE(std::string(c.name) + " -> " + c.target);
        std::string view = make_sample(tmp, "view" + std::to_string(n));
        std::string outside = tmp.file("outside" + std::to_string(n));
        fs::create_directories(outside);
        std::string target = outside + "/" + c.target;
        if (c.target_exists && c.as_directory) {
            fs::copy(view + "/" SKF_DB_STORAGE_DIR, target, fs::copy_options::recursive);
        } else if (c.target_exists) {
            write_file(target, "outside\n");
        }
        fs::remove_all(view + "/" + c.name);
        ASSERT_EQ(symlink(target.c_str(), (view + "/" + c.name).c_str()), 0);
        const std::string before = contents(outside);

        ProgramRun run = run_program(dumper_program(), {view});
        EXPECT_EQ(run.status, kDumperFailed) << run.err;
        EXPECT_NE(run.err.find("symbolic link"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.name), std::string::npos) << run.err;
        EXPECT_EQ(contents(outside), before);
        // The link itself is left as it was.
        EXPECT_EQ(fs::read_symlink(view + "/" + c.name).string(), target);
    }
}

TEST(DumpLinks, ADumpFileLinkedToAFileOutsideIsReplacedNotWrittenThrough)
{
    tarn_test::TempDir tmp("links");
    std::string view = make_sample(tmp), outside = tmp.file("outside");
    write_file(outside, "outside\n");
    ASSERT_EQ(link(outside.c_str(), dump_file(view, 0).c_str()), 0);
    ProgramRun run = run_program(dumper_program(), {view});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(outside), "outside\n");
    std::string dump = read_file(dump_file(view, 0));
    EXPECT_EQ(dump.compare(0, 6, "Ver 1 "), 0) << dump;
    struct stat st;
    ASSERT_EQ(stat(dump_file(view, 0).c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
}

}  // namespace
