// The object-level operations through the cache double: objects created (covers made for VOB
// directories, directories with two links and the size of an empty one, files with a container
// name in their directory's bucket), names linked over existing ones and as white-outs,
// unlinked (the last name taking the object and its container along, one of two keeping it, a
// kept name left disconnected), objects deleted, their kind, identifier and attributes changed,
// and what the cache is told, when.
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obj_fixture.h"
#include "pool_fixture.h"
#include "skfdb/skfdb_obj_ops.h"
#include "skfdb/skfdb_pool.h"

namespace {

using agent_test::has;
using agent_test::stderr_of;
using cache_test::Call;
using obj_test::inode;
using obj_test::name_in;
using obj_test::text_of;

class ObjOps : public agent_test::AgentTest {};

bool later(const struct timeval &a, const struct timeval &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec > b.tv_usec);
}

TEST_F(ObjOps, CreateMakesCoverDirectoriesAndContainerNames)
{
    run_open([] {
        obj_test::World w;
        obj_entry *root = w.root;
        tbs_status_t st = -1;
        obj_entry *dir = w.create(root, "sub", TBS_FTYPE_DIRECTORY, &st);
        CHILD_CHECK_EQ(st, 0);
        CHILD_CHECK_NE(dir, nullptr);
        CHILD_CHECK_NE(root->cover, nullptr);
        CHILD_CHECK_NE(w.vob.dbid, 0);
        // The cover of the VOB directory is a directory of its kind, with the new name in it.
        obj_test::Inode cover = inode(root->cover->dbid);
        CHILD_CHECK(cover.alive);
        CHILD_CHECK_EQ(cover.mtype, SKF_MTYPE_DIR_ELEM);
        CHILD_CHECK_EQ(cover.fs.type, TBS_FTYPE_DIRECTORY);
        CHILD_CHECK(tbs_oid_eq(&cover.oid, &root->oid));
        CHILD_CHECK_EQ(cover.fs.size, 3 + 43);
        obj_test::Name sub = name_in(root->cover->dbid, "sub");
        CHILD_CHECK_EQ(sub.st, 0);
        CHILD_CHECK_EQ(sub.target, dir->dbid);
        // A directory: its own link and its name's, the size of an empty one.
        CHILD_CHECK_EQ(dir->fstat.nlink, 2);
        CHILD_CHECK_EQ(dir->fstat.size, 89);
        CHILD_CHECK_EQ(dir->mtype, 19);
        CHILD_CHECK_EQ(inode(dir->dbid).fs.nlink, 2);
        CHILD_CHECK(inode(dir->dbid).text.empty());
        char path[64] = "junk";
        CHILD_CHECK_EQ(tarn_db_cltxt_name(dir, sizeof path, path), 0);
        CHILD_CHECK_EQ(path[0], '\0');
        // The cache: the cover set and the directory's status inside the transactions, the new
        // object and its name after the end.
        std::vector<std::string> want = {"locate_cover_set", "fstat_get", "fstat_cache_update_obj",
                                         "locate_activate_view_obj", "lookup_view_add"};
        CHILD_CHECK_EQ(w.cache.ops(), want);
        const std::vector<Call> &calls = w.cache.calls;
        CHILD_CHECK(calls[0].in_trans);
        CHILD_CHECK(calls[2].in_trans);
        CHILD_CHECK_EQ(calls[2].obj, root->cover);
        CHILD_CHECK(!calls[3].in_trans);
        CHILD_CHECK(!calls[4].in_trans);
        CHILD_CHECK_NE(calls[3].gen, 0);
        CHILD_CHECK_EQ(calls[4].obj, root);
        CHILD_CHECK_EQ(calls[4].target, dir);
        CHILD_CHECK_EQ(calls[4].state, SKF_DB_ENT_ALWAYS);
        CHILD_CHECK_EQ(calls[4].dbid, dir->dbid);
        CHILD_CHECK_EQ(calls[4].name, "sub");

        // A file: a container name in the bucket of its directory, ending with its name.
        view_set_attr attr{};
        attr.type = TBS_FTYPE_FILE;
        attr.flags = VIEW_ATTR_MODE | VIEW_ATTR_SIZE;
        attr.mode = 0640;
        attr.size = 12;
        obj_entry *file = w.create(dir, "a.c", TBS_FTYPE_FILE, &st, &attr);
        CHILD_CHECK_EQ(st, 0);
        CHILD_CHECK_NE(file, nullptr);
        CHILD_CHECK_EQ(file->fstat.nlink, 1);
        obj_test::Inode f = inode(file->dbid);
        char bucket[8];
        snprintf(bucket, sizeof bucket, "%05u/", tbs_oid_to_hash32(&dir->oid) % SKF_POOL_BUCKETS);
        CHILD_CHECK_EQ(f.text.rfind(bucket, 0), 0);
        CHILD_CHECK_EQ(f.text.substr(f.text.size() - 3), "a.c");
        CHILD_CHECK_EQ((f.fs.mode & 07777), 0640);
        CHILD_CHECK_EQ(f.fs.size, 12);
        CHILD_CHECK(!later(f.fs.atime, f.fs.ctime));
        CHILD_CHECK_EQ(tarn_db_cltxt_name(file, sizeof path, path), 0);
        CHILD_CHECK_EQ(std::string(path), ".s/" + f.text);
        CHILD_CHECK_STATUS(tarn_db_cltxt_name(file, 5, path), TBS_ST_ENAMETOOLONG);
        CHILD_CHECK_EQ(path[0], '\0');

        // A container name given is taken as it is (within 1023 bytes); the kind flag gives 22.
        obj_entry *named = w.create(dir, "b", TBS_FTYPE_FILE, &st, nullptr, "00001/given", 1);
        CHILD_CHECK_EQ(st, 0);
        CHILD_CHECK_EQ(inode(named->dbid).text, "00001/given");
        CHILD_CHECK_EQ(inode(named->dbid).mtype, 22);
        std::string long_name(1024, 'c');
        std::string err = stderr_of([&] {
            EXPECT_EQ(w.create(dir, "c", TBS_FTYPE_FILE, &st, nullptr, long_name.c_str()), nullptr);
        });
        CHILD_CHECK_STATUS(st, TBS_ST_ENAMETOOLONG);
        CHILD_CHECK_STATUS(name_in(dir->dbid, "c").st, TBS_ST_NOT_FOUND);
        CHILD_CHECK(has(err, "View_db_create of c in " + text_of(dir) + ": "));

        // The directory read back; a symbolic link's text is the name given for it.
        obj_entry *link = w.create(dir, "l", TBS_FTYPE_SYMLINK, &st, nullptr, "../target");
        char text[16] = "";
        CHILD_CHECK_NE(link, nullptr);
        CHILD_CHECK_EQ(tarn_db_readlink(link, sizeof text, text), 0);
        CHILD_CHECK_EQ(std::string(text), "../target");
        CHILD_CHECK_STATUS(tarn_db_readlink(link, 9, text), TBS_ST_ENAMETOOLONG);
        alignas(4) unsigned char entries[512];
        size_t used = 0;
        int32_t done = 0;
        CHILD_CHECK_EQ(tarn_db_readdir(dir, 0, entries, sizeof entries, &used, &done), 0);
        CHILD_CHECK_EQ(done, 1);
        std::string listed;
        for (size_t at = 0; at < used;) {
            const view_db_readdir_entry *rec = reinterpret_cast<const view_db_readdir_entry *>(entries + at);
            listed += std::string(rec->name) + (rec->dbid != 0 ? " " : "? ");
            at += SKF_DB_READDIR_RECLEN(rec->name_len);
        }
        CHILD_CHECK_EQ(listed, "a.c b l ");

        // A cache without an object for it: its status, reported; the database keeps the inode.
        w.cache.activate_status = TBS_ST_ERR;
        err = stderr_of([&] { EXPECT_EQ(w.create(dir, "d", TBS_FTYPE_FILE, &st), nullptr); });
        CHILD_CHECK_STATUS(st, TBS_ST_ERR);
        CHILD_CHECK(has(err, "View_db_create of d in "));
        CHILD_CHECK_EQ(name_in(dir->dbid, "d").st, 0);
        CHILD_CHECK_NE(name_in(dir->dbid, "d").target, 0);
        return 0;
    });
}

