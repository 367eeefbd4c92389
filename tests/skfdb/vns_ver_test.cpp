// Versions, root directory versions and symbolic links: trees under several VOBs built through
// the layer and read back, refresh, replacement, hard links, names held by another element,
// limits, and the removal of a name, of a tree and of a version by node id.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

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
using record_test::read_record;
using record_test::store_vob;
using record_test::start_with_def_scope;

#define TASK &view_db_task, DT_DB_DEFAULT

tbs_oid_t oid_of(uint32_t n)
{
    // The same number gives the same oid each time. The tests depend on it: they keep small
    // numbers and make the oid anew whenever they look something up or compare it.
    return record_test::numbered_id<tbs_oid_t>(n, {.time_mid = 0x1234});
}

bool oid_is(const tbs_oid_t &oid, uint32_t n)
{
    tbs_oid_t want = oid_of(n);
    return tbs_oid_eq(&oid, &want) != 0;
}

// Fills in values that can be recognised when read back, such as reserved 7 and an mtime of 1000
// seconds. nlink stays 0, so the link counts the tests expect must come from the layer and not
// from the caller.
tbs_fstat_db_t stat_of(uint32_t type, int64_t size)
{
    tbs_fstat_db_t fs = {};
    fs.type = type;
    fs.mode = 0644;
    fs.size = size;
    fs.reserved = 7;
    fs.mtime.tv_sec = 1000;
    fs.mtime.tv_usec = 5;
    return fs;
}

// Differs from the mtime set in stat_of, so a mix-up of the two times shows, and has microseconds
// of its own so that a lost fraction shows too.
const struct timeval kTime = {1700000000, 42};

// Returns the node of the new element, or 0 on any failure; callers check for 0 and do not see the
// status.
uint32_t elem(tbs_dbid_t vob, uint32_t eoid, uint32_t kind)
{
    uint32_t node = 0;
    tbs_oid_t e = oid_of(eoid);
    tbs_fstat_db_t fs = stat_of(kind == SKF_MTYPE_DIR_ELEM ? 2 : 1, 0);
    return skf_db_create_vns_elem(vob, &e, &kTime, &fs, kind, 0, &node) == 0 ? node : 0;
}

// Takes the version's number before the element's. The element is not created here and must exist,
// otherwise the result is TBS_ST_NOT_FOUND. The default size of 10 is what the tests expect when
// they read back a version created without a size.
tbs_status_t ver(tbs_dbid_t vob, uint32_t parent, uint32_t void_, uint32_t eoid, uint32_t kind, const char *name,
                 uint32_t *node, int64_t size = 10)
{
    tbs_oid_t v = oid_of(void_), e = oid_of(eoid);
    tbs_fstat_db_t fs = stat_of(kind == SKF_MTYPE_DIR_VER ? 2 : 1, size);
    return skf_db_create_vns_ver(vob, parent, &v, &e, kind, &kTime, name, &fs, &AUTOMATIC_LOAD_SCOPE_OID, 1,
                                 SKF_DB_SCOPE_OP_LOAD, node, nullptr, nullptr);
}

// The root has no parent and no name, so it has its own call; its element must be created first,
// as for other versions.
tbs_status_t root(tbs_dbid_t vob, uint32_t void_, uint32_t eoid, uint32_t *node)
{
    tbs_oid_t v = oid_of(void_), e = oid_of(eoid);
    tbs_fstat_db_t fs = stat_of(2, 0);
    return skf_db_create_root_dir(vob, &v, &e, &kTime, &fs, &AUTOMATIC_LOAD_SCOPE_OID, 1, SKF_DB_SCOPE_OP_LOAD, node);
}

tbs_status_t slink(tbs_dbid_t vob, uint32_t parent, uint32_t loid, const char *name, const std::string &text,
                   uint32_t *node)
{
    tbs_oid_t o = oid_of(loid);
    // Type 1, mode 0644 and size 0 are passed on purpose as for a plain file: the read back must
    // show the values of a symbolic link instead.
    tbs_fstat_db_t fs = stat_of(1, 0);
    struct timeval t = {1600000000, 777};
    return skf_db_create_vns_slink(vob, parent, &o, &t, name, text.c_str(), &fs, &AUTOMATIC_LOAD_SCOPE_OID, 1, node,
                                   nullptr);
}

// The node a name selects in a directory version, 0 when it has none.
uint32_t named(tbs_dbid_t vob, uint32_t parent, const char *name)
{
    uint32_t node = 0, mtype = 0, gn = 0;
    tbs_oid_t scope;
    tbs_status_t st = skf_db_vns_ver_lookup_name(vob, parent, name, &node, &mtype, &scope, &gn);
    // TBS_ST_OK_WITH_EXCEPTION also delivers a node: the name is there but has to be confirmed
    // again. Counting it as found lets the tests ask which version a name selects without regard
    // to its marks.
    return st == 0 || st == TBS_ST_OK_WITH_EXCEPTION ? node : 0;
}

bool has_oid(tbs_dbid_t vob, uint32_t n)
{
    // True only when the lookup succeeds. The tests use it to tell whether an object is gone from
    // the VOB altogether, and not just from one directory.
    uint32_t node = 0, mtype = 0;
    tbs_oid_t o = oid_of(n);
    return skf_db_lookup_obj_oid(vob, &o, &node, &mtype) == 0;
}

