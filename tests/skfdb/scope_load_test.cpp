// Scope loads and updates and scopes going away: tables of the generations and states that every
// begin and end leaves and of the saved readdir states that the ends settle; a load run to its
// end followed by an update with new, refreshed and removed names; the deletion of a scope whose
// names interleave with another's, against a model; merges into a named and into the default
// scope; and names moved between scopes by their refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "skfdb/skfdb_scope_load.h"
#include "skfdb/skfdb_vns_valid.h"
#include "vns_fixture.h"

using namespace vns_test;

namespace {

class ScopeLoad : public record_test::ViewTest {};

using record_test::count_records;

// "gn done state" of a scope, or "missing".
std::string scope_gens(const tbs_oid_t &oid)
{
    db_address dba = 0;
    vns_db_lr_scope rec;
    if (skf_db_lookup_lr_scope_oid(&oid, &dba) != 0 || dt_recread(&rec, &view_db_task, -1) != 0)
        return "missing";
    return std::to_string(rec.lr_scope_gn) + " " + std::to_string(rec.lr_scope_done_gn) + " " +
           std::to_string(rec.lr_scope_state);
}

int validated(tbs_dbid_t vob, uint32_t dir, const char *name)
{
    int mark = -1;
    return skf_db_ver_get_validated(vob, dir, name, &mark) == 0 ? mark : -1;
}

// Sets a directory version's readdir-done mark and saved state as a load or update left them.
int set_dir_state(tbs_dbid_t vob, uint32_t node, uint16_t done, uint16_t saved)
{
    int found = 0;
    db_address dba = 0;
    if (skf_db_dir_ver_lookup(vob_dba(vob), node, &found, &dba) != 0 || !found)
        return 1;
    if (dt_crset(&dba, &view_db_task, -1) != 0 || dt_crwrite(DIR_VER_RDDIR_DONE, &done, &view_db_task, -1) != 0)
        return 2;
    return dt_crwrite(DIR_VER_SAVED, &saved, &view_db_task, -1) == 0 ? 0 : 3;
}

TEST_F(ScopeLoad, GenerationsAndStatesOfEveryBeginAndEnd)
{
    run([] {
        tbs_oid_t n = oid_of(900), none = oid_of(901);
        const tbs_oid_t &d = AUTOMATIC_LOAD_SCOPE_OID;
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&n, 5, "rules"), 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        using Op = std::function<tbs_status_t()>;
        struct Case {
            const char *what;
            std::vector<Op> ops;
            const char *named, *def;
        } cases[] = {
            {"load begun", {[&] { return skf_db_begin_lr_scope_load(&n, 7); }}, "7 6 2", "1 0 0"},
            {"update begun", {[&] { return skf_db_begin_lr_scope_update(&n, 7); }}, "7 6 2", "1 0 0"},
            {"generation 0 begun: the completed one wraps", {[&] { return skf_db_begin_lr_scope_update(&n, 0); }},
             "0 4294967295 2", "1 0 0"},
            {"load ended with commit",
             {[&] { return skf_db_begin_lr_scope_load(&n, 7); },
              [&] { return skf_db_end_lr_scope_load(&n, 7, 1, 1); }},
             "7 7 0", "1 0 0"},
            {"load ended without commit",
             {[&] { return skf_db_begin_lr_scope_load(&n, 7); },
              [&] { return skf_db_end_lr_scope_load(&n, 7, 0, 1); }},
             "7 6 2", "1 0 0"},
            {"update ended",
             {[&] { return skf_db_begin_lr_scope_update(&n, 7); }, [&] { return skf_db_end_lr_scope_update(&n, 7); }},
             "7 7 0", "1 0 0"},
            {"marked removed", {[&] { return skf_db_mark_lr_scope_removed(&n); }}, "5 4 1", "1 0 0"},
            {"a removed scope updated again",
             {[&] { return skf_db_mark_lr_scope_removed(&n); }, [&] { return skf_db_begin_lr_scope_update(&n, 6); }},
             "6 5 2", "1 0 0"},
            {"the default scope never marked removed", {[&] { return skf_db_mark_lr_scope_removed(&d); }}, "5 4 0",
             "1 0 0"},
            {"the default scope begun: its state kept", {[&] { return skf_db_begin_def_scope(7); }}, "5 4 0",
             "7 6 0"},
            {"... also an update state",
             {[&] { return skf_db_begin_lr_scope_update(&d, 3); }, [&] { return skf_db_begin_def_scope(4); }}, "5 4 0",
             "4 3 2"},
            {"the default scope ended",
             {[&] { return skf_db_begin_lr_scope_update(&d, 3); }, [&] { return skf_db_begin_def_scope(4); },
              [&] { return skf_db_end_def_scope(4); }},
             "5 4 0", "4 4 0"},
        };
        for (const Case &c : cases) {
            CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
            for (const Op &op : c.ops)
                CHILD_CHECK_EQ(op(), 0);
            std::string named = scope_gens(n), def = scope_gens(d);
            if (named != c.named || def != c.def)
                fprintf(stderr, "%s: %s / %s\n", c.what, named.c_str(), def.c_str());
            CHILD_CHECK_EQ(named, c.named);
            CHILD_CHECK_EQ(def, c.def);
            CHILD_CHECK_EQ(skf_db_trans_abort(1), 0);
        }
        // A missing scope is refused by each; the per-VOB forms of the default scope do nothing.
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        std::vector<Op> refused = {
            [&] { return skf_db_begin_lr_scope_load(&none, 1); },
            [&] { return skf_db_begin_lr_scope_update(&none, 1); },
            [&] { return skf_db_end_lr_scope_load(&none, 1, 1, 1); },
            [&] { return skf_db_end_lr_scope_update(&none, 1); },
            [&] { return skf_db_mark_lr_scope_removed(&none); },
            [&] { return skf_db_delete_lr_scope(&none); },
            [&] { return skf_db_remove_lr_scope(&none, 1, nullptr); },
            [&] { return skf_db_remove_lr_scope(&n, 1, &none); },
            [&] { return skf_db_begin_lr_scope_update(&TBS_OID_NULL, 1); },
        };
        for (const Op &op : refused)
            CHILD_CHECK_STATUS(op(), TBS_ST_NOT_FOUND);
        tbs_uuid_t vob = TBS_UUID_NULL;
        vob.time_low = 3;
        for (const tbs_uuid_t *u : {static_cast<const tbs_uuid_t *>(&vob), static_cast<const tbs_uuid_t *>(nullptr)})
            CHILD_CHECK(skf_db_begin_def_scope_vob_load(u, 9) == 0 && skf_db_end_def_scope_vob_load(u, 9) == 0 &&
                        skf_db_begin_def_scope_vob_update(u, 9) == 0 && skf_db_end_def_scope_vob_update(u, 9) == 0);
        CHILD_CHECK_EQ(scope_gens(n), "5 4 0");
        CHILD_CHECK_EQ(scope_gens(d), "1 0 0");
        return skf_db_trans_abort(1) == 0 ? 0 : 1;
    });
}

