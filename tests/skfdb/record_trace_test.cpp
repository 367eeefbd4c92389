// Trace lines of the record operations: each one traces its entry and exit for the SKIFF_DB
// subsystem under the layer's one trace class, the same as the open and transaction operations.
#include <gtest/gtest.h>

#include <string>

#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_trace.h"
#include "vns_fixture.h"

using skfdb_test::ChildResult;
using skfdb_test::run_in_view;
using skfdb_test::ViewDir;

namespace {

TEST(RecordTrace, OperationsTraceUnderTheLayerClass)
{
    // The log path is worked out here in the parent, because the child writes the trace and the
    // parent reads it back once the child has ended.
    ViewDir view(skfdb_test::by_start_up);
    std::string trace_path = view.file("../trace.log");
    ChildResult r = run_in_view(view.path(), [&]() {
        CHILD_CHECK_EQ(vns_test::open_write(), 0);
        // Tracing is turned on after the view is open, so the record operations below are what the
        // log is about. The calls that follow are chosen to run the operations named in the final
        // check, partly through the vns_test helpers.
        snprintf(Skiff_Trace::trace_file, sizeof Skiff_Trace::trace_file, "%s", trace_path.c_str());
        Skiff_Trace::set_trace("SKIFF_DB", 3);
        CHILD_CHECK_EQ(skf_db_create_def_scope(), 0);
        tbs_dbid_t vob = vns_test::make_vob(7);
        CHILD_CHECK_NE(vob, 0);
        uint32_t root = vns_test::make_elem_version(vob, 10, 11, SKF_MTYPE_DIR_VER);
        CHILD_CHECK_NE(root, 0);
        uint32_t file = vns_test::make_elem_version(vob, 12, 13, SKF_MTYPE_FILE_VER);
        CHILD_CHECK_NE(file, 0);
        CHILD_CHECK_EQ(vns_test::add_name(vob, root, "f", file, SKF_MTYPE_FILE_VER), 0);
        CHILD_CHECK_EQ(vns_test::listing(vob, root).size(), 1);
        // Closing the file in the child completes the log before the parent reads it.
        Skiff_Trace::close_trace_file();
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.output;
    std::string trace = skfdb_test::read_file(trace_path);
    skfdb_test::expect_entry_and_exit(
        trace, SKF_DB_TRACE_CLASS,
        {"skf_db_create_def_scope", "skf_db_vob_create", "skf_db_create_vns_obj", "skf_db_ver_lookup",
         "skf_db_obj_update_nodeid", "skf_db_create_dir_ver_rec", "skf_db_create_dir_ver_ent_rec",
         "skf_db_ver_get_sub_vers"});
    // The check above uses the constant itself and would follow a change of it, so its value is
    // pinned separately.
    EXPECT_EQ(std::string(SKF_DB_TRACE_CLASS), "ostra");
    EXPECT_EQ(trace.find("::TRACE::SKIFF_DB::skf_db::"), std::string::npos) << trace;
}

}  // namespace