std::vector<std::string> listing(tbs_dbid_t vob, uint32_t dir)
{
    // Keeps the order the layer returns, and some tests compare it with the order of creation. A
    // failed call gives an empty list, the same as an empty directory.
    std::vector<skiff_dirent> list;
    std::vector<std::string> names;
    if (skf_db_ver_get_sub_vers(vob, dir, list) == 0)
        for (const skiff_dirent &d : list)
            names.push_back(d.name);
    return names;
}

// A small tree in one VOB: root, directory "src" with file "a.c", link "ln" in the root.
struct Tree {
    // Node ids; 0 until build_tree has filled them in.
    uint32_t root = 0, src = 0, file = 0, link = 0;
};

// Numbers are taken from base: root element 1 and version 2, src 3 and 4, a.c 5 and 6, link 7.
// With base 100 the file's version is 106. Each element is created before its version, which is
// refused otherwise. The file's size needs more than 32 bits, so a shortened value would be
// noticed.
int build_tree(tbs_dbid_t vob, uint32_t base, Tree *t)
{
    CHILD_CHECK_NE(elem(vob, base + 1, SKF_MTYPE_DIR_ELEM), 0);
    CHILD_CHECK_EQ(root(vob, base + 2, base + 1, &t->root), 0);
    CHILD_CHECK_NE(elem(vob, base + 3, SKF_MTYPE_DIR_ELEM), 0);
    CHILD_CHECK_EQ(ver(vob, t->root, base + 4, base + 3, SKF_MTYPE_DIR_VER, "src", &t->src), 0);
    CHILD_CHECK_NE(elem(vob, base + 5, SKF_MTYPE_FILE_ELEM), 0);
    CHILD_CHECK_EQ(
        ver(vob, t->src, base + 6, base + 5, SKF_MTYPE_FILE_VER, "a.c", &t->file, 0x123456789LL),
        0);
    // 103 characters with a distinct end, so that a text cut short or put together wrongly is
    // seen.
    CHILD_CHECK_EQ(slink(vob, t->root, base + 7, "ln", std::string(100, 'x') + "end", &t->link), 0);
    return 0;
}

// Adds nothing to ViewTest but the suite's name.
class VnsVer : public record_test::ViewTest {};

TEST_F(VnsVer, TreesUnderTwoVobsReadBack)
{
    run([] {
        tbs_dbid_t v1 = store_vob(1), v2 = store_vob(2);
        Tree t1, t2;
        CHILD_CHECK_EQ(build_tree(v1, 100, &t1), 0);
        // The same base as for the first VOB, so each oid occurs twice and only the VOB tells the
        // objects apart.
        CHILD_CHECK_EQ(build_tree(v2, 100, &t2), 0);
        // The same oids in two VOBs are two namespaces with their own node ids.
        CHILD_CHECK_EQ(t1.root, t2.root);
        CHILD_CHECK_EQ(t1.file, t2.file);
        CHILD_CHECK_EQ(read_record<db_vob>(v1).vob_root_dir, t1.root);
        CHILD_CHECK_EQ(read_record<db_vob>(v2).vob_root_dir, t2.root);

        for (tbs_dbid_t vob : {v1, v2}) {
            Tree &t = vob == v1 ? t1 : t2;
            CHILD_CHECK_EQ(named(vob, t.root, "src"), t.src);
            CHILD_CHECK_EQ(named(vob, t.src, "a.c"), t.file);
            // Compared unsorted: src was created before ln and is listed first.
            CHILD_CHECK((listing(vob, t.root) == std::vector<std::string>{"src", "ln"}));

            tbs_oid_t oid, eoid;
            uint32_t mtype = 0;
            // Not a value the check below accepts, so the 0 expected there must have been written
            // by the call.
            int32_t co = -1;
            struct timeval tv = {};
            char name[256];
            tbs_fstat_db_t fs;
            CHILD_CHECK_EQ(skf_db_get_ver_info(vob, t.file, sizeof name, &oid, &mtype, &co, &tv,
                                               name, &fs, &eoid),
                           0);
            CHILD_CHECK(oid_is(oid, 106));
            CHILD_CHECK(oid_is(eoid, 105));
            CHILD_CHECK_EQ(mtype, SKF_MTYPE_FILE_VER);
            CHILD_CHECK_EQ(co, 0);
            CHILD_CHECK_EQ(strcmp(name, "a.c"), 0);
            CHILD_CHECK_EQ(tv.tv_sec, kTime.tv_sec);
            CHILD_CHECK_EQ(tv.tv_usec, kTime.tv_usec);
            CHILD_CHECK_EQ(fs.size, 0x123456789LL);
            CHILD_CHECK_EQ(fs.reserved, 7);
            // stat_of passed 0, so this 1 is counted by the layer from the file's single name.
            CHILD_CHECK_EQ(fs.nlink, 1);
            CHILD_CHECK_EQ(fs.mtime.tv_sec, 1000);

            CHILD_CHECK_EQ(skf_db_get_ver_vstat(vob, t.src, &oid, &mtype, &tv, &fs, &co, &eoid), 0);
            CHILD_CHECK(oid_is(eoid, 103));
            CHILD_CHECK_EQ(mtype, SKF_MTYPE_DIR_VER);
            // The default size of ver, since build_tree gives src none of its own.
            CHILD_CHECK_EQ(fs.size, 10);

            tbs_oid_t scope;
            uint32_t gn = 0;
            CHILD_CHECK_EQ(skf_db_get_root_dir_info(vob, &oid, &co, &tv, &fs, &scope, &gn), 0);
            CHILD_CHECK(oid_is(oid, 102));
            CHILD_CHECK(tbs_oid_eq(&scope, &AUTOMATIC_LOAD_SCOPE_OID));
            CHILD_CHECK_EQ(gn, 1);
            CHILD_CHECK_EQ(fs.nlink, 3);  // 2 + the directory "src"

            char text[1024];
            CHILD_CHECK_EQ(
                skf_db_get_slink_info(vob, t.link, sizeof text, &oid, &tv, name, text, &fs), 0);
            CHILD_CHECK_EQ(std::string(text), std::string(100, 'x') + "end");
            CHILD_CHECK_EQ(strcmp(name, "ln"), 0);
            CHILD_CHECK_EQ(tv.tv_sec, 1600000000);
            CHILD_CHECK_EQ(tv.tv_usec, 777);
            // The length of the text, 100 + 3, in place of the 0 that slink passed. Type and mode
            // below are likewise those of a link and not the ones handed in.
            CHILD_CHECK_EQ(fs.size, 103);
            CHILD_CHECK_EQ(fs.type, TBS_FTYPE_SYMLINK);
            CHILD_CHECK_EQ(fs.mode, 0777);
            CHILD_CHECK(oid_is(oid, 107));
        }
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        return 0;
    });
}

