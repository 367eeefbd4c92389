// Transactions of the view database: which state letters allow which transactions, the status a
// start gives while the database is closed, commit and rollback, broken invariants ending the
// process, one transaction per process across threads, and the per-thread block.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ct/record.h"
#include "ct/set.h"
#include "ct/trans.h"
#include "ks/pfm.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_schema.h"
#include "view_fixture.h"

using skfdb_test::ChildResult;
using skfdb_test::ITEM_RECORD;
using skfdb_test::run_in_view;
using skfdb_test::ViewDir;

namespace {

// Stores one item record in the open database (inside a write transaction).
int store_item(const char *name)
{
    // The buffer is zeroed and strncpy copies at most 31 bytes, so the last byte stays zero and a
    // longer name is cut.
    char buffer[32] = {};
    strncpy(buffer, name, sizeof buffer - 1);
    return dt_fillnew(ITEM_RECORD, buffer, &view_db_task, -1);
}

// Whether the database holds an item (read in a read transaction of its own).
int has_item()
{
    // A refused start gives -1, so callers that expect exactly 0 or 1 do not mistake it for an
    // empty database.
    if (skf_db_trans_start(0) != 0)
        return -1;
    // The result is kept until the transaction has ended, because the caller starts transactions
    // of its own next. A nonzero result of any sort counts as no item.
    int rc = dt_recfrst(ITEM_RECORD, &view_db_task, -1);
    skf_db_trans_end(0);
    return rc == 0 ? 1 : 0;
}

// Prepares an open, emptied database whose state file holds the letter (0: empty file).
int open_with_letter(int letter)
{
    if (skf_db_state_file_open() != 0 || skfdb_test::open_fresh() != 0)
        return 1;
    // The letter is set last, so the file holds it whatever the open did to the state file before.
    return skf_db_state_change(letter) == 0 ? 0 : 1;
}

// One start and its expected outcome. The two flags go unchanged to skf_db_trans_start_int, and a
// status of 0 means that the start is granted and must be ended again.
struct LetterCase {
    int letter;
    int write_flag;
    int check_flag;
    int status;
    const char *after;   // the state file after the start
};

// With checking on, reads start on an empty file and on d, r, i and m, while writes start on i and
// m alone; n and x refuse both. For example, the write row of 'i' expects status 0 and the file to
// read "m\n" afterwards, while the write row of 'd' expects a refusal and an unchanged letter.
TEST(ViewTrans, TheStateLetterDecidesWhichTransactionsStart)
{
    const LetterCase cases[] = {
        {0, 0, 1, 0, ""},
        {0, 1, 1, TBS_ST_VIEW_NEEDS_RECOVERY, ""},
        {'d', 0, 1, 0, "d\n"},
        {'d', 1, 1, TBS_ST_VIEW_NEEDS_RECOVERY, "d\n"},
        {'r', 0, 1, 0, "r\n"},
        {'r', 1, 1, TBS_ST_VIEW_NEEDS_RECOVERY, "r\n"},
        {'i', 0, 1, 0, "i\n"},
        {'i', 1, 1, 0, "m\n"},
        {'m', 0, 1, 0, "m\n"},
        {'m', 1, 1, 0, "m\n"},
        {'n', 0, 1, TBS_ST_VIEW_UNKNOWN_ERR, "n\n"},
        {'n', 1, 1, TBS_ST_VIEW_UNKNOWN_ERR, "n\n"},
        {'x', 0, 1, TBS_ST_VIEW_UNKNOWN_ERR, "x\n"},
        {'x', 1, 1, TBS_ST_VIEW_UNKNOWN_ERR, "x\n"},
        // The loader's starts look at no letter and change none.
        {'d', 1, 0, 0, "d\n"},
        {'n', 1, 0, 0, "n\n"},
        {'i', 1, 0, 0, "i\n"},
    };
    for (const LetterCase &c : cases) {
        // Letter 0 is shown as a dash, since a null character would not be readable in the trace.
        SCOPED_TRACE(testing::Message() << "letter " << (c.letter ? (char)c.letter : '-')
                                        << " write " << c.write_flag << " check " << c.check_flag);
        // Each row gets a directory of its own, so a letter changed by one start cannot reach the
        // next row.
        ViewDir view;
        ChildResult r = run_in_view(view.path(), [&]() {
            CHILD_CHECK_EQ(open_with_letter(c.letter), 0);
            // The count is taken after the open, so the comparisons below measure the start and
            // end alone.
            int inhibits = pfm_inhibit_count();
            CHILD_CHECK_EQ(skf_db_trans_start_int(c.write_flag, c.check_flag), c.status);
            // The file is read before the transaction ends, so a change from i to m must come from
            // the start itself and not from the commit.
            CHILD_CHECK_EQ(skfdb_test::read_file("tarn_db.state"), c.after);
            if (c.status == 0) {
                // The state is kept twice, for the process and in the calling thread's block, and
                // a granted start must set both to the same value.
                int state = c.write_flag ? DB_TRANS_WRITE : DB_TRANS_READ;
                CHILD_CHECK_EQ(skf_ostra_db_trans_state, state);
                CHILD_CHECK_EQ(skiff_ostra_tls_get()->tls_db_trans_state, state);
                CHILD_CHECK(pfm_inhibit_count() > inhibits);
                CHILD_CHECK_EQ(skf_db_trans_end(c.write_flag), 0);
            }
            // Ended or refused: no transaction, no inhibit, and the mutex is free for others.
            CHILD_CHECK_EQ(skf_ostra_db_trans_state, DB_TRANS_NULL);
            CHILD_CHECK_EQ(skiff_ostra_tls_get()->tls_db_trans_state, DB_TRANS_NULL);
            CHILD_CHECK_EQ(pfm_inhibit_count(), inhibits);
            int taken = -1;
            // The attempt is made on another thread because the mutex is recursive: this thread
            // could take it again even if the end had left it locked.
            std::thread other([&]() {
                taken = kvthread_mutex_trylock(&skiff_ostra_mutex);
                // Unlocking is allowed just for the thread that took the mutex, so a failed
                // attempt skips it.
                if (taken == 0)
                    kvthread_mutex_unlock(&skiff_ostra_mutex);
            });
            // The join comes before the check, so taken is read after the other thread's last
            // write to it.
            other.join();
            CHILD_CHECK_EQ(taken, 0);
            return 0;
        });
        EXPECT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

// The state letter and the last open together decide the status. Without a failed open, d asks for
// a reformat while i and m give an unknown error. A failed open outweighs the letter: a wrong
// schema version asks for a reformat even with i, and a missing schema file gives an unknown error
// even with d.
TEST(ViewTrans, AClosedDatabaseAnswersFromTheLastOpen)
{
    struct Case {
        const char *name;
        const char *schema;    // schema-version file, null for none
        bool open_and_close;   // a successful open and close before the start
        const char *state;
        int status;
    };
    const Case cases[] = {
        {"never opened, letter d", "1\n", false, "d\n", TBS_ST_VIEW_NEEDS_REFORMAT},
        {"never opened, letter i", "1\n", false, "i\n", TBS_ST_VIEW_UNKNOWN_ERR},
        {"closed, letter d", "1\n", true, "d\n", TBS_ST_VIEW_NEEDS_REFORMAT},
        {"closed, letter m", "1\n", true, "m\n", TBS_ST_VIEW_UNKNOWN_ERR},
        {"wrong schema version", "2\n", false, "i\n", TBS_ST_VIEW_NEEDS_REFORMAT},
        {"missing schema file", nullptr, false, "d\n", TBS_ST_VIEW_UNKNOWN_ERR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ViewDir view(c.state, c.schema);
        ChildResult r = run_in_view(view.path(), [&]() {
            CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
            if (c.open_and_close) {
                CHILD_CHECK_EQ(skfdb_test::open_fresh(), 0);
                CHILD_CHECK_EQ(skf_db_close_db(), 0);
                // The state file is opened once more after the close, before the starts below ask
                // for its letter.
                CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
            } else if (c.schema == nullptr || strcmp(c.schema, "1\n") != 0) {
                // This open must fail, since its failure is what the starts then report. Rows with
                // schema "1\n" and no earlier open take neither branch, so in them no open has
                // been tried at all. The null test comes first because strcmp needs a string.
                CHILD_CHECK_NE(skf_db_open_db(1, SKF_DB_DEFAULT_PAGES), 0);
            }
            CHILD_CHECK_EQ(skf_db_trans_start(0), c.status);
            // Reads and writes get the same answer here, unlike in an open database, where letter
            // d still lets reads start.
            CHILD_CHECK_EQ(skf_db_trans_start(1), c.status);
            CHILD_CHECK_EQ(skf_ostra_db_trans_state, DB_TRANS_NULL);
            return 0;
        });
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

// The aborted store comes first and must leave the database empty, so the item found later can
// come just from the second, committed store. has_item starts a read transaction itself and so has
// to be called between transactions.
TEST(ViewTrans, EndCommitsAndAbortRollsBack)
{
    ViewDir view;
    ChildResult r = run_in_view(view.path(), []() {
        CHILD_CHECK_EQ(open_with_letter('i'), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        CHILD_CHECK_EQ(store_item("dropped"), 0);
        CHILD_CHECK_EQ(skf_db_trans_abort(1), 0);
        CHILD_CHECK_EQ(has_item(), 0);

        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        CHILD_CHECK_EQ(store_item("kept"), 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(has_item(), 1);

        // A read transaction may be aborted too.
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        CHILD_CHECK_EQ(skf_db_trans_abort(0), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
    // Commit and a requested rollback must both be silent; engine failures, by contrast, print a
    // message.
    EXPECT_EQ(r.output, "");
}

TEST(ViewTrans, EngineRefusalsAtEndAndAbortAreFailures)
{
    ViewDir view;
    ChildResult r = run_in_view(view.path(), []() {
        CHILD_CHECK_EQ(open_with_letter('m'), 0);
        // The engine's transaction is gone behind the layer's back: the commit fails.
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        // Calling the engine directly ends its transaction while the layer still records a write,
        // so the layer's own end is refused by the engine.
        CHILD_CHECK_EQ(dt_trabort(&view_db_task), 0);
        CHILD_CHECK_STATUS(skf_db_trans_end(1), TBS_ST_VIEW_UNKNOWN_ERR);
        // The state must be cleared even though the commit failed; otherwise the next start would
        // stop the process on its assertion that no transaction is running.
        CHILD_CHECK_EQ(skf_ostra_db_trans_state, DB_TRANS_NULL);
        // Likewise the rollback of an abort.
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        CHILD_CHECK_EQ(dt_trabort(&view_db_task), 0);
        CHILD_CHECK_STATUS(skf_db_trans_abort(1), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_EQ(skf_ostra_db_trans_state, DB_TRANS_NULL);
        // Both failed endings must also give back the inhibit that their starts took.
        CHILD_CHECK_EQ(pfm_inhibit_count(), 0);
        // The layer still works afterwards.
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
    // The failed commit and the failed rollback are told apart by the engine operation named in
    // the message.
    EXPECT_NE(r.output.find("operation 'D_TREND' on object '' failed"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("operation 'D_TRABORT' on object '' failed"), std::string::npos)
        << r.output;
}

// Each body breaks one rule, and the output must hold the text of the failed assertion. The texts
// are copies of the conditions in the layer, so rewording a condition there means changing it here
// too.
TEST(ViewTrans, BrokenInvariantsEndTheProcess)
{
    struct Case {
        const char *name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        int (*body)();
        const char *assertion;
    };
    const Case cases[] = {
        {"second start on one thread",
         []() {
             skf_db_trans_start(0);
             // The thread already holds the recursive mutex, so this start gets past it instead of
             // waiting for itself, and then meets the assertion.
             skf_db_trans_start(0);
             return 0;
         },
         "skf_ostra_db_trans_state == DB_TRANS_NULL"},
        {"read check outside a transaction",
         []() {
             skf_db_trans_read_check();
             return 0;
         },
         "tls->tls_db_trans_state != DB_TRANS_NULL"},
        {"write check in a read transaction",
         []() {
             skf_db_trans_start(0);
             skf_db_trans_write_check();
             return 0;
         },
         "tls->tls_db_trans_state == DB_TRANS_WRITE"},
        {"write end of a read transaction",
         []() {
             skf_db_trans_start(0);
             // The flag given to the end must match the one given to the start; a read ended as a
             // write is caught by the process-wide state.
             skf_db_trans_end(1);
             return 0;
         },
         "skf_ostra_db_trans_state == DB_TRANS_WRITE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ViewDir view;
        ChildResult r = run_in_view(view.path(), [&]() {
            // Letter i lets the starts in the bodies succeed, which matters because the bodies
            // ignore their status.
            CHILD_CHECK_EQ(open_with_letter('i'), 0);
            return c.body();
        });
        // Either a nonzero exit or an end other than a normal exit will do; the text checked next
        // shows that the right assertion caused it.
        EXPECT_FALSE(r.exited && r.status == 0) << r.output;
        EXPECT_NE(r.output.find(c.assertion), std::string::npos) << r.output;
    }
}

TEST(ViewTrans, OneTransactionPerProcessAcrossThreads)
{
    ViewDir view;
    ChildResult r = run_in_view(view.path(), []() {
        // This has to be the first check, since fetching the thread's block below is what must
        // have made the layer initialized by then.
        CHILD_CHECK(!skiff_ostra_initialized());
        CHILD_CHECK_EQ(open_with_letter('i'), 0);
        skiff_ostra_tls_t *mine = skiff_ostra_tls_get();
        CHILD_CHECK(skiff_ostra_initialized());
        CHILD_CHECK_EQ(skiff_ostra_tls_get(), mine);

        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        // This flag is atomic because the main thread reads it while the other one runs. The plain
        // variables below are read after the join.
        std::atomic<int> entered{0};
        skiff_ostra_tls_t *theirs = nullptr;
        int their_state = -1, their_end = -1;
        std::thread other([&]() {
            theirs = skiff_ostra_tls_get();
            // A refused start leaves entered at 0, which the check after the join reports.
            if (skf_db_trans_start(0) != 0)
                return;
            entered = 1;
            their_state = theirs->tls_db_trans_state;
            their_end = skf_db_trans_end(0);
        });
        // The other thread waits for this transaction; meanwhile this thread's own state-file
        // calls take the recursive mutex again.
        usleep(100 * 1000);
        // A thread that is slow to start also leaves the flag at 0, so timing alone cannot make
        // this check fail.
        CHILD_CHECK_EQ(entered, 0);
        CHILD_CHECK_EQ(skf_db_state_change('m'), 0);
        CHILD_CHECK_EQ(store_item("one"), 0);
        // The end has to come before the join: the other thread waits for the mutex, and joining
        // first would block both.
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        other.join();
        CHILD_CHECK_EQ(entered, 1);
        // The other thread is gone by now, so its block is compared by address and not read; its
        // state was copied while it ran.
        CHILD_CHECK_NE(theirs, mine);
        CHILD_CHECK_EQ(their_state, DB_TRANS_READ);
        CHILD_CHECK_EQ(their_end, 0);
        CHILD_CHECK_EQ(mine->tls_db_trans_state, DB_TRANS_NULL);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

// A terminate signal inside a write transaction waits for its end: the transaction commits, then
// the process ends with the signal's exit status 4.
TEST(ViewTrans, ASignalInsideATransactionEndsTheProcessAtItsEnd)
{
    ViewDir view("i\n");
    // A first process creates the database and closes it, so that the probe finds one it can open,
    // with a letter that allows writing.
    ChildResult made = run_in_view(view.path(), []() {
        CHILD_CHECK_EQ(skfdb_test::open_fresh(), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    ASSERT_EQ(made.status, 0) << made.output;

    std::string program = tarn_test::binary_dir() + "/tests/skfdb_signal_probe";
    skfdb_test::ProgramRun run = skfdb_test::run_program(program, {view.path()});
    std::string output = run.out + run.err;
    ASSERT_NE(run.status, -1) << output;
    EXPECT_EQ(run.status, 4) << output;
    // The exit status alone does not show when the process ended, so the output must contain the
    // first text and lack the second.
    EXPECT_NE(output.find("held\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("not reached"), std::string::npos) << output;

    // What the transaction wrote was committed before the exit.
    ChildResult r = run_in_view(view.path(), []() {
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        // The database is opened as it stands; open_fresh would empty it and lose what is to be
        // checked.
        CHILD_CHECK_EQ(skf_db_open_db(0, SKF_DB_DEFAULT_PAGES), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        // Finding the record also makes it the current one, from which the field read below takes
        // its value.
        CHILD_CHECK_EQ(dt_recfrst(ITEM_RECORD, &view_db_task, -1), 0);
        // Starting from 0 means that 4242 must come from the database; it has to match the value
        // that the probe writes.
        uint32_t gn = 0;
        CHILD_CHECK_EQ(dt_crread(VNS_VIEW_GN, &gn, &view_db_task, -1), 0);
        CHILD_CHECK_EQ(gn, 4242);
        CHILD_CHECK_EQ(skf_db_trans_end(0), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
