// View-private files found by inode (each file once, by its first name) and by entry (every
// name), with their paths up to the nearest directory element, the VOB filter, the names left
// out for their state, and the path limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "skfdb/skfdb_hijack.h"
#include "names_fixture.h"
#include "record_fixture.h"

namespace {

using names_test::Item;
using names_test::item;
using names_test::Tree;
using names_test::uuid_of;

class PrivateFiles : public record_test::ViewTest {};

std::vector<Item> privates(const tbs_uuid_t *vob, int by_entries, tbs_status_t *st)
{
    std::vector<skiff_hijack_co_info> list;
    *st = skf_db_find_privates(vob, &list, by_entries);
    std::vector<Item> items;
    for (const auto &info : list)
        items.push_back(item(info.vob_uuid, info.dir_oid, info.name));
    std::sort(items.begin(), items.end());
    return items;
}

std::vector<Item> sorted(std::vector<Item> items)
{
    std::sort(items.begin(), items.end());
    return items;
}

TEST_F(PrivateFiles, FoundByInodeAndByEntryWithTheirPaths)
{
    run_without_scope([] {
        Tree t;
        const int P = SKF_MTYPE_VIEW_PRIVATE;
        // VOB 1: root/src (elements), src/pdir/deeper (private directories) with private files
        // in them; VOB 2: one private file in its root.
        tbs_dbid_t vob1 = t.vob(1), vob2 = t.vob(2);
        tbs_oid_t root_oid, src_oid, root2_oid;
        tbs_dbid_t root = t.inode(vob1, SKF_MTYPE_DIR_ELEM, true, &root_oid);
        tbs_dbid_t src = t.inode(vob1, SKF_MTYPE_DIR_ELEM, true, &src_oid);
        tbs_dbid_t pdir = t.inode(vob1, P, true);
        tbs_dbid_t deeper = t.inode(vob1, P, true);
        tbs_dbid_t twice = t.inode(vob1, P, false);    // "a" in src, "a2" in root
        tbs_dbid_t inner = t.inode(vob1, P, false);    // "f" in src/pdir/deeper
        tbs_dbid_t hij = t.inode(vob1, P, false);      // first name hijacked, second "ok2"
        tbs_dbid_t state1 = t.inode(vob1, P, false);   // only name with state bit 1
        tbs_dbid_t element = t.inode(vob1, SKF_MTYPE_FILE_ELEM, false);
        tbs_dbid_t root2 = t.inode(vob2, SKF_MTYPE_DIR_ELEM, true, &root2_oid);
        tbs_dbid_t other = t.inode(vob2, P, false);
        std::string longest(SKF_DB_DIR_ENT_NAME_MAX, 'p');
        CHILD_CHECK(t.link(vob1, root, "src", src));
        CHILD_CHECK(t.link(vob1, src, "pdir", pdir));
        CHILD_CHECK(t.link(vob1, pdir, "deeper", deeper));
        CHILD_CHECK(t.link(vob1, src, "a", twice));
        CHILD_CHECK(t.link(vob1, root, "a2", twice));
        CHILD_CHECK(t.link(vob1, deeper, longest, inner));
        CHILD_CHECK(t.link(vob1, src, "h", hij, SKF_DB_ENT_HIJACKED));
        CHILD_CHECK(t.link(vob1, root, "ok2", hij));
        CHILD_CHECK(t.link(vob1, src, "s1", state1, SKF_DB_ENT_STATE1));
        CHILD_CHECK(t.link(vob1, src, "elem", element));
        CHILD_CHECK(t.link(vob1, src, "noinode", 0));
        CHILD_CHECK(t.link(vob2, root2, "b", other));
        const tbs_uuid_t u1 = uuid_of(1), u2 = uuid_of(2), unknown = uuid_of(9);
        const std::vector<Item> common = {
            item(u1, src_oid, "pdir"),
            item(u1, src_oid, "pdir/deeper"),
            item(u1, src_oid, "pdir/deeper/" + longest),
            item(u1, src_oid, "a"),
        };
        std::vector<Item> by_inode1 = common, by_entry1 = common;
        by_entry1.push_back(item(u1, root_oid, "a2"));
        by_entry1.push_back(item(u1, root_oid, "ok2"));
        std::vector<Item> by_inode_all = by_inode1, by_entry_all = by_entry1;
        by_inode_all.push_back(item(u2, root2_oid, "b"));
        by_entry_all.push_back(item(u2, root2_oid, "b"));

        struct {
            const tbs_uuid_t *vob;
            int by_entries;
            std::vector<Item> expected;
        } cases[] = {
            {nullptr, 0, sorted(by_inode_all)},  {nullptr, 1, sorted(by_entry_all)},
            {&TBS_UUID_NULL, 0, sorted(by_inode_all)}, {&u1, 0, sorted(by_inode1)},
            {&u1, 1, sorted(by_entry1)},         {&u2, 1, {item(u2, root2_oid, "b")}},
            {&unknown, 0, {}},                   {&unknown, 1, {}},
        };
        for (const auto &c : cases) {
            tbs_status_t st = 1;
            CHILD_CHECK_EQ(privates(c.vob, c.by_entries, &st), c.expected);
            CHILD_CHECK_EQ(st, 0);
        }
        return 0;
    });
}

TEST_F(PrivateFiles, PathsStopAtTheNearestElementAndHaveALimit)
{
    skfdb_test::ChildResult r = run_without_scope([] {
        Tree t;
        tbs_dbid_t vob = t.vob(1);
        tbs_oid_t root_oid;
        tbs_dbid_t root = t.inode(vob, SKF_MTYPE_DIR_ELEM, true, &root_oid);
        // Four private directories of 255-byte names: 4 * 256 bytes do not fit 1023.
        tbs_dbid_t parent = root;
        std::vector<tbs_dbid_t> dirs;
        for (char c : {'a', 'b', 'c', 'd'}) {
            tbs_dbid_t dir = t.inode(vob, SKF_MTYPE_VIEW_PRIVATE, true);
            CHILD_CHECK(t.link(vob, parent, std::string(SKF_DB_DIR_ENT_NAME_MAX, c), dir));
            dirs.push_back(dir);
            parent = dir;
        }
        std::string path = "x";
        tbs_oid_t oid = TBS_OID_NULL;
        // At a directory element the path stays as it is.
        CHILD_CHECK_EQ(skf_db_inode_get_dir_name(root & ~SKF_DB_DBID_BIT, &path, &oid), 0);
        CHILD_CHECK_EQ(path, "x");
        CHILD_CHECK(tbs_oid_eq(&oid, &root_oid));
        std::string a(SKF_DB_DIR_ENT_NAME_MAX, 'a'), b(SKF_DB_DIR_ENT_NAME_MAX, 'b'),
            c(SKF_DB_DIR_ENT_NAME_MAX, 'c');
        CHILD_CHECK_EQ(skf_db_inode_get_dir_name(dirs[2] & ~SKF_DB_DBID_BIT, &path, &oid), 0);
        CHILD_CHECK_EQ(path, a + "/" + b + "/" + c + "/x");
        CHILD_CHECK(tbs_oid_eq(&oid, &root_oid));
        path = "x";
        CHILD_CHECK_STATUS(skf_db_inode_get_dir_name(dirs[3] & ~SKF_DB_DBID_BIT, &path, &oid),
                           TBS_ST_ENAMETOOLONG);
        // A private directory without a name above the file: "not found".
        tbs_dbid_t lost = t.inode(vob, SKF_MTYPE_VIEW_PRIVATE, true);
        path = "x";
        CHILD_CHECK_STATUS(skf_db_inode_get_dir_name(lost & ~SKF_DB_DBID_BIT, &path, &oid),
                           TBS_ST_NOT_FOUND);
        // The search meets the path that does not fit and fails with it.
        tbs_dbid_t file = t.inode(vob, SKF_MTYPE_VIEW_PRIVATE, false);
        CHILD_CHECK(t.link(vob, dirs[3], "f", file));
        tbs_status_t st = 0;
        privates(nullptr, 0, &st);
        CHILD_CHECK_STATUS(st, TBS_ST_ENAMETOOLONG);
        return 0;
    });
    EXPECT_EQ(r.output.find("failed"), std::string::npos) << r.output;
}

}  // namespace
