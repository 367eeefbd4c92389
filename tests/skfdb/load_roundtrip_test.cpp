// The round trip through the real programs: a view dumped by tarn_dumper_1, loaded into a fresh
// database by tarn_load_view and dumped again gives the same dump line by line, but for the
// fields a load rebuilds (load_fixture.h). On the sample view, on a synthetic view of thousands
// of inodes read back from continuation files, and on a namespace that holds every mark, a
// stale directory with members, a version and a symbolic link with two names each, a checkout
// and a hijacked name.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "ct/key.h"
#include "ct/record.h"
#include "ct/set.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_hijack.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_vns_valid.h"
#include "load_fixture.h"
#include "record_fixture.h"
#include "vns_fixture.h"

using namespace skfdb_test;

namespace {

void expect_agree(const std::vector<std::string> &first, const std::vector<std::string> &second)
{
    for (const std::string &difference : dump_differences(first, second))
        ADD_FAILURE() << difference;
}

// Loads the dump files into a fresh view directory named name: the loader's run.
ProgramRun load_into(const tarn_test::TempDir &tmp, const std::string &name,
                     const std::vector<std::string> &files, std::string *view)
{
    *view = view_with_dump(tmp, name, files);
    return run_program(load_program(), {*view});
}

TEST(LoadRoundTrip, TheSampleViewLoadsAndDumpsAgainAsItWasDumped)
{
    tarn_test::TempDir tmp("load");
    std::string sample = make_sample(tmp);
    int status = -1;
    std::vector<std::string> first = dump_view(sample, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(first.size(), 1u);

    std::string loaded;
    ProgramRun load = load_into(tmp, "loaded", first, &loaded);
    EXPECT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(load.err, "");
    EXPECT_EQ(load.out, "Loading DB " + loaded + "\n");
    // Loaded without a warning: the dump is gone and the letter is 'i'.
    EXPECT_FALSE(path_exists(dump_file(loaded, 0)));
    EXPECT_EQ(read_file(loaded + "/" SKF_DB_STATE_FILE), "i\n");

    std::vector<std::string> second = dump_view(loaded, &status);
    EXPECT_EQ(status, 0);
    expect_agree(first, second);
}

TEST(LoadRoundTrip, ASyntheticViewOfThousandsOfInodesLoadsFromContinuationFiles)
{
    tarn_test::TempDir tmp("load");
    std::string synthetic = tmp.file("synthetic");
    ProgramRun made = run_program(view_gen_program(), {synthetic, "3000"});
    ASSERT_EQ(made.status, 0) << made.err;
    int status = -1;
    std::vector<std::string> whole = dump_view(synthetic, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(whole.size(), 1u);
    dump_with_switch_size(synthetic, 64 * 1024);
    std::vector<std::string> parts = dump_files(synthetic);
    ASSERT_GT(parts.size(), 3u);

    std::string loaded;
    ProgramRun load = load_into(tmp, "loaded", parts, &loaded);
    EXPECT_EQ(load.status, 0) << load.err;
    // Every file of the series that was read is removed.
    for (unsigned n = 0; n < parts.size(); n++)
        EXPECT_FALSE(path_exists(dump_file(loaded, n))) << n;

    std::vector<std::string> again = dump_view(loaded, &status);
    EXPECT_EQ(status, 0);
    expect_agree(whole, again);
}

// ---- A namespace with every mark ----
const tbs_oid_t kRelease = vns_test::oid_of(900);

struct MarksView {
    tbs_dbid_t vob = 0;
    uint32_t root = 0, dir = 0;
};

// In a child inside the view directory: the database made and closed.
int make_marks_view()
{
    using namespace vns_test;
    CHILD_CHECK_EQ(record_test::start_with_def_scope(), 0);
    tbs_uuid_t view = TBS_UUID_NULL;
    view.time_low = 0x71e3;
    CHILD_CHECK_EQ(skf_db_create_vns_view(&view, 4), 0);
    CHILD_CHECK_EQ(skf_db_create_lr_scope(&kRelease, 3, "release"), 0);
    MarksView m;
    m.vob = make_vob(1);
    CHILD_CHECK_NE(m.vob, 0);
    CHILD_CHECK_EQ(skf_db_vob_set_setwork_flag(m.vob, 1), 0);

    // Base records: a directory with a hijacked name.
    tbs_fstat_db_t dir_fs = fstat_of(TBS_FTYPE_DIRECTORY, 0755, 100);
    tbs_fstat_db_t file_fs = fstat_of(TBS_FTYPE_FILE, 0644, 200);
    tbs_oid_t dir_oid = oid_of(1), file_oid = oid_of(2), hijack1 = oid_of(3), hijack2 = oid_of(4);
    tbs_dbid_t dir = 0, file = 0;
    CHILD_CHECK_EQ(skf_db_inode_create(m.vob, &dir_oid, &dir_fs, SKF_MTYPE_DIR_ELEM, &dir, nullptr),
                   0);
    CHILD_CHECK_EQ(skf_db_dir_create(dir), 0);
    CHILD_CHECK_EQ(
        skf_db_inode_create(m.vob, &file_oid, &file_fs, SKF_MTYPE_FILE_ELEM, &file, nullptr), 0);
    tbs_fstat_db_t a, b;
    CHILD_CHECK_EQ(
        skf_db_link(dir, "hijacked.c", file, SKF_DB_ENT_HIJACKED, &a, &b, 1, nullptr, nullptr), 0);
    CHILD_CHECK_EQ(skf_db_hijack(dir, "hijacked.c", &hijack1, &hijack2), 0);

    // The namespace: the root; directory "d" of the release scope; version "f" in it, named
    // "f2" at the root too; link "l" named "l1" at the root and "l2" in "d"; a checkout.
    Place automatic{&AUTOMATIC_LOAD_SCOPE_OID, 1, 0}, release{&kRelease, 3, 0};
    m.root = create_ver(m.vob, 0, nullptr, 10, 11, SKF_MTYPE_DIR_VER, automatic);
    m.dir = create_ver(m.vob, m.root, "d", 12, 13, SKF_MTYPE_DIR_VER, release);
    uint32_t f = create_ver(m.vob, m.dir, "f", 14, 15, SKF_MTYPE_FILE_VER, release);
    CHILD_CHECK_NE(m.root, 0);
    CHILD_CHECK_NE(m.dir, 0);
    CHILD_CHECK_NE(f, 0);
    CHILD_CHECK_EQ(create_ver(m.vob, m.root, "f2", 14, 15, SKF_MTYPE_FILE_VER, automatic), f);
    uint32_t l = create_slink(m.vob, m.root, "l1", 16, "d/f", automatic);
    CHILD_CHECK_NE(l, 0);
    CHILD_CHECK_EQ(create_slink(m.vob, m.dir, "l2", 16, "f", release), l);
    tbs_oid_t co = oid_of(17);
    uint32_t elem = 0;
    tbs_oid_t elem_oid = oid_of(14);
    CHILD_CHECK_EQ(skf_db_vns_elem_lookup(m.vob, &elem_oid, &elem), 0);
    CHILD_CHECK_EQ(skf_db_elem_set_checkedout(m.vob, elem, &co, 1), 0);

    // Marks: "d" stale (after its members were made) and its listing saved; the root read
    // whole; "f2" not validated; the release scope in an update, with a spare word.
    CHILD_CHECK_EQ(skf_db_ver_set_stale(m.vob, m.dir, 1), 0);
    CHILD_CHECK_EQ(skf_db_ver_set_readdir_done_only(vob_dba(m.vob), m.root, 1), 0);
    vns_db_dir_ver dir_ver = dir_ver_of(m.vob, m.dir);
    dir_ver.dir_ver_saved = 2;
    CHILD_CHECK_EQ(dt_recwrite(&dir_ver, &view_db_task, -1), 0);
    CHILD_CHECK_EQ(skf_db_ver_set_validated(m.vob, m.root, "f2", 0), 0);
    vns_db_lr_scope scope;
    CHILD_CHECK_EQ(dt_keyfind(LR_SCOPE_OID, &kRelease, &view_db_task, -1), 0);
    CHILD_CHECK_EQ(dt_recread(&scope, &view_db_task, -1), 0);
    scope.lr_scope_spare = 7;
    scope.lr_scope_state = SKF_DB_SCOPE_STATE_UPDATE;
    CHILD_CHECK_EQ(dt_recwrite(&scope, &view_db_task, -1), 0);

    CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
    CHILD_CHECK_EQ(skf_db_close_db(), 0);
    return 0;
}

TEST(LoadRoundTrip, EveryMarkAndEveryNameOfANamespaceComesBack)
{
    ViewDir made(by_start_up);
    ChildResult built = run_in_view(made.path(), make_marks_view);
    ASSERT_TRUE(built.exited && built.status == 0) << built.output;
    int status = -1;
    std::vector<std::string> first = dump_view(made.path(), &status);
    ASSERT_EQ(status, 0);
    std::vector<DumpLine> lines;
    std::string error;
    ASSERT_TRUE(read_dump(first, &lines, &error)) << error;
    // One line per name: two for the version, two for the link.
    EXPECT_EQ(lines_of_kind(lines, SKF_DUMP_VNS_VERSION).size(), 3u);
    EXPECT_EQ(lines_of_kind(lines, SKF_DUMP_VNS_SLINK).size(), 2u);

    tarn_test::TempDir tmp("load");
    std::string loaded;
    ProgramRun load = load_into(tmp, "loaded", first, &loaded);
    EXPECT_EQ(load.status, 0) << load.err;
    std::vector<std::string> second = dump_view(loaded, &status);
    EXPECT_EQ(status, 0);
    expect_agree(first, second);

    // What the dump does not show: the link's names are not validated, each of them; the
    // version keeps its validated name beside the one that is not.
    ChildResult marks = run_in_view(loaded, [] {
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        CHILD_CHECK_EQ(skf_db_open_db(0, SKF_DB_DEFAULT_PAGES), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        tbs_uuid_t vob_uuid = TBS_UUID_NULL;
        vob_uuid.time_low = 1;
        vob_uuid.time_mid = 0xb0b;
        tbs_dbid_t vob = 0;
        CHILD_CHECK_EQ(skf_db_vob_lookup(&vob_uuid, &vob), 0);
        uint32_t root = 0, dir = 0;
        tbs_oid_t root_oid = vns_test::oid_of(11), dir_oid = vns_test::oid_of(13);
        CHILD_CHECK_EQ(skf_db_vns_ver_lookup(vob, &root_oid, &root), 0);
        CHILD_CHECK_STATUS(skf_db_vns_ver_lookup(vob, &dir_oid, &dir), TBS_ST_OK_WITH_EXCEPTION);
        struct {
            uint32_t parent;
            const char *name;
            int validated;
        } names[] = {
            {root, "l1", 0}, {dir, "l2", 0}, {root, "f2", 0}, {dir, "f", 1}, {root, "d", 1}};
        for (const auto &n : names) {
            int validated = -1;
            CHILD_CHECK_EQ(skf_db_ver_get_validated(vob, n.parent, n.name, &validated), 0);
            if (validated != n.validated)
                fprintf(stderr, "%s: validated %d\n", n.name, validated);
            CHILD_CHECK_EQ(validated, n.validated);
        }
        CHILD_CHECK_EQ(skf_db_trans_end(0), 0);
        return 0;
    });
    EXPECT_TRUE(marks.exited && marks.status == 0) << marks.output;
}

}  // namespace
