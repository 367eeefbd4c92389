// The state file: the letter read at open (and the file made when missing), letters written in
// place and durable, the none letter emptying the file, write failures keeping the old letter,
// and the idle sync that brings a changed database back to i.
#include <gtest/gtest.h>

#include <string.h>

#include "skfdb/skfdb_db.h"
#include "view_fixture.h"

using skfdb_test::ChildResult;
using skfdb_test::run_in_view;
using skfdb_test::ViewDir;

namespace {

struct OpenCase {
    const char *content;    // null: no state file
    char letter;            // the letter after open (0: none)
    const char *after;      // the file's content after open
    bool callback;          // an idle sync is scheduled
};

TEST(ViewState, OpenReadsTheLetterOrCreatesTheFile)
{
    const OpenCase cases[] = {
        {nullptr, 'n', "n\n", false},
        {"", 0, "", false},
        {"m\n", 'm', "m\n", true},
        {"i\n", 'i', "i\n", false},
        {"d\n", 'd', "d\n", false},
        {"r", 'r', "r", false},
    };
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(missing)");
        ViewDir view(c.content);
        ChildResult r = run_in_view(view.path(), [&]() {
            CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
            CHILD_CHECK_EQ(db_state[0], c.letter);
            CHILD_CHECK_EQ(rt_handle_is_null(db_state_callback_pending), !c.callback);
            // A second open re-reads the same letter from the file.
            CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
            CHILD_CHECK_EQ(db_state[0], c.letter);
            CHILD_CHECK_EQ(skf_db_state_file_close(), 0);
            CHILD_CHECK(rt_handle_is_null(db_state_callback_pending));
            CHILD_CHECK_EQ(db_state_file, nullptr);
            return 0;
        });
        EXPECT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(view.state(), c.after);
        EXPECT_EQ(r.output, "");
    }
}

TEST(ViewState, AStateFileThatCannotBeOpenedIsReported)
{
    ViewDir view;
    ASSERT_EQ(mkdir(view.file("tarn_db.state").c_str(), 0777), 0);
    ChildResult r = run_in_view(view.path(), []() {
        CHILD_CHECK_STATUS(skf_db_state_file_open(), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_EQ(db_state_file, nullptr);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Unable to open file \"tarn_db.state\": Is a directory."),
              std::string::npos)
        << r.output;
}

TEST(ViewState, ChangesAreWrittenInPlaceAndNoneEmptiesTheFile)
{
    struct Step {
        int letter;
        const char *after;
        bool callback;
    };
    const Step steps[] = {
        {'i', "i\n", false}, {'m', "m\n", true}, {'r', "r\n", true},
        {0, "", true},       {'d', "d\n", true}, {'n', "n\n", true},
    };
    ViewDir view("m\n");
    ChildResult r = run_in_view(view.path(), [&]() {
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        // The callback scheduled for m stays scheduled, once, until the close.
        rt_handle_t first = db_state_callback_pending;
        for (const Step &s : steps) {
            CHILD_CHECK_EQ(skf_db_state_change(s.letter), 0);
            CHILD_CHECK_EQ(db_state[0], s.letter);
            CHILD_CHECK_EQ(skfdb_test::read_file("tarn_db.state"), s.after);
            CHILD_CHECK_EQ(db_state_callback_pending.event, first.event);
        }
        CHILD_CHECK_EQ(skf_db_state_file_close(), 0);
        CHILD_CHECK(rt_handle_is_null(db_state_callback_pending));
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(view.state(), "n\n");
}

TEST(ViewState, AFailedWriteKeepsTheOldLetter)
{
    ViewDir view("i\n");
    ChildResult r = run_in_view(view.path(), []() {
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        CHILD_CHECK_EQ(fclose(db_state_file), 0);
        // A device that refuses every write stands for a full disk.
        db_state_file = fopen("/dev/full", "r+");
        CHILD_CHECK_NE(db_state_file, nullptr);
        CHILD_CHECK_STATUS(skf_db_state_change('m'), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_EQ(db_state[0], 'i');
        CHILD_CHECK(rt_handle_is_null(db_state_callback_pending));
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Unable to write file \"tarn_db.state\": No space left on device."),
              std::string::npos)
        << r.output;
    EXPECT_EQ(view.state(), "i\n");
}

TEST(ViewState, IdleSyncWaitsForAQuietPeriodThenSetsI)
{
    ViewDir view("i\n");
    ChildResult r = run_in_view(view.path(), []() {
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        CHILD_CHECK_EQ(skfdb_test::open_fresh(), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(db_state[0], 'm');
        CHILD_CHECK(!rt_handle_is_null(db_state_callback_pending));

        // A write began since the last run: the sync waits another period.
        skf_db_state_idle_callback(nullptr);
        CHILD_CHECK_EQ(db_state[0], 'm');
        CHILD_CHECK_EQ(db_state_modified_flag, 0);
        CHILD_CHECK(!rt_handle_is_null(db_state_callback_pending));

        // A quiet period: the files are synced, the letter is i, nothing stays scheduled.
        skf_db_state_idle_callback(nullptr);
        CHILD_CHECK_EQ(db_state[0], 'i');
        CHILD_CHECK_EQ(skfdb_test::read_file("tarn_db.state"), "i\n");
        CHILD_CHECK(rt_handle_is_null(db_state_callback_pending));

        // In i the sync has nothing to do.
        CHILD_CHECK_EQ(skf_db_state_vexa(), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(view.state(), "i\n");
}

TEST(ViewState, ClosingTheDatabaseInMSyncsAndSetsI)
{
    ViewDir view("m\n");
    ChildResult r = run_in_view(view.path(), []() {
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        CHILD_CHECK_EQ(skfdb_test::open_fresh(), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        CHILD_CHECK_EQ(db_state[0], 'i');
        CHILD_CHECK_EQ(db_state_file, nullptr);
        CHILD_CHECK(rt_handle_is_null(db_state_callback_pending));
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(view.state(), "i\n");
}

}  // namespace