TEST_F(ScopeLoad, TheEndsSettleTheSavedReaddirState)
{
    run([] {
        tbs_oid_t named = oid_of(900);
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&named, 4, "rules"), 0);
        CHILD_CHECK_EQ(skf_db_begin_def_scope(4), 0);
        tbs_dbid_t vob = make_vob(1);
        uint32_t root = create_ver(vob, 0, nullptr, 1, 2, SKF_MTYPE_DIR_VER);
        CHILD_CHECK_NE(root, 0);
        // "d" in the named scope and "e" in the default one, at generation 4, each holding a
        // name "f" of the default scope.
        uint32_t d = create_ver(vob, root, "d", 3, 4, SKF_MTYPE_DIR_VER, {&named, 4, 0});
        uint32_t e = create_ver(vob, root, "e", 5, 6, SKF_MTYPE_DIR_VER, {nullptr, 4, 0});
        CHILD_CHECK(d);
        CHILD_CHECK(e);
        CHILD_CHECK(create_ver(vob, d, "f", 7, 8, SKF_MTYPE_FILE_VER));
        CHILD_CHECK(create_ver(vob, e, "f", 9, 10, SKF_MTYPE_FILE_VER));
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        enum End { LOAD, LOAD_NO_COMMIT, LOAD_NO_RESTORE, UPDATE };
        struct Case {
            bool def;       // the directory "e" of the default scope, else "d" of the named one
            End end;
            int gn;         // the generation ended: 4 (the names' own) or 5
            uint16_t done, saved;
            // After: the readdir-done mark, the saved state, the mark of the name in it, the
            // directory's name's generation.
            uint16_t done_after, saved_after;
            int valid_after;
            uint32_t gn_after;
        } cases[] = {
            {false, LOAD, 5, 0, 3, 1, 0, 1, 5},   // loaded here: read completely
            {false, LOAD, 5, 0, 2, 0, 0, 1, 5},   // names carried over: the mark stays
            {false, LOAD, 5, 1, 1, 1, 0, 1, 5},
            {false, LOAD, 5, 1, 0, 1, 0, 1, 5},
            {true, LOAD, 5, 0, 3, 1, 0, 1, 5},    // the load's end treats the default scope alike
            {false, LOAD_NO_COMMIT, 5, 0, 3, 1, 0, 1, 4},
            {false, LOAD_NO_RESTORE, 5, 0, 3, 0, 3, 1, 5},
            {false, UPDATE, 5, 0, 3, 0, 0, 0, 5}, // read, then its names invalidated: read again
            {false, UPDATE, 4, 0, 3, 0, 0, 0, 4}, // stamped during this update: settled all the same
            {false, UPDATE, 5, 1, 2, 0, 0, 0, 5},
            {false, UPDATE, 4, 1, 2, 0, 0, 0, 4},
            {false, UPDATE, 5, 1, 1, 0, 0, 1, 5}, // names from a directory not read completely
            {false, UPDATE, 5, 1, 0, 1, 0, 1, 5}, // nothing pending
            {true, UPDATE, 5, 0, 3, 0, 3, 1, 5},  // the default scope's directory versions stay
            {true, UPDATE, 4, 1, 1, 1, 1, 1, 4},
        };
        for (const Case &c : cases) {
            CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
            uint32_t dir = c.def ? e : d;
            const tbs_oid_t *scope = c.def ? &AUTOMATIC_LOAD_SCOPE_OID : &named;
            CHILD_CHECK_EQ(set_dir_state(vob, dir, c.done, c.saved), 0);
            uint32_t gn = static_cast<uint32_t>(c.gn);
            tbs_status_t st = c.end == LOAD              ? skf_db_end_lr_scope_load(scope, gn, 1, 1)
                              : c.end == LOAD_NO_COMMIT  ? skf_db_end_lr_scope_load(scope, gn, 0, 1)
                              : c.end == LOAD_NO_RESTORE ? skf_db_end_lr_scope_load(scope, gn, 1, 0)
                                                         : skf_db_end_lr_scope_update(scope, gn);
            vns_db_dir_ver rec = dir_ver_of(vob, dir);
            vns_db_dir_ver_ent ent = name_entry(vob, root, c.def ? "e" : "d");
            int valid = validated(vob, dir, "f");
            if (st != 0 || rec.dir_ver_rddir_done != c.done_after || rec.dir_ver_saved != c.saved_after ||
                valid != c.valid_after || ent.dir_ver_ent_scope_gn != c.gn_after)
                fprintf(stderr, "case %td: %d, done %u saved %u valid %d gn %u\n", &c - cases, st,
                        rec.dir_ver_rddir_done, rec.dir_ver_saved, valid, ent.dir_ver_ent_scope_gn);
            CHILD_CHECK_EQ(st, 0);
            CHILD_CHECK_EQ(rec.dir_ver_rddir_done, c.done_after);
            CHILD_CHECK_EQ(rec.dir_ver_saved, c.saved_after);
            CHILD_CHECK_EQ(valid, c.valid_after);
            CHILD_CHECK_EQ(ent.dir_ver_ent_scope_gn, c.gn_after);
            CHILD_CHECK_EQ(skf_db_trans_abort(1), 0);
        }
        return 0;
    });
}

