// Directory versions and their names: a namespace of several VOBs, scopes and directory versions
// built and changed at random against a model and read back exactly; names inline and chained;
// failed creations leaving nothing behind; moves of one entry and of a directory's entries; the
// readdir marks and saved state; the VOB's root directory; the removal mark.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_vns_obj.h"
#include "vns_fixture.h"

using skfdb_test::ChildResult;
using namespace vns_test;

namespace {

// Builds small namespaces through the skf_db calls and checks them by reading back both the call
// results and the raw records. Each test hands run a lambda that makes its own VOBs, then
// versions, then the names that select them; that order matters, since a name for a missing
// directory version or target is refused. The lambda returns 0 only if skf_db_trans_end(1) does,
// so ending the transaction is part of the test. Many output variables start at odd values such as
// 5, 7 or 9, so a check can tell a value the call wrote from one it left alone.
class DirVer : public record_test::ViewTest {};

using record_test::count_records;

// One expected name in a directory version. Both ids are kept because the two listing calls
// differ: skf_db_ver_get_sub_vers is checked against elem, skf_db_ver_get_sub_vers_dbid against
// ver.
struct ModelName {
    std::string name;
    uint32_t ver;    // the version the name selects
    uint32_t elem;   // its element
    int scope;       // index into the scopes
};

// Runs 400 random steps, each looking up one name in one directory version. An absent name is
// added to the database and to the model; a present one is compared and sometimes removed. The
// listings, scope contents and record counts are compared with the model at the end, so damage
// done to a neighbouring entry shows up even if no later lookup touched it.
TEST_F(DirVer, ANamespaceOfSeveralVobsScopesAndDirectoriesReadsBackAsBuilt)
{
    run([] {
        tbs_oid_t scopes[3] = {AUTOMATIC_LOAD_SCOPE_OID, oid_of(900), oid_of(901)};
        // Runs parallel to scopes. The generations all differ, so a lookup that returned the right
        // scope with another scope's generation would fail. Entry 1 is the generation expected for
        // names in the default scope.
        const uint32_t scope_gn[3] = {1, 4, 7};
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&scopes[1], 4, "one"), 0);
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&scopes[2], 7, "two"), 0);
        // Names: ordinary ones, pairs that share a hash, and names on both sides of the inline part.
        std::vector<std::string> pool = {"a", "ab", "bB", "c\"", "x.c", std::string(144, 'n'),
                                         std::string(145, 'n'), std::string(255, 'm'),
                                         std::string(143, 'k') + "ab", std::string(143, 'k') + "bB"};
        // Two VOBs built alike: equal node ids, parents and name hashes, kept apart by the VOB.
        const int V = 2, D = 3, F = 6;
        tbs_dbid_t vobs[V];
        uint32_t dirs[V][D], files[V][F], file_elems[V][F];
        for (int v = 0; v < V; ++v) {
            CHILD_CHECK_NE((vobs[v] = make_vob(10 + v)), 0);
            // The third and fourth arguments number the element and the version: the root
            // directory takes 1 and 2, the sub-directories 11/12 and 21/22, the files 100/101 up
            // to 110/111. None overlap within a VOB.
            dirs[v][0] = make_elem_version(vobs[v], 1, 2, SKF_MTYPE_DIR_VER);
            CHILD_CHECK_NE(dirs[v][0], 0);
            // The root directory gets an empty name under parent 0. This entry is not put in the
            // model, which is why V is added to the counts at the end.
            CHILD_CHECK_EQ(add_name(vobs[v], 0, "", dirs[v][0], 3), 0);
            CHILD_CHECK_EQ(skf_db_add_vob_root_dir(vobs[v], dirs[v][0]), 0);
            for (int d = 1; d < D; ++d) {
                dirs[v][d] = make_elem_version(vobs[v], 10 * d + 1, 10 * d + 2, SKF_MTYPE_DIR_VER, dirs[v][0]);
                CHILD_CHECK_NE(dirs[v][d], 0);
                CHILD_CHECK_EQ(
                    add_name(vobs[v], dirs[v][0], "sub" + std::to_string(d), dirs[v][d], 3), 0);
            }
            for (int f = 0; f < F; ++f) {
                files[v][f] = make_elem_version(vobs[v], 100 + 2 * f, 101 + 2 * f, SKF_MTYPE_FILE_VER);
                // The test relies on an element having the node id just below that of the version
                // made with it. The same step of one gives the sub-directories' elements in the
                // model.
                file_elems[v][f] = files[v][f] - 1;
                CHILD_CHECK_NE(files[v][f], 0);
            }
        }
        // Confirms the setup rather than the calls under test: unless the two VOBs really hold
        // equal node ids, the steps below would not show that lookups are kept apart by VOB.
        CHILD_CHECK_EQ(dirs[0][1], dirs[1][1]);
        CHILD_CHECK_EQ(files[0][3], files[1][3]);
        // Model: the names of each directory version in listing order; the sub-directories first.
        std::map<std::pair<int, int>, std::vector<ModelName>> model;
        // The sub-directory names were added before any random name and without a scope, so they
        // stand first in the root's list and carry scope index 0.
        for (int v = 0; v < V; ++v)
            for (int d = 1; d < D; ++d)
                model[{v, 0}].push_back({"sub" + std::to_string(d), dirs[v][d], dirs[v][d] - 1, 0});
        // Returns the index of the name in the model's list, or -1 when the directory version
        // should not have it. A name appears at most once per list, because a step adds it only
        // after this search fails.
        auto find = [&](std::vector<ModelName> &names, const std::string &name) {
            for (size_t i = 0; i < names.size(); ++i)
                if (names[i].name == name)
                    return static_cast<int>(i);
            return -1;
        };
        // The fixed seed makes the sequence of steps the same on each run, so a failure can be
        // repeated.
        std::mt19937 rng(25);
        for (int step = 0; step < 400; ++step) {
            int v = static_cast<int>(rng() % V), d = static_cast<int>(rng() % D);
            const std::string &name = pool[rng() % pool.size()];
            // The first use of a directory version creates its empty list here, which matches a
            // directory version that has no names yet.
            std::vector<ModelName> &names = model[{v, d}];
            int at = find(names, name);
            uint32_t node = 0, mtype = 0, gn = 0;
            tbs_oid_t scope;
            tbs_status_t st = skf_db_vns_ver_lookup_name(vobs[v], dirs[v][d], name.c_str(), &node, &mtype, &scope, &gn);
            if (at < 0) {
                CHILD_CHECK_STATUS(st, TBS_ST_NOT_FOUND);
                CHILD_CHECK_EQ(node, 0);
                // The file and scope are drawn independently of the name, so one file version can
                // be selected from several directories and through several scopes at once. Scope 0
                // is passed as a null pointer, and later lookups must still report it as the
                // default scope's oid with generation 1.
                int f = static_cast<int>(rng() % F), s = static_cast<int>(rng() % 3);
                CHILD_CHECK_EQ(add_name(vobs[v], dirs[v][d], name, files[v][f], 8,
                                        s == 0 ? nullptr : &scopes[s], scope_gn[s]),
                               0);
                names.push_back({name, files[v][f], file_elems[v][f], s});
                continue;
            }
            const ModelName &m = names[static_cast<size_t>(at)];
            CHILD_CHECK_EQ(st, 0);
            CHILD_CHECK_EQ(node, m.ver);
            // The type is 8 whatever name was found, because the pool holds only file names; the
            // "sub1" and "sub2" entries are never drawn here.
            CHILD_CHECK_EQ(mtype, 8);
            CHILD_CHECK(tbs_oid_eq(&scope, &scopes[m.scope]));
            CHILD_CHECK_EQ(gn, scope_gn[m.scope]);
            // Names in the sub-directories are removed on about half of the hits; those in the
            // root directory are kept. The root therefore fills up while the others keep changing.
            if (d != 0 && rng() % 2 == 0) {
                db_address dba = 0;
                name_entry(vobs[v], dirs[v][d], name, &dba);
                CHILD_CHECK_NE(dba, 0);
                CHILD_CHECK_EQ(skf_db_remove_one_dir_ver_ent(dba), 0);
                // Erasing in place keeps the order of the remaining names. If the name is drawn
                // again it is appended, so the listing must show it last and not in its old place.
                names.erase(names.begin() + at);
            }
        }
        // Every listing exactly as the model has it, positions from 3; the element for a version.
        size_t total = 0;
        for (int v = 0; v < V; ++v) {
            for (int d = 0; d < D; ++d) {
                const std::vector<ModelName> &names = model[{v, d}];
                std::vector<skiff_dirent> list;
                CHILD_CHECK_EQ(skf_db_ver_get_sub_vers(vobs[v], dirs[v][d], list), 0);
                CHILD_CHECK_EQ(list.size(), names.size());
                for (size_t i = 0; i < names.size(); ++i) {
                    CHILD_CHECK_EQ(names[i].name, list[i].name);
                    CHILD_CHECK_EQ(list[i].node_id, names[i].elem);
                    // Positions count the names present now, so removals leave no gap: the first
                    // name is at 3 and the third at 5, however many were removed before them.
                    CHILD_CHECK_EQ(list[i].position, 3 + i);
                }
                std::vector<uint32_t> nodes;
                CHILD_CHECK_EQ(skf_db_ver_get_sub_vers_dbid(vobs[v], dirs[v][d], nodes), 0);
                for (size_t i = 0; i < names.size(); ++i)
                    CHILD_CHECK_EQ(nodes[i], names[i].ver);
                total += names.size();
            }
            uint32_t root = 0, gn = 9;
            CHILD_CHECK_EQ(skf_db_get_vob_root_dir(vobs[v], &root, &gn), 0);
            CHILD_CHECK_EQ(root, dirs[v][0]);
            CHILD_CHECK_EQ(gn, 1);
            CHILD_CHECK(skf_db_vob_has_root_dir(vobs[v]));
        }
        // Each scope holds exactly the names the model gave it; the default one also the roots.
        for (int s = 0; s < 3; ++s) {
            std::vector<skiff_scope_vers> vers;
            CHILD_CHECK_EQ(skf_db_scope_get_versions(&scopes[s], vers), 0);
            // The default scope starts at V, which is 2, for the two empty root names that the
            // model leaves out. The other scopes start at 0.
            size_t want = s == 0 ? V : 0;
            for (const auto &entry : model)
                for (const ModelName &m : entry.second)
                    want += m.scope == s ? 1 : 0;
            CHILD_CHECK_EQ(vers.size(), want);
        }
        // Compares the number of entry records with the names in the model plus one root name per
        // VOB. An entry left behind by a removal would raise the count even if no listing reached
        // it.
        CHILD_CHECK_EQ(count_records(DIR_VER_ENT), static_cast<int64_t>(total) + V);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