TEST_F(VnsVer, SameVersionTwiceIsRefreshed)
{
    run([] {
        tbs_dbid_t vob = store_vob(1);
        Tree t;
        CHILD_CHECK_EQ(build_tree(vob, 0, &t), 0);
        // The counter and the two record counts are taken before the repeated calls. If they are
        // the same afterwards, no node id was used and no name or object was added.
        uint32_t counter = read_record<db_vob>(vob).vob_node_id;
        int64_t entries = count_records(DIR_VER_ENT), objects = count_records(VNS_DB_OBJ);
        uint32_t again = 0, root_again = 0, link_again = 0;
        // Version 6 of element 5 under its old name: the call must find the existing version and
        // return its node.
        CHILD_CHECK_EQ(ver(vob, t.src, 6, 5, SKF_MTYPE_FILE_VER, "a.c", &again), 0);
        CHILD_CHECK_EQ(again, t.file);
        CHILD_CHECK_EQ(root(vob, 2, 1, &root_again), 0);
        CHILD_CHECK_EQ(root_again, t.root);
        // Passes a different text on purpose. The link is recognised by its oid, and the check at
        // the end shows which text remains.
        CHILD_CHECK_EQ(slink(vob, t.root, 7, "ln", "other text", &link_again), 0);
        CHILD_CHECK_EQ(link_again, t.link);
        CHILD_CHECK_EQ(read_record<db_vob>(vob).vob_node_id, counter);
        CHILD_CHECK_EQ(count_records(DIR_VER_ENT), entries);
        CHILD_CHECK_EQ(count_records(VNS_DB_OBJ), objects);
        // The link's text is left as stored.
        char text[1024];
        CHILD_CHECK_EQ(skf_db_get_slink_info(vob, t.link, sizeof text, nullptr, nullptr, nullptr,
                                             text, nullptr),
                       0);
        CHILD_CHECK_EQ(std::string(text), std::string(100, 'x') + "end");
        return 0;
    });
}