TEST_F(ObjOps, LinkReplacesExistingNamesAndMakesWhiteOuts)
{
    run_open([] {
        obj_test::World w;
        obj_entry *root = w.root;
        obj_entry *x = w.create(root, "x", TBS_FTYPE_FILE), *y = w.create(root, "y", TBS_FTYPE_FILE);
        CHILD_CHECK_NE(x, nullptr);
        CHILD_CHECK_NE(y, nullptr);
        tbs_dbid_t cover = root->cover->dbid, x_dbid = x->dbid;
        // Linking over "x" as it exists: the old name is unlinked first, taking x with it.
        CHILD_CHECK_EQ(tarn_db_link(nullptr, root, "x", y, name_in(cover, "x").flags), 0);
        CHILD_CHECK_EQ(name_in(cover, "x").target, y->dbid);
        CHILD_CHECK(!inode(x_dbid).alive);
        CHILD_CHECK_EQ(inode(y->dbid).fs.nlink, 2);
        // A white-out names nothing.
        w.cache.calls.clear();
        CHILD_CHECK_EQ(tarn_db_link(nullptr, root, "w", nullptr, SKF_DB_ENT_STATE1), 0);
        obj_test::Name white = name_in(cover, "w");
        CHILD_CHECK_EQ(white.st, 0);
        CHILD_CHECK_EQ(white.target, 0);
        CHILD_CHECK_NE((white.flags & SKF_DB_ENT_NO_INODE), 0);
        CHILD_CHECK_NE((white.flags & SKF_DB_ENT_STATE1), 0);
        std::vector<Call> added = w.cache.of("lookup_view_add");
        CHILD_CHECK_EQ(added.size(), 1);
        CHILD_CHECK_EQ(added[0].target, nullptr);
        CHILD_CHECK_EQ(added[0].dbid, 0);
        CHILD_CHECK_EQ(added[0].state,
                       (SKF_DB_ENT_STATE1 | SKF_DB_ENT_ALWAYS | SKF_DB_ENT_NO_INODE));
        // A VOB file linked gets a cover of its kind.
        obj_entry *vob_file = w.vob_object(SKF_MTYPE_FILE_ELEM);
        CHILD_CHECK_EQ(tarn_db_link(nullptr, root, "v", vob_file, 0), 0);
        CHILD_CHECK_NE(vob_file->cover, nullptr);
        obj_test::Inode vcover = inode(vob_file->cover->dbid);
        CHILD_CHECK_EQ(vcover.fs.type, TBS_FTYPE_FILE);
        CHILD_CHECK_EQ(vcover.fs.nlink, 1);
        CHILD_CHECK_EQ(vcover.mtype, SKF_MTYPE_FILE_ELEM);

        // A failure names both objects, each with its own text.
        std::string long_name(256, 'n');
        std::string err = stderr_of([&] { EXPECT_EQ(tarn_db_link(nullptr, root, long_name.c_str(), y, 0), TBS_ST_ENAMETOOLONG); });
        CHILD_CHECK_NE(text_of(root), text_of(y));
        CHILD_CHECK(has(err, "View_db_link of " + long_name + " in " + text_of(root) + " to " + text_of(y) + ": "));
        err = stderr_of([&] { EXPECT_EQ(tarn_db_link(nullptr, root, "", nullptr, 0), TBS_ST_EINVAL); });
        CHILD_CHECK(has(err, "View_db_link of  in " + text_of(root) + " to white-out: "));
        return 0;
    });
}

