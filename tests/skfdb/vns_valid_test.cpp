// The namespace's marks: a table of mark transitions (validated names, stale versions, readdir
// done), the refusals, re-reads of directories followed against a model (names invalidated,
// refreshed, the rest removed with what lies below them), the stale mark in the dump, and the
// cleanup of the namespace with and without elements, whose failure aborts the transaction.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "skfdb/skfdb_vns_valid.h"
#include "dump_fixture.h"
#include "vns_fixture.h"
#include "status_names.h"

using skfdb_test::ChildResult;
using namespace vns_test;

namespace {

// The body is empty, so the tests of this suite run on what ViewTest gives them and on the helpers
// below.
class VnsValid : public record_test::ViewTest {};

using record_test::count_records;

// Folds the status and the mark into one number: 0 or 1 is the mark as read, -1 says that the call
// failed or wrote nothing. A name that is missing can therefore not pass for one that is merely
// not validated.
int validated(tbs_dbid_t vob, uint32_t dir, const char *name)
{
    int mark = -1;
    return skf_db_ver_get_validated(vob, dir, name, &mark) == 0 ? mark : -1;
}

// Reads like validated, with -1 for a node that has no stale mark to give, such as an element or a
// link.
int stale(tbs_dbid_t vob, uint32_t node)
{
    int mark = -1;
    return skf_db_ver_get_stale(vob, node, &mark) == 0 ? mark : -1;
}

// The two further outputs of the call are not wanted here and are passed as null; the result again
// is the mark, or -1 on failure.
int readdir_done(tbs_dbid_t vob, uint32_t dir)
{
    int mark = -1;
    return skf_db_ver_get_readdir_done(vob, dir, &mark, nullptr, nullptr) == 0 ? mark : -1;
}

// The tree of the mark table: root R with the directory "src" (S) holding two versions of one
// file element ("a.c" A, "a2.c" A2), the link "ln" and the empty directory "empty" (E).
struct MarkTree {
    // Zero in any of these fields means not built yet. build_mark_tree checks each id against 0 as
    // it fills them in.
    tbs_dbid_t vob = 0;
    // Node ids within vob, not oids. elem is the one file element that a and a2 are both versions
    // of, which lets a test invalidate the two through a single object.
    uint32_t root = 0, src = 0, a = 0, a2 = 0, link = 0, empty = 0, elem = 0;
};

// Returns 0 when the whole tree stands, so callers check the result against 0. The two numbers
// passed to create_ver name the element and the version: a.c is 5 and 6, a2.c is 5 and 7, and the
// shared 5 makes them two versions of one element.
int build_mark_tree(MarkTree *t)
{
    CHILD_CHECK_NE((t->vob = make_vob(1)), 0);
    CHILD_CHECK_NE((t->root = create_ver(t->vob, 0, nullptr, 1, 2, SKF_MTYPE_DIR_VER)), 0);
    CHILD_CHECK_NE((t->src = create_ver(t->vob, t->root, "src", 3, 4, SKF_MTYPE_DIR_VER)), 0);
    CHILD_CHECK_NE((t->a = create_ver(t->vob, t->src, "a.c", 5, 6, SKF_MTYPE_FILE_VER)), 0);
    CHILD_CHECK_NE((t->a2 = create_ver(t->vob, t->src, "a2.c", 5, 7, SKF_MTYPE_FILE_VER)), 0);
    CHILD_CHECK_NE((t->link = create_slink(t->vob, t->root, "ln", 8, "a.c")), 0);
    CHILD_CHECK_NE((t->empty = create_ver(t->vob, t->root, "empty", 9, 10, SKF_MTYPE_DIR_VER)), 0);
    // create_ver returns only the version's node, so the element's node has to be looked up by the
    // oid made from number 5.
    tbs_oid_t elem_oid = oid_of(5);
    CHILD_CHECK_EQ(skf_db_vns_elem_lookup(t->vob, &elem_oid, &t->elem), 0);
    // A directory version starts out as not read completely. This loop brings the three
    // directories to the readdir-done marks "111" that the expected strings of the table start
    // from.
    for (uint32_t dir : {t->root, t->src, t->empty})
        CHILD_CHECK_EQ(skf_db_ver_set_load_done(t->vob, dir, 0), 0);
    return 0;
}

// The marks as digits: the names src, a.c, a2.c, ln, empty; the stale marks of S, A, A2; the
// readdir-done marks of R, S, E.
std::string marks(const MarkTree &t)
{
    // The result has a fixed width of eleven digits in three groups as long as each read succeeds.
    // A read that fails adds "-1", two characters in place of one, so the string then matches no
    // expected value.
    std::ostringstream out;
    out << validated(t.vob, t.root, "src") << validated(t.vob, t.src, "a.c") << validated(t.vob, t.src, "a2.c")
        << validated(t.vob, t.root, "ln") << validated(t.vob, t.root, "empty") << " " << stale(t.vob, t.src)
        << stale(t.vob, t.a) << stale(t.vob, t.a2) << " " << readdir_done(t.vob, t.root)
        << readdir_done(t.vob, t.src) << readdir_done(t.vob, t.empty);
    return out.str();
}

// Runs each row of the table on the same committed tree and compares the complete mark string, not
// just the mark that was set. A change that spills over to a neighbouring name, version or
// directory fails the row as well.
TEST_F(VnsValid, MarkTransitions)
{
    run([] {
        MarkTree t;
        CHILD_CHECK_EQ(build_mark_tree(&t), 0);
        CHILD_CHECK_EQ(marks(t), "11111 000 111");
        // The tree must be committed before the table starts. The abort after each case then
        // returns to this state; without the commit the first abort would take the tree away too.
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        // skf_db_mark_sub_ver_stale takes the address of the VOB record, while the other
        // operations in the table take the dbid, so both forms are kept at hand.
        db_address v = vob_dba(t.vob);
        using Op = std::function<tbs_status_t()>;
        struct Case {
            const char *what;
            // Run in order within one transaction, each with status 0 required. Rows whose text
            // begins with "..." repeat the invalidation of an earlier row first, because nothing
            // carries over from row to row.
            std::vector<Op> ops;
            // The string marks must give after the last operation. Example: "10011 000 101" says
            // that src, ln and empty are validated but a.c and a2.c are not, that no version is
            // stale, and that of R, S and E only S no longer counts as read completely.
            const char *want;
        } cases[] = {
            {"a version marked stale", {[&] { return skf_db_ver_set_stale(t.vob, t.a, 1); }}, "11111 010 111"},
            {"marked twice, then current again",
             {[&] { return skf_db_ver_set_stale(t.vob, t.a, 1); }, [&] { return skf_db_ver_set_stale(t.vob, t.a, 7); },
              [&] { return skf_db_ver_set_stale(t.vob, t.a, 0); }},
             "11111 000 111"},
            {"one name invalidated", {[&] { return skf_db_ver_set_validated(t.vob, t.src, "a.c", 0); }},
             "10111 000 111"},
            {"a directory's names invalidated", {[&] { return skf_db_mark_sub_ver_stale(v, t.src, 1); }},
             "10011 000 101"},
            {"... and confirmed: not read completely for that",
             {[&] { return skf_db_mark_sub_ver_stale(v, t.src, 1); },
              [&] { return skf_db_mark_sub_ver_stale(v, t.src, 0); }},
             "11111 000 101"},
            {"... and confirmed by the load's end",
             {[&] { return skf_db_mark_sub_ver_stale(v, t.src, 1); },
              [&] { return skf_db_ver_set_load_done(t.vob, t.src, 1); }},
             "11111 000 111"},
            {"an empty directory invalidated", {[&] { return skf_db_mark_sub_ver_stale(v, t.empty, 1); }},
             "11111 000 110"},
            {"an empty directory confirmed", {[&] { return skf_db_mark_sub_ver_stale(v, t.empty, 0); }},
             "11111 000 111"},
            {"a directory version invalidated: its names and those in it, not its stale mark",
             {[&] { return skf_db_obj_set_validated(t.vob, t.src, 0); }}, "00011 000 101"},
            {"a file version invalidated: its name, not its stale mark",
             {[&] { return skf_db_obj_set_validated(t.vob, t.a, 0); }}, "10111 000 111"},
            {"a file element invalidated: both its versions stale, both names",
             {[&] { return skf_db_obj_set_validated(t.vob, t.elem, 0); }}, "10011 011 111"},
            {"... and validated again: the stale marks stay",
             {[&] { return skf_db_obj_set_validated(t.vob, t.elem, 0); },
              [&] { return skf_db_obj_set_validated(t.vob, t.elem, 1); }},
             "11111 011 111"},
            {"a link invalidated", {[&] { return skf_db_obj_set_validated(t.vob, t.link, 0); }}, "11101 000 111"},
            {"the readdir-done mark of a directory read again",
             {[&] { return skf_db_mark_sub_ver_stale(v, t.src, 1); },
              [&] { return skf_db_ver_set_validated(t.vob, t.src, "a.c", 1); },
              [&] { return skf_db_ver_set_validated(t.vob, t.src, "a2.c", 5); }},
             "11111 000 101"},
        };
        // Each case from the confirmed tree, undone by the abort.
        for (const Case &c : cases) {
            CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
            for (const Op &op : c.ops)
                CHILD_CHECK_EQ(op(), 0);
            // The marks have to be taken before the abort, which puts the old ones back.
            std::string got = marks(t);
            // The comparison below knows only the two strings, so the row's description is printed
            // here to tell which case failed.
            if (got != c.want)
                fprintf(stderr, "%s: %s, not %s\n", c.what, got.c_str(), c.want);
            CHILD_CHECK_EQ(got, c.want);
            CHILD_CHECK_EQ(skf_db_trans_abort(1), 0);
        }
        // An object answers for its first name; an element for its first version's.
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        // Only the name a.c loses its mark. Its version a must then read as 0, while a2, another
        // version of the same element, and the link still read as 1.
        CHILD_CHECK_EQ(skf_db_ver_set_validated(t.vob, t.src, "a.c", 0), 0);
        // Starts at a value that is neither mark, so a call that returns 0 without writing the
        // output fails the next check.
        int mark = 9;
        CHILD_CHECK_EQ(skf_db_obj_get_validated(t.vob, t.a, &mark), 0);
        CHILD_CHECK_EQ(mark, 0);
        CHILD_CHECK_EQ(skf_db_obj_get_validated(t.vob, t.a2, &mark), 0);
        CHILD_CHECK_EQ(mark, 1);
        CHILD_CHECK_EQ(skf_db_obj_get_validated(t.vob, t.link, &mark), 0);
        CHILD_CHECK_EQ(mark, 1);
        // Which of the two versions the element hands out first is not assumed. It is asked for,
        // and the expected mark follows from it: 0 if it is a, whose name was invalidated above, 1
        // if it is a2.
        uint32_t first = 0;
        CHILD_CHECK_EQ(skf_db_elem_get_ver(t.vob, t.elem, &first), 0);
        CHILD_CHECK_EQ(skf_db_obj_get_validated(t.vob, t.elem, &mark), 0);
        CHILD_CHECK_EQ(mark, (first == t.a ? 0 : 1));
        return skf_db_trans_abort(1) == 0 ? 0 : 1;
    });
}

// Covers objects that have no mark to give, by themselves or for want of a name. A table pairs
// each such call with its exact status, and a last look at the marks shows that the refused
// changes left the tree as it was.
TEST_F(VnsValid, RefusalsAndVersionsWithoutNames)
{
    run([] {
        MarkTree t;
        CHILD_CHECK_EQ(build_mark_tree(&t), 0);
        db_address v = vob_dba(t.vob);
        // A version that no name selects reads as not validated; so does an element whose version
        // has no names.
        uint32_t nameless = make_elem_version(t.vob, 40, 41, SKF_MTYPE_FILE_VER);
        CHILD_CHECK_NE(nameless, 0);
        int mark = 9;
        CHILD_CHECK_EQ(skf_db_obj_get_validated(t.vob, nameless, &mark), 0);
        CHILD_CHECK_EQ(mark, 0);
        // make_elem_version creates the element just before its version, so the element's node id
        // is one less than the version's.
        CHILD_CHECK_EQ(skf_db_obj_get_validated(t.vob, nameless - 1, &mark), 0);
        CHILD_CHECK_EQ(mark, 0);
        // Invalidating a version works through its names. With no names there is nothing to
        // change, yet the call succeeds, and the version does not become stale in place of it.
        CHILD_CHECK_EQ(skf_db_obj_set_validated(t.vob, nameless, 0), 0);
        CHILD_CHECK_EQ(stale(t.vob, nameless), 0);
        // An element without a version in the view.
        uint32_t lonely = make_elem(t.vob, 42, SKF_MTYPE_FILE_ELEM);
        // Unlike the element above, this one has no version at all. Reading its mark gives
        // TBS_ST_NOT_FOUND, but setting it is a success that changes nothing; the table holds both
        // rows.
        CHILD_CHECK_NE(lonely, 0);
        struct Case {
            const char *what;
            std::function<tbs_status_t()> op;
            // The exact status is compared, so a call that fails for a different reason does not
            // count as the refusal meant here.
            tbs_status_t status;
        } cases[] = {
            {"stale mark of an element", [&] { return skf_db_ver_get_stale(t.vob, t.elem, &mark); },
             TBS_ST_NOT_FOUND},
            {"stale mark of a link", [&] { return skf_db_ver_set_stale(t.vob, t.link, 1); },
             TBS_ST_NOT_FOUND},
            {"stale mark of no node", [&] { return skf_db_ver_get_stale(t.vob, 999, &mark); },
             TBS_ST_NOT_FOUND},
            {"a missing name", [&] { return skf_db_ver_get_validated(t.vob, t.src, "b.c", &mark); },
             TBS_ST_NOT_FOUND},
            {"a name in another directory",
             [&] { return skf_db_ver_set_validated(t.vob, t.root, "a.c", 0); },
             TBS_ST_NOT_FOUND},
            {"no directory version", [&] { return skf_db_mark_sub_ver_stale(v, t.a, 1); },
             TBS_ST_NOT_FOUND},
            {"no object", [&] { return skf_db_obj_get_validated(t.vob, 999, &mark); },
             TBS_ST_NOT_FOUND},
            {"an element without versions",
             [&] { return skf_db_obj_get_validated(t.vob, lonely, &mark); },
             TBS_ST_NOT_FOUND},
            {"an element without versions, set",
             [&] { return skf_db_obj_set_validated(t.vob, lonely, 0); },
             0},
            {"no directory to re-read",
             [&] {
                 // An output the call needs; its value does not matter, since only the status for
                 // the unknown directory 999 is compared.
                 int marked = 0;
                 return skf_db_remove_not_validated_sub_vers(v, 999, &marked);
             },
             TBS_ST_NOT_FOUND},
        };
        for (const Case &c : cases) {
            tbs_status_t st = c.op();
            if (st != c.status)
                fprintf(stderr, "%s: %d\n", c.what, st);
            CHILD_CHECK_STATUS(st, c.status);
        }
        // Every public operation refuses a VOB dbid of 0 with TBS_ST_NOT_FOUND and one without its
        // bit with TBS_ST_VIEW_UNKNOWN_ERR.
        std::vector<std::function<tbs_status_t(tbs_dbid_t)>> ops = {
            [&](tbs_dbid_t d) { return skf_db_ver_get_stale(d, t.a, &mark); },
            [&](tbs_dbid_t d) { return skf_db_ver_set_stale(d, t.a, 1); },
            [&](tbs_dbid_t d) { return skf_db_ver_get_validated(d, t.src, "a.c", &mark); },
            [&](tbs_dbid_t d) { return skf_db_ver_set_validated(d, t.src, "a.c", 0); },
            [&](tbs_dbid_t d) { return skf_db_obj_get_validated(d, t.a, &mark); },
            [&](tbs_dbid_t d) { return skf_db_obj_set_validated(d, t.a, 0); },
        };
        // v is the VOB's address without the dbid bit, so it serves as the malformed dbid. The
        // node ids and names passed along do exist, which leaves the dbid as the reason for the
        // refusal.
        for (const auto &op : ops)
            CHILD_CHECK(op(0) == TBS_ST_NOT_FOUND && op(v) == TBS_ST_VIEW_UNKNOWN_ERR);
        // Several refused calls would have set something, for example stale on a or not validated
        // on a.c. The unchanged string shows that none of them took effect.
        CHILD_CHECK_EQ(marks(t), "11111 000 111");
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

// A model of one VOB's names: for each directory version its names, each selecting a version
// (one name per version) with its validated mark; the stale and readdir-done marks.
struct Model {
    // One name in a directory and the version it selects. The mark belongs to the name; the stale
    // mark belongs to the version and is kept apart in Model::stale.
    struct Name {
        uint32_t node;
        // True for a directory version, in which case node is itself a key of dirs and done.
        bool dir;
        int valid;
        // The numbers the element's and the version's oids are made from. A refresh needs them to
        // ask for exactly the same version again.
        uint32_t elem_n, ver_n;
    };
    // Each live directory has an entry, even an empty one, since check_model compares the number
    // of entries with the DIR_VER records. The inner map keeps names sorted, which the comparison
    // with a listing relies on.
    std::map<uint32_t, std::map<std::string, Name>> dirs;
    // stale has an entry for each version, the root included; done has one for directories only.
    // Entries must go together with their version, or the model would describe nodes that no
    // longer exist.
    std::map<uint32_t, int> stale, done;

    // Forgets a directory and everything below it, depth first. The recursion ends because each
    // version has one name, so the names form a tree. Erasing other entries of a std::map leaves
    // the one being walked intact. The stale mark of dir itself is not touched here; the caller
    // erases it.
    void drop(uint32_t dir)
    {
        for (const auto &[name, n] : dirs[dir]) {
            stale.erase(n.node);
            if (n.dir)
                drop(n.node);
        }
        dirs.erase(dir);
        done.erase(dir);
    }
    // The name that selects node, as (directory, name).
    std::pair<uint32_t, std::string> name_of(uint32_t node) const
    {
        for (const auto &[dir, names] : dirs)
            for (const auto &[name, n] : names)
                if (n.node == node)
                    return {dir, name};
        return {0, ""};
    }
};

// Checks the database against the model: listings, marks of names, versions and directories, and
// each object's answer for its name.
int check_model(tbs_dbid_t vob, const Model &m)
{
    // Goes through the model's directories and asks the database about each. Records the model
    // does not know cannot show up this way; the counts at the end are there for them.
    for (const auto &[dir, names] : m.dirs) {
        std::vector<std::string> want;
        for (const auto &[name, n] : names)
            want.push_back(name);
        std::vector<std::string> got = listing(vob, dir);
        // The model keeps names in sorted order and not in the order they were created, so the
        // listing is sorted before the two are compared.
        std::sort(got.begin(), got.end());
        CHILD_CHECK_EQ(got, want);
        CHILD_CHECK_EQ(readdir_done(vob, dir), m.done.at(dir));
        for (const auto &[name, n] : names) {
            CHILD_CHECK_EQ(validated(vob, dir, name.c_str()), n.valid);
            // at is used rather than [] because m is const, and a node the model has lost throws
            // instead of quietly reading as 0.
            CHILD_CHECK_EQ(stale(vob, n.node), m.stale.at(n.node));
            int mark = -1;
            // An object answers for its first name, and in this model a version has just one, so
            // the answer must equal that name's own mark.
            CHILD_CHECK_EQ(skf_db_obj_get_validated(vob, n.node, &mark), 0);
            CHILD_CHECK_EQ(mark, n.valid);
        }
    }
    // Starts at 1 for the root, which no name selects. A root with two names, one of them a
    // directory with three, makes 1 + 2 + 3 = 6 version records and 2 directory records; one more
    // would be a version that a removal left behind.
    size_t versions = 1;
    for (const auto &[dir, names] : m.dirs)
        versions += names.size();
    CHILD_CHECK_EQ(count_records(VNS_DB_VER), static_cast<int64_t>(versions));
    CHILD_CHECK_EQ(count_records(DIR_VER), static_cast<int64_t>(m.dirs.size()));
    return 0;
}

TEST_F(VnsValid, ReReadsOfDirectoriesFollowTheModel)
{
    run([] {
        tbs_dbid_t vob = make_vob(1);
        Model m;
        // Source of fresh numbers, clear of the root's 1 and 2. Each addition uses two: the first
        // gets 10 for its element and 11 for its version and a name ending in 10, the next starts
        // at 12.
        uint32_t next = 10;
        uint32_t root = create_ver(vob, 0, nullptr, 1, 2, SKF_MTYPE_DIR_VER);
        CHILD_CHECK_NE(root, 0);
        m.dirs[root];
        m.done[root] = 0;
        m.stale[root] = 0;
        // Creates a version and enters it in the model in step: name validated, version not stale,
        // a directory not yet read completely. It returns 1 if nothing was created, which the
        // caller's check turns into a failure.
        auto add = [&](uint32_t dir, bool is_dir) {
            std::string name = (is_dir ? "d" : "f") + std::to_string(next);
            uint32_t node = create_ver(vob, dir, name.c_str(), next, next + 1, is_dir ? 3 : 8);
            if (node == 0)
                return 1;
            m.dirs[dir][name] = {node, is_dir, 1, next, next + 1};
            m.stale[node] = 0;
            if (is_dir) {
                m.dirs[node];
                m.done[node] = 0;
            }
            next += 2;
            return 0;
        };
        // A fixed seed and plain remainders give the same sequence of steps on each run, so the
        // step number printed on a failure can be reached again.
        std::mt19937 rng(39);
        // The root is never dropped, so dirs has at least one entry and the remainder is not taken
        // by zero.
        auto pick_dir = [&] {
            auto it = m.dirs.begin();
            std::advance(it, rng() % m.dirs.size());
            return it->first;
        };
        int removals = 0, refreshes = 0;
        for (int step = 0; step < 240; ++step) {
            uint32_t dir = pick_dir();
            // This reference stays valid while add inserts further directories, because a std::map
            // does not move its elements.
            auto &names = m.dirs[dir];
            // For an empty directory this is the end iterator. The first branch below takes that
            // case, so the later branches may dereference it.
            auto it = names.begin();
            if (!names.empty())
                std::advance(it, rng() % names.size());
            int op = static_cast<int>(rng() % 8);
            if (names.empty() || op == 0) {
                // About one addition in three is a directory, until there are twelve. The limit
                // keeps the tree small enough to be compared in full after every step.
                CHILD_CHECK_EQ(add(dir, rng() % 3 == 0 && m.dirs.size() < 12), 0);
            } else if (op == 1) {
                // One name invalidated.
                CHILD_CHECK_EQ(skf_db_ver_set_validated(vob, dir, it->first.c_str(), 0), 0);
                // Only the name changes. The directory's readdir-done mark stays, in contrast to
                // the next operation, which invalidates the names as a group and clears it.
                it->second.valid = 0;
            } else if (op == 2) {
                // The names of a directory invalidated, as the agent does when it learns of a change.
                CHILD_CHECK_EQ(skf_db_mark_sub_ver_stale(vob_dba(vob), dir, 1), 0);
                for (auto &[name, n] : names)
                    n.valid = 0;
                m.done[dir] = 0;
            } else if (op == 3 && it->second.dir) {
                // A directory version invalidated as an object: its own name and those in it.
                CHILD_CHECK_EQ(skf_db_obj_set_validated(vob, it->second.node, 0), 0);
                // The mark of the name lies in dir, the marks of the names inside lie in the
                // version's own directory. The readdir-done mark is cleared for the inner one
                // only, and no version becomes stale.
                it->second.valid = 0;
                for (auto &[name, n] : m.dirs[it->second.node])
                    n.valid = 0;
                m.done[it->second.node] = 0;
            } else if (op == 3) {
                // A file element invalidated: its version becomes stale.
                uint32_t elem = 0;
                CHILD_CHECK_EQ(skf_db_ver_get_elem(vob, it->second.node, &elem), 0);
                CHILD_CHECK_EQ(skf_db_obj_set_validated(vob, elem, 0), 0);
                it->second.valid = 0;
                // Each element number is used for a single version here, so invalidating the
                // element makes just this one stale.
                m.stale[it->second.node] = 1;
            } else if (op <= 5) {
                // A name confirmed by looking it up again: refreshed as created.
                Model::Name &n = it->second;
                // The same numbers under the same name must give back the same node. A different
                // one would mean that a second version was created instead of the first being
                // refreshed.
                CHILD_CHECK_EQ(
                    create_ver(vob, dir, it->first.c_str(), n.elem_n, n.ver_n, n.dir ? 3 : 8),
                    n.node);
                // A refresh clears the stale mark and makes a directory count as not read
                // completely again. The names inside it keep their marks, so they are not touched
                // in the model either.
                n.valid = 1;
                m.stale[n.node] = 0;
                if (n.dir)
                    m.done[n.node] = 0;
                ++refreshes;
            } else {
                // The directory read completely: the names not confirmed go, with what lies below.
                int marked = 9;
                CHILD_CHECK_EQ(skf_db_ver_set_readdir_done(vob, dir, 1, &marked, nullptr), 0);
                CHILD_CHECK_EQ(marked, 0);
                // Mirrors the removal: a validated name stays, any other goes. A directory is
                // dropped with its contents while its entry still exists, and erase returns the
                // next position, so no name is skipped.
                for (auto n = names.begin(); n != names.end();) {
                    if (n->second.valid) {
                        ++n;
                        continue;
                    }
                    if (n->second.dir)
                        m.drop(n->second.node);
                    m.stale.erase(n->second.node);
                    n = names.erase(n);
                    ++removals;
                }
                m.done[dir] = 1;
            }
            // Comparing after each step ties a difference to the operation that caused it, not to
            // a later one.
            int failed = check_model(vob, m);
            if (failed != 0) {
                fprintf(stderr, "step %d, operation %d\n", step, op);
                return failed;
            }
        }
        // Guards the test itself: with few removals or refreshes in the 240 steps, agreement with
        // the model would say little about them.
        CHILD_CHECK(removals > 10);
        CHILD_CHECK(refreshes > 10);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

TEST_F(VnsValid, TheDumpShowsTheStaleMark)
{
    run([] {
        MarkTree t;
        CHILD_CHECK_EQ(build_mark_tree(&t), 0);
        tbs_uuid_t view = TBS_UUID_NULL;
        view.time_low = 77;
        CHILD_CHECK_EQ(skf_db_create_vns_view(&view, 1), 0);
        CHILD_CHECK_EQ(skf_db_ver_set_stale(t.vob, t.a2, 1), 0);
        CHILD_CHECK_EQ(skf_db_ver_set_stale(t.vob, t.root, 1), 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        // The dumper is a separate program, so the marks are committed and the database closed
        // before the child ends and the dumper is started on the same directory.
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    skfdb_test::ProgramRun dumped = skfdb_test::run_program(skfdb_test::dumper_program(), {dir.path()});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    std::vector<std::string> files = skfdb_test::dump_files(dir.path());
    // A single view was written, so a single dump is expected; files[0] below depends on it.
    ASSERT_EQ(files.size(), 1u);
    // The stale mark is field 12 of a version's line and field 10 of the root's.
    std::map<std::string, std::string> stale_of;
    std::istringstream lines(files[0]);
    for (std::string line; std::getline(lines, line);) {
        // Splits the line at white space. The record's keyword is word 0, so the field numbers
        // above are plain indexes into f, and at throws if a line is shorter than expected.
        std::istringstream in(line);
        std::vector<std::string> f;
        for (std::string word; in >> word;)
            f.push_back(word);
        // The last word of the line, such as "4:a2.c", identifies the version and becomes the key.
        if (!f.empty() && f[0] == "Vns-Version")
            stale_of[f.back()] = f.at(12);
        if (!f.empty() && f[0] == "Vns-Root-Dir")
            stale_of["root"] = f.at(10);
    }
    std::map<std::string, std::string> want = {{"root", "1"}, {"3:src", "0"}, {"3:a.c", "0"},
                                               {"4:a2.c", "1"}, {"5:empty", "0"}};
    // Comparing the whole map finds a version line that is missing or one too many as well as a
    // wrong mark. The dump's text is printed if they differ.
    EXPECT_EQ(stale_of, want) << files[0];
}

// Two VOBs with trees in the default scope and in a scope with a long name, names and link texts
// long enough for byte chains, and a view record.
int build_cleanup_view(tbs_dbid_t vobs[2])
{
    // Fills vobs and builds the same tree in both, using the same numbers. Later checks lean on
    // that: per VOB there are the elements 1, 3, 5 and 9, and one node id counter value holds for
    // both.
    tbs_oid_t scope = oid_of(900);
    std::string long_name(200, 's');
    CHILD_CHECK_EQ(skf_db_create_lr_scope(&scope, 4, long_name.c_str()), 0);
    tbs_uuid_t view = TBS_UUID_NULL;
    view.time_low = 5;
    CHILD_CHECK_EQ(skf_db_create_vns_view(&view, 3), 0);
    // The generation number 6 is not looked at here; the cleanup test reads it back to show that
    // the default scope's record survives.
    CHILD_CHECK_EQ(skf_db_begin_def_scope(6), 0);
    Place in_scope = {&scope, 4, SKF_DB_SCOPE_OP_LOAD};
    for (int i = 0; i < 2; ++i) {
        tbs_dbid_t vob = vobs[i] = make_vob(10 + i, 20);
        CHILD_CHECK_NE(vob, 0);
        uint32_t root = create_ver(vob, 0, nullptr, 1, 2, SKF_MTYPE_DIR_VER);
        uint32_t dir = create_ver(vob, root, std::string(200, 'd').c_str(), 3, 4, SKF_MTYPE_DIR_VER, in_scope);
        CHILD_CHECK(root);
        CHILD_CHECK(dir);
        CHILD_CHECK(create_ver(vob, dir, "f", 5, 6, SKF_MTYPE_FILE_VER, in_scope));
        // g shares the element 5 with f but goes to the default scope, while f lies in the named
        // one, so versions of one element are spread over two scopes.
        CHILD_CHECK_NE(create_ver(vob, dir, "g", 5, 7, SKF_MTYPE_FILE_VER), 0);
        CHILD_CHECK_NE(create_slink(vob, root, "ln", 8, std::string(300, 't')), 0);
        // An element that has no version, to show that the cleanup treats it like the others.
        CHILD_CHECK_NE(make_elem(vob, 9, SKF_MTYPE_FILE_ELEM), 0);
    }
    return 0;
}

int64_t chains()
{
    // Adds up the three record types, so the result does not depend on which of them a given text
    // is stored in.
    return count_records(DB_BYTES) + count_records(DB_BYTES_SMALL) + count_records(DB_BYTES_MED);
}

TEST_F(VnsValid, CleanupEmptiesTheNamespaceKeepingElementsUnlessAsked)
{
    run([] {
        tbs_dbid_t vobs[2];
        CHILD_CHECK_EQ(build_cleanup_view(vobs), 0);
        // The check for no chains after the cleanup proves something only if there were some
        // before it.
        CHILD_CHECK(chains() > 0);
        CHILD_CHECK_EQ(count_records(LR_SCOPE), 2);
        // Read from the first VOB but compared with both further down, which works because they
        // were built by the same steps.
        uint32_t counter = read_vob(vobs[0]).vob_node_id;
        CHILD_CHECK_EQ(skf_db_cleanup_vns_recs(0), 0);
        for (int type : {DIR_VER, DIR_VER_ENT, VNS_DB_VER, VNS_DB_SLINK})
            CHILD_CHECK_EQ(count_records(type), 0);
        // Four elements per VOB stay, with their object records; no byte chain is left.
        CHILD_CHECK_EQ(count_records(VNS_DB_ELEM), 8);
        CHILD_CHECK_EQ(count_records(VNS_DB_OBJ), 8);
        CHILD_CHECK_EQ(chains(), 0);
        CHILD_CHECK_EQ(count_records(LR_SCOPE), 1);
        CHILD_CHECK_EQ(count_records(VNS_VIEW), 1);
        uint32_t gn = 0;
        CHILD_CHECK_EQ(skf_db_get_def_scope_gn(&gn), 0);
        CHILD_CHECK_EQ(gn, 6);
        for (tbs_dbid_t vob : vobs)
            CHILD_CHECK(read_vob(vob).vob_root_dir == 0 && read_vob(vob).vob_node_id == counter);
        // The elements answer, and a new tree gets new node ids.
        tbs_oid_t elem = oid_of(5);
        uint32_t node = 0;
        CHILD_CHECK_EQ(skf_db_vns_elem_lookup(vobs[0], &elem, &node), 0);
        // The root's element 1 is still there, so only the new version takes a node id, the one
        // after the kept counter.
        CHILD_CHECK_EQ(create_ver(vobs[0], 0, nullptr, 1, 2, SKF_MTYPE_DIR_VER), counter + 1);

        CHILD_CHECK_EQ(skf_db_cleanup_vns_recs(1), 0);
        for (int type : {DIR_VER, DIR_VER_ENT, VNS_DB_VER, VNS_DB_SLINK, VNS_DB_OBJ, VNS_DB_ELEM})
            CHILD_CHECK_EQ(count_records(type), 0);
        CHILD_CHECK_EQ(count_records(LR_SCOPE), 1);
        CHILD_CHECK_EQ(count_records(DB_VOB), 2);
        for (tbs_dbid_t vob : vobs)
            CHILD_CHECK_EQ(read_vob(vob).vob_node_id, 0);
        // With the elements gone the counter is back at 0, so the first object created gets node
        // id 1.
        CHILD_CHECK_EQ(make_elem(vobs[1], 1, SKF_MTYPE_DIR_ELEM), 1);
        // Removes the one element again. The call after it then runs on an empty namespace, which
        // must succeed as well.
        CHILD_CHECK_EQ(skf_db_cleanup_vns_recs(1), 0);
        CHILD_CHECK_EQ(skf_db_cleanup_vns_recs(0), 0);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

TEST_F(VnsValid, CleanupFailureAbortsAndLeavesTheNamespaceWhole)
{
    ChildResult r = run_unstarted([] {
        // A small cache, so that the cleanup's changes must leave it while the engine refuses writes.
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        CHILD_CHECK_EQ(skf_db_open_db(0, SKF_DB_MIN_PAGES), 0);
        CHILD_CHECK_EQ(skf_db_init_db(), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        CHILD_CHECK_EQ(skf_db_create_def_scope(), 0);
        tbs_dbid_t vobs[2];
        CHILD_CHECK_EQ(build_cleanup_view(vobs), 0);
        uint32_t dir = 0;
        uint32_t root = read_vob(vobs[0]).vob_root_dir;
        // The tree of build_cleanup_view is small, so this directory is added to give the cleanup
        // many records to change.
        CHILD_CHECK_NE((dir = create_ver(vobs[0], root, "many", 100, 101, SKF_MTYPE_DIR_VER)), 0);
        // Elements get the even numbers from 200 and versions the odd ones: 200 and 201 for n0,
        // 3198 and 3199 for n1499. None meets the numbers used by the trees or by "many".
        for (uint32_t n = 0; n < 1500; ++n)
            CHILD_CHECK_NE(create_ver(vobs[0], dir, ("n" + std::to_string(n)).c_str(), 200 + 2 * n,
                                      201 + 2 * n, SKF_MTYPE_FILE_VER),
                           0);
        std::vector<int64_t> before;
        for (int type : {DIR_VER, DIR_VER_ENT, VNS_DB_VER, VNS_DB_SLINK, VNS_DB_OBJ, VNS_DB_ELEM, LR_SCOPE})
            before.push_back(count_records(type));
        // Committed so that the abort further down returns to the complete namespace and not to an
        // empty one.
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);

        // Only the cleanup runs with writes refused. The option is taken back before the status is
        // checked, so the abort and the counting work under normal conditions.
        CHILD_CHECK_EQ(dt_on_opt(DT_OPT_READ_ONLY, &view_db_task), 0);
        tbs_status_t st = skf_db_cleanup_vns_recs(1);
        CHILD_CHECK_EQ(dt_off_opt(DT_OPT_READ_ONLY, &view_db_task), 0);
        CHILD_CHECK_STATUS(st, TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_EQ(skf_db_trans_abort(1), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        std::vector<int64_t> after;
        // The types must be in the same order as in the first loop, because the two vectors are
        // compared position by position.
        for (int type : {DIR_VER, DIR_VER_ENT, VNS_DB_VER, VNS_DB_SLINK, VNS_DB_OBJ, VNS_DB_ELEM, LR_SCOPE})
            after.push_back(count_records(type));
        CHILD_CHECK_EQ(after, before);
        CHILD_CHECK_EQ(read_vob(vobs[0]).vob_root_dir, root);
        // Record counts alone could agree while the names no longer lead anywhere, so the root and
        // the large directory are read through the layer too.
        CHILD_CHECK_EQ(listing(vobs[0], dir).size(), 1500);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
