// Which state letters let each service member run: every member of the layer, by its kind, in
// every letter and on a closed database, with the layer operation it must call (seen in the
// trace), the letter it leaves, and no transaction left behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ks/pfm.h"
#include "skfdb/skfdb_service.h"
#include "service_fixture.h"

using service_test::View;
using skfdb_test::ChildResult;
using skfdb_test::run_in_view;
using skfdb_test::ViewDir;

namespace {

// The kind decides what a member is held to: which of the two expected statuses of a LetterCase
// applies, whether running in the letter i must leave m, and whether db_state_modified_flag has to
// stay 0. A row marked with the wrong kind would fail already in the letter d, where R runs and W
// is refused.
enum Kind { R, W };

// One row of the table. Both names are searched for in the trace between double colons, so they
// must be spelled in full: skf_db_get_lr_scope_gn is not taken for skf_db_get_lr_scope_gn_name.
// The name need not be unique; tarn_db_ver_get_sub_vers has two rows, one for each overload, told
// apart by op.
struct Member {
    const char *name;
    Kind kind;
    // Not always the member's name with another prefix: tarn_db_begin_lr_scope_load is expected to
    // reach skf_db_begin_lr_scope_update, the same operation as tarn_db_begin_lr_scope_update.
    const char *op;  // the layer operation the member brackets
    std::function<tbs_status_t(View &)> call;
    bool truth = false;  // answers true (1) or false (0) in place of a status; false when refused
};

// Every bracketed member, called with the scenario's objects. The ones that empty or remove what
// the others use come last.
const std::vector<Member> &members()
{
    // Output places shared by the rows. Being static they can be used by lambdas that capture
    // nothing, and they outlive every call through the table, which is static too. No check reads
    // what lands in them, so one member may overwrite another's result.
    static tbs_oid_t oid_out;
    static tbs_uuid_t uuid_out;
    static uint32_t u32;
    static int32_t i32;
    static int flag;
    // Handed to the info members as an output and to the create members as an input, so it starts
    // at zero and then carries whatever an earlier row left there.
    static struct timeval tv;
    static tbs_fstat_db_t fs;
    static char buf[256], text[256];
    static tarn_scope scope_out;
    static std::vector<tarn_scope> scopes;
    static std::vector<skiff_scope_elem> elems;
    static std::vector<skiff_scope_vers> vers;
    static std::vector<skiff_dirent> dirents;
    static std::vector<uint32_t> nodes;
    // Rows run from top to bottom against one view, so a row meets what the earlier ones wrote.
    // Each begin row stands before its end row with the same generation, and the load-rule scope,
    // stored with generation 3, is loaded with 4 and then updated with 5. Rows that mark, remove
    // or clean up records belong at the end; a new row that needs the scope or "f" goes before
    // them.
    static const std::vector<Member> table = {
        {"tarn_db_get_lrs_for_delete", R, "skf_db_get_removed_lr_scopes",
         [](View &) { return tarn_db_get_lrs_for_delete(scopes); }},
        {"tarn_db_scope_get_elements", R, "skf_db_scope_get_elements",
         [](View &v) { return tarn_db_scope_get_elements(&v.scope, &elems); }},
        {"tarn_db_scope_get_versions", R, "skf_db_scope_get_versions",
         [](View &v) { return tarn_db_scope_get_versions(&v.scope, vers); }},
        {"tarn_db_is_def_scope_vob_empty", R, "skf_db_is_def_scope_vob_empty",
         [](View &v) { return tarn_db_is_def_scope_vob_empty(&v.vob_uuid, &flag); }},
        {"tarn_db_begin_def_scope_vob_load", W, "skf_db_begin_def_scope_vob_load",
         [](View &v) { return tarn_db_begin_def_scope_vob_load(&v.vob_uuid, 2); }},
        {"tarn_db_end_def_scope_vob_load", W, "skf_db_end_def_scope_vob_load",
         [](View &v) { return tarn_db_end_def_scope_vob_load(&v.vob_uuid, 2); }},
        {"tarn_db_begin_def_scope_vob_update", W, "skf_db_begin_def_scope_vob_update",
         [](View &v) { return tarn_db_begin_def_scope_vob_update(&v.vob_uuid, 2); }},
        {"tarn_db_end_def_scope_vob_update", W, "skf_db_end_def_scope_vob_update",
         [](View &v) { return tarn_db_end_def_scope_vob_update(&v.vob_uuid, 2); }},
        {"tarn_db_begin_def_scope", W, "skf_db_begin_def_scope",
         [](View &) { return tarn_db_begin_def_scope(2); }},
        {"tarn_db_end_def_scope", W, "skf_db_end_def_scope",
         [](View &) { return tarn_db_end_def_scope(2); }},
        {"tarn_db_is_lr_scope_empty", R, "skf_db_is_lr_scope_empty",
         [](View &v) { return tarn_db_is_lr_scope_empty(&v.scope, &flag); }},
        {"tarn_db_begin_lr_scope_load", W, "skf_db_begin_lr_scope_update",
         [](View &v) { return tarn_db_begin_lr_scope_load(&v.scope, 4); }},
        {"tarn_db_end_lr_scope_load", W, "skf_db_end_lr_scope_load",
         [](View &v) { return tarn_db_end_lr_scope_load(&v.scope, 4, 1, 1); }},
        {"tarn_db_begin_lr_scope_update", W, "skf_db_begin_lr_scope_update",
         [](View &v) { return tarn_db_begin_lr_scope_update(&v.scope, 5); }},
        {"tarn_db_end_lr_scope_update", W, "skf_db_end_lr_scope_update",
         [](View &v) { return tarn_db_end_lr_scope_update(&v.scope, 5); }},
        {"tarn_db_get_vns_view_gn", R, "skf_db_get_vns_view_gn",
         [](View &) { return tarn_db_get_vns_view_gn(&u32); }},
        {"tarn_db_set_vns_view_gn", W, "skf_db_set_vns_view_gn",
         [](View &) { return tarn_db_set_vns_view_gn(6); }},
        {"tarn_db_create_vns_view", W, "skf_db_create_vns_view",
         [](View &v) { return tarn_db_create_vns_view(&v.view_uuid, 7); }},
        {"tarn_db_get_scope_by_name", R, "skf_db_get_scope_by_name",
         [](View &) { return tarn_db_get_scope_by_name("rules", &scope_out); }},
        {"tarn_db_get_lr_scopes", R, "skf_db_get_lr_scopes",
         [](View &) { return tarn_db_get_lr_scopes(1, scopes); }},
        {"tarn_db_get_ver_scope_oid", R, "skf_db_get_ver_scope_oid",
         [](View &v) { return tarn_db_get_ver_scope_oid(v.vob, &v.file_oid, &oid_out, &u32); }},
        {"tarn_db_get_ver_scope", R, "skf_db_get_ver_scope",
         [](View &v) { return tarn_db_get_ver_scope(v.vob, v.file, &oid_out, &u32); }},
        {"tarn_db_get_lr_scope_gn_name", R, "skf_db_get_lr_scope_gn_name",
         [](View &) { return tarn_db_get_lr_scope_gn_name("rules", &u32); }},
        {"tarn_db_get_lr_scope_gn", R, "skf_db_get_lr_scope_gn",
         [](View &v) { return tarn_db_get_lr_scope_gn(&v.scope, &u32); }},
        {"tarn_db_create_lr_scope", W, "skf_db_create_lr_scope",
         [](View &) {
             tbs_oid_t other = vns_test::oid_of(31);
             return tarn_db_create_lr_scope(&other, 1, "more");
         }},
        {"tarn_db_get_def_scope_gn", R, "skf_db_get_def_scope_gn",
         [](View &) { return tarn_db_get_def_scope_gn(&u32); }},
        {"tarn_db_create_def_scope", W, "skf_db_create_def_scope",
         [](View &) { return tarn_db_create_def_scope(); }},
        {"tarn_db_elem_get_ver", R, "skf_db_elem_get_ver",
         [](View &v) { return tarn_db_elem_get_ver(v.vob, v.file_elem, &u32); }},
        {"tarn_db_elem_get_info", R, "skf_db_get_vns_elem_info",
         [](View &v) { return tarn_db_elem_get_info(v.vob, v.file_elem, &oid_out, &u32, &i32, &tv, &fs); }},
        {"tarn_db_elem_lookup", R, "skf_db_vns_elem_lookup",
         [](View &v) { return tarn_db_elem_lookup(v.vob, &v.file_elem_oid, &u32); }},
        {"tarn_db_create_element", W, "skf_db_create_vns_elem",
         [](View &v) {
             // Numbers 50 to 52 are used for the objects that this row and the later create rows
             // add. They lie above the scenario's own, which end at DIR_INODE = 40, so a new
             // identifier does not meet a stored one.
             tbs_oid_t elem = vns_test::oid_of(50);
             tbs_fstat_db_t efs = vns_test::fstat_of(1, 0644, 50);
             return tarn_db_create_element(v.vob, &elem, &tv, &efs, SKF_MTYPE_FILE_ELEM, 0, &u32);
         }},
        {"tarn_db_vob_get_uuid", R, "skf_db_vob_get_uuid",
         [](View &v) { return tarn_db_vob_get_uuid(v.vob, &uuid_out); }},
        {"tarn_db_ver_get_elem", R, "skf_db_ver_get_elem",
         [](View &v) { return tarn_db_ver_get_elem(v.vob, v.file, &u32); }},
        {"tarn_db_slink_lookup", R, "skf_db_vns_slink_lookup",
         [](View &v) { return tarn_db_slink_lookup(v.vob, &v.link_oid, &u32); }},
        {"tarn_db_vns_ver_lookup_name", R, "skf_db_vns_ver_lookup_name",
         [](View &v) { return tarn_db_vns_ver_lookup_name(v.vob, v.dir, "f", &u32, &u32, &oid_out, &u32); }},
        {"tarn_db_vns_ver_lookup", R, "skf_db_vns_ver_lookup",
         [](View &v) { return tarn_db_vns_ver_lookup(v.vob, &v.file_oid, &u32); }},
        {"tarn_db_obj_lookup", R, "skf_db_lookup_obj_oid",
         [](View &v) { return tarn_db_obj_lookup(v.vob, &v.file_oid, &u32, &u32); }},
        {"tarn_db_obj_update_nodeid", W, "skf_db_obj_update_nodeid",
         [](View &v) { return tarn_db_obj_update_nodeid(v.vob, v.file, v.file_elem); }},
        {"tarn_db_obj_get_mtype", R, "skf_db_obj_get_mtype",
         [](View &v) { return tarn_db_obj_get_mtype(v.vob, v.file, &u32); }},
        {"tarn_db_slink_get_info", R, "skf_db_get_slink_info",
         [](View &v) { return tarn_db_slink_get_info(v.vob, v.link, sizeof buf, &oid_out, &tv, buf, text, &fs); }},
        {"tarn_db_ver_get_vstat", R, "skf_db_get_ver_vstat",
         [](View &v) { return tarn_db_ver_get_vstat(v.vob, v.file, &oid_out, &u32, &tv, &fs, &i32, &oid_out); }},
        {"tarn_db_ver_get_info", R, "skf_db_get_ver_info",
         [](View &v) {
             return tarn_db_ver_get_info(v.vob, v.file, sizeof buf, &oid_out, &u32, &i32, &tv, buf, &fs, &oid_out);
         }},
        {"tarn_db_root_dir_get_info", R, "skf_db_get_root_dir_info",
         [](View &v) { return tarn_db_root_dir_get_info(v.vob, &oid_out, &i32, &tv, &fs, &oid_out, &u32); }},
        {"tarn_db_ver_get_stale", R, "skf_db_ver_get_stale",
         [](View &v) { return tarn_db_ver_get_stale(v.vob, v.file, &flag); }},
        {"tarn_db_ver_set_stale", W, "skf_db_ver_set_stale",
         [](View &v) { return tarn_db_ver_set_stale(v.vob, v.file, 0); }},
        {"tarn_db_obj_get_validated", R, "skf_db_obj_get_validated",
         [](View &v) { return tarn_db_obj_get_validated(v.vob, v.file, &flag); }},
        {"tarn_db_obj_set_validated", W, "skf_db_obj_set_validated",
         [](View &v) { return tarn_db_obj_set_validated(v.vob, v.file, 1); }},
        {"tarn_db_ver_get_validated", R, "skf_db_ver_get_validated",
         [](View &v) { return tarn_db_ver_get_validated(v.vob, v.dir, "f", &flag); }},
        {"tarn_db_ver_set_validated", W, "skf_db_ver_set_validated",
         [](View &v) { return tarn_db_ver_set_validated(v.vob, v.dir, "f", 1); }},
        {"tarn_db_elem_get_checkedout", R, "skf_db_elem_get_checkedout",
         [](View &v) { return tarn_db_elem_get_checkedout(v.vob, v.file, &oid_out, &i32); }},
        {"tarn_db_elem_set_checkedout", W, "skf_db_elem_set_checkedout",
         [](View &v) { return tarn_db_elem_set_checkedout(v.vob, v.file, &v.file_oid, 0); }},
        {"tarn_db_ver_get_readdir_done", R, "skf_db_ver_get_readdir_done",
         [](View &v) { return tarn_db_ver_get_readdir_done(v.vob, v.dir, &flag, &oid_out, &u32); }},
        {"tarn_db_ver_set_load_done", W, "skf_db_ver_set_load_done",
         [](View &v) { return tarn_db_ver_set_load_done(v.vob, v.dir, 0); }},
        {"tarn_db_ver_set_readdir_done", W, "skf_db_ver_set_readdir_done",
         [](View &v) { return tarn_db_ver_set_readdir_done(v.vob, v.dir, 0, &flag, &oid_out); }},
        {"tarn_db_ver_get_sub_vers", R, "skf_db_ver_get_sub_vers",
         [](View &v) { return tarn_db_ver_get_sub_vers(v.vob, v.root, dirents); }},
        {"tarn_db_ver_get_sub_vers", R, "skf_db_ver_get_sub_vers_dbid",
         [](View &v) { return tarn_db_ver_get_sub_vers(v.vob, v.root, nodes); }},
        {"tarn_db_get_parent_elem", R, "skf_db_obj_get_parent_elem",
         [](View &v) { return tarn_db_get_parent_elem(v.vob, v.file, &u32); }},
        {"tarn_db_get_parent_dir", R, "skf_db_ver_get_parent",
         [](View &v) { return tarn_db_get_parent_dir(v.vob, v.file, &u32); }},
        {"tarn_db_create_slink", W, "skf_db_create_vns_slink",
         [](View &v) {
             tbs_oid_t link = vns_test::oid_of(51);
             tbs_fstat_db_t lfs = vns_test::fstat_of(5, 0777, 51);
             return tarn_db_create_slink(v.vob, v.root, &link, &tv, "l2", "t", &lfs, nullptr, 1, &u32, nullptr);
         }},
        {"tarn_db_create_version", W, "skf_db_create_vns_ver",
         [](View &v) {
             // A second version of the scenario's file element, placed in "d" under the free name
             // "g". The element is given by its oid and already exists.
             tbs_oid_t ver = vns_test::oid_of(52);
             tbs_fstat_db_t vfs = vns_test::fstat_of(1, 0644, 52);
             return tarn_db_create_version(v.vob, v.dir, &ver, &v.file_elem_oid, SKF_MTYPE_FILE_VER, &tv, "g",
                                           &vfs, nullptr, 1, 0, &u32, nullptr, nullptr);
         }},
        {"tarn_db_vob_has_root_dir", R, "skf_db_vob_has_root_dir",
         [](View &v) { return tarn_db_vob_has_root_dir(v.vob) ? 1 : 0; }, true},
        {"tarn_db_get_root_dir", R, "skf_db_get_vob_root_dir",
         [](View &v) { return tarn_db_get_root_dir(v.vob, &u32, &u32); }},
        {"tarn_db_create_root_dir", W, "skf_db_create_root_dir",
         [](View &v) {
             // The scenario already holds a root directory with this very version and element.
             // That does not matter to the row: for a member that runs, the test looks at the
             // trace and at what is left behind, not at the status.
             tbs_fstat_db_t rfs = vns_test::fstat_of(2, 0755, 10);
             tbs_oid_t elem = vns_test::oid_of(service_test::ROOT_ELEM);
             return tarn_db_create_root_dir(v.vob, &v.root_oid, &elem, &tv, &rfs, nullptr, 1, 0, &u32);
         }},
        {"tarn_db_dos_found", R, "skf_db_dos_found",
         [](View &v) { return tarn_db_dos_found(&v.file_oid, 1, &i32); }},
        {"tarn_db_get_dos", R, "skf_db_get_dos",
         [](View &v) {
             // The three arrays hold two entries each, the same number the call gives as its
             // limit, and must grow with it. The listing starts at address 0 and is not continued
             // from next, as one call is enough to reach the operation.
             tbs_oid_t oids[2];
             tbs_dbid_t dbids[2];
             uint32_t nlinks[2];
             int count = 0;
             db_address next = 0;
             return tarn_db_get_dos(0, 9, &v.vob_uuid, 2, oids, dbids, nlinks, &count, &next, &i32);
         }},
        {"tarn_db_dir_empty", R, "skf_db_dir_empty",
         [](View &v) {
             obj_entry dir = service_test::cache_entry(v.dir_inode);
             return tarn_db_dir_empty(&dir);
         }},
        {"tarn_db_dbid2oid", R, "skf_db_inode_read",
         [](View &v) { return tarn_db_dbid2oid(v.dir_inode, &u32, &oid_out, &fs, &i32, nullptr); }},
        {"tarn_db_ver_mark_remove", W, "skf_db_mark_dir_ent_remove",
         [](View &v) { return tarn_db_ver_mark_remove(&v.vob_uuid, &v.dir_elem_oid, &v.file_oid, "f"); }},
        {"tarn_db_mark_lr_scope_for_delete", W, "skf_db_mark_lr_scope_removed",
         [](View &v) { return tarn_db_mark_lr_scope_for_delete(&v.scope); }},
        {"tarn_db_remove_lr_scope", W, "skf_db_remove_lr_scope",
         [](View &v) { return tarn_db_remove_lr_scope(&v.scope, 0, nullptr); }},
        {"tarn_db_delete_lr_scope", W, "skf_db_delete_lr_scope",
         [](View &v) { return tarn_db_delete_lr_scope(&v.scope); }},
        {"tarn_db_cleanup_unused_elem", W, "skf_db_cleanup_unused_elem",
         [](View &) { return tarn_db_cleanup_unused_elem(); }},
        {"tarn_db_cleanup_vns_recs", W, "skf_db_cleanup_vns_recs",
         [](View &) { return tarn_db_cleanup_vns_recs(1); }},
    };
    return table;
}

// A check of one member inside the child: on failure the child ends naming the member.
#define MEMBER_CHECK(m, cond)                                                                      \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s -> %s: check failed at line %d: %s\n", (m).name, (m).op, __LINE__, \
                    #cond);                                                                        \
            return __LINE__;                                                                       \
        }                                                                                          \
    } while (0)