TEST_F(ObjOps, UnlinkTakesTheLastNameWithItsObjectAndKeepsMarkedNames)
{
    run_open([] {
        obj_test::World w;
        obj_entry *root = w.root;
        obj_entry *f = w.create(root, "a", TBS_FTYPE_FILE);
        CHILD_CHECK_NE(f, nullptr);
        CHILD_CHECK_EQ(tarn_db_link(nullptr, root, "b", f, 0), 0);
        tbs_dbid_t cover = root->cover->dbid, fd = f->dbid;
        std::string container = ".s/" + inode(fd).text;
        CHILD_CHECK(pool_test::put_file(container));
        obj_test::Inode two = inode(fd);
        int64_t size = inode(cover).fs.size;

        // One of two names: the object stays with one link and a new change time.
        w.cache.calls.clear();
        CHILD_CHECK_EQ(tarn_db_unlink(nullptr, root, "b", SKF_DB_ENT_ALWAYS), 0);
        obj_test::Inode one = inode(fd);
        CHILD_CHECK_EQ(one.fs.nlink, 1);
        CHILD_CHECK(later(one.fs.ctime, two.fs.ctime));
        CHILD_CHECK_EQ(inode(cover).fs.size, size - 44);
        CHILD_CHECK_STATUS(name_in(cover, "b").st, TBS_ST_NOT_FOUND);
        std::vector<Call> rm = w.cache.of("lookup_view_rm"), upd = w.cache.of("locate_cache_update");
        CHILD_CHECK_EQ(rm.size(), 1);
        CHILD_CHECK_EQ(rm[0].state, 0);
        CHILD_CHECK(rm[0].in_trans);
        CHILD_CHECK_EQ(upd.size(), 1);
        CHILD_CHECK_EQ(upd[0].dbid, fd);
        CHILD_CHECK(upd[0].has_fstat);
        CHILD_CHECK_EQ(upd[0].fstat.nlink, 1);

        // The last name: the object and its container go.
        w.cache.calls.clear();
        CHILD_CHECK_EQ(tarn_db_unlink(nullptr, root, "a", SKF_DB_ENT_ALWAYS), 0);
        CHILD_CHECK(!inode(fd).alive);
        CHILD_CHECK(!pool_test::exists(container));
        upd = w.cache.of("locate_cache_update");
        CHILD_CHECK_EQ(upd.size(), 1);
        CHILD_CHECK_EQ(upd[0].dbid, fd);
        CHILD_CHECK(!upd[0].has_fstat);

        // A name with name-state bit 1 stays, disconnected, and the directory keeps its size.
        obj_entry *k = w.create(root, "k", TBS_FTYPE_FILE);
        uint32_t marked = SKF_DB_ENT_ALWAYS | SKF_DB_ENT_STATE1;
        CHILD_CHECK_NE(k, nullptr);
        CHILD_CHECK_EQ(tarn_db_state_set(root, "k", marked), 0);
        size = inode(cover).fs.size;
        w.cache.calls.clear();
        CHILD_CHECK_EQ(tarn_db_unlink(nullptr, root, "k", marked), 0);
        obj_test::Name kept = name_in(cover, "k");
        CHILD_CHECK_EQ(kept.st, 0);
        CHILD_CHECK_EQ(kept.target, 0);
        CHILD_CHECK_EQ(kept.flags, (marked | SKF_DB_ENT_NO_INODE));
        CHILD_CHECK_EQ(inode(cover).fs.size, size);
        CHILD_CHECK(!inode(k->dbid).alive);
        rm = w.cache.of("lookup_view_rm");
        CHILD_CHECK_EQ(rm.size(), 1);
        CHILD_CHECK_EQ(rm[0].state, (marked | SKF_DB_ENT_NO_INODE));
        // Unlinking it again keeps it as it is.
        CHILD_CHECK_EQ(tarn_db_unlink(nullptr, root, "k", kept.flags), 0);
        CHILD_CHECK_EQ(name_in(cover, "k").flags, kept.flags);

        // A view-private directory goes only when empty; its parent gives back its link.
        uint32_t links = inode(cover).fs.nlink;
        obj_entry *d = w.create(root, "d", TBS_FTYPE_DIRECTORY);
        CHILD_CHECK_NE(d, nullptr);
        CHILD_CHECK_NE(w.create(d, "in", TBS_FTYPE_FILE), nullptr);
        CHILD_CHECK_EQ(inode(cover).fs.nlink, links + 1);
        std::string err = stderr_of([&] { EXPECT_EQ(tarn_db_unlink(nullptr, root, "d", SKF_DB_ENT_ALWAYS), TBS_ST_ENOTEMPTY); });
        CHILD_CHECK_EQ(err, "");
        CHILD_CHECK(inode(d->dbid).alive);
        CHILD_CHECK_EQ(tarn_db_unlink(nullptr, d, "in", SKF_DB_ENT_ALWAYS), 0);
        CHILD_CHECK_EQ(tarn_db_unlink(nullptr, root, "d", SKF_DB_ENT_ALWAYS), 0);
        CHILD_CHECK(!inode(d->dbid).alive);
        CHILD_CHECK_EQ(inode(cover).fs.nlink, links);

        // A failure is reported and the cache forgets the name.
        w.cache.calls.clear();
        err = stderr_of([&] { EXPECT_EQ(tarn_db_unlink(nullptr, root, "nope", 0), TBS_ST_NOT_FOUND); });
        CHILD_CHECK(has(err, "View_db_unlink of nope in " + text_of(root) + ": "));
        std::vector<Call> inv = w.cache.of("lookup_invalidate");
        CHILD_CHECK_EQ(inv.size(), 1);
        CHILD_CHECK_EQ(inv[0].name, "nope");
        CHILD_CHECK(!inv[0].in_trans);
        return 0;
    });
}

