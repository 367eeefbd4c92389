// The service members' particulars: outputs cleared before the start, the process's identities
// in returned file statuses, a name found but not validated, the DO listing's cap and message,
// the inode identity's messages, the parent directory by kind, the root-directory question on a
// closed database, close and the exit hook; and what a failed commit or a failed operation of a
// write member leaves behind: nothing.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ct/io_seam.h"
#include "ks/credutl.h"
#include "ks/pfm.h"
#include "skfdb/skfdb_cr.h"
#include "skfdb/skfdb_service.h"
#include "service_fixture.h"
#include "status_names.h"

using service_test::View;
using skfdb_test::ChildResult;
using skfdb_test::ViewDir;

namespace {

// Runs body in a child on the scenario of service_fixture.h, with the letter i, and expects it to
// end with 0; the child's result.
ChildResult run_on_view(const std::function<int(View &)> &body)
{
    ViewDir dir(skfdb_test::by_start_up);
    ChildResult r = skfdb_test::run_in_view(dir.path(), [&]() {
        View v;
        int line = service_test::make_view(&v);
        // make_view's value is a line of the fixture, so it is printed as such, and the fixed 100
        // sets a broken scenario apart from a check that failed in the body.
        if (line != 0) {
            fprintf(stderr, "scenario failed at line %d\n", line);
            return 100;
        }
        // make_view leaves m. Put back to i, the letter shows whether a member has changed the
        // database, and both read and write members may start.
        CHILD_CHECK_EQ(skf_db_state_change('i'), 0);
        return body(v);
    });
    EXPECT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    return r;
}

// No transaction is held and another thread can take the layer's mutex.
bool no_transaction_left()
{
    // The try is made from another thread because a mutex that lets its holder in again would
    // answer 0 to the very thread that still holds it. That other thread also gives the mutex back
    // itself, and the join comes before taken is read. The per-thread state, in contrast, is read
    // on the calling thread, so call this from the thread that called the member.
    int taken = -1;
    std::thread other([&]() {
        taken = kvthread_mutex_trylock(&skiff_ostra_mutex);
        if (taken == 0)
            kvthread_mutex_unlock(&skiff_ostra_mutex);
    });
    other.join();
    return taken == 0 && skf_ostra_db_trans_state == DB_TRANS_NULL &&
           skiff_ostra_tls_get()->tls_db_trans_state == DB_TRANS_NULL;
}

// Compares bytes, padding included, so it suits an object that was cleared as a whole and not
// field by field. With n = 0 the answer is true.
bool all_zero(const void *p, size_t n)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

TEST(ServiceMembers, ClearedOutputsHoldZeroWhenTheStartIsRefused)
{
    // In the letter n every start is refused: what a member clears is 0 all the same.
    struct Case {
        const char *name;
        std::function<tbs_status_t(View &, uint32_t *node, tbs_fstat_db_t *fs)> call;
        bool clears_fstat;
    };
    // Captured by reference in the create rows. That holds because the child's body runs inside
    // run_on_view, while this test's frame is alive.
    struct timeval tv = {1, 2};
    const Case cases[] = {
        {"elem_lookup", [](View &v, uint32_t *n, tbs_fstat_db_t *) {
             return tarn_db_elem_lookup(v.vob, &v.file_elem_oid, n); }, false},
        {"create_element", [&](View &v, uint32_t *n, tbs_fstat_db_t *fs) {
             return tarn_db_create_element(v.vob, &v.file_elem_oid, &tv, fs, SKF_MTYPE_FILE_ELEM, 0, n); }, false},
        {"create_slink", [&](View &v, uint32_t *n, tbs_fstat_db_t *fs) {
             return tarn_db_create_slink(v.vob, v.root, &v.link_oid, &tv, "x", "t", fs, nullptr, 1, n, nullptr); },
         false},
        {"create_version", [&](View &v, uint32_t *n, tbs_fstat_db_t *fs) {
             return tarn_db_create_version(v.vob, v.dir, &v.file_oid, &v.file_elem_oid, SKF_MTYPE_FILE_VER, &tv,
                                           "x", fs, nullptr, 1, 0, n, nullptr, nullptr); }, false},
        {"create_root_dir", [&](View &v, uint32_t *n, tbs_fstat_db_t *fs) {
             return tarn_db_create_root_dir(v.vob, &v.root_oid, &v.dir_elem_oid, &tv, fs, nullptr, 1, 0, n); },
         false},
        {"get_root_dir", [](View &v, uint32_t *n, tbs_fstat_db_t *) {
             uint32_t gn = 0;
             return tarn_db_get_root_dir(v.vob, n, &gn); }, false},
        {"get_parent_elem", [](View &v, uint32_t *n, tbs_fstat_db_t *) {
             return tarn_db_get_parent_elem(v.vob, v.file, n); }, false},
        {"ver_get_vstat", [](View &v, uint32_t *, tbs_fstat_db_t *fs) {
             return tarn_db_ver_get_vstat(v.vob, v.file, nullptr, nullptr, nullptr, fs, nullptr, nullptr); }, true},
        {"ver_get_info", [](View &v, uint32_t *, tbs_fstat_db_t *fs) {
             return tarn_db_ver_get_info(v.vob, v.file, 0, nullptr, nullptr, nullptr, nullptr, nullptr, fs,
                                         nullptr); }, true},
        {"root_dir_get_info", [](View &v, uint32_t *, tbs_fstat_db_t *fs) {
             return tarn_db_root_dir_get_info(v.vob, nullptr, nullptr, nullptr, fs, nullptr, nullptr); }, true},
    };
    run_on_view([&](View &v) {
        // Set only now, as building the scenario needs to write. In n both kinds are refused, so
        // the identifiers handed over need not fit together: the root-directory row gives the
        // element of "d".
        CHILD_CHECK_EQ(skf_db_state_change('n'), 0);
        for (const Case &c : cases) {
            // Neither this mark nor the 0x5a filling is zero, so a member that leaves its output
            // alone is caught.
            uint32_t node = 0xdeadbeef;
            tbs_fstat_db_t fs;
            memset(&fs, 0x5a, sizeof fs);
            tbs_status_t st = c.call(v, &node, &fs);
            // The three members that return a file status are judged by the whole of it, the
            // others by the node. For the create members fs is an input and keeps its filling,
            // which is why it is not looked at there.
            bool cleared = c.clears_fstat ? all_zero(&fs, sizeof fs) : node == 0;
            if (st != TBS_ST_VIEW_UNKNOWN_ERR || !cleared) {
                fprintf(stderr, "%s: status %d, node 0x%x\n", c.name, st, node);
                return 1;
            }
        }
        return 0;
    });
}

// Each of the four file statuses is read twice, once from the layer and once through the member,
// and the two are compared after only the identities have been exchanged. So the test shows both
// that the identities are the process's and that the member alters nothing else.
TEST(ServiceMembers, ReturnedFileStatusesCarryTheProcessIdentities)
{
    run_on_view([](View &v) {
        credutl_sid_credentials_t creds;
        CHILD_CHECK_EQ(credutl_get_sid_credentials(&creds), 0);
        // What the layer itself hands back, read in a transaction of the test's own.
        tbs_fstat_db_t stored[4];
        // The two sets are filled differently, with 0 here and 0x77 below, so that the memcmp also
        // finds a byte the member did not write, rather than two equal leftovers.
        memset(stored, 0, sizeof stored);
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        CHILD_CHECK_EQ(skf_db_get_ver_vstat(v.vob, v.file, nullptr, nullptr, nullptr, &stored[0],
                                            nullptr, nullptr),
                       0);
        CHILD_CHECK_EQ(skf_db_get_ver_info(v.vob, v.file, 0, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, &stored[1], nullptr),
                       0);
        CHILD_CHECK_EQ(skf_db_get_root_dir_info(v.vob, nullptr, nullptr, nullptr, &stored[2],
                                                nullptr, nullptr),
                       0);
        CHILD_CHECK_EQ(skf_db_get_vns_elem_info(v.vob, v.file_elem, nullptr, nullptr, nullptr,
                                                nullptr, &stored[3]),
                       0);
        CHILD_CHECK_EQ(skf_db_trans_end(0), 0);
        // The layer's answer must differ from the process in at least one identity, or the
        // comparison below would pass for a member that replaces nothing.
        for (tbs_fstat_db_t &s : stored)
            CHILD_CHECK(!credutl_sid_eq(&s.usid, &creds.usid) || !credutl_sid_eq(&s.gsid, &creds.gsid));

        tbs_fstat_db_t got[4];
        memset(got, 0x77, sizeof got);
        CHILD_CHECK_EQ(tarn_db_ver_get_vstat(v.vob, v.file, nullptr, nullptr, nullptr, &got[0],
                                             nullptr, nullptr),
                       0);
        CHILD_CHECK_EQ(tarn_db_ver_get_info(v.vob, v.file, 0, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, &got[1], nullptr),
                       0);
        CHILD_CHECK_EQ(
            tarn_db_root_dir_get_info(v.vob, nullptr, nullptr, nullptr, &got[2], nullptr, nullptr),
            0);
        CHILD_CHECK_EQ(
            tarn_db_elem_get_info(v.vob, v.file_elem, nullptr, nullptr, nullptr, nullptr, &got[3]),
            0);
        for (int i = 0; i < 4; ++i) {
            CHILD_CHECK(credutl_sid_eq(&got[i].usid, &creds.usid));
            CHILD_CHECK(credutl_sid_eq(&got[i].gsid, &creds.gsid));
            stored[i].usid = creds.usid;
            stored[i].gsid = creds.gsid;
            CHILD_CHECK_EQ(memcmp(&got[i], &stored[i], sizeof got[i]), 0);
        }
        // A file status that is not asked for is not made up.
        CHILD_CHECK_EQ(tarn_db_ver_get_vstat(v.vob, v.file, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr),
                       0);
        return 0;
    });
}

// TBS_ST_OK_WITH_EXCEPTION is neither plain success nor a failure: the node and its type are
// filled in, and the transaction must be ended all the same. Setting the flag back to 1 at the end
// and getting 0 shows that the flag alone made the difference.
TEST(ServiceMembers, ANameFoundButNotValidatedEndsItsTransaction)
{
    ChildResult r = run_on_view([](View &v) {
        CHILD_CHECK_EQ(tarn_db_ver_set_validated(v.vob, v.dir, "f", 0), 0);
        // The setter before it was a write and moved the letter to m; starting from i, the later
        // check of the letter shows that the lookup writes nothing.
        CHILD_CHECK_EQ(skf_db_state_change('i'), 0);
        uint32_t node = 0, mtype = 0, gn = 0;
        tbs_oid_t scope = vns_test::oid_of(99);
        CHILD_CHECK_STATUS(
            tarn_db_vns_ver_lookup_name(v.vob, v.dir, "f", &node, &mtype, &scope, &gn),
            TBS_ST_OK_WITH_EXCEPTION);
        CHILD_CHECK_EQ(node, v.file);
        CHILD_CHECK_EQ(mtype, SKF_MTYPE_FILE_VER);
        CHILD_CHECK(no_transaction_left());
        CHILD_CHECK_EQ(pfm_inhibit_count(), 0);
        CHILD_CHECK_EQ(db_state[0], 'i');
        // Not found is a failure, and leaves no transaction either.
        CHILD_CHECK_STATUS(
            tarn_db_vns_ver_lookup_name(v.vob, v.dir, "none", &node, &mtype, &scope, &gn),
            TBS_ST_NOT_FOUND);
        CHILD_CHECK(no_transaction_left());
        CHILD_CHECK_EQ(tarn_db_ver_set_validated(v.vob, v.dir, "f", 1), 0);
        CHILD_CHECK_EQ(tarn_db_vns_ver_lookup_name(v.vob, v.dir, "f", &node, &mtype, &scope, &gn),
                       0);
        return 0;
    });
    EXPECT_EQ(r.output, "");
}

// Paging in two calls: 40 objects, a limit of 100 asked for, 32 given with end 0, then the other 8
// from next with end 1. After that come two failures, one in the operation and one at the start,
// told apart in the output by their uuids.
TEST(ServiceMembers, TheDoListingTakesAtMost32AndTellsItsFailure)
{
    ChildResult r = run_on_view([](View &v) {
        // 40 DOs of kind 9 in the VOB, each with its inode, in one configuration record.
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        std::vector<tbs_oid_t> dos;
        std::vector<tbs_uuid_t> vobs;
        for (uint32_t n = 0; n < 40; ++n) {
            tbs_oid_t oid = vns_test::oid_of(1000 + n);
            tbs_fstat_db_t fs = vns_test::fstat_of(1, 0644, 1000 + n);
            CHILD_CHECK_EQ(skf_db_inode_create(v.vob, &oid, &fs, 9, nullptr, nullptr), 0);
            // dos and vobs run in parallel, one VOB entry for each DO, and both must stay as long
            // as the 40 passed on below.
            dos.push_back(oid);
            vobs.push_back(v.vob_uuid);
        }
        unsigned char blob[4] = {1, 2, 3, 4};
        tbs_cr_compressed_t cr;
        cr.format_version = 5;
        cr.length = sizeof blob;
        cr.data = blob;
        CHILD_CHECK_EQ(skf_db_cr_create(dos.data(), vobs.data(), 40, nullptr, 0, &cr, 0, 0), 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);

        tbs_oid_t oids[100];
        tbs_dbid_t dbids[100];
        uint32_t nlinks[100];
        memset(oids, 0x33, sizeof oids);
        int count = 0;
        db_address next = 0;
        int32_t end = 0;
        CHILD_CHECK_EQ(
            tarn_db_get_dos(0, 9, &v.vob_uuid, 100, oids, dbids, nlinks, &count, &next, &end), 0);
        CHILD_CHECK_EQ(count, 32);
        CHILD_CHECK_EQ(end, 0);
        // Entry 32 is the first one past the cap. It still holds the 0x33 filling, so the member
        // wrote no identifier there, although the caller's limit of 100 would have allowed it.
        CHILD_CHECK_EQ(oids[32].time_low, 0x33333333);
        int rest = 0;
        // next is passed by value as the starting point and by address for the following one, so
        // the old position is taken before the new one is stored.
        CHILD_CHECK_EQ(
            tarn_db_get_dos(next, 9, &v.vob_uuid, 100, oids, dbids, nlinks, &rest, &next, &end), 0);
        CHILD_CHECK_EQ(rest, 8);
        CHILD_CHECK_EQ(end, 1);

        // A VOB the view does not know: the listing fails, the transaction is ended, and the
        // member says where.
        tbs_uuid_t unknown = TBS_UUID_NULL;
        // Shows up in the message as 00abcdef, and the start 0x1234 of the next call as its
        // offset, so the parent can look for both.
        unknown.time_low = 0xabcdef;
        CHILD_CHECK_STATUS(
            tarn_db_get_dos(0x1234, 9, &unknown, 4, oids, dbids, nlinks, &count, &next, &end),
            TBS_ST_NOT_FOUND);
        CHILD_CHECK(no_transaction_left());
        // A refused start draws the same message.
        CHILD_CHECK_EQ(skf_db_state_change('n'), 0);
        CHILD_CHECK_STATUS(
            tarn_db_get_dos(0, 9, &v.vob_uuid, 4, oids, dbids, nlinks, &count, &next, &end),
            TBS_ST_VIEW_UNKNOWN_ERR);
        return 0;
    });
    EXPECT_NE(r.output.find("view_db_get_dos failed for replica_uuid=00abcdef.00000000.0000.00:00:00:00:00:00 at "
                            "the 0x1234 offset."),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("view_db_get_dos failed for replica_uuid=00000005.0b0b0000"), std::string::npos)
        << r.output;
}

// The message is checked both ways: it must be there for the two unknown errors and must be
// missing for the live inode and for the stale one.
TEST(ServiceMembers, TheInodeIdentityTellsEveryFailureButRecoveryAndStaleAddresses)
{
    struct Case {
        const char *name;
        int status;
        bool message;
    };
    const Case cases[] = {
        {"live inode", 0, false},
        {"deleted inode", TBS_ST_ESTALE, false},
        {"dbid without its bit", TBS_ST_VIEW_UNKNOWN_ERR, true},
        {"database closed", TBS_ST_VIEW_UNKNOWN_ERR, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The child sets its own copy, so the parent's stays 0. The value travels back in the line
        // the child prints at its end.
        tbs_dbid_t asked = 0;
        ChildResult r = run_on_view([&](View &v) {
            asked = v.dir_inode;
            // The case is chosen by its name, so a row that is renamed must be renamed here too; a
            // name not known here runs as the live inode.
            if (strcmp(c.name, "deleted inode") == 0) {
                CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
                CHILD_CHECK_EQ(skf_db_inode_delete(v.dir_inode, 0), 0);
                CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
            } else if (strcmp(c.name, "dbid without its bit") == 0) {
                asked = v.dir_inode & ~SKF_DB_DBID_BIT;
            } else if (strcmp(c.name, "database closed") == 0) {
                CHILD_CHECK_EQ(skf_db_close_db(), 0);
            }
            tbs_oid_t oid = TBS_OID_NULL;
            int32_t mtype = 0;
            tbs_dbid_t vob = 0;
            tbs_status_t st = tarn_db_dbid2oid(asked, nullptr, &oid, nullptr, &mtype, &vob);
            CHILD_CHECK_EQ(st, c.status);
            if (st == 0) {
                tbs_oid_t want = vns_test::oid_of(service_test::DIR_INODE);
                CHILD_CHECK(tbs_oid_eq(&oid, &want));
                CHILD_CHECK_EQ(mtype, 2);
                CHILD_CHECK_EQ(vob, v.vob);
            }
            CHILD_CHECK(no_transaction_left());
            printf("asked 0x%lx\n", static_cast<unsigned long>(asked));
            return 0;
        });
        size_t at = r.output.find("asked 0x");
        // Skips the six characters of "asked " and stops at the line's end. If the output starts
        // with "asked 0x8000" and a newline, at is 0, the newline stands at 12, and 12 - 0 - 6 = 6
        // characters give "0x8000". The message must carry this same number, so one about another
        // dbid does not count.
        std::string dbid = at == std::string::npos ? "" : r.output.substr(at + 6, r.output.find('\n', at) - at - 6);
        bool told = r.output.find("View_db_dbid2oid of dbid " + dbid + ", failed: ") != std::string::npos;
        EXPECT_EQ(told, c.message) << r.output;
    }
}

TEST(ServiceMembers, TheParentDirectoryIsAskedOnlyOfVersionsAndLinks)
{
    run_on_view([](View &v) {
        // The root holds "d" and "l"; "d" holds "f". Elements have no parent directory here.
        struct Case {
            uint32_t node;
            tbs_status_t status;
            uint32_t parent;
        };
        const Case cases[] = {
            {v.dir, 0, v.root},                         // kind 3
            {v.file, 0, v.dir},                         // kind 8
            {v.link, 0, v.root},                        // kind 7
            {v.file_elem, TBS_ST_VIEW_UNKNOWN_ERR, 0},  // kind 5
            {v.root, 0, 0},                             // the root's name is the VOB's own: no directory
            {999, TBS_ST_NOT_FOUND, 0},                 // no such object
        };
        for (const Case &c : cases) {
            // Not zero beforehand, so the rows that expect parent 0 prove that the member stored
            // it, on failure as well.
            uint32_t parent = 0xdead;
            tbs_status_t st = tarn_db_get_parent_dir(v.vob, c.node, &parent);
            if (st != c.status || parent != c.parent || !no_transaction_left()) {
                fprintf(stderr, "node %u: status %d, parent %u\n", c.node, st, parent);
                return 1;
            }
        }
        // The element of the directory holding a name: "f" lies in "d".
        uint32_t elem = 0xdead;
        CHILD_CHECK_EQ(tarn_db_get_parent_elem(v.vob, v.file, &elem), 0);
        // The expected answer is found by a second way, as the element of "d"; the check against 0
        // keeps two empty answers from passing as equal.
        uint32_t dir_elem = 0;
        CHILD_CHECK_EQ(tarn_db_ver_get_elem(v.vob, v.dir, &dir_elem), 0);
        CHILD_CHECK_EQ(elem, dir_elem);
        CHILD_CHECK_NE(elem, 0);
        return 0;
    });
}

TEST(ServiceMembers, TheRootDirectoryQuestionAnswersFalseOnAClosedDatabase)
{
    run_on_view([](View &v) {
        // Asked first on the open database: a bare true or false cannot tell a refusal from a VOB
        // without a root, so the change from true to false has to come from the close alone.
        CHILD_CHECK(tarn_db_vob_has_root_dir(v.vob));
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        CHILD_CHECK(!tarn_db_vob_has_root_dir(v.vob));
        CHILD_CHECK(no_transaction_left());
        CHILD_CHECK_EQ(pfm_inhibit_count(), 0);
        return 0;
    });
}

TEST(ServiceMembers, DirectoryEmptinessEndsItsTransactionWhateverTheAnswer)
{
    ChildResult r = run_on_view([](View &v) {
        // The cache entry's dbid names the directory.
        obj_entry dir = service_test::cache_entry(v.dir_inode);
        obj_entry no_inode = service_test::cache_entry(v.dir_inode & ~SKF_DB_DBID_BIT);
        CHILD_CHECK_EQ(tarn_db_dir_empty(&dir), 0);
        CHILD_CHECK(no_transaction_left());
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        CHILD_CHECK_EQ(skf_db_dir_entry_create(v.vob, v.dir_inode, "name", 0, 0, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        // A directory with entries is an answer and not a fault, yet it comes as a status other
        // than 0, a path on which the transaction must be ended too.
        CHILD_CHECK_STATUS(tarn_db_dir_empty(&dir), TBS_ST_ENOTEMPTY);
        CHILD_CHECK(no_transaction_left());
        CHILD_CHECK_STATUS(tarn_db_dir_empty(&no_inode), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK(no_transaction_left());
        return 0;
    });
    EXPECT_NE(r.output.find("Dir empty check of dbid"), std::string::npos) << r.output;
}

TEST(ServiceMembers, CloseTellsItAndTheExitHookClosesTheDatabase)
{
    // One directory for three children in turn, each going on from the files the one before left;
    // run_on_view would start afresh and cannot be used.
    ViewDir dir(skfdb_test::by_start_up);
    // Closed by the member: the letter m is synced to i, and "Db closed" told only on success.
    ChildResult r = skfdb_test::run_in_view(dir.path(), []() {
        View v;
        CHILD_CHECK_EQ(service_test::make_view(&v), 0);
        CHILD_CHECK_EQ(db_state[0], 'm');
        CHILD_CHECK_EQ(tarn_db_close(), 0);
        CHILD_CHECK_EQ(skfdb_test::read_file("tarn_db.state"), "i\n");
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Db closed"), std::string::npos) << r.output;

    // Closed at the exit of a process that registered the hook and changed the database.
    ChildResult e = skfdb_test::run_in_view(dir.path(), []() {
        pfm_proc_init(PFM_PROCESS_PROGRAM);
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        CHILD_CHECK_EQ(skf_db_open_db(0, SKF_DB_DEFAULT_PAGES), 0);
        pfm_on_exit(tarn_db_on_exit, nullptr);
        // A write is needed before the exit, so that the hook finds m and has something to sync.
        // The state file holds m now and may hold i only after the hook has run.
        CHILD_CHECK_EQ(tarn_db_set_vns_view_gn(9), 0);
        CHILD_CHECK_EQ(skfdb_test::read_file("tarn_db.state"), "m\n");
        pfm_exit(0);
        // Reached only if pfm_exit came back; the 1 then fails the parent's check.
        return 1;
    });
    EXPECT_TRUE(e.exited && e.status == 0) << e.output;
    EXPECT_NE(e.output.find("Db closed"), std::string::npos) << e.output;
    EXPECT_EQ(dir.state(), "i\n");
    // What the exiting process wrote is there for the next one.
    ChildResult next = skfdb_test::run_in_view(dir.path(), []() {
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        CHILD_CHECK_EQ(skf_db_open_db(0, SKF_DB_DEFAULT_PAGES), 0);
        uint32_t gn = 0;
        CHILD_CHECK_EQ(tarn_db_get_vns_view_gn(&gn), 0);
        CHILD_CHECK_EQ(gn, 9);
        return 0;
    });
    EXPECT_EQ(next.status, 0) << next.output;
}

// Every engine write fails while installed.
int fail_writes(dt_io_call *call, void *)
{
    // Only writes are failed; other calls pass with 0, so the member can still read what it needs
    // and fails when its changes go to disk.
    return call->kind == DT_IO_WRITE ? EIO : 0;
}

// Each change is looked for right after the failure, and those to scopes and versions again after
// a close and reopen, so that neither the running process nor the files may hold a trace of them.
TEST(ServiceMembers, AWriteMemberWhoseCommitFailsLeavesNothing)
{
    struct Case {
        const char *name;
        std::function<tbs_status_t(View &)> change;
        std::function<bool(View &)> unchanged;  // the change is not in the database
    };
    const Case cases[] = {
        {"create_lr_scope",
         [](View &) {
             tbs_oid_t scope = vns_test::oid_of(77);
             return tarn_db_create_lr_scope(&scope, 1, "lost");
         },
         [](View &) {
             uint32_t gn = 0;
             tbs_oid_t scope = vns_test::oid_of(77);
             tarn_scope by_name;
             return tarn_db_get_lr_scope_gn(&scope, &gn) == TBS_ST_NOT_FOUND &&
                    tarn_db_get_scope_by_name("lost", &by_name) == TBS_ST_NOT_FOUND;
         }},
        {"set_vns_view_gn", [](View &) { return tarn_db_set_vns_view_gn(42); },
         [](View &) {
             uint32_t gn = 0;
             // 4 is the generation the fixture stored; 42 is the one that must be lost.
             return tarn_db_get_vns_view_gn(&gn) == 0 && gn == 4;
         }},
        {"create_version",
         [](View &v) {
             tbs_oid_t ver = vns_test::oid_of(78);
             tbs_fstat_db_t fs = vns_test::fstat_of(1, 0644, 78);
             struct timeval tv = {3, 4};
             uint32_t node = 0;
             return tarn_db_create_version(v.vob, v.dir, &ver, &v.file_elem_oid, SKF_MTYPE_FILE_VER, &tv, "g", &fs,
                                           nullptr, 1, 0, &node, nullptr, nullptr);
         },
         [](View &v) {
             uint32_t node = 0, mtype = 0;
             tbs_oid_t ver = vns_test::oid_of(78);
             std::vector<skiff_dirent> names;
             // Before the change "d" holds only "f"; a leftover "g" would make it two names.
             return tarn_db_obj_lookup(v.vob, &ver, &node, &mtype) == TBS_ST_NOT_FOUND &&
                    tarn_db_ver_get_sub_vers(v.vob, v.dir, names) == 0 && names.size() == 1;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult r = run_on_view([&](View &v) {
            dt_set_io_hook(fail_writes, nullptr);
            tbs_status_t st = c.change(v);
            // Taken out before any check, as the write and the close that follow need their writes
            // to succeed.
            dt_set_io_hook(nullptr, nullptr);
            CHILD_CHECK_STATUS(st, TBS_ST_VIEW_UNKNOWN_ERR);
            CHILD_CHECK(no_transaction_left());
            CHILD_CHECK_EQ(pfm_inhibit_count(), 0);
            CHILD_CHECK(c.unchanged(v));
            // The database works on, and what it held before is still there after a reopen.
            CHILD_CHECK_EQ(tarn_db_set_vns_view_gn(5), 0);
            CHILD_CHECK_EQ(tarn_db_close(), 0);
            CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
            CHILD_CHECK_EQ(skf_db_open_db(0, SKF_DB_DEFAULT_PAGES), 0);
            // For the generation, the reopened value is the 5 written above and no longer 4, so
            // its own check is left out; the 5 is compared next.
            CHILD_CHECK(c.name == std::string("set_vns_view_gn") || c.unchanged(v));
            uint32_t gn = 0, node = 0, mtype = 0;
            CHILD_CHECK_EQ(tarn_db_get_vns_view_gn(&gn), 0);
            CHILD_CHECK_EQ(gn, 5);
            tbs_oid_t scope = TBS_OID_NULL;
            CHILD_CHECK_EQ(
                tarn_db_vns_ver_lookup_name(v.vob, v.dir, "f", &node, &mtype, &scope, &gn), 0);
            CHILD_CHECK_EQ(node, v.file);
            return 0;
        });
        // Ties the failure to the step named D_TREND and not to some earlier one.
        EXPECT_NE(r.output.find("operation 'D_TREND'"), std::string::npos) << r.output;
    }
}

TEST(ServiceMembers, AWriteMemberWhoseOperationFailsLeavesNothing)
{
    run_on_view([](View &v) {
        // A version of an element the database does not hold: the creation stores the version's
        // records before it finds that out.
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        int64_t objects = record_test::count_records(VNS_DB_OBJ);
        int64_t versions = record_test::count_records(VNS_DB_VER);
        int64_t entries = record_test::count_records(DIR_VER_ENT);
        CHILD_CHECK_EQ(skf_db_trans_end(0), 0);
        // 80 is the new version; 81 is an element that is stored nowhere, which makes the
        // operation fail.
        tbs_oid_t ver = vns_test::oid_of(80), elem = vns_test::oid_of(81);
        tbs_fstat_db_t fs = vns_test::fstat_of(1, 0644, 80);
        struct timeval tv = {5, 6};
        uint32_t node = 0xdead;
        CHILD_CHECK_STATUS(tarn_db_create_version(v.vob, v.dir, &ver, &elem, SKF_MTYPE_FILE_VER,
                                                  &tv, "g", &fs, nullptr, 1, 0, &node, nullptr,
                                                  nullptr),
                           TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(node, 0);
        CHILD_CHECK(no_transaction_left());
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        // Equal counts mean that the records stored before the failure were taken back, in all
        // three record types, and not only that the call returned an error.
        CHILD_CHECK_EQ(record_test::count_records(VNS_DB_OBJ), objects);
        CHILD_CHECK_EQ(record_test::count_records(VNS_DB_VER), versions);
        CHILD_CHECK_EQ(record_test::count_records(DIR_VER_ENT), entries);
        CHILD_CHECK_EQ(skf_db_trans_end(0), 0);
        return 0;
    });
}

}  // namespace
