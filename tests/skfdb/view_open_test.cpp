// Opening and closing the view database: the cache size from the environment, the schema-version
// check, the configuration-record file, failures that leave nothing open, re-initialisation,
// the state file's time, the database directory and the error reporter's three messages.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <vector>

#include "ct/open.h"
#include "ct/record.h"
#include "ct/set.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_open_seam.h"
#include "skfdb/skfdb_schema.h"
#include "skfdb/skiff_trace.h"
#include "view_fixture.h"

using skfdb_test::ChildResult;
using skfdb_test::ITEM_RECORD;
using skfdb_test::run_in_view;
using skfdb_test::ViewDir;

namespace {

// Each scenario below arranges a temporary view directory in the parent, works on the database in
// a child process, and is judged in the parent by the child's exit status and captured output. The
// open state lives in process globals (skf_db_open, view_db_task, db_cr_file_fd,
// skf_db_open_fail_st), so a new child for each table row begins with none of the previous row's
// state or environment. Files do carry over between rows where one directory serves the whole
// table. A check that fails in a child shows up in the parent as a non-zero status, with the
// output printed beside it.
TEST(ViewOpen, CacheSizeComesFromTheEnvironmentClamped)
{
    struct Case {
        const char *value;   // null: unset
        int pages;
    };
    // Values are clamped to 64..32766: "10" and "-7" rise to 64, while "100000" and "32767" drop
    // to 32766. Text that is no number, such as "abc", counts as unset and gives the default.
    const Case cases[] = {
        {nullptr, 512}, {"10", 64},    {"100000", 32766}, {"abc", 512},
        {"300", 300},   {"-7", 64},    {"64", 64},        {"32767", 32766},
    };
    // One directory can serve all rows because open_fresh empties the database each time.
    ViewDir view;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ChildResult r = run_in_view(view.path(), [&]() {
            if (c.value != nullptr)
                setenv(SKF_DB_CACHE_SIZE_ENV, c.value, 1);
            else
                unsetenv(SKF_DB_CACHE_SIZE_ENV);
            // The argument is the default handed back for an unset or non-numeric variable; it is
            // not an upper limit, as "100000" still gives 32766.
            CHILD_CHECK_EQ(skf_db_cache_pages(512), c.pages);
            // The database opens with every accepted size.
            CHILD_CHECK_EQ(skfdb_test::open_fresh(), 0);
            CHILD_CHECK_EQ(skf_db_close_db(), 0);
            return 0;
        });
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

TEST(ViewOpen, SchemaVersionFileDecidesWhetherTheDatabaseOpens)
{
    struct Case {
        const char *content;   // null: no file
        int quiet;
        int status;
        const char *message;   // expected in the output, empty for none
    };
    // quiet silences only the wrong-version message: "2" with quiet 1 prints nothing, yet
    // unreadable and missing files are reported with quiet 1 too. The three kinds of failure also
    // keep distinct statuses: reformat needed, general error, and no such file. "0" shows that the
    // newline is optional.
    const Case cases[] = {
        {"2\n", 0, TBS_ST_VIEW_NEEDS_REFORMAT, "Wrong DB schema version 2, should be 1\n"},
        {"2\n", 1, TBS_ST_VIEW_NEEDS_REFORMAT, ""},
        {"0", 0, TBS_ST_VIEW_NEEDS_REFORMAT, "Wrong DB schema version 0, should be 1\n"},
        {"garbage\n", 1, TBS_ST_ERR,
         "Unable to read file \"db/tarn_db_schema_version\": Invalid argument."},
        {"", 1, TBS_ST_ERR, "Unable to read file \"db/tarn_db_schema_version\""},
        {nullptr, 1, TBS_ST_ENOENT,
         "Unable to open file \"db/tarn_db_schema_version\": No such file or directory."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(missing)");
        // Each row needs its own directory, since the version file is what varies; null content
        // makes the fixture leave that file out.
        ViewDir view(nullptr, c.content);
        ChildResult r = run_in_view(view.path(), [&]() {
            CHILD_CHECK_EQ(skf_db_open_db(c.quiet, SKF_DB_DEFAULT_PAGES), c.status);
            // The status stays readable in skf_db_open_fail_st after the call. The checks after it
            // show that a refused open holds no task and no descriptor, so the caller has nothing
            // to close.
            CHILD_CHECK_EQ(skf_db_open_fail_st, c.status);
            CHILD_CHECK(!skf_db_open);
            CHILD_CHECK_EQ(view_db_task, nullptr);
            CHILD_CHECK_EQ(db_cr_file_fd, -1);
            return 0;
        });
        EXPECT_EQ(r.status, 0) << r.output;
        // The empty message needs its own branch: searching for "" succeeds in any text, so only a
        // comparison with "" proves silence.
        if (c.message[0] != '\0')
            EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        else
            EXPECT_EQ(r.output, "");
        // Nothing is made in the view directory by a refused open.
        struct stat st;
        EXPECT_NE(stat(view.file(".s/tarn_db.crs_file").c_str(), &st), 0);
    }
}

TEST(ViewOpen, OpenMakesTheConfigurationRecordFileAndCloseReleasesAll)
{
    ViewDir view;
    ChildResult r = run_in_view(view.path(), []() {
        // With the mask cleared, the mode seen below is exactly the one the open asks for. Under a
        // mask of 077, a file requested as 0666 would also show 0600 and the check would prove
        // nothing.
        umask(0);
        CHILD_CHECK_EQ(skfdb_test::open_fresh(), 0);
        CHILD_CHECK(skf_db_open);
        CHILD_CHECK_EQ(skf_db_open_fail_st, 0);
        CHILD_CHECK(db_cr_file_fd >= 0);
        struct stat st;
        CHILD_CHECK_EQ(stat(".s/tarn_db.crs_file", &st), 0);
        CHILD_CHECK_EQ((st.st_mode & 07777), 0600);
        CHILD_CHECK_EQ(st.st_size, 0);
        // Open again while open: nothing is read again, the same file stays.
        int fd = db_cr_file_fd;
        // Removing the version file makes a second read detectable: it would end in TBS_ST_ENOENT,
        // as in the missing-file case of the previous test.
        CHILD_CHECK_EQ(unlink("db/tarn_db_schema_version"), 0);
        CHILD_CHECK_EQ(skf_db_open_db(0, SKF_DB_DEFAULT_PAGES), 0);
        // An equal number shows the file was not opened a second time, because a new descriptor
        // taken while the first is held would have another number.
        CHILD_CHECK_EQ(db_cr_file_fd, fd);

        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        CHILD_CHECK(!skf_db_open);
        CHILD_CHECK_EQ(db_cr_file_fd, -1);
        CHILD_CHECK_EQ(view_db_task, nullptr);
        // Closing twice is harmless.
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
}

// A failure after the engine has opened differs from a refused one: the call returns an error, but
// skf_db_open stays true and only the record file is missing. A caller must therefore not read a
// non-zero status as "closed".
TEST(ViewOpen, MissingStorageDirectoryLeavesTheDatabaseOpen)
{
    ViewDir view;
    // rmdir succeeds only on an empty directory, which ".s" still is because nothing has opened
    // the database yet.
    ASSERT_EQ(rmdir(view.file(".s").c_str()), 0);
    ChildResult r = run_in_view(view.path(), []() {
        CHILD_CHECK_STATUS(skf_db_open_db(0, SKF_DB_DEFAULT_PAGES), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK(skf_db_open);
        CHILD_CHECK_STATUS(skf_db_open_fail_st, TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_EQ(db_cr_file_fd, -1);
        // Once the directory is there the next open completes the work.
        CHILD_CHECK_EQ(mkdir(".s", 0777), 0);
        // Although skf_db_open is already true, this call must still notice the missing descriptor
        // and make the record file; returning early on the flag alone would leave db_cr_file_fd at
        // -1.
        CHILD_CHECK_EQ(skf_db_open_db(0, SKF_DB_DEFAULT_PAGES), 0);
        CHILD_CHECK(db_cr_file_fd >= 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Unable to open file \".s/tarn_db.crs_file\": No such file or directory."),
              std::string::npos)
        << r.output;
}

TEST(ViewOpen, AFailedEngineOpenReleasesTheTask)
{
    ViewDir view;
    // The version file stays in place, so the open passes the version check and fails later, in
    // the engine's own open.
    ASSERT_EQ(unlink(view.file("db/tarn_db.dbd").c_str()), 0);
    ChildResult r = run_in_view(view.path(), []() {
        CHILD_CHECK_STATUS(skf_db_open_db(0, SKF_DB_DEFAULT_PAGES), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK(!skf_db_open);
        CHILD_CHECK_EQ(view_db_task, nullptr);
        // Starting a transaction with no open database must return an error instead of using the
        // null task.
        CHILD_CHECK_STATUS(skf_db_trans_start(0), TBS_ST_VIEW_UNKNOWN_ERR);
        // With its dictionary back the view opens on a fresh task.
        char err[256] = "";
        // The dictionary is written from the code's own schema, so its record layouts match what
        // the open compares them with.
        CHILD_CHECK_EQ(dt_dict_write_schema("db/tarn_db.dbd", skf_db_schema(), err, sizeof err), 0);
        CHILD_CHECK_EQ(skfdb_test::open_fresh(), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("could not locate view database component (op 'D_OPEN')"),
              std::string::npos)
        << r.output;
}

TEST(ViewOpen, ReinitialisationEmptiesTheDatabaseAndTheRecordFile)
{
    ViewDir view("i\n");
    ChildResult r = run_in_view(view.path(), []() {
        // The state file is opened first because an update transaction changes the letter in it,
        // here from i to m.
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        CHILD_CHECK_EQ(skfdb_test::open_fresh(), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        // The buffer is larger than the 24 bytes of the record type, and the initialiser zeroes
        // what follows the text, so the stored bytes are all defined.
        char item[32] = "item";
        CHILD_CHECK_EQ(dt_fillnew(ITEM_RECORD, item, &view_db_task, -1), 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        // Seven bytes give the record file a size other than zero; without them the size check
        // after re-initialisation would pass even if nothing were truncated.
        CHILD_CHECK_EQ(write(db_cr_file_fd, "records", 7), 7);

        CHILD_CHECK_EQ(skf_db_init_db(), 0);
        struct stat st;
        // Using the descriptor from before the call also shows that re-initialisation leaves it
        // open and usable.
        CHILD_CHECK_EQ(fstat(db_cr_file_fd, &st), 0);
        CHILD_CHECK_EQ(st.st_size, 0);
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        // 2 is the engine's answer when no record of the type exists, so the item committed above
        // is gone.
        CHILD_CHECK_EQ(dt_recfrst(ITEM_RECORD, &view_db_task, -1), 2);
        CHILD_CHECK_EQ(skf_db_trans_end(0), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(ViewOpen, StateFileTimeAndDatabaseDirectory)
{
    ViewDir view;
    ChildResult r = run_in_view(view.path(), []() {
        long seconds = 0;
        CHILD_CHECK_STATUS(skf_db_get_mtime(&seconds), TBS_ST_ENOENT);
        skfdb_test::write_file("tarn_db.state", "i\n");
        // The access time comes first in utimbuf and the modification time second. They differ so
        // that returning the wrong one would fail the check below.
        struct utimbuf times = {1000000000, 1234567890};
        CHILD_CHECK_EQ(utime("tarn_db.state", &times), 0);
        CHILD_CHECK_EQ(skf_db_get_mtime(&seconds), 0);
        CHILD_CHECK_EQ(seconds, 1234567890);

        CHILD_CHECK_EQ(skf_db_mkdb_dir(), 0);  // exists: nothing done
        // Renaming frees the name "db" without having to delete the files inside it.
        CHILD_CHECK_EQ(rename("db", "db.old"), 0);
        CHILD_CHECK_EQ(skf_db_mkdb_dir(), 0);
        struct stat st;
        CHILD_CHECK_EQ(stat("db", &st), 0);
        CHILD_CHECK(S_ISDIR(st.st_mode));
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Unable to access \"tarn_db.state\": No such file or directory."),
              std::string::npos)
        << r.output;
}

TEST(ViewOpen, ErrorReporterNamesTheCallOrTheMissingComponent)
{
    struct Case {
        int error;
        const char *operation;
        const char *object;
        const char *message;
    };
    // errno selects the wording. ENOENT gives "could not locate", with the component named unless
    // the object is the database itself, "tarn_db"; other values give the general message with the
    // engine's code. The row with errno 0 stops at "(errno=" because the text for 0 depends on the
    // C library.
    const Case cases[] = {
        {EACCES, "D_OPEN", "tarn_db",
         "Internal VIEW DB error, operation 'D_OPEN' on object 'tarn_db' failed: -905 "
         "(errno=Permission denied)\n"},
        {0, "D_RECREAD", "DB_VOB",
         "Internal VIEW DB error, operation 'D_RECREAD' on object 'DB_VOB' failed: -905 "
         "(errno="},
        {ENOENT, "D_OPEN", "tarn_db", "could not locate view database component (op 'D_OPEN')\n"},
        {ENOENT, "D_FILLNEW", "DB_CR_FREE",
         "could not locate view database component 'DB_CR_FREE' (op 'D_FILLNEW')\n"},
    };
    ViewDir view;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ChildResult r = run_in_view(view.path(), [&]() {
            // errno is an input of the reporter, so it is set directly before the call, where no
            // other library call can change it.
            errno = c.error;
            CHILD_CHECK_STATUS(skf_ostra_err(c.operation, c.object, -905), TBS_ST_VIEW_UNKNOWN_ERR);
            return 0;
        });
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

}  // namespace

namespace {

// The open checks the dictionary's record layouts against the code's: a dictionary of another
// schema, or one record type of another length, is refused and leaves nothing open.
TEST(ViewOpen, ADictionaryOfOtherRecordLayoutsIsRefused)
{
    struct Case {
        const char *name;
        skfdb_test::Dict dict;
        int longer_record;   // view dictionary with this record type's data 4 bytes longer; -1 none
        const char *message;
    };
    // The subtraction turns a record type number into an index into the image's records. The
    // lengths in the messages follow from the 4 added bytes: 4 becomes 8 for DB_DIR and 24 becomes
    // 28 for VNS_VIEW. The test dictionary is refused by its record count, 2 against 20.
    const Case cases[] = {
        {"test dictionary", skfdb_test::Dict::Test, -1,
         "The view database dictionary has 2 record types, should be 20\n"},
        {"DB_DIR longer", skfdb_test::Dict::View, DB_DIR - DB_VOB,
         "The view database dictionary gives record type 10001 8 bytes, should be 4\n"},
        {"VNS_VIEW longer", skfdb_test::Dict::View, VNS_VIEW - DB_VOB,
         "The view database dictionary gives record type 10019 28 bytes, should be 24\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ViewDir view("i\n", "1\n", c.dict);
        if (c.longer_record >= 0) {
            dt_dict_image image;
            char err[256] = "";
            ASSERT_EQ(dt_dict_build(skf_db_schema(), &image, err, sizeof err), 0) << err;
            // Only the length in the image changes; the number of record types stays right, so the
            // refusal has to come from the length comparison.
            image.records[c.longer_record].slot_len += 4;
            ASSERT_EQ(dt_dict_write(view.file("db/tarn_db.dbd").c_str(), &image, err, sizeof err), 0);
            dt_dict_release(&image);
        }
        ChildResult r = run_in_view(view.path(), []() {
            CHILD_CHECK_STATUS(skf_db_open_db(0, SKF_DB_DEFAULT_PAGES), TBS_ST_VIEW_UNKNOWN_ERR);
            CHILD_CHECK_STATUS(skf_db_open_fail_st, TBS_ST_VIEW_UNKNOWN_ERR);
            CHILD_CHECK(!skf_db_open);
            CHILD_CHECK_EQ(view_db_task, nullptr);
            CHILD_CHECK_EQ(db_cr_file_fd, -1);
            CHILD_CHECK_STATUS(skf_db_trans_start(0), TBS_ST_VIEW_UNKNOWN_ERR);
            return 0;
        });
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

}  // namespace

namespace {

// The engine open as a test puts it in: the page counts tried, and out of memory above a count.
std::vector<int> pages_tried;
int fail_above = 0;   // out of memory while the page count is above this
int fail_status = DT_E_NO_MEMORY;

// Stands in for the engine open through skf_db_engine_open. It notes every count it is asked for,
// fails while the count is above fail_above, and otherwise calls the real dt_open, which is not
// given the count. With fail_above 128, a request for 128 succeeds.
int fake_open(int pages, const char *name, const char *mode, dt_task *task)
{
    pages_tried.push_back(pages);
    if (pages > fail_above) {
        // Cleared so that an ENOENT left by an earlier call cannot steer the error report to its
        // "could not locate" wording.
        errno = 0;
        return fail_status;
    }
    return dt_open(name, mode, task);
}

// While the engine runs out of memory the open is tried again with half the pages, down to 64;
// any other failure, or out of memory at the last count, is one report and 1008.
TEST(ViewOpen, OutOfMemoryRetriesWithHalfThePages)
{
    struct Case {
        const char *env;   // KVNE_VIEW_CACHE_SIZE_EV, null for unset
        int fail_above;
        int fail_status;
        std::vector<int> tried;
        int status;
    };
    // Halving rounds down and stops before going below 64: 255 is followed by 127, but 63 would be
    // too small, so two attempts are made. "10" is first raised to 64 and gets a single attempt.
    // DT_E_OPEN_FILE ends after 512, since fewer pages would not help.
    const Case cases[] = {
        {nullptr, 32766, DT_E_NO_MEMORY, {512}, 0},
        {nullptr, 128, DT_E_NO_MEMORY, {512, 256, 128}, 0},
        {nullptr, 0, DT_E_NO_MEMORY, {512, 256, 128, 64}, TBS_ST_VIEW_UNKNOWN_ERR},
        {"300", 150, DT_E_NO_MEMORY, {300, 150}, 0},
        {"255", 0, DT_E_NO_MEMORY, {255, 127}, TBS_ST_VIEW_UNKNOWN_ERR},
        {"10", 0, DT_E_NO_MEMORY, {64}, TBS_ST_VIEW_UNKNOWN_ERR},
        {nullptr, 0, DT_E_OPEN_FILE, {512}, TBS_ST_VIEW_UNKNOWN_ERR},
    };
    ViewDir view("i\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " above " + std::to_string(c.fail_above));
        ChildResult r = run_in_view(view.path(), [&]() {
            if (c.env != nullptr)
                setenv(SKF_DB_CACHE_SIZE_ENV, c.env, 1);
            fail_above = c.fail_above;
            fail_status = c.fail_status;
            // The replacement is made in the child only, so it needs no undoing, and pages_tried
            // starts empty for each row.
            skf_db_engine_open = fake_open;
            CHILD_CHECK_EQ(skf_db_open_db(0, SKF_DB_DEFAULT_PAGES), c.status);
            CHILD_CHECK_EQ(pages_tried, c.tried);
            CHILD_CHECK_EQ((view_db_task == nullptr), (c.status != 0));
            CHILD_CHECK_EQ(skf_db_open, (c.status == 0));
            if (c.status == 0) {
                CHILD_CHECK_EQ(skf_db_close_db(), 0);
            } else {
                // The next open starts from a fresh task.
                fail_above = 32766;
                // fail_above is now the largest accepted page count, so fake_open refuses nothing
                // and success depends only on what the failed open left behind.
                CHILD_CHECK_EQ(skf_db_open_db(0, SKF_DB_DEFAULT_PAGES), 0);
                CHILD_CHECK_EQ(skf_db_close_db(), 0);
            }
            return 0;
        });
        EXPECT_EQ(r.status, 0) << r.output;
        // Each report names 'D_OPEN' once, so the matches count the reports. Four failed attempts
        // must still give one report, and a retry that succeeds in the end gives none.
        size_t reports = 0;
        for (size_t at = r.output.find("'D_OPEN'"); at != std::string::npos;
             at = r.output.find("'D_OPEN'", at + 1))
            reports++;
        EXPECT_EQ(reports, c.status == 0 ? 0u : 1u) << r.output;
    }
}

}  // namespace

namespace {

// KELMANE_ZFS_OPTIMIZATION (any value) has every commit sync the files it wrote, through the
// engine's direct commit; without it the commit goes through the overflow log and syncs none.
TEST(ViewOpen, ZfsOptimizationSyncsTheWrittenFilesAtCommit)
{
    const std::string program = tarn_test::binary_dir() + "/tests/skfdb_zfs_probe";
    // The cast gives all three elements the same type, without which the list's type could not be
    // deduced. The empty string checks that being set is what matters, not the value.
    for (const char *value : {(const char *)nullptr, "", "1"}) {
        SCOPED_TRACE(value ? std::string("\"") + value + "\"" : std::string("(unset)"));
        ViewDir view("i\n");
        skfdb_test::ProgramRun run =
            skfdb_test::run_program(program, {view.path()}, "/", [value] {
                // Runs in the child just before the program starts, so the test process keeps its
                // own environment; the unset branch also removes a value inherited from the shell.
                if (value != nullptr)
                    setenv(SKF_DB_ZFS_ENV, value, 1);
                else
                    unsetenv(SKF_DB_ZFS_ENV);
            });
        // Both streams are joined so that the comparison with "" below covers standard error as
        // well.
        std::string output = run.out + run.err;
        ASSERT_EQ(run.status, 0) << output;
        // The view record lies in the data file of the small record types.
        if (value != nullptr)
            EXPECT_NE(output.find("sync tarn_db.d05\n"), std::string::npos) << output;
        else
            EXPECT_EQ(output, "");
    }
}

}  // namespace

namespace {

// Each operation of the open, transaction and state units traces its entry and exit for the
// SKIFF_DB subsystem at level 3.
TEST(ViewOpen, OperationsTraceEntryAndExit)
{
    ViewDir view("i\n");
    // The log lies beside the view directory, not in it, so tracing adds no file to the view under
    // test.
    std::string trace_path = view.file("../trace.log");
    ChildResult r = run_in_view(view.path(), [&]() {
        // The path is set before tracing is switched on, so the first traced call already goes to
        // this file.
        snprintf(Skiff_Trace::trace_file, sizeof Skiff_Trace::trace_file, "%s", trace_path.c_str());
        Skiff_Trace::set_trace("SKIFF_DB", 3);
        // The sequence is chosen to reach every function listed below. The update transaction
        // brings the state change to m, and closing the database in m then runs the sync and
        // closes the state file.
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        CHILD_CHECK_EQ(skfdb_test::open_fresh(), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        // The abort needs a transaction of its own, because the first one has already ended.
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        CHILD_CHECK_EQ(skf_db_trans_abort(0), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        // Closing the log before the child ends lets the parent read it complete.
        Skiff_Trace::close_trace_file();
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.output;
    std::string trace = skfdb_test::read_file(trace_path);
    // For each function the first two tagged lines are examined, and they must be "Entering" and
    // then "Exiting". A listed function that traced a nested call to itself would put a second
    // "Entering" there and fail.
    skfdb_test::expect_entry_and_exit(
        trace, "ostra",
        {"skf_db_state_file_open", "skf_db_read_schema", "skf_db_open_db", "skf_db_init_db",
         "skf_db_trans_start_int", "skf_db_state_change", "skf_db_trans_end", "skf_db_trans_abort",
         "skf_db_state_vexa", "skf_db_state_file_close", "skf_db_close_db"});
}

}  // namespace