// Adds names of 144, 145 and 255 bytes, then tries creations that must fail, and compares record
// counts before and after. The last part removes a chained name and checks that the entry, its
// chain, the link count and the scope all follow.
TEST_F(DirVer, NamesAreInlineUpTo144BytesAndAFailedCreationLeavesNothing)
{
    run([] {
        tbs_dbid_t vob = make_vob(1);
        uint32_t root = make_elem_version(vob, 1, 2, SKF_MTYPE_DIR_VER);
        uint32_t file = make_elem_version(vob, 3, 4, SKF_MTYPE_FILE_VER);
        CHILD_CHECK(root);
        CHILD_CHECK(file);
        std::string n144(144, 'a'), n145(145, 'b'), n255(255, 'c'), n256(256, 'd');
        for (const std::string *n : {&n144, &n145, &n255})
            CHILD_CHECK_EQ(add_name(vob, root, *n, file, 8), 0);
        // An address of 0 means the whole name is inside the entry record. One byte more and the
        // entry points to a chain record instead.
        CHILD_CHECK_EQ(name_entry(vob, root, n144).dir_ver_ent_bytes_dba, 0);
        CHILD_CHECK_NE(name_entry(vob, root, n145).dir_ver_ent_bytes_dba, 0);
        db_address dba = 0;
        vns_db_dir_ver_ent ent = name_entry(vob, root, n255, &dba);
        char buf[300];
        // The size must include the terminating zero: 255 bytes of name fit a size of 256, while a
        // size of 255 is refused rather than cutting the name short.
        CHILD_CHECK_EQ(skf_db_get_dir_ver_ent_pname(dba, &ent, 256, buf), 0);
        CHILD_CHECK_EQ(n255, buf);
        CHILD_CHECK_STATUS(skf_db_get_dir_ver_ent_pname(dba, &ent, 255, buf), TBS_ST_ENAMETOOLONG);
        // The file has three names and the call returns the first one added. The root directory
        // version was never named in this test, so asking for its name finds nothing.
        CHILD_CHECK_EQ(skf_db_dir_ver_ent_get_name(vob_dba(vob), file, sizeof buf, buf), 0);
        CHILD_CHECK_EQ(n144, buf);
        CHILD_CHECK_STATUS(skf_db_dir_ver_ent_get_name(vob_dba(vob), root, sizeof buf, buf),
                           TBS_ST_NOT_FOUND);

        // Taken after the three good names exist, so these are the counts that the failed
        // creations must leave unchanged.
        int64_t entries = count_records(DIR_VER_ENT), chains = count_records(DB_BYTES);
        uint32_t elem = file - 1, link = make_slink(vob, 9);
        tbs_oid_t no_scope = oid_of(77);
        // The refused cases other than the 256-byte one use the 145-byte name, which needs a
        // chain. If a creation stored the chain before noticing a bad parent, target or scope, the
        // count of DB_BYTES records would show it.
        struct Case {
            uint32_t parent, node, mtype;
            const tbs_oid_t *scope;
            const std::string *name;
            tbs_status_t status;
        } cases[] = {
            {root, file, 8, nullptr, &n256, TBS_ST_ENAMETOOLONG},       // too long
            {root, elem, 8, nullptr, &n145, TBS_ST_VIEW_UNKNOWN_ERR},   // selects no version
            {root, file, 7, nullptr, &n145, TBS_ST_VIEW_UNKNOWN_ERR},   // no such link
            {root, link, 6, nullptr, &n145, TBS_ST_VIEW_UNKNOWN_ERR},   // a link named as a version
            {555, file, 8, nullptr, &n145, TBS_ST_VIEW_UNKNOWN_ERR},    // no such directory version
            {root, file, 8, &no_scope, &n145, TBS_ST_VIEW_UNKNOWN_ERR}, // no such scope
        };
        for (const Case &c : cases) {
            // Starts at 5 so that the check for 0 proves a failed creation clears the flag and
            // does not merely leave it alone.
            int created = 5;
            CHILD_CHECK_EQ(skf_db_create_dir_ver_ent_rec(vob_dba(vob), c.node, c.parent, c.mtype,
                                                         c.scope, 0, c.name->c_str(), &created,
                                                         nullptr),
                           c.status);
            CHILD_CHECK_EQ(created, 0);
        }
        CHILD_CHECK_EQ(count_records(DIR_VER_ENT), entries);
        CHILD_CHECK_EQ(count_records(DB_BYTES), chains);
        std::vector<std::string> want = {n144, n145, n255};
        CHILD_CHECK_EQ(listing(vob, root), want);
        tbs_fstat_db_t fs;
        CHILD_CHECK_EQ(skf_db_get_obj_info(vob_dba(vob), file, nullptr, nullptr, &fs), 0);
        // The link count is the number of names that select the version: three here, and two once
        // the 145-byte name is removed.
        CHILD_CHECK_EQ(fs.nlink, 3);
        // Removal takes the entry and its chain out of every set.
        name_entry(vob, root, n145, &dba);
        CHILD_CHECK_EQ(skf_db_remove_one_dir_ver_ent(dba), 0);
        CHILD_CHECK_EQ(count_records(DIR_VER_ENT), entries - 1);
        CHILD_CHECK_EQ(count_records(DB_BYTES), chains - 1);
        CHILD_CHECK_EQ(skf_db_get_obj_info(vob_dba(vob), file, nullptr, nullptr, &fs), 0);
        CHILD_CHECK_EQ(fs.nlink, 2);
        std::vector<skiff_scope_vers> vers;
        CHILD_CHECK_EQ(skf_db_scope_get_versions(&AUTOMATIC_LOAD_SCOPE_OID, vers), 0);
        // The two remaining names both lie in the default scope. No root name is added here, so
        // there is nothing extra to count, unlike in the namespace test.
        CHILD_CHECK_EQ(vers.size(), 2);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

// Follows the entry "y" through four successful moves and one failed one, then moves whole
// directories. The steps build on one another: every expected old_node and link count depends on
// the move before it.
TEST_F(DirVer, MovesChangeTargetsAndCarryTheReaddirState)
{
    run([] {
        tbs_oid_t other = oid_of(900);
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&other, 2, "other"), 0);
        tbs_dbid_t vob = make_vob(1);
        db_address v = vob_dba(vob);
        uint32_t old_dir = make_elem_version(vob, 1, 2, SKF_MTYPE_DIR_VER);
        uint32_t new_dir = make_version(vob, 3, SKF_MTYPE_DIR_VER);
        uint32_t empty_dir = make_version(vob, 4, SKF_MTYPE_DIR_VER);
        uint32_t f1 = make_elem_version(vob, 5, 6, SKF_MTYPE_FILE_VER);
        uint32_t f2 = make_version(vob, 7, SKF_MTYPE_FILE_VER);
        CHILD_CHECK(old_dir);
        CHILD_CHECK(new_dir);
        CHILD_CHECK(empty_dir);
        CHILD_CHECK(f1);
        CHILD_CHECK(f2);
        // Ties f2 to the element of f1, so the first move below goes between two versions of one
        // element.
        CHILD_CHECK_EQ(attach(vob, f1 - 1, f2), 0);
        for (const char *n : {"x", "y", "z"})
            CHILD_CHECK_EQ(add_name(vob, old_dir, n, f1, 8), 0);

        // One entry to another version of the same scope: out of the old version's names.
        db_address y = 0;
        name_entry(vob, old_dir, "y", &y);
        // The flag reports a fallback to the default scope, not that the entry ended up there.
        // Naming the default scope outright gives 0 and stores generation 6 as passed; a null
        // scope further down gives 1.
        int to_default = 5;
        uint32_t old_node = 0;
        CHILD_CHECK_EQ(
            skf_db_dir_ver_ent_move(v, f2, y, &AUTOMATIC_LOAD_SCOPE_OID, 6, &to_default, &old_node),
            0);
        CHILD_CHECK_EQ(to_default, 0);
        CHILD_CHECK_EQ(old_node, f1);
        vns_db_dir_ver_ent ent = name_entry(vob, old_dir, "y");
        CHILD_CHECK_EQ(ent.dir_ver_ent_node_id, f2);
        CHILD_CHECK_EQ(ent.dir_ver_ent_valid, 1);
        CHILD_CHECK_EQ(ent.dir_ver_ent_scope_gn, 6);
        tbs_fstat_db_t fs;
        CHILD_CHECK_EQ(skf_db_get_obj_info(v, f1, nullptr, nullptr, &fs), 0);
        // Moving "y" takes one name from f1, leaving "x" and "z", and gives f2 its first. The
        // counts go from 3 and 0 to 2 and 1.
        CHILD_CHECK_EQ(fs.nlink, 2);
        CHILD_CHECK_EQ(skf_db_get_obj_info(v, f2, nullptr, nullptr, &fs), 0);
        CHILD_CHECK_EQ(fs.nlink, 1);
        uint32_t parent = 0;
        // f2 was made without a parent, so the directory found here comes from the move.
        CHILD_CHECK_EQ(skf_db_ver_get_parent(vob, f2, &parent, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(parent, old_dir);
        // A missing target changes nothing.
        CHILD_CHECK_STATUS(skf_db_dir_ver_ent_move(v, 999, y, &AUTOMATIC_LOAD_SCOPE_OID, 8,
                                                   &to_default, &old_node),
                           TBS_ST_NOT_FOUND);
        ent = name_entry(vob, old_dir, "y");
        CHILD_CHECK_EQ(ent.dir_ver_ent_node_id, f2);
        CHILD_CHECK_EQ(ent.dir_ver_ent_scope_gn, 6);
        // A move into another scope takes the name out of the default scope's names into the other's.
        std::vector<skiff_scope_vers> held;
        CHILD_CHECK_EQ(skf_db_dir_ver_ent_move(v, f1, y, &other, 8, &to_default, &old_node), 0);
        CHILD_CHECK_EQ(old_node, f2);
        CHILD_CHECK_EQ(to_default, 0);
        ent = name_entry(vob, old_dir, "y");
        CHILD_CHECK_EQ(ent.dir_ver_ent_node_id, f1);
        CHILD_CHECK_EQ(ent.dir_ver_ent_scope_gn, 8);
        CHILD_CHECK(tbs_oid_eq(&ent.dir_ver_ent_scope_oid, &other));
        CHILD_CHECK_EQ(skf_db_scope_get_versions(&other, held), 0);
        CHILD_CHECK_EQ(held.size(), 1);
        CHILD_CHECK_EQ(held[0].node_id, f1);
        // Emptied before each reuse, so that the size checked below belongs to one scope alone.
        // Here 2 stands for "x" and "z", since "y" has gone to the other scope.
        held.clear();
        CHILD_CHECK_EQ(skf_db_scope_get_versions(&AUTOMATIC_LOAD_SCOPE_OID, held), 0);
        CHILD_CHECK_EQ(held.size(), 2);
        // No scope: back into the default scope at its own generation.
        CHILD_CHECK_EQ(skf_db_dir_ver_ent_move(v, f2, y, nullptr, 99, &to_default, &old_node), 0);
        CHILD_CHECK_EQ(old_node, f1);
        CHILD_CHECK_EQ(to_default, 1);
        CHILD_CHECK_EQ(name_entry(vob, old_dir, "y").dir_ver_ent_scope_gn, 1);
        held.clear();
        CHILD_CHECK_EQ(skf_db_scope_get_versions(&other, held), 0);
        CHILD_CHECK(held.empty());

        // Moving the names of an empty directory version changes nothing, the saved state included.
        vns_db_dir_ver before = dir_ver_of(vob, new_dir);
        CHILD_CHECK_EQ(skf_db_dir_ver_update_dbid(v, empty_dir, new_dir, 1), 0);
        vns_db_dir_ver after = dir_ver_of(vob, new_dir);
        // Makes sure the record compared is really that of new_dir; two equal but wrong records
        // would also pass the memcmp.
        CHILD_CHECK_EQ(before.dir_ver_node_id, new_dir);
        CHILD_CHECK_EQ(memcmp(&before, &after, sizeof before), 0);
        CHILD_CHECK_STATUS(skf_db_dir_ver_update_dbid(v, 999, new_dir, 1), TBS_ST_NOT_FOUND);

        // All names to the new directory version: same order, not validated, state carried over.
        CHILD_CHECK_EQ(skf_db_ver_set_readdir_done_only(v, old_dir, 1), 0);
        CHILD_CHECK_EQ(skf_db_dir_ver_update_dbid(v, old_dir, new_dir, 1), 0);
        CHILD_CHECK(listing(vob, old_dir).empty());
        std::vector<uint32_t> nodes;
        CHILD_CHECK_EQ(skf_db_ver_get_sub_vers_dbid(vob, new_dir, nodes), 0);
        // The order is that of "x", "y", "z". Since "y" was last moved to f2, the targets read f1,
        // f2, f1.
        CHILD_CHECK_EQ(nodes, (std::vector<uint32_t>{f1, f2, f1}));
        CHILD_CHECK_EQ(dir_ver_of(vob, new_dir).dir_ver_saved, 2);
        uint32_t node = 0, mtype = 0, gn = 0;
        tbs_oid_t scope;
        // A name that is not validated is still found: the status reports the exception, but the
        // node, type, scope and generation are filled in. A caller that took any nonzero status as
        // a miss would lose the name.
        CHILD_CHECK_STATUS(
            skf_db_vns_ver_lookup_name(vob, new_dir, "z", &node, &mtype, &scope, &gn),
            TBS_ST_OK_WITH_EXCEPTION);
        CHILD_CHECK_EQ(node, f1);
        CHILD_CHECK_EQ(mtype, 8);
        CHILD_CHECK_EQ(gn, 1);
        CHILD_CHECK(tbs_oid_eq(&scope, &AUTOMATIC_LOAD_SCOPE_OID));
        CHILD_CHECK_STATUS(
            skf_db_vns_ver_lookup_name(vob, old_dir, "z", &node, &mtype, &scope, &gn),
            TBS_ST_NOT_FOUND);
        // And back, from a directory version not read completely.
        CHILD_CHECK_EQ(skf_db_dir_ver_update_dbid(v, new_dir, old_dir, 1), 0);
        CHILD_CHECK_EQ(dir_ver_of(vob, old_dir).dir_ver_saved, 1);
        // The entry itself names its parent, so a move has to rewrite that field as well as the
        // listing.
        CHILD_CHECK_EQ(name_entry(vob, old_dir, "x").dir_ver_ent_parent_node_id, old_dir);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

// Covers two marks on a directory record: dir_ver_rddir_done, and dir_ver_saved, which depends on
// the scope operation. The steps share one directory version d and its name "f", so the marks left
// by one call are the starting point of the next.
TEST_F(DirVer, ReaddirMarksAndTheSavedStateFollowTheScopeOperation)
{
    run([] {
        tbs_oid_t other = oid_of(900);
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&other, 2, "other"), 0);
        tbs_dbid_t vob = make_vob(1);
        db_address v = vob_dba(vob);
        // The rows run in order, because the last two reuse nodes 42 and 43 made by earlier ones.
        // A new record gets saved state 3 for operation 1 or 2 in a scope other than the default,
        // otherwise 0. On an existing record operation 1 still raises the state from 0 to 3, as
        // for node 42, but operation 2 leaves it at 0, as for node 43.
        struct Case {
            uint32_t node;
            int op, non_default, created;
            uint16_t saved;
        } cases[] = {{40, 1, 1, 1, 3}, {41, 2, 1, 1, 3}, {42, 1, 0, 1, 0}, {43, 0, 1, 1, 0},
                     {42, 1, 1, 0, 3}, {43, 2, 1, 0, 0}};
        for (const Case &c : cases) {
            int created = 9;
            CHILD_CHECK_EQ(skf_db_create_dir_ver_rec(v, c.node, 7, c.op, c.non_default, &created),
                           0);
            vns_db_dir_ver rec = dir_ver_of(vob, c.node);
            CHILD_CHECK_EQ(created, c.created);
            CHILD_CHECK_EQ(rec.dir_ver_saved, c.saved);
            CHILD_CHECK_EQ(rec.dir_ver_parent_node_id, 7);
            CHILD_CHECK_EQ(rec.dir_ver_mtype, 3);
            CHILD_CHECK_EQ(rec.dir_ver_rddir_done, 0);
        }
        uint32_t d = make_elem_version(vob, 1, 2, SKF_MTYPE_DIR_VER);
        uint32_t f = make_elem_version(vob, 3, 4, SKF_MTYPE_FILE_VER);
        CHILD_CHECK(d);
        CHILD_CHECK(f);
        CHILD_CHECK_EQ(add_name(vob, 0, "", d, 3, &other, 2), 0);
        CHILD_CHECK_EQ(add_name(vob, d, "f", f, 8), 0);
        int mark = 9;
        tbs_oid_t scope = TBS_OID_NULL;
        uint32_t gn = 0;
        CHILD_CHECK_EQ(skf_db_ver_set_readdir_done_only(v, d, 1), 0);
        // Node 0 stands for no directory version and is accepted without effect on the result,
        // whereas the unknown node 99 gives TBS_ST_NOT_FOUND below.
        CHILD_CHECK_EQ(skf_db_ver_set_readdir_done_only(v, 0, 1), 0);
        CHILD_CHECK_EQ(skf_db_ver_get_readdir_done(vob, d, &mark, &scope, &gn), 0);
        CHILD_CHECK_EQ(mark, 1);
        // The scope and generation are those of the name that selects d, which was added in the
        // other scope at generation 2, not those of the names inside d.
        CHILD_CHECK(tbs_oid_eq(&scope, &other));
        CHILD_CHECK_EQ(gn, 2);
        CHILD_CHECK_EQ(skf_db_ver_get_readdir_done(vob, 40, &mark, &scope, &gn), 0);
        CHILD_CHECK_EQ(mark, 0);
        // Node 40 has a directory record but no name was added for it. The generation still holds
        // the 2 from the call before.
        CHILD_CHECK_EQ(gn, 2);
        CHILD_CHECK_STATUS(skf_db_ver_get_readdir_done(vob, 99, &mark, nullptr, nullptr),
                           TBS_ST_NOT_FOUND);
        CHILD_CHECK_STATUS(skf_db_ver_set_readdir_done_only(v, 99, 1), TBS_ST_NOT_FOUND);
        // The saved mark: a load of another scope marks it; the default scope leaves it.
        CHILD_CHECK_EQ(skf_db_mark_saved_readdir_done(v, d, &AUTOMATIC_LOAD_SCOPE_OID, 1), 0);
        CHILD_CHECK_EQ(skf_db_mark_saved_readdir_done(v, d, nullptr, 1), 0);
        CHILD_CHECK_EQ(dir_ver_of(vob, d).dir_ver_saved, 0);
        // The done mark read as 1 above is gone after these two calls, although the saved state
        // stayed as it was. The two fields do not change together.
        CHILD_CHECK_EQ(dir_ver_of(vob, d).dir_ver_rddir_done, 0);
        // Operation 2 does not mark a record that already exists; operation 1 does. This is the
        // same rule as in the table of creations above.
        CHILD_CHECK_EQ(skf_db_mark_saved_readdir_done(v, d, &other, 2), 0);
        CHILD_CHECK_EQ(dir_ver_of(vob, d).dir_ver_saved, 0);
        CHILD_CHECK_EQ(skf_db_mark_saved_readdir_done(v, d, &other, 1), 0);
        CHILD_CHECK_EQ(dir_ver_of(vob, d).dir_ver_saved, 3);
        // Load done, confirming the names first when asked.
        CHILD_CHECK_EQ(skf_db_ver_set_load_done(vob, d, 0), 0);
        CHILD_CHECK_EQ(dir_ver_of(vob, d).dir_ver_rddir_done, 1);
        CHILD_CHECK_EQ(skf_db_ver_set_validated(vob, d, "f", 0), 0);
        CHILD_CHECK_EQ(name_entry(vob, d, "f").dir_ver_ent_valid, 0);
        // With 0 as the last argument the directory is marked done but the unconfirmed name stays
        // unconfirmed; with 1 the name is confirmed as well.
        CHILD_CHECK_EQ(skf_db_ver_set_load_done(vob, d, 0), 0);
        CHILD_CHECK_EQ(name_entry(vob, d, "f").dir_ver_ent_valid, 0);
        CHILD_CHECK_EQ(skf_db_ver_set_load_done(vob, d, 1), 0);
        CHILD_CHECK_EQ(name_entry(vob, d, "f").dir_ver_ent_valid, 1);
        CHILD_CHECK_EQ(dir_ver_of(vob, d).dir_ver_rddir_done, 1);
        int marked = 7;
        tbs_oid_t dir_oid;
        CHILD_CHECK_EQ(skf_db_ver_set_readdir_done(vob, d, 0, &marked, &dir_oid), 0);
        // Clearing the mark does not write this output, so it keeps its 7. The oid output is
        // filled in and is that of the directory version, not of its element.
        CHILD_CHECK_EQ(marked, 7);
        tbs_oid_t want = oid_of(2);
        CHILD_CHECK(tbs_oid_eq(&dir_oid, &want));
        CHILD_CHECK_EQ(dir_ver_of(vob, d).dir_ver_rddir_done, 0);
        // Readdir done: a confirmed name stays; one not confirmed goes with its version.
        CHILD_CHECK_EQ(skf_db_ver_set_readdir_done(vob, d, 1, &marked, nullptr), 0);
        CHILD_CHECK_EQ(marked, 0);
        CHILD_CHECK_EQ(listing(vob, d), std::vector<std::string>{"f"});
        CHILD_CHECK_EQ(dir_ver_of(vob, d).dir_ver_rddir_done, 1);
        CHILD_CHECK_EQ(skf_db_ver_set_validated(vob, d, "f", 0), 0);
        CHILD_CHECK_EQ(skf_db_ver_set_readdir_done(vob, d, 1, &marked, nullptr), 0);
        CHILD_CHECK_EQ(marked, 0);
        CHILD_CHECK(listing(vob, d).empty());
        // Of the two versions made, d and f, only d is left: f went with its one unconfirmed name.
        // Nodes 40 to 43 have directory records but no version records, so they do not count.
        CHILD_CHECK_EQ(count_records(VNS_DB_VER), 1);
        CHILD_CHECK_STATUS(skf_db_ver_set_readdir_done(0, d, 1, &marked, nullptr),
                           TBS_ST_NOT_FOUND);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

// Sets and reads the root directory through the VOB's dbid, then repeats this with dbids that do
// not stand for a live VOB record. The output is kept because the messages printed by the failed
// updates are counted afterwards.
TEST_F(DirVer, TheRootDirectoryIsRecordedInItsVobRecord)
{
    ChildResult r = run([] {
        tbs_dbid_t vob = make_vob(1), gone = make_vob(2);
        uint32_t root = make_elem_version(vob, 1, 2, SKF_MTYPE_DIR_VER);
        CHILD_CHECK(root);
        CHILD_CHECK_EQ(add_name(vob, 0, "", root, 3), 0);
        uint32_t node = 9, gn = 9;
        // The empty name under parent 0 does not make a directory the root; that takes
        // skf_db_add_vob_root_dir. On failure the node is set to 0, replacing the 9.
        CHILD_CHECK_STATUS(skf_db_get_vob_root_dir(vob, &node, &gn), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(node, 0);
        CHILD_CHECK(!skf_db_vob_has_root_dir(vob));
        CHILD_CHECK_EQ(skf_db_add_vob_root_dir(vob, root), 0);
        CHILD_CHECK_EQ(read_vob(vob).vob_root_dir, root);
        CHILD_CHECK_EQ(skf_db_get_vob_root_dir(vob, &node, &gn), 0);
        CHILD_CHECK_EQ(node, root);
        CHILD_CHECK_EQ(gn, 1);
        CHILD_CHECK(skf_db_vob_has_root_dir(vob));
        // A record of another type, and a deleted VOB record.
        int found = 0;
        db_address obj = 0;
        CHILD_CHECK_EQ(skf_db_obj_lookup(vob_dba(vob), root, &found, &obj, nullptr), 0);
        CHILD_CHECK(found);
        // For an object's dbid the two calls fail differently: the read reports an unknown view
        // error, the update a stale record.
        CHILD_CHECK_STATUS(skf_db_get_vob_root_dir(skf_db_dbid(obj), &node, &gn),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_add_vob_root_dir(skf_db_dbid(obj), root), TBS_ST_ESTALE);
        // The address is fetched while the record still exists. dt_delete removes the current
        // record, so dt_crset must first make this VOB current.
        db_address gone_dba = vob_dba(gone);
        CHILD_CHECK_EQ(dt_crset(&gone_dba, &view_db_task, -1), 0);
        CHILD_CHECK_EQ(dt_delete(&view_db_task, -1), 0);
        CHILD_CHECK_STATUS(skf_db_add_vob_root_dir(gone, root), TBS_ST_ESTALE);
        CHILD_CHECK_STATUS(skf_db_get_vob_root_dir(gone, &node, &gn), TBS_ST_ESTALE);
        CHILD_CHECK(!skf_db_vob_has_root_dir(gone));
        // A database address is passed where a dbid belongs. It is refused by the dbid check,
        // before the update prints its message, so it adds nothing to the count below.
        CHILD_CHECK_STATUS(skf_db_add_vob_root_dir(vob_dba(vob), root), TBS_ST_VIEW_UNKNOWN_ERR);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
    // Each failed update after the dbid check is told: the two above.
    size_t told = 0;
    // Each search starts one character after the last match, so every occurrence is counted once
    // and the loop ends when none is left.
    for (size_t at = r.output.find("db_vob_update of dbid"); at != std::string::npos;
         at = r.output.find("db_vob_update of dbid", at + 1))
        ++told;
    EXPECT_EQ(told, 2u) << r.output;
}

// Calls skf_db_mark_dir_ent_remove with one wrong argument at a time, then once with all of them
// right. The two names select the same file version, so the name alone decides which entry is
// marked.
TEST_F(DirVer, TheRemovalMarkGoesOnTheNameInTheDirectoryElementsVersion)
{
    run([] {
        tbs_dbid_t vob = make_vob(1);
        uint32_t d = make_elem_version(vob, 1, 2, SKF_MTYPE_DIR_VER);
        uint32_t f = make_elem_version(vob, 3, 4, SKF_MTYPE_FILE_VER);
        CHILD_CHECK(d);
        CHILD_CHECK(f);
        CHILD_CHECK_EQ(add_name(vob, d, "f", f, 8), 0);
        CHILD_CHECK_EQ(add_name(vob, d, "g", f, 8), 0);
        // Both start as the VOB's real replica uuid; changing one field of the copy gives a uuid
        // that belongs to no VOB here.
        tbs_uuid_t uuid = read_vob(vob).replica_uuid, other_vob = uuid;
        other_vob.time_low = 77;
        // These follow the numbers given to make_elem_version above: 1 and 2 for the directory's
        // element and version, 3 and 4 for the file's. The call wants the directory as an element
        // and the object as a version, and the table swaps each in turn.
        tbs_oid_t dir_elem = oid_of(1), dir_ver = oid_of(2), file_ver = oid_of(4), file_elem = oid_of(3);
        tbs_oid_t nothing = oid_of(50);
        struct Case {
            const tbs_uuid_t *vob;
            const tbs_oid_t *dir, *obj;
            const char *name;
            tbs_status_t status;
        } cases[] = {
            {&other_vob, &dir_elem, &file_ver, "f", TBS_ST_NOT_FOUND},
            {&uuid, &dir_ver, &file_ver, "f", TBS_ST_VIEW_UNKNOWN_ERR},   // not a directory element
            {&uuid, &dir_elem, &file_elem, "f", TBS_ST_VIEW_UNKNOWN_ERR}, // an element as the object
            {&uuid, &nothing, &file_ver, "f", TBS_ST_NOT_FOUND},
            {&uuid, &dir_elem, &file_ver, "h", TBS_ST_NOT_FOUND},
            {&uuid, &dir_elem, &file_ver, "g", 0},
        };
        for (const Case &c : cases)
            CHILD_CHECK_EQ(skf_db_mark_dir_ent_remove(c.vob, c.dir, c.obj, c.name), c.status);
        CHILD_CHECK_EQ(name_entry(vob, d, "g").dir_ver_ent_marked, 1);
        // Four of the refused calls named "f", so a clear mark here shows that none of them marked
        // the entry before failing.
        CHILD_CHECK_EQ(name_entry(vob, d, "f").dir_ver_ent_marked, 0);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

}  // namespace
