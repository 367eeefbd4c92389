// The object-level operations on names through the cache double: unique renames along their
// collision chain and within the name limit, hijacks recorded, read, cleared and removed with
// their name, a view-private directory adopted by a VOB directory's cover (its entries read in
// batches), and the quiet statuses returned without a message.
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obj_fixture.h"
#include "skfdb/skfdb_obj_ops.h"

namespace {

using agent_test::has;
using agent_test::stderr_of;
using cache_test::Call;
using obj_test::inode;
using obj_test::name_in;
using obj_test::text_of;

// Each test runs its body in a child process's open view through run_open, builds a World there
// and drives the tarn_db operations on its objects. Results are checked in three places: the
// database read back with inode and name_in, the calls recorded by the cache double, and the text
// caught from stderr. The call record is cleared just before an operation whose calls are counted,
// so that the set-up does not show in the counts. A status of TBS_ST_VIEW_NEEDS_RECOVERY is
// provoked last, since creates and links are refused from then on.
class ObjNames : public agent_test::AgentTest {};

TEST_F(ObjNames, RenameUniqueTakesTheFirstFreeNameWithinTheLimit)
{
    run_open([] {
        obj_test::World w;
        obj_entry *root = w.root;
        obj_entry *f = w.create(root, "f", TBS_FTYPE_FILE);
        CHILD_CHECK_NE(f, nullptr);
        CHILD_CHECK_NE(w.create(root, "f.keep", TBS_FTYPE_FILE), nullptr);
        CHILD_CHECK_NE(w.create(root, "f.keep.1", TBS_FTYPE_FILE), nullptr);
        // The root starts without a cover; creating "f" in it made one, so the pointer can be
        // followed only from here on.
        tbs_dbid_t cover = root->cover->dbid;
        int64_t size = inode(cover).fs.size;
        char out[TARN_UNIQUE_NAME_SIZE] = "";
        w.cache.calls.clear();
        // The suffix is appended first and a number only on collision: "f.keep" and "f.keep.1" are
        // taken, so "f.keep.2" is the first free name.
        CHILD_CHECK_EQ(tarn_db_rename_unique(root, "f", ".keep", out), 0);
        CHILD_CHECK_EQ(std::string(out), "f.keep.2");
        CHILD_CHECK_STATUS(name_in(cover, "f").st, TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(name_in(cover, "f.keep.2").target, f->dbid);
        CHILD_CHECK_EQ(inode(f->dbid).fs.nlink, 1);
        // A directory's size counts the bytes of its names: "f" has 1 and "f.keep.2" has 8, so the
        // rename adds 7.
        CHILD_CHECK_EQ(inode(cover).fs.size, size + 7);
        // Only the old name is invalidated. The status update goes to the cover, not to the VOB
        // object, because the cover is the inode whose size changed.
        std::vector<Call> inv = w.cache.of("lookup_invalidate"), upd = w.cache.of("fstat_cache_update_obj");
        CHILD_CHECK_EQ(inv.size(), 1);
        CHILD_CHECK_EQ(inv[0].name, "f");
        CHILD_CHECK(!upd.empty());
        CHILD_CHECK_EQ(upd.back().obj, root->cover);
        // With an empty suffix the first candidate is the name itself, which exists. Numbers 1 and
        // 2 are taken as well, the latter by the rename above, which leaves 3.
        CHILD_CHECK_EQ(tarn_db_rename_unique(root, "f.keep", "", out), 0);
        CHILD_CHECK_EQ(std::string(out), "f.keep.3");

        // 250 letters and ".keep" fit in 256 bytes; the next candidate does not.
        std::string base(250, 'b');
        CHILD_CHECK_NE(w.create(root, base, TBS_FTYPE_FILE), nullptr);
        CHILD_CHECK_NE(w.create(root, base + ".keep", TBS_FTYPE_FILE), nullptr);
        // A marker in the buffer shows that a failed rename leaves the caller's output alone.
        strcpy(out, "unchanged");
        std::string err = stderr_of([&] {
            EXPECT_EQ(tarn_db_rename_unique(root, base.c_str(), ".keep", out), TBS_ST_ENAMETOOLONG);
            // This one fails at its first candidate, 250 + 7 = 257 bytes before the terminator,
            // while the call above fails only after colliding with the existing ".keep" name.
            EXPECT_EQ(tarn_db_rename_unique(root, base.c_str(), ".longer", out), TBS_ST_ENAMETOOLONG);
        });
        CHILD_CHECK(has(err, "View_db_unhijack of " + base + " in " + text_of(root) + ": "));
        CHILD_CHECK_EQ(std::string(out), "unchanged");
        CHILD_CHECK_EQ(name_in(cover, base).st, 0);
        return 0;
    });
}

TEST_F(ObjNames, HijacksRecordedReadClearedAndRemoved)
{
    run_open([] {
        obj_test::World w;
        obj_entry *root = w.root;
        obj_entry *file = w.vob_object(SKF_MTYPE_FILE_ELEM);
        uint32_t hijacked = SKF_DB_ENT_HIJACKED | SKF_DB_ENT_STATE0;
        // The first link gives the VOB file its cover; the two below add names to that same cover,
        // which then has three links.
        CHILD_CHECK_EQ(tarn_db_link(nullptr, root, "h", file, hijacked), 0);
        CHILD_CHECK_EQ(tarn_db_link(nullptr, root, "r", file, hijacked), 0);
        CHILD_CHECK_EQ(tarn_db_link(nullptr, root, "plain", file, 0), 0);
        tbs_dbid_t cover = root->cover->dbid;
        // The two identifiers differ, so a pair stored or read back in the wrong order would be
        // noticed.
        view_vstat set = {obj_test::oid_of(900), obj_test::oid_of(901)}, got{};
        CHILD_CHECK_EQ(tarn_db_hijack_set(root, "h", &set), 0);
        CHILD_CHECK_EQ(tarn_db_hijack_get(root, "h", &got), 0);
        CHILD_CHECK(tbs_oid_eq(&got.hijack_oid1, &set.hijack_oid1));
        CHILD_CHECK(tbs_oid_eq(&got.hijack_oid2, &set.hijack_oid2));
        // Reading tells a name without a hijack (EINVAL) from a name that is absent (NOT_FOUND),
        // and reports neither. Setting a hijack on the same plain name does print a message.
        std::string err = stderr_of([&] {
            EXPECT_EQ(tarn_db_hijack_get(root, "plain", &got), TBS_ST_EINVAL);
            EXPECT_EQ(tarn_db_hijack_get(root, "none", &got), TBS_ST_NOT_FOUND);
        });
        CHILD_CHECK_EQ(err, "");
        err = stderr_of([&] { EXPECT_EQ(tarn_db_hijack_set(root, "plain", &set), TBS_ST_EINVAL); });
        CHILD_CHECK(has(err, "View_db_hijack of plain in " + text_of(root) + ": "));

        // Cleared: the hijack and name-state bit 0 and the identifiers go, the name stays.
        w.cache.calls.clear();
        CHILD_CHECK_EQ(tarn_db_unhijack(root, "h"), 0);
        obj_test::Name h = name_in(cover, "h");
        CHILD_CHECK_EQ(h.st, 0);
        CHILD_CHECK_EQ(h.target, file->cover->dbid);
        CHILD_CHECK_EQ((h.flags & hijacked), 0);
        // The name is still there but no longer hijacked, so it now answers as "plain" did.
        CHILD_CHECK_STATUS(tarn_db_hijack_get(root, "h", &got), TBS_ST_EINVAL);
        CHILD_CHECK_EQ(w.cache.of("lookup_invalidate").size(), 1);
        // NOT_FOUND here means that there is no hijack to clear; the name "h" itself still exists.
        err = stderr_of([&] { EXPECT_EQ(tarn_db_unhijack(root, "h"), TBS_ST_NOT_FOUND); });
        CHILD_CHECK(has(err, "View_db_unhijack of h in " + text_of(root) + ": "));

        // Removed: cleared and unlinked; the cover keeps the names left.
        uint32_t links = inode(file->cover->dbid).fs.nlink;
        // Identifiers are recorded first so that the removal has a hijack to clear as well as a
        // name to unlink.
        CHILD_CHECK_EQ(tarn_db_hijack_set(root, "r", &set), 0);
        CHILD_CHECK_EQ(tarn_db_remove_hijack(root, "r"), 0);
        CHILD_CHECK_STATUS(name_in(cover, "r").st, TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(inode(file->cover->dbid).fs.nlink, links - 1);
        // A name that is not hijacked must survive this call: it is refused quietly, unlike in
        // tarn_db_unhijack, and "plain" is looked up afterwards to prove it was not unlinked.
        err = stderr_of([&] { EXPECT_EQ(tarn_db_remove_hijack(root, "plain"), TBS_ST_NOT_FOUND); });
        CHILD_CHECK_EQ(err, "");
        CHILD_CHECK_EQ(name_in(cover, "plain").st, 0);
        return 0;
    });
}

TEST_F(ObjNames, AdoptMovesAViewPrivateDirectoryIntoTheElementsCover)
{
    run_open([] {
        obj_test::World w;
        obj_entry *root = w.root;
        obj_entry *src = w.create(root, "src", TBS_FTYPE_DIRECTORY);
        CHILD_CHECK_NE(src, nullptr);
        // Enough entries with long names for several readdir batches, a subdirectory among them.
        std::vector<std::string> names;
        std::vector<tbs_dbid_t> targets;
        // The 120 names run to 67 to 69 bytes each, over 8000 bytes in all. The targets are kept
        // in step with the names, so each entry can later be matched to the inode it had before
        // the move.
        for (int i = 0; i < 120; i++) {
            names.push_back("entry_" + std::to_string(i) + std::string(60, 'x'));
            obj_entry *o = w.create(src, names.back(), i == 7 ? TBS_FTYPE_DIRECTORY : TBS_FTYPE_FILE);
            CHILD_CHECK_NE(o, nullptr);
            targets.push_back(o->dbid);
        }
        // A white-out has no inode behind it, so the adoption has to carry it over as a bare name
        // with target 0.
        CHILD_CHECK_EQ(tarn_db_link(nullptr, src, "gone", nullptr, SKF_DB_ENT_STATE1), 0);
        obj_entry *elem = w.vob_object(SKF_MTYPE_DIR_ELEM);
        // These numbers are taken before the adoption, which deletes the inode of "src"; the link
        // count still includes the one that "src" holds on its parent as a subdirectory.
        tbs_dbid_t src_dbid = src->dbid, root_cover = root->cover->dbid;
        uint32_t root_links = inode(root_cover).fs.nlink;

        w.cache.calls.clear();
        // The element has no cover yet, so the adoption must make one before it can move entries
        // into it.
        CHILD_CHECK_EQ(tarn_db_adopt(nullptr, root, elem, "src", 0), 0);
        CHILD_CHECK_NE(elem->cover, nullptr);
        tbs_dbid_t cover = elem->cover->dbid;
        for (size_t i = 0; i < names.size(); i++) {
            obj_test::Name n = name_in(cover, names[i]);
            // The subdirectory, entry 7, has two links, its own and its name's; a file has one. A
            // link added without the old one being dropped would show as one more.
            EXPECT_TRUE(n.st == 0 && n.target == targets[i]) << names[i];
            // Moved, not linked twice: each keeps its link count.
            EXPECT_EQ(inode(targets[i]).fs.nlink, i == 7 ? 2u : 1u) << names[i];
        }
        CHILD_CHECK_EQ(name_in(cover, "gone").st, 0);
        CHILD_CHECK_EQ(name_in(cover, "gone").target, 0);
        CHILD_CHECK_EQ(inode(cover).fs.nlink, 1);
        CHILD_CHECK(!inode(src_dbid).alive);
        CHILD_CHECK_STATUS(name_in(root_cover, "src").st, TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(inode(root_cover).fs.nlink, root_links - 1);
        // This check must come first, since back() on an empty vector is undefined. The final call
        // drops "src" from the cache with no transaction open.
        CHILD_CHECK(!w.cache.calls.empty());
        CHILD_CHECK_EQ(w.cache.calls.back().op, "lookup_invalidate");
        CHILD_CHECK_EQ(w.cache.calls.back().name, "src");
        CHILD_CHECK(!w.cache.calls.back().in_trans);

        // Only VOB objects, and a directory element to adopt into.
        obj_entry *vp = w.create(root, "vp", TBS_FTYPE_DIRECTORY);
        obj_entry *file = w.vob_object(SKF_MTYPE_FILE_ELEM);
        std::string err = stderr_of([&] {
            // The first call fails because the parent is view-private, the second because the
            // target is a file element. "vp" must still be alive after both.
            EXPECT_EQ(tarn_db_adopt(nullptr, vp, elem, "x", 0), TBS_ST_ERR);
            EXPECT_EQ(tarn_db_adopt(nullptr, root, file, "vp", 0), TBS_ST_ERR);
        });
        CHILD_CHECK(has(err, "View_db_adopt of x:" + text_of(vp) + ": "));
        CHILD_CHECK(inode(vp->dbid).alive);
        return 0;
    });
}

TEST_F(ObjNames, QuietStatusesComeWithoutAMessage)
{
    run_open([] {
        obj_test::World w;
        obj_entry *root = w.root;
        obj_entry *f = w.create(root, "f", TBS_FTYPE_FILE);
        obj_entry *bare = w.vob_object(SKF_MTYPE_DIR_ELEM);  // no cover
        obj_entry *gone = w.create(root, "gone", TBS_FTYPE_FILE);
        CHILD_CHECK_NE(f, nullptr);
        CHILD_CHECK_NE(gone, nullptr);
        // The copy is taken before the deletion because tarn_db_delete gives up the caller's
        // reference. It still carries the number of the deleted inode, which is what makes the two
        // reads below answer ESTALE.
        obj_entry stale = *gone;
        CHILD_CHECK_EQ(tarn_db_delete(gone), 0);
        char buf[64];
        tbs_dbid_t dbid = 0;
        uint32_t state = 0;
        std::string err = stderr_of([&] {
            EXPECT_EQ(tarn_db_lookup(root, "none", &dbid, &state), TBS_ST_NOT_FOUND);
            EXPECT_EQ(tarn_db_readlink(&stale, sizeof buf, buf), TBS_ST_ESTALE);
            EXPECT_EQ(tarn_db_cltxt_name(&stale, sizeof buf, buf), TBS_ST_ESTALE);
            // Without a view object there is nothing to look in or change.
            EXPECT_EQ(tarn_db_lookup(bare, "f", &dbid, &state), TBS_ST_NOT_FOUND);
            EXPECT_EQ(tarn_db_state_set(bare, "f", 0), TBS_ST_NOT_FOUND);
            EXPECT_EQ(tarn_db_unlink(nullptr, bare, "f", 0), TBS_ST_NOT_FOUND);
        });
        CHILD_CHECK_EQ(err, "");

        // A view that needs recovery refuses every change quietly, covers included.
        CHILD_CHECK_EQ(skf_db_state_change('r'), 0);
        view_set_attr attr{};
        attr.type = TBS_FTYPE_FILE;
        tbs_oid_t oid = obj_test::oid_of(700);
        view_vstat vstat{};
        char out[TARN_UNIQUE_NAME_SIZE];
        obj_entry *g = w.vob_object(SKF_MTYPE_FILE_ELEM);
        // tarn_db_choid and tarn_db_delete each give up one reference even when refused, and the
        // other calls give up none: 4 - 2 = 2, checked below.
        f->ref_cnt = 4;
        tbs_status_t st = 0;
        err = stderr_of([&] {
            const tbs_status_t r = TBS_ST_VIEW_NEEDS_RECOVERY;
            EXPECT_EQ(tarn_db_create(nullptr, root, "n", &oid, &attr, 0, 0, nullptr, &st), nullptr);
            EXPECT_EQ(st, r);
            EXPECT_EQ(tarn_db_link(nullptr, root, "n", f, 0), r);
            // "bare" has no cover, so this link would have to make one; the refusal must leave it
            // without, as must the adoption into it below.
            EXPECT_EQ(tarn_db_link(nullptr, bare, "n", f, 0), r);
            EXPECT_EQ(tarn_db_unlink(nullptr, root, "f", SKF_DB_ENT_ALWAYS), r);
            EXPECT_EQ(tarn_db_state_set(root, "f", 0), r);
            EXPECT_EQ(tarn_db_setattr(f, &attr), r);
            EXPECT_EQ(tarn_db_set_mtype(f, 21), r);
            EXPECT_EQ(tarn_db_choid(nullptr, f, &oid), r);
            EXPECT_EQ(tarn_db_delete(f), r);
            EXPECT_EQ(tarn_db_adopt(nullptr, root, bare, "f", 0), r);
            EXPECT_EQ(tarn_db_hijack_get(g, "x", &vstat), r);
            EXPECT_EQ(create_cover_inode(g, &st), nullptr);
            EXPECT_EQ(st, r);
        });
        CHILD_CHECK_EQ(err, "");
        CHILD_CHECK_EQ(f->ref_cnt, 2);
        CHILD_CHECK_EQ(bare->cover, nullptr);
        CHILD_CHECK_EQ(g->cover, nullptr);
        // Those whose refusals are not quiet report them.
        err = stderr_of([&] { EXPECT_EQ(tarn_db_rename_unique(root, "f", "x", out), TBS_ST_VIEW_NEEDS_RECOVERY); });
        CHILD_CHECK(has(err, "View_db_unhijack of f in "));
        return 0;
    });
}

}  // namespace