TEST_F(VnsVer, NewVersionOfTheElementTakesOverTheName)
{
    run([] {
        tbs_dbid_t vob = store_vob(1);
        Tree t;
        CHILD_CHECK_EQ(build_tree(vob, 0, &t), 0);
        int found = 0;
        db_address entry = 0, entry_after = 0;
        // The lookup of a directory entry takes the VOB's address, which is the dbid without its
        // marker bit.
        db_address vob_dba = vob & ~SKF_DB_DBID_BIT;
        CHILD_CHECK_EQ(skf_db_dir_ver_ent_lookup_name(vob_dba, t.src, "a.c", &found, &entry), 0);
        CHILD_CHECK(found);

        uint32_t file2 = 0;
        // Version 60 belongs to element 5, as the old version 6 does. This is what makes it a
        // replacement: the entry stays at its address and selects the new node, and version 6,
        // left without a name, goes.
        CHILD_CHECK_EQ(ver(vob, t.src, 60, 5, SKF_MTYPE_FILE_VER, "a.c", &file2), 0);
        CHILD_CHECK_NE(file2, t.file);
        CHILD_CHECK_EQ(skf_db_dir_ver_ent_lookup_name(vob_dba, t.src, "a.c", &found, &entry_after),
                       0);
        CHILD_CHECK_EQ(entry_after, entry);
        CHILD_CHECK_EQ(named(vob, t.src, "a.c"), file2);
        CHILD_CHECK(!has_oid(vob, 6));
        CHILD_CHECK(has_oid(vob, 60));
        uint32_t elem_of_ver = 0, elem5 = 0;
        tbs_oid_t e5 = oid_of(5);
        // Asks for the element in two ways, from the new version and by oid 5. Equal nodes show
        // that the version was attached to the existing element.
        CHILD_CHECK_EQ(skf_db_ver_get_elem(vob, file2, &elem_of_ver), 0);
        CHILD_CHECK_EQ(skf_db_vns_elem_lookup(vob, &e5, &elem5), 0);
        CHILD_CHECK_EQ(elem_of_ver, elem5);

        // A new version of the directory element "src": its names move along, to be confirmed.
        int64_t dirs = count_records(DIR_VER);
        uint32_t src2 = 0;
        CHILD_CHECK_EQ(ver(vob, t.root, 40, 3, SKF_MTYPE_DIR_VER, "src", &src2), 0);
        CHILD_CHECK_EQ(named(vob, t.root, "src"), src2);
        CHILD_CHECK(!has_oid(vob, 4));
        // One directory record came with version 40 and one went with version 4, so the number is
        // unchanged.
        CHILD_CHECK_EQ(count_records(DIR_VER), dirs);
        CHILD_CHECK((listing(vob, src2) == std::vector<std::string>{"a.c"}));
        uint32_t node = 0, mtype = 0, gn = 0;
        tbs_oid_t scope;
        // The name moved along selects the right file, but the status asks for it to be confirmed,
        // because it was learned from the old directory version.
        CHILD_CHECK_STATUS(skf_db_vns_ver_lookup_name(vob, src2, "a.c", &node, &mtype, &scope, &gn),
                           TBS_ST_OK_WITH_EXCEPTION);
        CHILD_CHECK_EQ(node, file2);

        // A new root version of the root element takes over the root.
        uint32_t root2 = 0;
        // Version 20 of element 1, the root's own element. The VOB then points to it, version 2 is
        // gone, and src and ln are found under the new root in their old order.
        CHILD_CHECK_EQ(root(vob, 20, 1, &root2), 0);
        CHILD_CHECK_NE(root2, t.root);
        CHILD_CHECK_EQ(read_record<db_vob>(vob).vob_root_dir, root2);
        CHILD_CHECK(!has_oid(vob, 2));
        CHILD_CHECK((listing(vob, root2) == std::vector<std::string>{"src", "ln"}));
        return 0;
    });
}

TEST_F(VnsVer, HardLinksAndNamesHeldByOthers)
{
    run([] {
        tbs_dbid_t vob = store_vob(1);
        Tree t;
        CHILD_CHECK_EQ(build_tree(vob, 0, &t), 0);
        uint32_t again = 0;
        // A second name of the same version.
        CHILD_CHECK_EQ(ver(vob, t.src, 6, 5, SKF_MTYPE_FILE_VER, "b.c", &again), 0);
        CHILD_CHECK_EQ(again, t.file);
        tbs_fstat_db_t fs;
        // Only the stat is wanted. With no name buffer its size may be 0, and the other outputs
        // are null.
        CHILD_CHECK_EQ(skf_db_get_ver_info(vob, t.file, 0, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, &fs, nullptr),
                       0);
        CHILD_CHECK_EQ(fs.nlink, 2);
        int found = 0;
        db_address entry = 0;
        int64_t names = 0;
        CHILD_CHECK_EQ(
            skf_db_dir_ver_ent_lookup_name(vob & ~SKF_DB_DBID_BIT, t.src, "b.c", &found, &entry),
            0);
        std::vector<tbs_oid_t> scopes;
        // Asked through the entry of b.c, the answer counts both names. They lie in one scope, so
        // the list of scopes has a single element.
        CHILD_CHECK_EQ(skf_db_ver_has_hardlink(entry, nullptr, &scopes, &names), 0);
        CHILD_CHECK_EQ(names, 2);
        CHILD_CHECK_EQ(scopes.size(), 1);

        // The name "ln" held by a link: the link goes, the version gets the name.
        CHILD_CHECK_NE(elem(vob, 8, SKF_MTYPE_FILE_ELEM), 0);
        uint32_t v9 = 0;
        // A version can take a name from an object of another kind. The link had no other name, so
        // its object and its record go.
        CHILD_CHECK_EQ(ver(vob, t.root, 9, 8, SKF_MTYPE_FILE_VER, "ln", &v9), 0);
        CHILD_CHECK_EQ(named(vob, t.root, "ln"), v9);
        CHILD_CHECK(!has_oid(vob, 7));
        CHILD_CHECK_EQ(count_records(VNS_DB_SLINK), 0);

        // The name "src" held by a version of another element: that directory goes with its tree.
        CHILD_CHECK_NE(elem(vob, 10, SKF_MTYPE_DIR_ELEM), 0);
        uint32_t v11 = 0;
        // Element 10 is not the element of the old src, so nothing is handed over: the new
        // directory starts empty. The file goes although it had two names, because both a.c and
        // b.c were in the removed directory.
        CHILD_CHECK_EQ(ver(vob, t.root, 11, 10, SKF_MTYPE_DIR_VER, "src", &v11), 0);
        CHILD_CHECK_EQ(named(vob, t.root, "src"), v11);
        CHILD_CHECK(!has_oid(vob, 4));
        CHILD_CHECK(!has_oid(vob, 6));
        CHILD_CHECK(listing(vob, v11).empty());
        return 0;
    });
}