// The same for a comparison: on failure the child also prints both values.
#define MEMBER_CHECK_EQ(m, a, b)                                                                   \
    do {                                                                                           \
        const auto &member_left_ = (a);                                                            \
        const auto &member_right_ = (b);                                                           \
        if (!::tarn_test::check_detail::Eq()(member_left_, member_right_)) {                       \
            fprintf(stderr, "%s -> %s: check failed at line %d: %s == %s\n  left: %s\n"            \
                            "  right: %s\n",                                                       \
                    (m).name, (m).op, __LINE__, #a, #b,                                            \
                    ::testing::PrintToString(member_left_).c_str(),                                \
                    ::testing::PrintToString(member_right_).c_str());                              \
            return __LINE__;                                                                       \
        }                                                                                          \
    } while (0)

// One state of the database that the whole table is run against. Reads and writes have a status
// each because some letters part them: with d a read member runs (0) while a write member must
// give TBS_ST_VIEW_NEEDS_RECOVERY.
struct LetterCase {
    const char *name;
    int letter;     // the state letter the members meet (0: none)
    bool closed;    // the database is closed first
    int read_st;    // what a read member's start gives; 0: it runs
    int write_st;   // the same for a write member
};

// Each case gets a view and a child of its own, in which the rows are called in turn. A call is
// judged from outside: the part of the trace it added shows whether the operation was reached, and
// the globals show the letter, the transaction and the held-off raises it left. A new letter needs
// only a new case, a new member only a new row.
TEST(ServiceLetters, EachMemberRunsInTheLettersOfItsKindAndCallsItsOperation)
{
    // No letter, d and r let reads run and hold writes back; i and m let both run; n and the
    // unknown letter q stop both. With the database closed both kinds are stopped, and the letter
    // only chooses the status: i gives the unknown error, d the demand for a reformat.
    const LetterCase cases[] = {
        {"no letter", 0, false, 0, TBS_ST_VIEW_NEEDS_RECOVERY},
        {"d", 'd', false, 0, TBS_ST_VIEW_NEEDS_RECOVERY},
        {"r", 'r', false, 0, TBS_ST_VIEW_NEEDS_RECOVERY},
        {"i", 'i', false, 0, 0},
        {"m", 'm', false, 0, 0},
        {"n", 'n', false, TBS_ST_VIEW_UNKNOWN_ERR, TBS_ST_VIEW_UNKNOWN_ERR},
        {"unknown letter", 'q', false, TBS_ST_VIEW_UNKNOWN_ERR, TBS_ST_VIEW_UNKNOWN_ERR},
        {"closed, letter i", 'i', true, TBS_ST_VIEW_UNKNOWN_ERR, TBS_ST_VIEW_UNKNOWN_ERR},
        {"closed, letter d", 'd', true, TBS_ST_VIEW_NEEDS_REFORMAT, TBS_ST_VIEW_NEEDS_REFORMAT},
    };
    for (const LetterCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, because the last rows remove what the others use and
        // the next case must find the scenario complete.
        ViewDir dir(skfdb_test::by_start_up);
        std::string trace_path = dir.file("trace.log");  // removed with the view directory
        ChildResult r = run_in_view(dir.path(), [&]() {
            View v;
            int line = service_test::make_view(&v);
            CHILD_CHECK_EQ(line, 0);
            // make_view has to write and leaves m, so the case's letter can be set only after it.
            CHILD_CHECK_EQ(skf_db_state_change(c.letter), 0);
            // The letter is set once more after the close and the reopening of the state file, so
            // that the members meet the case's letter with the state file open and the database
            // not.
            if (c.closed)
                CHILD_CHECK(skf_db_close_db() == 0 && skf_db_state_file_open() == 0 &&
                            skf_db_state_change(c.letter) == 0);
            service_test::trace_to(trace_path);
            // Taken as the base for the later comparison, so that the check speaks of what a
            // member adds or fails to give back, not of the child's starting count.
            int inhibits = pfm_inhibit_count();
            for (const Member &m : members()) {
                // A write member that ran has moved the letter to m. Without the reset, the row
                // after tarn_db_begin_def_scope_vob_load would start in m, and the step from i to
                // m would be tested only once.
                if (c.letter == 'i')
                    MEMBER_CHECK_EQ(m, skf_db_state_change('i'), 0);
                // Cleared before each call, or a read member would be charged with the flag that a
                // write member before it had set.
                db_state_modified_flag = 0;
                // The offset is taken after the letter is reset and right before the call, so the
                // text behind it belongs to this member. Looking through the whole file would not
                // do: skf_db_begin_lr_scope_update has two rows, and the line left by the first
                // would vouch for the second.
                size_t from = skfdb_test::read_file(trace_path).size();
                tbs_status_t st = m.call(v);
                std::string trace = service_test::tail_from(trace_path, from);
                // The expected status of the start, 0 when the member is to run. In the letter r,
                // tarn_db_get_lr_scopes gets 0 and tarn_db_create_lr_scope gets
                // TBS_ST_VIEW_NEEDS_RECOVERY.
                int refusal = m.kind == R ? c.read_st : c.write_st;
                // A member leaves its own line even when it is refused, so this holds in all nine
                // cases.
                MEMBER_CHECK(m, service_test::traced(trace, m.name));
                if (refusal != 0) {
                    // Refused at the start: the operation is never reached.
                    MEMBER_CHECK_EQ(m, st, m.truth ? 0 : refusal);
                    // The status alone would not prove the refusal, since an operation could fail
                    // with the same value; the missing line does.
                    MEMBER_CHECK(m, !service_test::traced(trace, m.op));
                } else {
                    // Only reaching the operation is asked for here. A row may still end with a
                    // failure status, and the checks below hold for it just the same.
                    MEMBER_CHECK(m, service_test::traced(trace, m.op));
                    MEMBER_CHECK(m, !m.truth || st == 1);
                }
                // The letter: a write member that runs in i moves it to m; nothing else changes it.
                int after = c.letter == 'i' && m.kind == W && refusal == 0 ? 'm' : c.letter;
                // For example tarn_db_set_vns_view_gn called in i must leave m, while
                // tarn_db_get_vns_view_gn leaves i; called in d, the first is refused and d stays.
                // With no letter the first byte must still be 0.
                MEMBER_CHECK_EQ(m, db_state[0], after);
                if (m.kind == R)
                    MEMBER_CHECK_EQ(m, db_state_modified_flag, 0);
                // Ended, aborted or refused: no transaction, no raises held off.
                MEMBER_CHECK_EQ(m, skf_ostra_db_trans_state, DB_TRANS_NULL);
                // The state is kept twice, in a global and in the calling thread's record. Both
                // have to be back at none, or the next row would start with a transaction still
                // marked as open.
                MEMBER_CHECK_EQ(m, skiff_ostra_tls_get()->tls_db_trans_state, DB_TRANS_NULL);
                MEMBER_CHECK_EQ(m, pfm_inhibit_count(), inhibits);
            }
            Skiff_Trace::close_trace_file();
            return 0;
        });
        EXPECT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

}  // namespace
