// Schema installation and the dump request, run by a child program under a product tree of the
// test's choice: the schema files copied (and copied again) into "db" and opened; a dump through
// the build's tarn_dumper_1 that moves "db" aside under its ".dumped" names and sets the letter
// 'd'; the dumper chosen by the stored schema version and given the view's path; and dumpers
// that fail, are killed, or leave no complete dump, each leaving "db" where it was.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dump_fixture.h"
#include "product_fixture.h"
#include "skfdb/skfdb_scope.h"
#include "status_names.h"
#include "test_env.h"
#include "view_fixture.h"

namespace {

using skfdb_test::path_exists;
using skfdb_test::Product;
using skfdb_test::read_file;
using skfdb_test::ViewDir;
using skfdb_test::write_file;

std::string probe_program()
{
    return tarn_test::binary_dir() + "/tests/skfdb_files_probe";
}

// Runs the probe on the view directory with the product tree product.
skfdb_test::ProgramRun probe(const std::string &view, const std::vector<std::string> &args,
                             const std::string &product)
{
    std::vector<std::string> all = {view};
    all.insert(all.end(), args.begin(), args.end());
    skfdb_test::ProgramRun run = skfdb_test::run_program(
        probe_program(), all, "/", [&] { setenv("KELMANEHOME", product.c_str(), 1); });
    run.out = tarn_test::statuses_named(run.out);
    return run;
}

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Makes the view directory's database, empty but for the view record that every dump holds.
void make_database(const std::string &view)
{
    skfdb_test::ChildResult made = skfdb_test::run_in_view(view, [] {
        tbs_uuid_t view_uuid;
        memset(&view_uuid, 0, sizeof view_uuid);
        view_uuid.time_low = 0x7777;
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        CHILD_CHECK_EQ(skfdb_test::open_fresh(), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        CHILD_CHECK_EQ(skf_db_create_vns_view(&view_uuid, 1), 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    ASSERT_TRUE(made.exited && made.status == 0) << made.output;
}

TEST(SchemaInstall, CopiesBothFilesAgainAndTheDatabaseOpens)
{
    tarn_test::TempDir view("view");
    mkdir(view.file(".s").c_str(), 0777);
    const std::string product = tarn_test::product_dir();
    const std::string dict = read_file(product + "/etc/tarn_db.dbd");
    const std::string version = read_file(product + "/etc/tarn_db_schema_version");
    ASSERT_FALSE(dict.empty());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        skfdb_test::ProgramRun run = probe(view.path(), {"schema"}, product);
        EXPECT_EQ(run.out, "status 0 open 0\n") << run.err;
        EXPECT_EQ(read_file(view.file("db/tarn_db.dbd")), dict);
        EXPECT_EQ(read_file(view.file("db/tarn_db_schema_version")), version);
        EXPECT_EQ(mode_of(view.file("db/tarn_db.dbd")), 0640u);
        // Both files are replaced the next time, whatever they have become.
        write_file(view.file("db/tarn_db.dbd"), "junk");
        chmod(view.file("db/tarn_db.dbd").c_str(), 0600);
        write_file(view.file("db/tarn_db_schema_version"), "7\n");
    }
}

TEST(SchemaInstall, MissingSchemaFileIsAnError)
{
    tarn_test::TempDir view("view");
    Product bare(true);
    skfdb_test::ProgramRun run = probe(view.path(), {"schema"}, bare.path());
    EXPECT_EQ(run.out, "status TBS_ST_VIEW_UNKNOWN_ERR open -1\n") << run.err;
    EXPECT_NE(run.err.find("Unable to copy \"" + bare.etc("tarn_db_schema_version") + "\" to \"db/"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(path_exists(view.file("db")));
}

TEST(DumpRequest, RealDumperMovesTheDatabaseAsideUnderUniqueNames)
{
    ViewDir view("i\n");
    make_database(view.path());
    // The record committed just before is in the dump.
    skfdb_test::ProgramRun run = probe(view.path(), {"dump", "write"}, tarn_test::product_dir());
    EXPECT_EQ(run.out, "status 0 name db.dumped state d open 0\n") << run.err;
    EXPECT_NE(run.err.find("Dumping DB "), std::string::npos) << run.err;
    EXPECT_FALSE(path_exists(view.file("db")));
    EXPECT_TRUE(path_exists(view.file("db.dumped/tarn_db.dbd")));
    EXPECT_EQ(view.state(), "d\n");
    std::string dump = read_file(view.file("tarn_db.dump_file"));
    ASSERT_GE(dump.size(), 4u);
    EXPECT_EQ(dump.substr(dump.size() - 4), "Eof\n");
    EXPECT_NE(dump.find("probe:/vobs/written"), std::string::npos) << dump;

    // A second database dumped in the same view takes the next free name.
    mkdir(view.file("db").c_str(), 0777);
    for (const char *name : {"tarn_db.dbd", "tarn_db_schema_version"})
        write_file(view.file(std::string("db/") + name), read_file(view.file(std::string("db.dumped/") + name)));
    write_file(view.file("tarn_db.state"), "i\n");
    make_database(view.path());
    run = probe(view.path(), {"dump", "open"}, tarn_test::product_dir());
    EXPECT_EQ(run.out, "status 0 name db.dumped.1 state d open 0\n") << run.err;
    EXPECT_TRUE(path_exists(view.file("db.dumped.1/tarn_db.dbd")));
    EXPECT_TRUE(path_exists(view.file("db.dumped/tarn_db.dbd")));
    EXPECT_FALSE(path_exists(view.file("db")));
}

TEST(DumpRequest, DumperOfTheStoredVersionGetsTheViewPath)
{
    ViewDir view("i\n", "2\n");
    Product product;
    // Version 1's dumper would fail: version 2's must be the one that runs.
    product.dumper(1, "exit 2");
    product.dumper(2, "echo \"$#:$1\" > args; printf 'Ver 1 0 5f\\nEof\\n' > tarn_db.dump_file");
    skfdb_test::ProgramRun run = probe(view.path(), {"dump"}, product.path());
    EXPECT_EQ(run.out, "status 0 name db.dumped state d open 0\n") << run.err;
    char real[PATH_MAX];
    ASSERT_NE(realpath(view.path().c_str(), real), nullptr);
    EXPECT_EQ(read_file(view.file("args")), "1:" + std::string(real) + "\n");
    EXPECT_NE(run.err.find(std::string("Dumping DB ") + real), std::string::npos) << run.err;
}

TEST(DumpRequest, FailedKilledOrIncompleteDumpsLeaveTheDatabaseInPlace)
{
    const char complete[] = "printf 'Ver 1 0 5f\\nEof\\n' > tarn_db.dump_file";
    const tbs_status_t failed = TBS_ST_VIEW_UNKNOWN_ERR;  // a dump that went wrong
    struct {
        const char *what;
        std::string body;       // null: no dumper at all
        mode_t mode;
        tbs_status_t status;    // the request's status
        std::string message;    // in the error output
    } cases[] = {
        {"exits 2", "exit 2", 0755, failed, "tarn_dumper_1 exited with status 2\n"},
        {"complete dump, exits 2", std::string(complete) + "; exit 2", 0755, failed,
         "exited with status 2\n"},
        {"killed", "kill -9 $$", 0755, failed, "exited with status 265\n"},
        {"no dump file", "exit 0", 0755, failed, "Unable to open file \"tarn_db.dump_file\""},
        {"no Eof", "printf 'Ver 1 0 5f\\nVob x\\n' > tarn_db.dump_file", 0755, failed,
         "Dump file \"tarn_db.dump_file\" does not end with \"Eof\""},
        {"no header", "printf 'Eof\\n' > tarn_db.dump_file", 0755, failed,
         "does not begin with its header line"},
        {"Eof only in a file of another dump",
         "printf 'Ver 1 0 5f\\nx\\n' > tarn_db.dump_file; printf 'Ver 1 1 60\\nEof\\n' > tarn_db.dump_file.1",
         0755, failed, "Dump file \"tarn_db.dump_file\" does not end with \"Eof\""},
        {"Eof in a continuation before one of another dump",
         "printf 'Ver 1 0 5f\\nx\\n' > tarn_db.dump_file; printf 'Ver 1 1 5f\\nEof\\n' > "
         "tarn_db.dump_file.1; printf 'Ver 1 2 61\\nx\\n' > tarn_db.dump_file.2",
         0755, TBS_ST_OK, ""},
        {"not executable", complete, 0644, TBS_ST_ERR, "Unable to open file \""},
        {"missing", "", 0, TBS_ST_ERR, "Unable to open file \""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ViewDir view("i\n");
        make_database(view.path());
        Product product;
        if (c.mode != 0)
            product.dumper(1, c.body, c.mode);
        skfdb_test::ProgramRun run = probe(view.path(), {"dump", "open"}, product.path());
        if (c.status == TBS_ST_OK) {
            EXPECT_EQ(run.out, "status 0 name db.dumped state d open 0\n") << run.err;
            continue;
        }
        std::string status = "status " + std::to_string(c.status);
        EXPECT_EQ(run.out, tarn_test::statuses_named(status + " name - state i open 1\n"))
            << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (c.status == TBS_ST_ERR) {
            EXPECT_NE(run.err.find(product.etc("tarn_dumper_1")), std::string::npos) << run.err;
        }
        EXPECT_TRUE(path_exists(view.file("db/tarn_db.dbd")));
        EXPECT_FALSE(path_exists(view.file("db.dumped")));
        EXPECT_EQ(view.state(), "i\n");
    }
}

}  // namespace