TEST_F(VnsVer, LimitsOfNamesTextsAndBuffers)
{
    run([] {
        tbs_dbid_t vob = store_vob(1);
        Tree t;
        CHILD_CHECK_EQ(build_tree(vob, 0, &t), 0);
        CHILD_CHECK_NE(elem(vob, 50, SKF_MTYPE_FILE_ELEM), 0);
        // Kept to show that the two refused creations below did not use up a node id.
        uint32_t counter = read_record<db_vob>(vob).vob_node_id, node = 0;
        std::string n256(256, 'n'), n255(255, 'n');
        // 255 characters is the longest name: 256 is refused here, and 255 is accepted further
        // down with the same oids.
        CHILD_CHECK_STATUS(ver(vob, t.root, 51, 50, SKF_MTYPE_FILE_VER, n256.c_str(), &node),
                           TBS_ST_ENAMETOOLONG);
        CHILD_CHECK_STATUS(slink(vob, t.root, 52, "l2", std::string(1024, 't'), &node),
                           TBS_ST_ENAMETOOLONG);
        CHILD_CHECK_EQ(read_record<db_vob>(vob).vob_node_id, counter);
        CHILD_CHECK_EQ(ver(vob, t.root, 51, 50, SKF_MTYPE_FILE_VER, n255.c_str(), &node), 0);
        CHILD_CHECK_EQ(named(vob, t.root, n255.c_str()), node);
        char name[256];
        // The buffer needs room for the terminating zero, so a name of 255 characters does not fit
        // into 255 bytes but does into 256.
        CHILD_CHECK_STATUS(skf_db_get_ver_info(vob, node, 255, nullptr, nullptr, nullptr, nullptr,
                                               name, nullptr, nullptr),
                           TBS_ST_ENAMETOOLONG);
        CHILD_CHECK_EQ(skf_db_get_ver_info(vob, node, 256, nullptr, nullptr, nullptr, nullptr, name,
                                           nullptr, nullptr),
                       0);
        CHILD_CHECK_EQ(name, n255);

        struct Case {
            // A text of text_len characters needs buf_size of at least text_len + 1. So 72 fits
            // into 73, 73 does not but fits into 74, the longest text of 1023 fits into 1024, and
            // an empty one needs a single byte.
            size_t text_len, buf_size;
            tbs_status_t status;
        } cases[] = {{72, 73, 0}, {73, 73, TBS_ST_ENAMETOOLONG}, {73, 74, 0}, {1023, 1024, 0}, {0, 1, 0}};
        uint32_t loid = 60;
        for (const Case &c : cases) {
            std::string text;
            // Running through the alphabet makes neighbouring pieces differ, so a part that is
            // lost or in the wrong place changes the text.
            for (size_t i = 0; i < c.text_len; ++i)
                text += static_cast<char>('a' + i % 26);
            // Name and oid both change with loid, so each case gets a link of its own and does not
            // refresh the one before, which would keep its old text.
            std::string name = "link" + std::to_string(loid);
            CHILD_CHECK_EQ(slink(vob, t.root, loid++, name.c_str(), text, &node), 0);
            std::vector<char> buf(c.buf_size);
            CHILD_CHECK_EQ(skf_db_get_slink_info(vob, node, c.buf_size, nullptr, nullptr, nullptr,
                                                 buf.data(), nullptr),
                           c.status);
            // The text is compared only where it was delivered; after a refusal the buffer's
            // content says nothing.
            CHILD_CHECK(c.status != 0 || std::string(buf.data()) == text);
        }
        // A kind that is no version, and a dbid without its bit.
        CHILD_CHECK_STATUS(ver(vob, t.root, 70, 50, SKF_MTYPE_FILE_ELEM, "x", &node),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        // The arguments are otherwise usable, so it is the dbid that is refused: without its bit
        // as an unknown error, as zero with not found.
        CHILD_CHECK_STATUS(
            ver(vob & ~SKF_DB_DBID_BIT, t.root, 70, 50, SKF_MTYPE_FILE_VER, "x", &node),
            TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(ver(0, t.root, 70, 50, SKF_MTYPE_FILE_VER, "x", &node),
                           TBS_ST_NOT_FOUND);
        return 0;
    });
}

// The refused creation is looked at twice, in the transaction that tried it and again after the
// abort, so nothing can hide until the transaction ends.
TEST_F(VnsVer, VersionWithoutItsElementIsRefused)
{
    ChildResult r = run_in_view(dir.path(), [] {
        CHILD_CHECK_EQ(start_with_def_scope(), 0);
        tbs_dbid_t vob = store_vob(1);
        Tree t;
        CHILD_CHECK_EQ(build_tree(vob, 0, &t), 0);
        // Commits the tree, so that the abort below undoes only what the refused creation might
        // have left.
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        uint32_t node = 0;
        // Element 81 was never created; 80 is the version's own number, which must not be found
        // afterwards.
        CHILD_CHECK_STATUS(ver(vob, t.root, 80, 81, SKF_MTYPE_FILE_VER, "orphan", &node),
                           TBS_ST_NOT_FOUND);
        // Nothing of the version is created, even before the transaction ends.
        CHILD_CHECK(!has_oid(vob, 80));
        CHILD_CHECK_EQ(named(vob, t.root, "orphan"), 0);
        CHILD_CHECK_EQ(skf_db_trans_abort(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        CHILD_CHECK(!has_oid(vob, 80));
        CHILD_CHECK_EQ(named(vob, t.root, "orphan"), 0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(VnsVer, RemovingTheRootRemovesItsTree)
{
    run([] {
        tbs_dbid_t v1 = store_vob(1), v2 = store_vob(2);
        Tree t1, t2;
        CHILD_CHECK_EQ(build_tree(v1, 0, &t1), 0);
        CHILD_CHECK_EQ(build_tree(v2, 0, &t2), 0);
        // Removing a version under a parent where it has no name removes nothing.
        CHILD_CHECK_STATUS(skf_db_remove_one_ver(v1 & ~SKF_DB_DBID_BIT, t1.file, t1.root, 0),
                           TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(named(v1, t1.src, "a.c"), t1.file);
        // Elements are not removed by node id.
        uint32_t elem_node = 0;
        // Elements and versions share one range of node ids, so a caller could pass an element's
        // id to the deletion; it answers as if there were no such version.
        CHILD_CHECK_EQ(skf_db_ver_get_elem(v1, t1.file, &elem_node), 0);
        CHILD_CHECK_STATUS(skf_db_delete_vns_ver(v1, elem_node), TBS_ST_NOT_FOUND);

        // Taken while both trees stand, so the differences below are what went with the first one.
        int64_t objects = count_records(VNS_DB_OBJ), entries = count_records(DIR_VER_ENT);
        CHILD_CHECK_EQ(skf_db_delete_vns_ver(v1, t1.root), 0);
        CHILD_CHECK_EQ(read_record<db_vob>(v1).vob_root_dir, 0);
        CHILD_CHECK_EQ(read_record<db_vob>(v2).vob_root_dir, t2.root);
        tbs_oid_t oid;
        CHILD_CHECK_STATUS(
            skf_db_get_root_dir_info(v1, &oid, nullptr, nullptr, nullptr, nullptr, nullptr),
            TBS_ST_NOT_FOUND);
        for (uint32_t n : {2u, 4u, 6u, 7u})
            CHILD_CHECK(!has_oid(v1, n) && has_oid(v2, n));
        // Four objects (root, src, a.c, ln) and four names went; the elements stay.
        CHILD_CHECK_EQ(count_records(VNS_DB_OBJ), objects - 4);
        CHILD_CHECK_EQ(count_records(DIR_VER_ENT), entries - 4);
        // What remains belongs to the second VOB: the directories root and src, one link, and one
        // byte chain.
        CHILD_CHECK_EQ(count_records(DIR_VER), 2);
        CHILD_CHECK_EQ(count_records(VNS_DB_SLINK), 1);
        CHILD_CHECK_EQ(count_records(DB_BYTES), 1);
        CHILD_CHECK((listing(v2, t2.root) == std::vector<std::string>{"src", "ln"}));

        // The file's only name removed by node id takes the version with it.
        CHILD_CHECK_EQ(skf_db_delete_vns_ver(v2, t2.file), 0);
        CHILD_CHECK(!has_oid(v2, 6));
        CHILD_CHECK(listing(v2, t2.src).empty());
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        return 0;
    });
}

// A directory version with two names, both in the default scope: clearing one of them leaves
// the directory version under its other name, but it and everything below it must be confirmed
// again; the change is kept by the commit.
TEST_F(VnsVer, ClearingOneOfTwoNamesOfADirectoryMarksItsTreeStale)
{
    ChildResult r = run_in_view(dir.path(), [] {
        CHILD_CHECK_EQ(start_with_def_scope(), 0);
        tbs_dbid_t vob = store_vob(1);
        Tree t;
        CHILD_CHECK_EQ(build_tree(vob, 0, &t), 0);
        uint32_t again = 0;
        // The same version 4 under a second name, so src and src2 select one directory node.
        CHILD_CHECK_EQ(ver(vob, t.root, 4, 3, SKF_MTYPE_DIR_VER, "src2", &again), 0);
        CHILD_CHECK_EQ(again, t.src);
        CHILD_CHECK((listing(vob, t.root) == std::vector<std::string>{"src", "ln", "src2"}));
        tbs_fstat_db_t fs;
        CHILD_CHECK_EQ(
            skf_db_get_root_dir_info(vob, nullptr, nullptr, nullptr, &fs, nullptr, nullptr), 0);
        // 2 for the root itself and one for each name of a directory, src and src2, although both
        // lead to the same one.
        CHILD_CHECK_EQ(fs.nlink, 4);
        int found = 0;
        db_address entry = 0;
        int64_t names = 0;
        tbs_oid_t other;
        CHILD_CHECK_EQ(
            skf_db_dir_ver_ent_lookup_name(vob & ~SKF_DB_DBID_BIT, t.root, "src2", &found, &entry),
            0);
        CHILD_CHECK_EQ(skf_db_ver_has_hardlink(entry, &other, nullptr, &names), 0);
        CHILD_CHECK_EQ(names, 2);
        // Both names are in the same scope, and the oid returned for another scope is then the
        // null oid.
        CHILD_CHECK(tbs_oid_eq(&other, &TBS_OID_NULL));
        int marked = 1;
        // Both directories are marked as read completely first. Otherwise the zeros checked at the
        // end would be there from the start and would prove nothing.
        CHILD_CHECK_EQ(skf_db_ver_set_readdir_done(vob, t.root, 1, &marked, nullptr), 0);
        CHILD_CHECK_EQ(marked, 0);
        CHILD_CHECK_EQ(skf_db_ver_set_readdir_done(vob, t.src, 1, &marked, nullptr), 0);
        CHILD_CHECK_EQ(marked, 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);

        CHILD_CHECK_NE(elem(vob, 30, SKF_MTYPE_FILE_ELEM), 0);
        uint32_t node = 0;
        // The name src2 goes to a file of another element. The directory version loses this name
        // only and lives on as src, which the lookups after the commit confirm.
        CHILD_CHECK_EQ(ver(vob, t.root, 31, 30, SKF_MTYPE_FILE_VER, "src2", &node), 0);
        CHILD_CHECK(has_oid(vob, 31));
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        CHILD_CHECK_EQ(named(vob, t.root, "src2"), node);
        CHILD_CHECK_EQ(named(vob, t.root, "src"), t.src);
        CHILD_CHECK_EQ(named(vob, t.src, "a.c"), t.file);
        // The directory version and its file are stale, the names in it not validated, and
        // neither directory counts as read completely.
        int stale = 0, validated = 1, done = 1;
        CHILD_CHECK_EQ(skf_db_ver_get_stale(vob, t.src, &stale), 0);
        CHILD_CHECK_EQ(stale, 1);
        CHILD_CHECK_EQ(skf_db_ver_get_stale(vob, t.file, &stale), 0);
        CHILD_CHECK_EQ(stale, 1);
        CHILD_CHECK_EQ(skf_db_ver_get_stale(vob, t.root, &stale), 0);
        // The mark spreads downward only: the root, which holds the cleared name, does not become
        // stale, though it no longer counts as read completely.
        CHILD_CHECK_EQ(stale, 0);
        CHILD_CHECK_EQ(skf_db_ver_get_validated(vob, t.src, "a.c", &validated), 0);
        CHILD_CHECK_EQ(validated, 0);
        CHILD_CHECK_EQ(skf_db_ver_get_validated(vob, t.root, "src", &validated), 0);
        CHILD_CHECK_EQ(validated, 1);
        CHILD_CHECK_EQ(skf_db_ver_get_readdir_done(vob, t.root, &done, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(done, 0);
        CHILD_CHECK_EQ(skf_db_ver_get_readdir_done(vob, t.src, &done, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(done, 0);
        uint32_t mtype = 0, gn = 0;
        tbs_oid_t scope;
        // The name src was just read as validated, and still the lookup reports the exception, in
        // agreement with the stale mark of the version it selects.
        CHILD_CHECK_STATUS(
            skf_db_vns_ver_lookup_name(vob, t.root, "src", &node, &mtype, &scope, &gn),
            TBS_ST_OK_WITH_EXCEPTION);
        CHILD_CHECK_EQ(node, t.src);
        CHILD_CHECK_EQ(mtype, SKF_MTYPE_DIR_VER);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

// Every public operation refuses a dbid of 0 with 1002 and one without the high bit with 1008.
TEST_F(VnsVer, BadVobDbidsAreRefused)
{
    run([] {
        tbs_dbid_t vob = store_vob(1);
        Tree t;
        CHILD_CHECK_EQ(build_tree(vob, 0, &t), 0);
        tbs_oid_t o = oid_of(6), e = oid_of(5);
        tbs_fstat_db_t fs = stat_of(1, 0);
        char buf[64];
        uint32_t node = 0;
        int32_t mark = 0;
        // Each entry takes just the dbid and fixes the other arguments to the tree built above, so
        // one loop can try the same two bad values on all of them.
        std::vector<std::function<tbs_status_t(tbs_dbid_t)>> ops = {
            [&](tbs_dbid_t d) { return ver(d, t.src, 6, 5, SKF_MTYPE_FILE_VER, "a.c", &node); },
            [&](tbs_dbid_t d) { return root(d, 2, 1, &node); },
            [&](tbs_dbid_t d) { return slink(d, t.root, 7, "ln", "x", &node); },
            [&](tbs_dbid_t d) {
                return skf_db_get_ver_info(d, t.file, sizeof buf, &o, nullptr, nullptr, nullptr, buf, &fs, nullptr);
            },
            [&](tbs_dbid_t d) { return skf_db_get_ver_vstat(d, t.file, &o, nullptr, nullptr, &fs, &mark, nullptr); },
            [&](tbs_dbid_t d) { return skf_db_get_root_dir_info(d, &o, &mark, nullptr, &fs, nullptr, nullptr); },
            [&](tbs_dbid_t d) { return skf_db_get_slink_info(d, t.link, sizeof buf, &o, nullptr, buf, nullptr, &fs); },
            [&](tbs_dbid_t d) { return skf_db_delete_vns_ver(d, t.file); },
            [&](tbs_dbid_t d) { return skf_db_vns_elem_lookup(d, &e, &node); },
            [&](tbs_dbid_t d) { return skf_db_create_vns_elem(d, &e, &kTime, &fs, SKF_MTYPE_FILE_ELEM, 0, &node); },
            [&](tbs_dbid_t d) { return skf_db_elem_get_ver(d, 1, &node); },
            [&](tbs_dbid_t d) { return skf_db_ver_get_elem(d, t.file, &node); },
            [&](tbs_dbid_t d) { return skf_db_get_vns_elem_info(d, 1, &o, nullptr, &mark, nullptr, &fs); },
            [&](tbs_dbid_t d) { return skf_db_get_ver_elem_info(d, t.file, &node, &o, &fs, &mark); },
            [&](tbs_dbid_t d) { return skf_db_obj_get_parent_elem(d, t.file, &node); },
            [&](tbs_dbid_t d) { return skf_db_elem_get_checkedout(d, t.file, &o, &mark); },
            [&](tbs_dbid_t d) { return skf_db_elem_set_checkedout(d, t.file, nullptr, 1); },
        };
        for (size_t i = 0; i < ops.size(); ++i) {
            // Both calls are made before anything is checked, so the message shows the two results
            // together with the operation's index, which the checks alone would not give.
            tbs_status_t zero = ops[i](0), bare = ops[i](vob & ~SKF_DB_DBID_BIT);
            if (zero != TBS_ST_NOT_FOUND || bare != TBS_ST_VIEW_UNKNOWN_ERR)
                fprintf(stderr, "operation %zu: %d %d\n", i, zero, bare);
            CHILD_CHECK_STATUS(zero, TBS_ST_NOT_FOUND);
            CHILD_CHECK_STATUS(bare, TBS_ST_VIEW_UNKNOWN_ERR);
        }
        // Nothing was changed by the refusals.
        CHILD_CHECK_EQ(named(vob, t.src, "a.c"), t.file);
        CHILD_CHECK_EQ(read_record<db_vob>(vob).vob_root_dir, t.root);
        return 0;
    });
}

// Random creations and removals of file versions and links in a few directories against a model
// of the names: after each step every directory lists exactly the model's names.
TEST_F(VnsVer, RandomNamesFollowTheModel)
{
    run([] {
        tbs_dbid_t vob = store_vob(1);
        Tree t;
        CHILD_CHECK_EQ(build_tree(vob, 0, &t), 0);
        // The set of directories is fixed; only files and links come and go in them, so neither
        // directory is replaced during the run.
        std::vector<uint32_t> dirs = {t.root, t.src};
        std::map<uint32_t, std::map<std::string, uint32_t>> model;  // dir -> name -> oid
        model[t.root] = {{"src", 4}, {"ln", 7}};
        model[t.src] = {{"a.c", 6}};
        // Eight elements shared by all the file versions, so that versions of one element turn up
        // under different names and in both directories. They must exist before ver can use them.
        for (uint32_t e = 200; e < 208; ++e)
            CHILD_CHECK_NE(elem(vob, e, SKF_MTYPE_FILE_ELEM), 0);
        std::mt19937 rng(7);
        // A new oid for each creation. It identifies the creation a name should lead to, and it
        // means that each version or link has one name only.
        uint32_t next_oid = 1000;
        for (int step = 0; step < 150; ++step) {
            uint32_t d = dirs[rng() % dirs.size()];
            // With only a few different names, creations often hit one that is taken, by a file or
            // a link, and the replacement is tested along with the plain creation.
            std::string name = "f" + std::to_string(rng() % 6);
            auto &names = model[d];
            uint32_t node = 0;
            int op = static_cast<int>(rng() % 3);
            if (name == "f0" && d == t.root)
                name = "g0";
            if (op == 0) {
                uint32_t o = next_oid++;
                CHILD_CHECK_EQ(
                    ver(vob, d, o, 200 + rng() % 8, SKF_MTYPE_FILE_VER, name.c_str(), &node), 0);
                // Overwrites the former oid if the name was taken, just as the new object
                // displaces the old one in the directory.
                names[name] = o;
            } else if (op == 1) {
                uint32_t o = next_oid++;
                CHILD_CHECK_EQ(slink(vob, d, o, name.c_str(), "target" + name, &node), 0);
                names[name] = o;
            } else if (names.count(name) != 0) {
                uint32_t n = named(vob, d, name.c_str());
                CHILD_CHECK_NE(n, 0);
                // Deletes by node id. As the object has no other name, exactly one name
                // disappears; if the drawn name does not exist, the step changes nothing and the
                // comparison still runs.
                CHILD_CHECK_EQ(skf_db_delete_vns_ver(vob, n), 0);
                names.erase(name);
            }
            for (uint32_t dd : dirs) {
                std::vector<std::string> got = listing(vob, dd);
                // Equal sizes together with each name of the model being found mean that the two
                // sets of names are the same.
                CHILD_CHECK_EQ(got.size(), model[dd].size());
                for (const auto &[n, o] : model[dd]) {
                    uint32_t sel = named(vob, dd, n.c_str());
                    tbs_oid_t oid;
                    CHILD_CHECK_NE(sel, 0);
                    CHILD_CHECK_EQ(
                        skf_db_get_obj_info(vob & ~SKF_DB_DBID_BIT, sel, &oid, nullptr, nullptr),
                        0);
                    // The oid is compared and not the node id, because the model does not store
                    // nodes and the oid tells an old version from the one that replaced it.
                    CHILD_CHECK(oid_is(oid, o));
                }
            }
        }
        // Every object left is named (or is an element): nothing leaks.
        int64_t named_objects = 0;
        for (const auto &[d, names] : model)
            named_objects += static_cast<int64_t>(names.size());
        // The 1 is the root, which has no name. The tree at the start shows the sum: the versions
        // root, src and a.c and the link ln make 4, and the names src, ln and a.c make 3.
        CHILD_CHECK_EQ(count_records(VNS_DB_VER) + count_records(VNS_DB_SLINK), named_objects + 1);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        return 0;
    });
}

}  // namespace