TEST_F(ScopeLoad, ALoadThenAnUpdateWithNewRefreshedAndRemovedNames)
{
    run([] {
        tbs_oid_t s = oid_of(900);
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&s, 1, "rules"), 0);
        tbs_dbid_t vob = make_vob(1);
        uint32_t root = create_ver(vob, 0, nullptr, 1, 2, SKF_MTYPE_DIR_VER);
        CHILD_CHECK_NE(root, 0);
        // The load: "top" with a file, a link and "sub" holding a file; the scope's names in
        // that order.
        CHILD_CHECK_EQ(skf_db_begin_lr_scope_load(&s, 1), 0);
        CHILD_CHECK_EQ(scope_gens(s), "1 0 2");
        Place load = {&s, 1, SKF_DB_SCOPE_OP_LOAD};
        uint32_t top = create_ver(vob, root, "top", 3, 4, SKF_MTYPE_DIR_VER, load);
        uint32_t f1 = create_ver(vob, top, "f1", 5, 6, SKF_MTYPE_FILE_VER, load);
        uint32_t sub = create_ver(vob, top, "sub", 7, 8, SKF_MTYPE_DIR_VER, load);
        uint32_t f2 = create_ver(vob, sub, "f2", 9, 10, SKF_MTYPE_FILE_VER, load);
        uint32_t ln = create_slink(vob, top, "ln", 11, "f1", load);
        CHILD_CHECK(top);
        CHILD_CHECK(f1);
        CHILD_CHECK(sub);
        CHILD_CHECK(f2);
        CHILD_CHECK(ln);
        CHILD_CHECK_EQ(dir_ver_of(vob, top).dir_ver_saved, 3);
        CHILD_CHECK_EQ(dir_ver_of(vob, sub).dir_ver_saved, 3);
        CHILD_CHECK_EQ(skf_db_end_lr_scope_load(&s, 1, 1, 1), 0);
        CHILD_CHECK_EQ(scope_gens(s), "1 1 0");
        for (uint32_t dir : {top, sub})
            CHILD_CHECK(dir_ver_of(vob, dir).dir_ver_rddir_done == 1 && dir_ver_of(vob, dir).dir_ver_saved == 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);

        // The update: "f1" refreshed, "f3" and the directory "new" with "f4" created, "sub" with
        // its file and the link marked for removal.
        CHILD_CHECK_EQ(skf_db_begin_lr_scope_update(&s, 2), 0);
        CHILD_CHECK_EQ(scope_gens(s), "2 1 2");
        Place update = {&s, 2, SKF_DB_SCOPE_OP_UPDATE};
        CHILD_CHECK_EQ(create_ver(vob, top, "f1", 5, 6, SKF_MTYPE_FILE_VER, update), f1);
        uint32_t f3 = create_ver(vob, top, "f3", 12, 13, SKF_MTYPE_FILE_VER, update);
        uint32_t fresh = create_ver(vob, top, "new", 14, 15, SKF_MTYPE_DIR_VER, update);
        CHILD_CHECK(f3);
        CHILD_CHECK(fresh);
        CHILD_CHECK(create_ver(vob, fresh, "f4", 16, 17, SKF_MTYPE_FILE_VER, update));
        tbs_uuid_t uuid = read_vob(vob).replica_uuid;
        tbs_oid_t top_elem = oid_of(3), sub_elem = oid_of(7), sub_ver = oid_of(8), f2_ver = oid_of(10);
        tbs_oid_t ln_oid = oid_of(11);
        CHILD_CHECK_EQ(skf_db_mark_dir_ent_remove(&uuid, &top_elem, &sub_ver, "sub"), 0);
        CHILD_CHECK_EQ(skf_db_mark_dir_ent_remove(&uuid, &sub_elem, &f2_ver, "f2"), 0);
        CHILD_CHECK_EQ(skf_db_mark_dir_ent_remove(&uuid, &top_elem, &ln_oid, "ln"), 0);
        int64_t versions = count_records(VNS_DB_VER);
        CHILD_CHECK_EQ(skf_db_end_lr_scope_update(&s, 2), 0);
        CHILD_CHECK_EQ(scope_gens(s), "2 2 0");

        // What was marked went, the file before its directory; the rest is stamped with 2.
        std::vector<std::string> want = {"f1", "f3", "new"};
        CHILD_CHECK_EQ(listing(vob, top), want);
        CHILD_CHECK_EQ(count_records(VNS_DB_VER), versions - 2);
        CHILD_CHECK_EQ(count_records(VNS_DB_SLINK), 0);
        CHILD_CHECK_EQ(count_records(DIR_VER), 3);
        auto names = scope_names(s);
        CHILD_CHECK_EQ(names.size(), 5);
        for (const auto &[dbid, node] : names)
            CHILD_CHECK(dbid == vob && node != sub && node != f2 && node != ln);
        for (const char *name : {"f1", "f3", "new"})
            CHILD_CHECK_EQ(name_entry(vob, top, name).dir_ver_ent_scope_gn, 2);
        CHILD_CHECK_EQ(name_entry(vob, root, "top").dir_ver_ent_scope_gn, 2);
        // The directory made by the update was read, and is to be confirmed again.
        CHILD_CHECK_EQ(dir_ver_of(vob, fresh).dir_ver_saved, 0);
        CHILD_CHECK_EQ(dir_ver_of(vob, fresh).dir_ver_rddir_done, 0);
        CHILD_CHECK_EQ(validated(vob, fresh, "f4"), 0);
        CHILD_CHECK_EQ(validated(vob, top, "f3"), 1);
        // The default scope still holds the root alone.
        CHILD_CHECK_EQ(scope_names(AUTOMATIC_LOAD_SCOPE_OID).size(), 1);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

// A model of one VOB's tree: each name with its directory, scope and what it selects.
struct TreeModel {
    struct Name {
        uint32_t dir;
        std::string name;
        uint32_t node;
        uint32_t mtype;
        int scope;  // 0 the default, 1 A, 2 B
    };
    std::vector<Name> names;  // in creation order (the scopes' order)

    // Removes the names that which picks, and for each directory version among them the names
    // in it and what lies below them.
    void drop(const std::function<bool(const Name &)> &which)
    {
        std::vector<uint32_t> dirs;
        for (auto it = names.begin(); it != names.end();) {
            if (!which(*it)) {
                ++it;
                continue;
            }
            if (it->mtype == SKF_MTYPE_DIR_VER)
                dirs.push_back(it->node);
            it = names.erase(it);
        }
        for (uint32_t d : dirs)
            drop([d](const Name &n) { return n.dir == d; });
    }
    // Deleting scope s: its names, its directories with all below them.
    void delete_scope(int s)
    {
        drop([s](const Name &n) { return n.scope == s; });
    }
    std::set<uint32_t> nodes() const
    {
        std::set<uint32_t> out;
        for (const Name &n : names)
            out.insert(n.node);
        return out;
    }
};

TEST_F(ScopeLoad, DeletingAScopeWithInterleavedNamesRemovesEachVersionOnce)
{
    run([] {
        tbs_oid_t scopes[3] = {AUTOMATIC_LOAD_SCOPE_OID, oid_of(900), oid_of(901)};
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&scopes[1], 3, "a"), 0);
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&scopes[2], 4, "b"), 0);
        const uint32_t gns[3] = {1, 3, 4};
        tbs_dbid_t vob = make_vob(1);
        uint32_t root = create_ver(vob, 0, nullptr, 1, 2, SKF_MTYPE_DIR_VER);
        CHILD_CHECK_NE(root, 0);
        TreeModel m;
        std::vector<uint32_t> dirs = {root};
        std::vector<std::pair<uint32_t, uint32_t>> files;  // (element, version) numbers for second names
        std::mt19937 rng(391);
        uint32_t next = 10;
        for (int i = 0; i < 90; ++i) {
            uint32_t dir = dirs[rng() % dirs.size()];
            int scope = static_cast<int>(rng() % 3);
            Place at = {scope == 0 ? nullptr : &scopes[scope], gns[scope], 0};
            std::string name = "n" + std::to_string(i);
            int kind = static_cast<int>(rng() % 6);
            uint32_t node = 0, mtype = SKF_MTYPE_FILE_VER;
            if (kind == 0 && !files.empty()) {
                // Another name of a file version, in any scope.
                auto [elem_n, ver_n] = files[rng() % files.size()];
                node = create_ver(vob, dir, name.c_str(), elem_n, ver_n, mtype, at);
            } else if (kind <= 2 && dirs.size() < 15) {
                mtype = SKF_MTYPE_DIR_VER;
                node = create_ver(vob, dir, name.c_str(), next, next + 1, mtype, at);
                dirs.push_back(node);
            } else if (kind == 3) {
                mtype = SKF_MTYPE_SLINK;
                node = create_slink(vob, dir, name.c_str(), next, "t" + name, at);
            } else {
                node = create_ver(vob, dir, name.c_str(), next, next + 1, mtype, at);
                files.push_back({next, next + 1});
            }
            next += 2;
            CHILD_CHECK_NE(node, 0);
            m.names.push_back({dir, name, node, mtype, scope});
        }
        for (uint32_t dir : dirs)
            CHILD_CHECK_EQ(skf_db_ver_set_load_done(vob, dir, 0), 0);
        CHILD_CHECK(scope_names(scopes[1]).size() > 20);

        TreeModel before = m;
        CHILD_CHECK_EQ(skf_db_delete_lr_scope(&scopes[1]), 0);
        m.delete_scope(1);
        uint32_t node = 0;
        db_address dba = 0;
        CHILD_CHECK_STATUS(skf_db_lookup_lr_scope_oid(&scopes[1], &dba), TBS_ST_NOT_FOUND);
        // Exactly the model's names are left, each directory listing them in order.
        std::map<uint32_t, std::vector<std::string>> want;
        for (const TreeModel::Name &n : m.names)
            want[n.dir].push_back(n.name);
        for (const TreeModel::Name &n : m.names)
            if (n.mtype == SKF_MTYPE_DIR_VER)
                want[n.node];
        want[root];
        for (const auto &[dir, names] : want)
            CHILD_CHECK_EQ(listing(vob, dir), names);
        // Every version and link without a name went, each once; the elements stay.
        std::set<uint32_t> left = m.nodes();
        int64_t versions = 1, links = 0;
        for (uint32_t n : left) {
            uint32_t mtype = 0;
            CHILD_CHECK_EQ(skf_db_obj_get_mtype(vob, n, &mtype), 0);
            (mtype == SKF_MTYPE_SLINK ? links : versions) += 1;
        }
        CHILD_CHECK_EQ(count_records(VNS_DB_VER), versions);
        CHILD_CHECK_EQ(count_records(VNS_DB_SLINK), links);
        CHILD_CHECK_EQ(count_records(DIR_VER_ENT), static_cast<int64_t>(m.names.size()) + 1);
        for (const TreeModel::Name &n : before.names)
            if (left.count(n.node) == 0)
                CHILD_CHECK_STATUS(skf_db_obj_get_mtype(vob, n.node, &node), TBS_ST_NOT_FOUND);
        // A directory that lost a name of the scope is to be read again.
        for (const TreeModel::Name &n : before.names)
            if (n.scope == 1 && want.count(n.dir) != 0) {
                int done = 9;
                CHILD_CHECK_EQ(skf_db_ver_get_readdir_done(vob, n.dir, &done, nullptr, nullptr), 0);
                CHILD_CHECK_EQ(done, 0);
            }

        // Deleting the default scope removes its names, the VOB's root with all below it, and keeps
        // its record.
        CHILD_CHECK_EQ(skf_db_delete_lr_scope(&AUTOMATIC_LOAD_SCOPE_OID), 0);
        CHILD_CHECK_EQ(count_records(VNS_DB_VER), 0);
        CHILD_CHECK_EQ(count_records(DIR_VER_ENT), 0);
        CHILD_CHECK_EQ(read_vob(vob).vob_root_dir, 0);
        CHILD_CHECK_EQ(scope_gens(AUTOMATIC_LOAD_SCOPE_OID), "1 0 0");
        CHILD_CHECK_EQ(count_records(LR_SCOPE), 2);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

