// Elements and checkouts: creation and re-creation with the checkout mark, the kinds allowed, the
// passage between elements and versions, the checkout scans under several VOBs, the elements of a
// scope, and the cleanup of unused elements with its failure aborting the caller's transaction.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "ct/dt.h"
#include "ct/record.h"
#include "ct/set.h"
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_vns_ver.h"
#include "record_fixture.h"
#include "view_fixture.h"

using namespace skfdb_test;

namespace {

using record_test::count_records;
using record_test::store_vob;
using record_test::start_with_def_scope;

#define TASK &view_db_task, DT_DB_DEFAULT

// Equal numbers give equal identifiers, so the tests name each object by a number and rebuild its
// identifier whenever they look it up. Elements, versions and links draw on the same numbers, so
// within one VOB every object needs its own.
tbs_oid_t oid_of(uint32_t n)
{
    return record_test::numbered_id<tbs_oid_t>(n, {.clock_seq_low = 0x55});
}

bool oid_is(const tbs_oid_t &oid, uint32_t n)
{
    tbs_oid_t want = oid_of(n);
    return tbs_oid_eq(&oid, &want) != 0;
}

// The microseconds are not zero, so a lookup that returned only the seconds would fail the
// comparison in ElementsAndTheirVersions.
const struct timeval kTime = {1700000123, 456};

// Hands back the status instead of checking it, so that a test can also pass a kind that must be
// refused. A kind other than a directory element gets file type 1, even an invalid one. The mode
// 0755 and the access time 99 are read back in ElementsAndTheirVersions, so change them there too.
tbs_status_t elem(tbs_dbid_t vob, uint32_t eoid, uint32_t kind, int mark, uint32_t *node)
{
    tbs_oid_t e = oid_of(eoid);
    tbs_fstat_db_t fs = {};
    fs.type = kind == SKF_MTYPE_DIR_ELEM ? 2 : 1;
    fs.mode = 0755;
    fs.atime.tv_sec = 99;
    return skf_db_create_vns_elem(vob, &e, &kTime, &fs, kind, mark, node);
}

// Makes version voids of element eoid under the directory version whose node id is parent. The
// scope defaults to the automatic load scope; ElementsOfAScope passes its own to tell its versions
// from those made by build.
tbs_status_t ver(tbs_dbid_t vob, uint32_t parent, uint32_t voids, uint32_t eoid, uint32_t kind, const char *name,
                 uint32_t *node, const tbs_oid_t *scope = &AUTOMATIC_LOAD_SCOPE_OID)
{
    tbs_oid_t v = oid_of(voids), e = oid_of(eoid);
    tbs_fstat_db_t fs = {};
    fs.type = kind == SKF_MTYPE_DIR_VER ? 2 : 1;
    // A parent of 0 asks for the root directory, which has no name and no parent: name is ignored
    // and kind only sets the file type.
    if (parent == 0)
        return skf_db_create_root_dir(vob, &v, &e, &kTime, &fs, scope, 1, SKF_DB_SCOPE_OP_LOAD, node);
    return skf_db_create_vns_ver(vob, parent, &v, &e, kind, &kTime, name, &fs, scope, 1, SKF_DB_SCOPE_OP_LOAD, node,
                                 nullptr, nullptr);
}

// One VOB: root element 1 (version 2), directory element 3 ("src", version 4), file element 5
// ("a.c", version 6), link 7 ("ln") in the root; element 9 without versions.
struct Vob {
    // These are node ids handed out by the create calls, not the object numbers given to oid_of.
    // Fields ending in _elem are elements and their partners without the ending are versions, as
    // file_elem and file; lonely is an element too.
    tbs_dbid_t dbid = 0;
    uint32_t root_elem = 0, root = 0, src_elem = 0, src = 0, file_elem = 0, file = 0, link = 0, lonely = 0;
};

// The order matters: the root's node id is the parent of "src" and of the link, and that of "src"
// is the parent of "a.c". Each call leaves four element records (1, 3, 5 and 9), the base of the
// counts below. Two VOBs built this way hold the same object numbers, so only the VOB's dbid or
// uuid tells their objects apart.
int build(uint32_t n, Vob *v)
{
    v->dbid = store_vob(n);
    CHILD_CHECK_NE(v->dbid, 0);
    CHILD_CHECK_EQ(elem(v->dbid, 1, SKF_MTYPE_DIR_ELEM, 0, &v->root_elem), 0);
    CHILD_CHECK_EQ(ver(v->dbid, 0, 2, 1, SKF_MTYPE_DIR_VER, nullptr, &v->root), 0);
    CHILD_CHECK_EQ(elem(v->dbid, 3, SKF_MTYPE_DIR_ELEM, 0, &v->src_elem), 0);
    CHILD_CHECK_EQ(ver(v->dbid, v->root, 4, 3, SKF_MTYPE_DIR_VER, "src", &v->src), 0);
    CHILD_CHECK_EQ(elem(v->dbid, 5, SKF_MTYPE_FILE_ELEM, 0, &v->file_elem), 0);
    CHILD_CHECK_EQ(ver(v->dbid, v->src, 6, 5, SKF_MTYPE_FILE_VER, "a.c", &v->file), 0);
    tbs_oid_t l = oid_of(7);
    tbs_fstat_db_t fs = {};
    CHILD_CHECK_EQ(skf_db_create_vns_slink(v->dbid, v->root, &l, &kTime, "ln", "src/a.c", &fs,
                                           &AUTOMATIC_LOAD_SCOPE_OID, 1, &v->link, nullptr),
                   0);
    CHILD_CHECK_EQ(elem(v->dbid, 9, SKF_MTYPE_FILE_ELEM, 0, &v->lonely), 0);
    return 0;
}

// Adds nothing to the base fixture, whose run and dir the tests use; it gives the suite its name.
class Elem : public record_test::ViewTest {};

TEST_F(Elem, ElementsAndTheirVersions)
{
    run([] {
        Vob v;
        CHILD_CHECK_EQ(build(1, &v), 0);
        uint32_t node = 0;
        tbs_oid_t e5 = oid_of(5);
        CHILD_CHECK_EQ(skf_db_vns_elem_lookup(v.dbid, &e5, &node), 0);
        CHILD_CHECK_EQ(node, v.file_elem);
        // Object 6 exists, but as a version, so an element lookup must not find it. The node still
        // holds file_elem from the lookup before, so the 0 checked below shows that a failed
        // lookup clears it.
        tbs_oid_t v6 = oid_of(6);
        CHILD_CHECK_STATUS(skf_db_vns_elem_lookup(v.dbid, &v6, &node), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(node, 0);
        CHILD_CHECK_EQ(skf_db_elem_get_ver(v.dbid, v.file_elem, &node), 0);
        CHILD_CHECK_EQ(node, v.file);
        CHILD_CHECK_EQ(skf_db_ver_get_elem(v.dbid, v.src, &node), 0);
        CHILD_CHECK_EQ(node, v.src_elem);
        CHILD_CHECK_STATUS(skf_db_elem_get_ver(v.dbid, v.lonely, &node), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(node, 0);

        tbs_oid_t oid;
        uint32_t mtype = 0;
        // Starts at a value no check expects, so the 0 below must have been stored by the call.
        int32_t co = -1;
        struct timeval tv = {};
        tbs_fstat_db_t fs;
        CHILD_CHECK_EQ(skf_db_get_vns_elem_info(v.dbid, v.file_elem, &oid, &mtype, &co, &tv, &fs),
                       0);
        CHILD_CHECK(oid_is(oid, 5));
        CHILD_CHECK_EQ(mtype, SKF_MTYPE_FILE_ELEM);
        CHILD_CHECK_EQ(co, 0);
        CHILD_CHECK_EQ(tv.tv_sec, kTime.tv_sec);
        CHILD_CHECK_EQ(tv.tv_usec, kTime.tv_usec);
        CHILD_CHECK_EQ(fs.mode, 0755);
        CHILD_CHECK_EQ(fs.atime.tv_sec, 99);
        uint32_t elem_node = 0;
        CHILD_CHECK_EQ(skf_db_get_ver_elem_info(v.dbid, v.file, &elem_node, &oid, &fs, &co), 0);
        CHILD_CHECK_EQ(elem_node, v.file_elem);
        CHILD_CHECK(oid_is(oid, 5));

        // The element of the directory that holds each object; 0 at the root.
        struct Case {
            uint32_t node, parent;
        } cases[] = {{v.file, v.src_elem}, {v.file_elem, v.src_elem}, {v.src, v.root_elem}, {v.link, v.root_elem},
                     {v.root, 0},          {v.root_elem, 0}};
        // The answer is an element, not the directory version itself: "a.c" lies in version "src",
        // so both file and file_elem give src_elem. An element is thus placed by way of its
        // version. The start value 12345 makes the 0 of the two root cases a real result.
        for (const Case &c : cases) {
            uint32_t parent = 12345;
            CHILD_CHECK_EQ(skf_db_obj_get_parent_elem(v.dbid, c.node, &parent), 0);
            CHILD_CHECK_EQ(parent, c.parent);
        }
        return 0;
    });
}

TEST_F(Elem, CreationKindsAndTheCheckoutMark)
{
    run([] {
        Vob v;
        CHILD_CHECK_EQ(build(1, &v), 0);
        uint32_t node = 0;
        // Adding the kind to 40 gives identifiers 40 to 48, which build does not use, so a refusal
        // cannot come from a clash. The count after the loop is still build's four elements, so a
        // refused kind stores no record.
        for (uint32_t kind : {0u, 3u, 6u, 7u, 8u})
            CHILD_CHECK(elem(v.dbid, 40 + kind, kind, 0, &node) == TBS_ST_EINVAL && node == 0);
        CHILD_CHECK_EQ(count_records(VNS_DB_ELEM), 4);

        // Checking out through a version, with the version's oid; a mark other than 1 stores 1.
        tbs_oid_t co_oid = oid_of(6);
        // The mark is set through the version and read through the element, which shows that both
        // node ids lead to the same record.
        CHILD_CHECK_EQ(skf_db_elem_set_checkedout(v.dbid, v.file, &co_oid, 5), 0);
        tbs_oid_t got;
        int32_t mark = 0;
        CHILD_CHECK_EQ(skf_db_elem_get_checkedout(v.dbid, v.file_elem, &got, &mark), 0);
        CHILD_CHECK_EQ(mark, 1);
        CHILD_CHECK(oid_is(got, 6));
        // Storing the key again succeeds.
        CHILD_CHECK_EQ(skf_db_elem_set_checkedout(v.dbid, v.file_elem, nullptr, 1), 0);
        tbs_boolean_t any = 0;
        CHILD_CHECK_EQ(skf_db_has_checkouts(&any), 0);
        CHILD_CHECK(any);

        // Re-creating the element with mark 0 gives its node id and clears the mark, keeping the oid.
        CHILD_CHECK_EQ(elem(v.dbid, 5, SKF_MTYPE_FILE_ELEM, 0, &node), 0);
        CHILD_CHECK_EQ(node, v.file_elem);
        CHILD_CHECK_EQ(skf_db_elem_get_checkedout(v.dbid, v.file, &got, &mark), 0);
        CHILD_CHECK_EQ(mark, 0);
        // Still 6, although the second checkout passed a null oid and the re-creation passed none:
        // neither replaces the stored one.
        CHILD_CHECK(oid_is(got, 6));
        CHILD_CHECK_EQ(skf_db_has_checkouts(&any), 0);
        CHILD_CHECK(!any);
        std::vector<skiff_hijack_co_info> list;
        CHILD_CHECK_EQ(skf_db_find_checkouts(&list), 0);
        CHILD_CHECK(list.empty());
        // Re-creating element 5 changed its record and added no second one.
        CHILD_CHECK_EQ(count_records(VNS_DB_ELEM), 4);

        // Links have no checkout.
        CHILD_CHECK_STATUS(skf_db_elem_get_checkedout(v.dbid, v.link, &got, &mark),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_elem_set_checkedout(v.dbid, v.link, nullptr, 1),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_elem_set_checkedout(v.dbid, 999, nullptr, 1), TBS_ST_NOT_FOUND);
        // The node is a good one here; the dbid lacks its marker bit, which gives a different
        // status from the unknown node 999 above.
        CHILD_CHECK_STATUS(
            skf_db_elem_set_checkedout(v.dbid & ~SKF_DB_DBID_BIT, v.file, nullptr, 1),
            TBS_ST_VIEW_UNKNOWN_ERR);
        return 0;
    });
}

TEST_F(Elem, CheckoutsFoundUnderSeveralVobs)
{
    run([] {
        Vob a, b;
        CHILD_CHECK_EQ(build(1, &a), 0);
        CHILD_CHECK_EQ(build(2, &b), 0);
        CHILD_CHECK_EQ(skf_db_elem_set_checkedout(a.dbid, a.file_elem, nullptr, 1), 0);
        CHILD_CHECK_EQ(skf_db_elem_set_checkedout(b.dbid, b.root, nullptr, 1), 0);
        // Three elements are marked but two are listed: without a version there is no name or
        // directory to report.
        CHILD_CHECK_EQ(skf_db_elem_set_checkedout(b.dbid, b.lonely, nullptr, 1),
                       0);  // no version: skipped
        std::vector<skiff_hijack_co_info> list;
        CHILD_CHECK_EQ(skf_db_find_checkouts(&list), 0);
        CHILD_CHECK_EQ(list.size(), 2);
        bool saw_file = false, saw_root = false;
        // The entries are told apart by the number given to store_vob, so the test does not depend
        // on their order. The directory is given by its element, 3, not by its version, 4; the
        // root has no directory and so comes with the null oid and the fixed root name.
        for (const skiff_hijack_co_info &co : list) {
            if (co.vob_uuid.time_low == 1) {
                saw_file = oid_is(co.dir_oid, 3) && co.name == "a.c";
            } else {
                saw_root = co.vob_uuid.time_low == 2 &&
                           tbs_oid_eq(&co.dir_oid, &TBS_OID_NULL) && co.name == SKF_DB_ROOT_DIR_NAME;
            }
        }
        CHILD_CHECK(saw_file);
        CHILD_CHECK(saw_root);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        return 0;
    });
}

TEST_F(Elem, ElementsOfAScope)
{
    run([] {
        tbs_oid_t scope = oid_of(500);
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&scope, 1, "rule"), 0);
        Vob a, b;
        CHILD_CHECK_EQ(build(1, &a), 0);
        CHILD_CHECK_EQ(build(2, &b), 0);
        // Two versions of element 5 of VOB a under two names, one of element 3 of VOB b, and a link.
        uint32_t node = 0;
        // Both versions belong to element 5, and the list below holds it twice: there is one entry
        // for each version, with no merging by element.
        CHILD_CHECK_EQ(ver(a.dbid, a.src, 60, 5, SKF_MTYPE_FILE_VER, "one", &node, &scope), 0);
        CHILD_CHECK_EQ(ver(a.dbid, a.src, 61, 5, SKF_MTYPE_FILE_VER, "two", &node, &scope), 0);
        tbs_oid_t l = oid_of(62);
        tbs_fstat_db_t fs = {};
        CHILD_CHECK_EQ(skf_db_create_vns_slink(a.dbid, a.src, &l, &kTime, "l", "x", &fs, &scope, 1,
                                               &node, nullptr),
                       0);
        CHILD_CHECK_EQ(elem(b.dbid, 70, SKF_MTYPE_FILE_ELEM, 0, &node), 0);
        CHILD_CHECK_EQ(ver(b.dbid, b.src, 71, 70, SKF_MTYPE_FILE_VER, "three", &node, &scope), 0);

        std::vector<skiff_scope_elem> list;
        CHILD_CHECK_EQ(skf_db_scope_get_elements(&scope, &list), 0);
        // Versions 60, 61 and 71 make three. The link is in the scope but has no element, and
        // build's own versions are in the default scope of ver. The checks by index also fix the
        // order, VOB 1 before VOB 2.
        CHILD_CHECK_EQ(list.size(), 3);
        CHILD_CHECK_EQ(list[0].vob_uuid.time_low, 1);
        CHILD_CHECK(oid_is(list[0].elem_oid, 5));
        CHILD_CHECK_EQ(list[1].vob_uuid.time_low, 1);
        CHILD_CHECK(oid_is(list[1].elem_oid, 5));
        CHILD_CHECK_EQ(list[2].vob_uuid.time_low, 2);
        CHILD_CHECK(oid_is(list[2].elem_oid, 70));
        return 0;
    });
}

TEST_F(Elem, CleanupDeletesOnlyUnusedElements)
{
    run([] {
        Vob v;
        CHILD_CHECK_EQ(build(1, &v), 0);
        int64_t objects = count_records(VNS_DB_OBJ);
        CHILD_CHECK_EQ(skf_db_cleanup_unused_elem(), 0);
        CHILD_CHECK_EQ(count_records(VNS_DB_ELEM), 3);
        // The element's object record goes together with its element record; element 9 is the one
        // removed, leaving 1, 3 and 5.
        CHILD_CHECK_EQ(count_records(VNS_DB_OBJ), objects - 1);
        tbs_oid_t e9 = oid_of(9);
        uint32_t node = 0;
        CHILD_CHECK_STATUS(skf_db_vns_elem_lookup(v.dbid, &e9, &node), TBS_ST_NOT_FOUND);
        // Every element now has a version: nothing more goes.
        CHILD_CHECK_EQ(skf_db_cleanup_unused_elem(), 0);
        CHILD_CHECK_EQ(count_records(VNS_DB_ELEM), 3);
        // Once the file's version is gone, its element goes too.
        CHILD_CHECK_EQ(skf_db_delete_vns_ver(v.dbid, v.file), 0);
        CHILD_CHECK_EQ(skf_db_cleanup_unused_elem(), 0);
        // Elements 1 and 3 remain, since the root and "src" still have their versions.
        CHILD_CHECK_EQ(count_records(VNS_DB_ELEM), 2);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        return 0;
    });
}

TEST_F(Elem, CleanupFailureAbortsItsTransaction)
{
    // Opens the database itself instead of using run, because it needs the smallest cache.
    ChildResult r = run_in_view(dir.path(), [] {
        // A small cache, so that the cleanup's changes must leave it while the engine refuses writes.
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        CHILD_CHECK_EQ(skf_db_open_db(0, SKF_DB_MIN_PAGES), 0);
        CHILD_CHECK_EQ(skf_db_init_db(), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        CHILD_CHECK_EQ(skf_db_create_def_scope(), 0);
        Vob v;
        CHILD_CHECK_EQ(build(1, &v), 0);
        uint32_t node = 0;
        // Adds 3000 elements without versions, so with element 9 the cleanup has 3001 to delete,
        // enough changes to overflow the small cache.
        for (uint32_t n = 1000; n < 4000; ++n)
            CHILD_CHECK_EQ(elem(v.dbid, n, SKF_MTYPE_FILE_ELEM, 0, &node), 0);
        int64_t elems = count_records(VNS_DB_ELEM);
        // Ends the transaction that made the data and starts another for the cleanup, so that the
        // abort undoes the deletions and not the elements themselves.
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);

        // Writes are refused only during the cleanup. The option is cleared before the status is
        // checked, so the abort and the lookups after it run normally.
        CHILD_CHECK_EQ(dt_on_opt(DT_OPT_READ_ONLY, &view_db_task), 0);
        tbs_status_t st = skf_db_cleanup_unused_elem();
        CHILD_CHECK_EQ(dt_off_opt(DT_OPT_READ_ONLY, &view_db_task), 0);
        CHILD_CHECK_STATUS(st, TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_EQ(skf_db_trans_abort(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        // Element 9 under its old node id and the full count show that no part of the failed
        // cleanup was kept.
        tbs_oid_t e9 = oid_of(9);
        CHILD_CHECK_EQ(skf_db_vns_elem_lookup(v.dbid, &e9, &node), 0);
        CHILD_CHECK_EQ(node, v.lonely);
        CHILD_CHECK_EQ(count_records(VNS_DB_ELEM), elems);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