TEST_F(ObjOps, DeleteKindIdentifierAndAttributes)
{
    run_open([] {
        obj_test::World w;
        obj_entry *root = w.root;
        obj_entry *d = w.create(root, "d", TBS_FTYPE_DIRECTORY), *f = w.create(root, "f", TBS_FTYPE_FILE);
        obj_entry *l = w.create(root, "l", TBS_FTYPE_SYMLINK);
        CHILD_CHECK_NE(d, nullptr);
        CHILD_CHECK_NE(f, nullptr);
        CHILD_CHECK_NE(l, nullptr);

        // A directory is not deleted: reported, and the caller's reference given up.
        d->ref_cnt = 2;
        std::string err = stderr_of([&] { EXPECT_EQ(tarn_db_delete(d), TBS_ST_ERR); });
        CHILD_CHECK(has(err, "View_db_delete of " + text_of(d) + ": "));
        CHILD_CHECK_EQ(d->ref_cnt, 1);
        CHILD_CHECK(inode(d->dbid).alive);

        // The kind moves only between view-private kinds.
        err = stderr_of([&] { EXPECT_EQ(tarn_db_set_mtype(f, SKF_MTYPE_DIR_ELEM), TBS_ST_VIEW_UNKNOWN_ERR); });
        CHILD_CHECK(has(err, "View_db_set_oid of " + text_of(f) + ": "));
        CHILD_CHECK_EQ(f->mtype, 19);
        CHILD_CHECK(has(err, "INTERNAL ERROR"));
        CHILD_CHECK(has(err, "Unexpected mtype(2) for object " + text_of(f)));
        CHILD_CHECK_EQ(tarn_db_set_mtype(f, 26), 0);
        CHILD_CHECK_EQ(f->mtype, 26);
        CHILD_CHECK_EQ(inode(f->dbid).mtype, 26);

        // A new identifier: the build session's kind; an object without a container gets one.
        tbs_oid_t new_oid = obj_test::oid_of(500);
        view_build_rec build = {7, 1};
        tbs_dbid_t ld = l->dbid;
        std::string text = inode(f->dbid).text;
        w.cache.calls.clear();
        CHILD_CHECK_EQ(tarn_db_choid(&build, f, &new_oid), 0);
        CHILD_CHECK_EQ(w.cache.ops(), std::vector<std::string>{"obj_flush"});
        obj_test::Inode changed = inode(f->dbid);
        CHILD_CHECK(tbs_oid_eq(&changed.oid, &new_oid));
        CHILD_CHECK_EQ(changed.mtype, 21);
        CHILD_CHECK_EQ(changed.text, text);
        build.flags = 0;
        tbs_oid_t link_oid = obj_test::oid_of(501);
        CHILD_CHECK_EQ(tarn_db_choid(&build, l, &link_oid), 0);
        CHILD_CHECK_EQ(inode(ld).mtype, 23);
        char bucket[8];
        snprintf(bucket, sizeof bucket, "%05u/", tbs_oid_to_hash32(&link_oid) % SKF_POOL_BUCKETS);
        std::string cow = inode(ld).text;
        CHILD_CHECK_EQ(cow.rfind(bucket, 0), 0);
        CHILD_CHECK_EQ(cow.substr(cow.size() - 3), "cow");
        // A failed change gives up the caller's reference all the same.
        obj_entry *h = w.create(root, "h", TBS_FTYPE_FILE);
        h->ref_cnt = 2;
        err = stderr_of([&] { EXPECT_EQ(tarn_db_choid(nullptr, h, &new_oid), TBS_ST_EEXIST); });
        CHILD_CHECK(has(err, "View_db_set_oid of " + text_of(h) + ": "));
        CHILD_CHECK_EQ(h->ref_cnt, 1);
        CHILD_CHECK_EQ(inode(h->dbid).mtype, 19);

        // Attributes: what the flag word selects; the change time for the change-time bits only.
        struct Case {
            uint32_t flags;
            uint32_t mode;      // the stored mode afterwards
            bool ctime_moves;
        } cases[] = {
            {VIEW_ATTR_MODE, 0600, true},
            {VIEW_ATTR_ATIME, 0600, false},
            {0x400, 0600, false},  // not an attribute bit
            {VIEW_ATTR_SIZE | VIEW_ATTR_MTIME, 0600, true},
        };
        obj_entry *g = w.create(root, "g", TBS_FTYPE_FILE);
        for (const Case &c : cases) {
            obj_test::Inode before = inode(g->dbid);
            view_set_attr attr{};
            attr.flags = c.flags;
            attr.mode = 0600 | 0170000;
            attr.size = 77;
            attr.atime = {100, 5};
            attr.mtime = {200, 6};
            w.cache.calls.clear();
            CHILD_CHECK_EQ(tarn_db_setattr(g, &attr), 0);
            obj_test::Inode after = inode(g->dbid);
            EXPECT_EQ(after.fs.mode & 07777, c.mode) << c.flags;
            EXPECT_EQ(later(after.fs.ctime, before.fs.ctime), c.ctime_moves) << c.flags;
            if (c.flags & VIEW_ATTR_ATIME) {
                EXPECT_EQ(after.fs.atime.tv_sec, 100) << c.flags;
            }
            if (c.flags & VIEW_ATTR_SIZE) {
                EXPECT_TRUE(after.fs.size == 77 && after.fs.mtime.tv_sec == 200) << c.flags;
            }
            std::vector<Call> upd = w.cache.of("fstat_cache_update_obj");
            EXPECT_TRUE(upd.size() == 1 && upd[0].obj == g && upd[0].fstat.mode == after.fs.mode) << c.flags;
        }

        // Deleting a file flushes it from the cache.
        tbs_dbid_t gd = g->dbid;
        w.cache.calls.clear();
        CHILD_CHECK_EQ(tarn_db_delete(g), 0);
        CHILD_CHECK(!inode(gd).alive);
        CHILD_CHECK_EQ(w.cache.ops(), std::vector<std::string>{"obj_flush"});
        return 0;
    });
}

}  // namespace
