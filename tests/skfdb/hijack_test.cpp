// Hijacked names: identifiers recorded only on names marked hijacked (any name may be cleared),
// read back, the key that stays once written, and the has-hijacks test and hijack list checked
// against a model through a random run of records and clears.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ct/key.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_hijack.h"
#include "names_fixture.h"
#include "record_fixture.h"

namespace {

using names_test::Item;
using names_test::oid_of;
using names_test::Tree;
using names_test::uuid_of;

// Links names through the Tree helper, some marked SKF_DB_ENT_HIJACKED, records identifiers on
// them with skf_db_hijack, and compares what skf_db_hijack_get, skf_db_has_hijacks and the sorted
// list report. A count of the raw DIR_ENT_HIJACK_VER keys goes below that interface, which lets
// the tests tell a name whose identifiers were cleared from one never written. A name must be
// linked before anything is recorded on it. The first test walks fixed cases with their refusals,
// the second repeats random writes against a model. The bodies run inside run_without_scope and
// return 0 once their checks have passed.
class Hijacks : public record_test::ViewTest {};

// The entries that hold DIR_ENT_HIJACK_VER.
int hijack_keys()
{
    // Counts from the last key backwards until a call returns nonzero, so a database error ends
    // the count just as the end of the keys does.
    int n = 0;
    for (int rc = dt_keylast(DIR_ENT_HIJACK_VER, &view_db_task, DT_DB_DEFAULT); rc == 0;
         rc = dt_keyprev(DIR_ENT_HIJACK_VER, &view_db_task, DT_DB_DEFAULT))
        ++n;
    return n;
}

// A failed listing comes back as one item named "failed", so a comparison with an expected list,
// even an empty one, does not pass by accident. Sorting frees the tests from the order in which
// skf_db_find_hijacks delivers; expected lists are sorted the same way.
std::vector<Item> hijack_list()
{
    std::vector<skiff_hijack_co_info> list;
    std::vector<Item> items;
    if (skf_db_find_hijacks(&list) != 0)
        return {Item{"failed", "", ""}};
    for (const auto &info : list)
        items.push_back(names_test::item(info.vob_uuid, info.dir_oid, info.name));
    std::sort(items.begin(), items.end());
    return items;
}

TEST_F(Hijacks, RecordedOnHijackedNamesReadAndCleared)
{
    skfdb_test::ChildResult r = run_without_scope([] {
        Tree t;
        tbs_dbid_t vob = t.vob(1);
        tbs_oid_t root_oid, dir_oid;
        tbs_dbid_t root = t.inode(vob, SKF_MTYPE_DIR_ELEM, true, &root_oid);
        tbs_dbid_t dir = t.inode(vob, SKF_MTYPE_DIR_ELEM, true, &dir_oid);
        tbs_dbid_t file = t.inode(vob, SKF_MTYPE_FILE_ELEM, false);
        std::string longest(SKF_DB_DIR_ENT_NAME_MAX, 'h');
        CHILD_CHECK(t.link(vob, root, "d", dir));
        CHILD_CHECK(t.link(vob, dir, "h1", file, SKF_DB_ENT_HIJACKED));
        CHILD_CHECK(t.link(vob, root, longest, file, SKF_DB_ENT_HIJACKED));
        CHILD_CHECK(t.link(vob, dir, "plain", file));
        // Set to 1 beforehand so that a call which left the flag untouched would fail the next
        // check.
        tbs_boolean_t any = 1;
        CHILD_CHECK_EQ(skf_db_has_hijacks(&any), 0);
        CHILD_CHECK(!any);
        CHILD_CHECK(hijack_list().empty());

        const tbs_oid_t o1 = oid_of(101), o2 = oid_of(102), o3 = oid_of(103);
        // Identifiers go only on hijacked names; two null ones (a clear) on any name.
        CHILD_CHECK_STATUS(skf_db_hijack(dir, "plain", &o1, &o2), TBS_ST_EINVAL);
        // One null identifier beside a real one is still a record, not a clear, so the unmarked
        // name refuses it.
        CHILD_CHECK_STATUS(skf_db_hijack(dir, "plain", &o1, nullptr), TBS_ST_EINVAL);
        CHILD_CHECK_STATUS(skf_db_hijack(dir, "absent", &o1, &o2), TBS_ST_NOT_FOUND);
        // The name exists and is hijacked; the missing SKF_DB_DBID_BIT alone causes this refusal.
        CHILD_CHECK_STATUS(skf_db_hijack(dir & ~SKF_DB_DBID_BIT, "h1", &o1, &o2),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        // A null pointer and a pointer to TBS_OID_NULL both count as a null identifier, so this
        // mixed pair is a clear.
        CHILD_CHECK_EQ(skf_db_hijack(dir, "plain", nullptr, &TBS_OID_NULL), 0);
        // The clear wrote a key on "plain", yet has_hijacks still answers no: a key alone is not a
        // hijack.
        CHILD_CHECK_EQ(hijack_keys(), 1);
        CHILD_CHECK_EQ(skf_db_has_hijacks(&any), 0);
        CHILD_CHECK(!any);

        CHILD_CHECK_EQ(skf_db_hijack(dir, "h1", &o1, &o2), 0);
        CHILD_CHECK_EQ(skf_db_hijack(root, longest.c_str(), &o3, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_has_hijacks(&any), 0);
        CHILD_CHECK(any);
        // The list names a hijack by VOB uuid and directory oid, so dir_oid and root_oid are used
        // here rather than the dbids.
        std::vector<Item> expected = {names_test::item(uuid_of(1), dir_oid, "h1"),
                                      names_test::item(uuid_of(1), root_oid, longest)};
        std::sort(expected.begin(), expected.end());
        CHILD_CHECK_EQ(hijack_list(), expected);

        tbs_oid_t got1, got2;
        CHILD_CHECK_EQ(skf_db_hijack_get(dir, "h1", &got1, &got2), 0);
        CHILD_CHECK(tbs_oid_eq(&got1, &o1));
        CHILD_CHECK(tbs_oid_eq(&got2, &o2));
        CHILD_CHECK_EQ(skf_db_hijack_get(root, longest.c_str(), &got1, &got2), 0);
        CHILD_CHECK(tbs_oid_eq(&got1, &o3));
        CHILD_CHECK(tbs_oid_eq(&got2, &TBS_OID_NULL));
        // "plain" holds a key by now, but the read still refuses it because the name is not marked
        // hijacked.
        CHILD_CHECK_STATUS(skf_db_hijack_get(dir, "plain", &got1, &got2), TBS_ST_EINVAL);
        CHILD_CHECK_STATUS(skf_db_hijack_get(dir, "absent", &got1, &got2), TBS_ST_NOT_FOUND);

        // A cleared hijack keeps its key; the test and the list pass over it.
        CHILD_CHECK_EQ(skf_db_hijack(dir, "h1", nullptr, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_hijack_get(dir, "h1", &got1, &got2), 0);
        CHILD_CHECK(tbs_oid_eq(&got1, &TBS_OID_NULL));
        CHILD_CHECK(tbs_oid_eq(&got2, &TBS_OID_NULL));
        // The three keys are those of "plain", "h1" and the longest name; clearing "h1" removed
        // none.
        CHILD_CHECK_EQ(hijack_keys(), 3);
        CHILD_CHECK_EQ(hijack_list(),
                       std::vector<Item>{names_test::item(uuid_of(1), root_oid, longest)});
        CHILD_CHECK_EQ(skf_db_hijack(root, longest.c_str(), nullptr, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_has_hijacks(&any), 0);
        CHILD_CHECK(!any);
        CHILD_CHECK(hijack_list().empty());
        return 0;
    });
    // Every refusal of a record is told, with the name; the reads' 1002 and 1072 are quiet.
    EXPECT_NE(r.output.find("Dir_entry_hijack of plain from dbid"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Dir_entry_hijack of absent from dbid"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Dir_entry_hijack_get"), std::string::npos) << r.output;
}

// A random run of records and clears over hijacked names in two VOBs, some of them with only a
// second identifier: after each step the list and the test agree with the model.
TEST_F(Hijacks, ListFollowsAModelOfRecordsAndClears)
{
    run_without_scope([] {
        Tree t;
        struct Name {
            tbs_dbid_t dir;
            tbs_oid_t dir_oid;
            tbs_uuid_t vob_uuid;
            std::string name;
        };
        std::vector<Name> names;
        for (uint32_t v = 1; v <= 2; ++v) {
            tbs_dbid_t vob = t.vob(v);
            for (int d = 0; d < 3; ++d) {
                tbs_oid_t dir_oid;
                tbs_dbid_t dir = t.inode(vob, SKF_MTYPE_DIR_ELEM, true, &dir_oid);
                tbs_dbid_t file = t.inode(vob, SKF_MTYPE_FILE_ELEM, false);
                for (int i = 0; i < 5; ++i) {
                    // Gives names of 2, 22, 42, 62 and 82 characters in each of the six
                    // directories, 30 names in total.
                    std::string name = "f" + std::to_string(i) + std::string(i * 20, 'x');
                    CHILD_CHECK(t.link(vob, dir, name, file, SKF_DB_ENT_HIJACKED));
                    names.push_back({dir, dir_oid, uuid_of(v), name});
                }
            }
        }
        // Maps an index in names to the last pair written there. A cleared name stays in the map
        // with two null identifiers, matching the key that stays in the database.
        std::map<size_t, std::pair<tbs_oid_t, tbs_oid_t>> model;
        // The fixed seed makes a failing run repeat with the same steps.
        std::mt19937 rng(40);
        for (int step = 0; step < 120; ++step) {
            size_t at = rng() % names.size();
            unsigned what = rng() % 4;
            // The value of what picks the shape: 0 writes both identifiers, 1 the second alone, 2
            // the first alone, 3 clears both.
            tbs_oid_t o1 = what == 1 ? TBS_OID_NULL : oid_of(1000 + rng() % 50);
            tbs_oid_t o2 = what == 2 ? TBS_OID_NULL : oid_of(2000 + rng() % 50);
            if (what == 3)
                o1 = o2 = TBS_OID_NULL;
            CHILD_CHECK_EQ(skf_db_hijack(names[at].dir, names[at].name.c_str(), &o1, &o2), 0);
            model[at] = {o1, o2};
            std::vector<Item> expected;
            // The first identifier alone decides whether a name is listed, so a name holding just
            // a second one must be absent.
            for (const auto &m : model)
                if (!tbs_oid_eq(&m.second.first, &TBS_OID_NULL))
                    expected.push_back(names_test::item(names[m.first].vob_uuid,
                                                        names[m.first].dir_oid, names[m.first].name));
            std::sort(expected.begin(), expected.end());
            CHILD_CHECK_EQ(hijack_list(), expected);
            tbs_boolean_t any = 0;
            CHILD_CHECK_EQ(skf_db_has_hijacks(&any), 0);
            CHILD_CHECK_EQ((any != 0), !expected.empty());
            tbs_oid_t got1, got2;
            CHILD_CHECK_EQ(skf_db_hijack_get(names[at].dir, names[at].name.c_str(), &got1, &got2),
                           0);
            CHILD_CHECK(tbs_oid_eq(&got1, &o1));
            CHILD_CHECK(tbs_oid_eq(&got2, &o2));
        }
        // One key per name ever touched, however often it was rewritten or cleared.
        CHILD_CHECK_EQ(hijack_keys(), static_cast<int>(model.size()));
        return 0;
    });
}

}  // namespace