TEST_F(ScopeLoad, MergesIntoANamedAndIntoTheDefaultScope)
{
    run([] {
        tbs_oid_t a = oid_of(900), b = oid_of(901), c = oid_of(902);
        std::string long_name(80, 'a');
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&a, 3, long_name.c_str()), 0);
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&b, 5, "b"), 0);
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&c, 7, "c"), 0);
        CHILD_CHECK_EQ(skf_db_begin_def_scope(9), 0);
        tbs_dbid_t vob = make_vob(1);
        uint32_t root = create_ver(vob, 0, nullptr, 1, 2, SKF_MTYPE_DIR_VER, {nullptr, 9, 0});
        uint32_t b1 = create_ver(vob, root, "b1", 3, 4, SKF_MTYPE_FILE_VER, {&b, 5, 0});
        uint32_t a1 = create_ver(vob, root, "a1", 5, 6, SKF_MTYPE_FILE_VER, {&a, 3, 0});
        uint32_t ad = create_ver(vob, root, "ad", 7, 8, SKF_MTYPE_DIR_VER, {&a, 3, 0});
        uint32_t c1 = create_ver(vob, ad, "c1", 9, 10, SKF_MTYPE_FILE_VER, {&c, 7, 0});
        uint32_t a2 = create_slink(vob, ad, "a2", 11, "c1", {&a, 3, 0});
        CHILD_CHECK(root);
        CHILD_CHECK(b1);
        CHILD_CHECK(a1);
        CHILD_CHECK(ad);
        CHILD_CHECK(c1);
        CHILD_CHECK(a2);
        int64_t versions = count_records(VNS_DB_VER), chains = count_records(DB_BYTES);

        // Refusals first: nothing moves.
        tbs_oid_t none = oid_of(903);
        CHILD_CHECK_STATUS(skf_db_remove_lr_scope(&a, 1, &none), TBS_ST_NOT_FOUND);
        CHILD_CHECK_STATUS(skf_db_remove_lr_scope(&a, 1, &a), TBS_ST_EINVAL);
        CHILD_CHECK_STATUS(skf_db_remove_lr_scope(&AUTOMATIC_LOAD_SCOPE_OID, 1, nullptr),
                           TBS_ST_EINVAL);
        CHILD_CHECK_EQ(scope_names(a).size(), 3);
        CHILD_CHECK_EQ(scope_names(b).size(), 1);

        // Into b, deleting a: b's own name first, then a's in their order, with b's identifier
        // and generation; the versions stay.
        CHILD_CHECK_EQ(skf_db_remove_lr_scope(&a, 1, &b), 0);
        auto names = scope_names(b);
        CHILD_CHECK_EQ(names.size(), 4);
        CHILD_CHECK_EQ(names[0].second, b1);
        CHILD_CHECK_EQ(names[1].second, a1);
        CHILD_CHECK_EQ(names[2].second, ad);
        CHILD_CHECK_EQ(names[3].second, a2);
        db_address dba = 0;
        CHILD_CHECK_STATUS(skf_db_lookup_lr_scope_oid(&a, &dba), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(count_records(DB_BYTES), chains - 1);
        for (const char *n : {"a1", "ad"}) {
            vns_db_dir_ver_ent ent = name_entry(vob, root, n);
            CHILD_CHECK(tbs_oid_eq(&ent.dir_ver_ent_scope_oid, &b));
            CHILD_CHECK_EQ(ent.dir_ver_ent_scope_gn, 5);
        }
        // Into the default scope, keeping c's record empty.
        CHILD_CHECK_EQ(skf_db_remove_lr_scope(&c, 0, nullptr), 0);
        int empty = 0;
        CHILD_CHECK_EQ(skf_db_is_lr_scope_empty(&c, &empty), 0);
        CHILD_CHECK_EQ(empty, 1);
        CHILD_CHECK_EQ(scope_gens(c), "7 6 0");
        names = scope_names(AUTOMATIC_LOAD_SCOPE_OID);
        CHILD_CHECK_EQ(names.size(), 2);
        CHILD_CHECK_EQ(names[0].second, root);
        CHILD_CHECK_EQ(names[1].second, c1);
        vns_db_dir_ver_ent ent = name_entry(vob, ad, "c1");
        CHILD_CHECK(tbs_oid_eq(&ent.dir_ver_ent_scope_oid, &AUTOMATIC_LOAD_SCOPE_OID));
        CHILD_CHECK_EQ(ent.dir_ver_ent_scope_gn, 9);
        CHILD_CHECK_EQ(count_records(VNS_DB_VER), versions);
        CHILD_CHECK_EQ(listing(vob, ad), (std::vector<std::string>{"c1", "a2"}));
        // Merging the default scope into a named one moves its names, and keeps its record.
        CHILD_CHECK_EQ(skf_db_remove_lr_scope(&AUTOMATIC_LOAD_SCOPE_OID, 1, &c), 0);
        CHILD_CHECK_EQ(scope_names(c).size(), 2);
        CHILD_CHECK(scope_names(AUTOMATIC_LOAD_SCOPE_OID).empty());
        CHILD_CHECK_EQ(scope_gens(AUTOMATIC_LOAD_SCOPE_OID), "9 8 0");
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

TEST_F(ScopeLoad, ARefreshInAnotherScopeMovesTheNameAndToTheDefaultScopeWhatLiesBelow)
{
    run([] {
        tbs_oid_t a = oid_of(900), b = oid_of(901);
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&a, 2, "a"), 0);
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&b, 3, "b"), 0);
        tbs_dbid_t vob = make_vob(1);
        uint32_t root = create_ver(vob, 0, nullptr, 1, 2, SKF_MTYPE_DIR_VER);
        uint32_t d = create_ver(vob, root, "d", 3, 4, SKF_MTYPE_DIR_VER, {&a, 2, 0});
        uint32_t e = create_ver(vob, d, "e", 5, 6, SKF_MTYPE_DIR_VER, {&a, 2, 0});
        CHILD_CHECK(root);
        CHILD_CHECK(d);
        CHILD_CHECK(e);
        CHILD_CHECK(create_ver(vob, d, "f", 7, 8, SKF_MTYPE_FILE_VER, {&a, 2, 0}));
        CHILD_CHECK_NE(create_ver(vob, d, "g", 9, 10, SKF_MTYPE_FILE_VER, {&b, 3, 0}), 0);
        CHILD_CHECK_NE(create_ver(vob, e, "h", 11, 12, SKF_MTYPE_FILE_VER, {&a, 2, 0}), 0);
        CHILD_CHECK_EQ(scope_names(a).size(), 4);
        CHILD_CHECK_EQ(scope_names(b).size(), 1);

        // The same version under the same name, in the same scope and generation: nothing moves.
        CHILD_CHECK_EQ(create_ver(vob, root, "d", 3, 4, SKF_MTYPE_DIR_VER, {&a, 2, 0}), d);
        CHILD_CHECK_EQ(scope_names(a).size(), 4);
        // Into b at generation 8: the name moves and is stamped, what lies below stays in a.
        CHILD_CHECK_EQ(
            create_ver(vob, root, "d", 3, 4, SKF_MTYPE_DIR_VER, {&b, 8, SKF_DB_SCOPE_OP_LOAD}), d);
        vns_db_dir_ver_ent ent = name_entry(vob, root, "d");
        CHILD_CHECK(tbs_oid_eq(&ent.dir_ver_ent_scope_oid, &b));
        CHILD_CHECK_EQ(ent.dir_ver_ent_scope_gn, 8);
        CHILD_CHECK_EQ(scope_names(a).size(), 3);
        CHILD_CHECK_EQ(scope_names(b).size(), 2);
        CHILD_CHECK_EQ(dir_ver_of(vob, d).dir_ver_saved, 3);
        CHILD_CHECK_EQ(dir_ver_of(vob, d).dir_ver_rddir_done, 0);
        // Into the default scope: the names below follow, with their generations, down the tree.
        CHILD_CHECK_EQ(create_ver(vob, root, "d", 3, 4, SKF_MTYPE_DIR_VER), d);
        CHILD_CHECK(scope_names(a).empty());
        CHILD_CHECK(scope_names(b).empty());
        CHILD_CHECK_EQ(scope_names(AUTOMATIC_LOAD_SCOPE_OID).size(), 6);
        for (const char *n : {"e", "f", "g"}) {
            ent = name_entry(vob, d, n);
            CHILD_CHECK(tbs_oid_eq(&ent.dir_ver_ent_scope_oid, &AUTOMATIC_LOAD_SCOPE_OID));
            CHILD_CHECK_EQ(ent.dir_ver_ent_scope_gn, (n[0] == 'g' ? 3u : 2u));
        }
        ent = name_entry(vob, e, "h");
        CHILD_CHECK(tbs_oid_eq(&ent.dir_ver_ent_scope_oid, &AUTOMATIC_LOAD_SCOPE_OID));
        CHILD_CHECK_EQ(ent.dir_ver_ent_scope_gn, 2);
        // A name moved on its own between scopes.
        db_address at = 0;
        name_entry(vob, d, "f", &at);
        int changed = 0, to_default = 0;
        CHILD_CHECK_EQ(skf_db_dir_ver_ent_update_scope(at, &a, 6, nullptr, &changed, &to_default),
                       0);
        CHILD_CHECK_EQ(changed, 1);
        CHILD_CHECK_EQ(to_default, 0);
        CHILD_CHECK_EQ(scope_names(a).size(), 1);
        CHILD_CHECK_EQ(skf_db_dir_ver_ent_update_scope(at, &a, 6, nullptr, &changed, &to_default),
                       0);
        CHILD_CHECK_EQ(changed, 0);
        CHILD_CHECK_EQ(skf_db_dir_ver_ent_reconn_scope(at, &b), 0);
        CHILD_CHECK_EQ(scope_names(b).size(), 1);
        tbs_oid_t none = oid_of(909);
        CHILD_CHECK_STATUS(skf_db_dir_ver_ent_reconn_scope(at, &none), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(scope_names(b).size(), 1);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

}  // namespace
