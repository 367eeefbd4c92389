// Load-rule scopes and the view record: creation and re-creation, the listings with and without
// the default scope (known by its identifier wherever its record lies), removed scopes, names kept
// inline or in a chain and told apart when their hashes agree, the scope's names and versions,
// the scope of a version, the view record and the scope's text form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skfdb/skfdb_scope.h"
#include "skfdb/skiff_util.h"
#include "vns_fixture.h"

using namespace vns_test;

namespace {

// Adds nothing to ViewTest but the suite name. The record tests run their body through run or
// run_without_scope and finish it with skf_db_trans_end, so a body gives zero only when that call
// succeeds too.
class Scope : public record_test::ViewTest {};

// The scope record of an identifier (zeros when missing); it is left current.
vns_db_lr_scope scope_record(const tbs_oid_t &oid)
{
    // Zeroed first because the results of the look-up and the read are not reported: a caller sees
    // a failure only as zero fields. The address is not used for the read, since dt_recread takes
    // the record the look-up made current.
    vns_db_lr_scope rec;
    memset(&rec, 0, sizeof rec);
    db_address dba = 0;
    if (skf_db_lookup_lr_scope_oid(&oid, &dba) == 0)
        dt_recread(&rec, &view_db_task, -1);
    return rec;
}

// Writes the state field straight into the record, so a test can put a scope into a state without
// going through the scope calls. It relies on the look-up leaving the scope current, and gives 1
// when there is no such scope, otherwise the status of the write.
int set_state(const tbs_oid_t &oid, uint16_t state)
{
    db_address dba = 0;
    if (skf_db_lookup_lr_scope_oid(&oid, &dba) != 0)
        return 1;
    return dt_crwrite(LR_SCOPE_STATE, &state, &view_db_task, -1);
}

// Keeps the order of the list, so comparing the result checks the order of a listing as well as
// its content.
std::vector<std::string> names_of(const std::vector<tarn_scope> &list)
{
    std::vector<std::string> names;
    for (const tarn_scope &s : list)
        names.push_back(s.scope_name);
    return names;
}

// Runs from an empty scope table, so the test itself decides which record comes first. State 1 is
// what makes a scope count as removed; state 2 leaves it among the ordinary ones.
TEST_F(Scope, ListingsKnowTheDefaultScopeByItsIdentifierAndLeaveOutRemovedScopes)
{
    run_without_scope([] {
        std::vector<tarn_scope> list;
        // Starts at a value that is neither zero nor a generation used here, so the zero seen
        // after the failed call must have been written by that call.
        uint32_t gn = 9;
        // An empty scope table lists as empty; the default scope's generation is missing.
        CHILD_CHECK_EQ(skf_db_get_lr_scopes(1, list), 0);
        CHILD_CHECK(list.empty());
        CHILD_CHECK_EQ(skf_db_get_removed_lr_scopes(list), 0);
        CHILD_CHECK(list.empty());
        CHILD_CHECK_STATUS(skf_db_get_def_scope_gn(&gn), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(gn, 0);

        // A scope created before the default one: its record comes first.
        tbs_oid_t a = oid_of(1), b = oid_of(2), c = oid_of(3), d = oid_of(4);
        // A name of the greatest length has to be accepted and come back whole, both from the
        // listing and from the search by name further down.
        std::string long_name(SKF_DB_SCOPE_NAME_MAX, 'x');
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&a, 3, "alpha"), 0);
        CHILD_CHECK_EQ(skf_db_create_def_scope(), 0);
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&b, 4, long_name.c_str()), 0);
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&c, 5, "gamma"), 0);
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&d, 6, "delta"), 0);
        // gamma gets state 1 and must move to the removed listing; delta gets state 2 and must
        // stay in the ordinary one.
        CHILD_CHECK_EQ(set_state(c, 1), 0);
        CHILD_CHECK_EQ(set_state(d, 2), 0);

        CHILD_CHECK_EQ(skf_db_get_lr_scopes(1, list), 0);
        // Automatic leads although alpha was created before it, and the rest follow in order of
        // creation. gamma is missing because its state is 1.
        std::vector<std::string> want = {"Automatic", "alpha", long_name, "delta"};
        CHILD_CHECK_EQ(names_of(list), want);
        CHILD_CHECK(tbs_oid_eq(&list[0].scope_oid, &AUTOMATIC_LOAD_SCOPE_OID));
        // skf_db_create_def_scope takes no generation; the new default scope starts at 1.
        CHILD_CHECK_EQ(list[0].scope_gn, 1);
        CHILD_CHECK(tbs_oid_eq(&list[1].scope_oid, &a));
        CHILD_CHECK_EQ(list[1].scope_gn, 3);
        CHILD_CHECK(tbs_oid_eq(&list[2].scope_oid2, &TBS_OID_NULL));
        CHILD_CHECK_EQ(list[3].scope_gn, 6);
        list.clear();
        // With 0 as the first argument the default scope is left out and the others keep their
        // order, so dropping the first expected name is enough.
        CHILD_CHECK_EQ(skf_db_get_lr_scopes(0, list), 0);
        want.erase(want.begin());
        CHILD_CHECK_EQ(names_of(list), want);
        list.clear();
        CHILD_CHECK_EQ(skf_db_get_removed_lr_scopes(list), 0);
        CHILD_CHECK_EQ(names_of(list), std::vector<std::string>{"gamma"});

        int removed = 9;
        CHILD_CHECK_EQ(skf_db_get_lr_scope_removed_flag(&c, &removed), 0);
        CHILD_CHECK_EQ(removed, 1);
        CHILD_CHECK_EQ(skf_db_get_lr_scope_removed_flag(&d, &removed), 0);
        CHILD_CHECK_EQ(removed, 0);
        // The default scope never reports itself as removed here, even with the same state 1 that
        // made gamma count as removed.
        CHILD_CHECK_EQ(set_state(AUTOMATIC_LOAD_SCOPE_OID, 1), 0);
        CHILD_CHECK_EQ(skf_db_get_lr_scope_removed_flag(&AUTOMATIC_LOAD_SCOPE_OID, &removed), 0);
        CHILD_CHECK_EQ(removed, 0);
        tbs_oid_t none = oid_of(99);
        CHILD_CHECK_STATUS(skf_db_get_lr_scope_removed_flag(&none, &removed), TBS_ST_NOT_FOUND);

        // Generations by identifier and by name; the scope by name.
        CHILD_CHECK_EQ(skf_db_get_lr_scope_gn(&a, &gn), 0);
        CHILD_CHECK_EQ(gn, 3);
        CHILD_CHECK_EQ(skf_db_get_lr_scope_gn_name("delta", &gn), 0);
        CHILD_CHECK_EQ(gn, 6);
        // gn still holds 6 from delta, so the zero checked next shows that a failed search clears
        // the output.
        CHILD_CHECK_STATUS(skf_db_get_lr_scope_gn_name("epsilon", &gn), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(gn, 0);
        CHILD_CHECK_STATUS(skf_db_get_lr_scope_gn(&TBS_OID_NULL, &gn), TBS_ST_NOT_FOUND);
        tarn_scope found;
        CHILD_CHECK_EQ(skf_db_get_scope_by_name(long_name.c_str(), &found), 0);
        CHILD_CHECK(tbs_oid_eq(&found.scope_oid, &b));
        CHILD_CHECK_EQ(found.scope_gn, 4);
        CHILD_CHECK_EQ(long_name, found.scope_name);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

// Creating a scope that already exists succeeds and updates its record; only a null identifier or
// an overlong name is refused.
TEST_F(Scope, RecreationSetsGenerationsAndKeepsTheNameAndRefusalsStoreNothing)
{
    run([] {
        tbs_oid_t a = oid_of(1);
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&a, 3, "alpha"), 0);
        CHILD_CHECK_EQ(set_state(a, 2), 0);
        // The cases build on each other, as each one starts from the record the last one left. The
        // done generation is the given one less 1 in 32 bits: 5 gives 4, 1 gives 0, and 0 wraps
        // round to 4294967295. State 2 survives generation 5 but is back to 0 after generation 1.
        struct Case {
            uint32_t gn;
            uint16_t state;
            uint32_t done;
        } cases[] = {{5, 2, 4}, {1, 0, 0}, {0, 0, 4294967295u}};
        for (const Case &c : cases) {
            // The new name is ignored: the record must still hold the five characters of alpha.
            CHILD_CHECK_EQ(skf_db_create_lr_scope(&a, c.gn, "renamed"), 0);
            vns_db_lr_scope rec = scope_record(a);
            CHILD_CHECK_EQ(rec.lr_scope_gn, c.gn);
            CHILD_CHECK_EQ(rec.lr_scope_state, c.state);
            CHILD_CHECK_EQ(rec.lr_scope_done_gn, c.done);
            CHILD_CHECK_EQ(rec.lr_scope_name_len, 5);
            CHILD_CHECK_EQ(memcmp(rec.lr_scope_name, "alpha", 5), 0);
        }
        // The default scope keeps what it has.
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&AUTOMATIC_LOAD_SCOPE_OID, 7, nullptr), 0);
        CHILD_CHECK_EQ(skf_db_create_def_scope(), 0);
        uint32_t gn = 0;
        CHILD_CHECK_EQ(skf_db_get_def_scope_gn(&gn), 0);
        CHILD_CHECK_EQ(gn, 7);

        tbs_oid_t b = oid_of(2);
        std::string too_long(SKF_DB_SCOPE_NAME_SIZE, 'y');
        CHILD_CHECK_STATUS(skf_db_create_lr_scope(&TBS_OID_NULL, 1, "nameless"), TBS_ST_EINVAL);
        CHILD_CHECK_STATUS(skf_db_create_lr_scope(&b, 1, too_long.c_str()), TBS_ST_ENAMETOOLONG);
        std::vector<tarn_scope> list;
        CHILD_CHECK_EQ(skf_db_get_lr_scopes(1, list), 0);
        // The two are alpha and the default scope, so neither refused call left a record behind.
        CHILD_CHECK_EQ(list.size(), 2);
        db_address dba = 0;
        CHILD_CHECK_STATUS(skf_db_lookup_lr_scope_name("nameless", &dba), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(dba, 0);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

// A name of up to 54 characters fits in the record; from 55 on, lr_scope_bytes_dba points to the
// rest. A search must therefore compare the chained part too, as hash, length and inline part can
// all agree.
TEST_F(Scope, NamesPastTheInlinePartAreChainedAndToldApartWhenHashesAgree)
{
    run_without_scope([] {
        // 58 characters fill the inline part and run 4 past it, so names built on this prefix
        // differ only in their chain.
        std::string prefix(58, 'p');
        std::string n54(54, 'q'), n55(55, 'q');
        // Same length and hash, different after the inline part.
        std::string one = prefix + "ab", two = prefix + "bB", three = prefix + "c\"";
        CHILD_CHECK_EQ(skf_db_hash_name(one.c_str()), skf_db_hash_name(two.c_str()));
        CHILD_CHECK_EQ(skf_db_hash_name(one.c_str()), skf_db_hash_name(three.c_str()));
        const std::string names[] = {n54, n55, one, two};
        for (uint32_t i = 0; i < 4; ++i) {
            tbs_oid_t oid = oid_of(10 + i);
            CHILD_CHECK_EQ(skf_db_create_lr_scope(&oid, 1, names[i].c_str()), 0);
            // Only the 54-character name has no chain; those of 55 and 60 characters must have
            // one.
            CHILD_CHECK_EQ((scope_record(oid).lr_scope_bytes_dba == 0), (names[i].size() <= 54));
        }
        for (uint32_t i = 0; i < 4; ++i) {
            db_address dba = 0, at = 0;
            CHILD_CHECK_EQ(skf_db_lookup_lr_scope_name(names[i].c_str(), &dba), 0);
            // The look-up leaves the scope current.
            CHILD_CHECK_EQ(dt_crget(&at, &view_db_task, -1), 0);
            CHILD_CHECK_EQ(at, dba);
            vns_db_lr_scope rec;
            CHILD_CHECK_EQ(dt_recread(&rec, &view_db_task, -1), 0);
            // The identifiers run from 10 to 13, so this tells which record was found: one and two
            // must lead to 12 and 13, not both to the first match.
            CHILD_CHECK_EQ(rec.lr_scope_oid.time_low, 10 + i);
            char buf[100];
            // The size counts the terminating zero: the 54-character name needs 55, and 54 is
            // refused as too small even though buf itself has room.
            CHILD_CHECK_EQ(skf_db_get_lr_scope_name(dba, &rec, names[i].size() + 1, buf), 0);
            CHILD_CHECK_EQ(names[i], buf);
            CHILD_CHECK_STATUS(skf_db_get_lr_scope_name(dba, &rec, names[i].size(), buf),
                               TBS_ST_ENAMETOOLONG);
        }
        db_address dba = 0;
        // three was never stored, yet it agrees with one and two in length, hash and inline part,
        // so only its last two characters can rule it out.
        CHILD_CHECK_STATUS(skf_db_lookup_lr_scope_name(three.c_str(), &dba), TBS_ST_NOT_FOUND);
        // 56 characters share the whole inline part with the stored names of 54 and 55, but must
        // match neither.
        CHILD_CHECK_STATUS(skf_db_lookup_lr_scope_name(std::string(56, 'q').c_str(), &dba),
                           TBS_ST_NOT_FOUND);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

TEST_F(Scope, ScopesKnowTheirNamesAndVersionsTheirScope)
{
    run([] {
        tbs_oid_t s = oid_of(1), empty = oid_of(2);
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&s, 4, "load"), 0);
        CHILD_CHECK_EQ(skf_db_create_lr_scope(&empty, 1, "e"), 0);
        tbs_dbid_t vob1 = make_vob(1), vob2 = make_vob(2);
        uint32_t root1 = make_elem_version(vob1, 10, 11, SKF_MTYPE_DIR_VER);
        uint32_t root2 = make_elem_version(vob2, 10, 11, SKF_MTYPE_DIR_VER);
        uint32_t f1 = make_elem_version(vob1, 12, 13, SKF_MTYPE_FILE_VER);
        uint32_t f2 = make_elem_version(vob2, 14, 15, SKF_MTYPE_FILE_VER);
        CHILD_CHECK(root1);
        CHILD_CHECK(root2);
        CHILD_CHECK(f1);
        CHILD_CHECK(f2);
        // Without a scope argument the name goes to the default scope. The other three names go to
        // s, with generations of their own: f2 gets 3, root2 and f1 get 4.
        CHILD_CHECK_EQ(add_name(vob1, 0, "", root1, 3), 0);
        CHILD_CHECK_EQ(add_name(vob2, 0, "", root2, 3, &s, 4), 0);
        CHILD_CHECK_EQ(add_name(vob2, root2, "b", f2, 8, &s, 3), 0);
        CHILD_CHECK_EQ(add_name(vob1, root1, "a", f1, 8, &s, 4), 0);
        int is_empty = 0;
        CHILD_CHECK_EQ(skf_db_is_lr_scope_empty(&empty, &is_empty), 0);
        CHILD_CHECK_EQ(is_empty, 1);
        CHILD_CHECK_EQ(skf_db_is_lr_scope_empty(&s, &is_empty), 0);
        CHILD_CHECK_EQ(is_empty, 0);
        // The default scope is not empty because it holds the name of root1.
        CHILD_CHECK_EQ(skf_db_is_def_scope_vob_empty(nullptr, &is_empty), 0);
        CHILD_CHECK_EQ(is_empty, 0);
        tbs_oid_t none = oid_of(3);
        // A missing scope is an error, but the output is still set to 1, as for an empty one.
        CHILD_CHECK_STATUS(skf_db_is_lr_scope_empty(&none, &is_empty), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(is_empty, 1);

        // The entry put in beforehand must survive, which shows that versions are appended to the
        // list. The three of s follow in the order their names were added; root1 is absent because
        // its name lies in the default scope.
        std::vector<skiff_scope_vers> vers = {{7, 7}};
        CHILD_CHECK_EQ(skf_db_scope_get_versions(&s, vers), 0);
        CHILD_CHECK_EQ(vers.size(), 4);
        const skiff_scope_vers want[] = {{7, 7}, {vob2, root2}, {vob2, f2}, {vob1, f1}};
        for (int i = 0; i < 4; ++i)
            CHILD_CHECK(vers[i].vob_dbid == want[i].vob_dbid && vers[i].node_id == want[i].node_id);
        vers.clear();
        CHILD_CHECK_EQ(skf_db_scope_get_versions(&empty, vers), 0);
        CHILD_CHECK(vers.empty());

        // The scope of a version: its first name's; the default scope's at its generation.
        tbs_oid_t scope;
        uint32_t gn = 0;
        CHILD_CHECK_EQ(skf_db_get_ver_scope(vob2, f2, &scope, &gn), 0);
        CHILD_CHECK(tbs_oid_eq(&scope, &s));
        // The generation is the 3 given with the name of f2, not the 4 that scope s was created
        // with.
        CHILD_CHECK_EQ(gn, 3);
        CHILD_CHECK_EQ(skf_db_get_ver_scope(vob1, root1, &scope, &gn), 0);
        CHILD_CHECK_EQ(gn, 1);
        CHILD_CHECK(tbs_oid_eq(&scope, &AUTOMATIC_LOAD_SCOPE_OID));
        // 13 is the last number f1 was made with, and it serves here as the version's identifier.
        // It is found only together with its own vob: the same identifier under vob2 is not found
        // and clears the generation.
        tbs_oid_t f1_oid = oid_of(13);
        CHILD_CHECK_EQ(skf_db_get_ver_scope_oid(vob1, &f1_oid, &scope, &gn), 0);
        CHILD_CHECK_EQ(gn, 4);
        CHILD_CHECK_STATUS(skf_db_get_ver_scope_oid(vob2, &f1_oid, &scope, &gn), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(gn, 0);
        CHILD_CHECK_STATUS(skf_db_get_ver_scope(vob1, f1 - 1, &scope, &gn), TBS_ST_NOT_FOUND);
        CHILD_CHECK_STATUS(skf_db_get_ver_scope(0, f1, &scope, &gn), TBS_ST_NOT_FOUND);
        // A vob of 0 counts as not found, while the value of vob_dba is refused with a different
        // status.
        CHILD_CHECK_STATUS(skf_db_get_ver_scope(vob_dba(vob1), f1, &scope, &gn),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

// Setting the generation does not create the record. A second creation succeeds but changes only
// the current generation: 5 becomes 9, while the first identifier and the creation generation 5
// stay.
TEST_F(Scope, TheViewRecordIsMadeOnceAndCarriesTheGeneration)
{
    run_without_scope([] {
        uint32_t gn = 5;
        CHILD_CHECK_STATUS(skf_db_get_vns_view_gn(&gn), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(gn, 0);
        CHILD_CHECK_STATUS(skf_db_set_vns_view_gn(3), TBS_ST_NOT_FOUND);
        tbs_uuid_t first = TBS_UUID_NULL, second = TBS_UUID_NULL;
        first.time_low = 1;
        second.time_low = 2;
        CHILD_CHECK_EQ(skf_db_create_vns_view(&first, 5), 0);
        CHILD_CHECK_EQ(skf_db_create_vns_view(&second, 9), 0);
        CHILD_CHECK_EQ(skf_db_get_vns_view_gn(&gn), 0);
        CHILD_CHECK_EQ(gn, 9);
        CHILD_CHECK_EQ(skf_db_set_vns_view_gn(12), 0);
        CHILD_CHECK_EQ(skf_db_get_vns_view_gn(&gn), 0);
        CHILD_CHECK_EQ(gn, 12);
        vns_db_view rec;
        CHILD_CHECK_EQ(dt_recfrst(VNS_VIEW, &view_db_task, -1), 0);
        CHILD_CHECK_EQ(dt_recread(&rec, &view_db_task, -1), 0);
        CHILD_CHECK(tbs_uuid_eq(&rec.vns_view_uuid, &first));
        CHILD_CHECK_EQ(rec.vns_view_create_gn, 5);
        // After the first record there must be no other, so the second creation added none.
        CHILD_CHECK_EQ(dt_recnext(&view_db_task, -1), DT_NOT_FOUND);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

// Needs no database, so it checks directly and not through run. The largest 32-bit generation must
// be printed as 4294967295; a signed conversion would show -1.
TEST_F(Scope, TextFormNamesIdentifierNameAndGeneration)
{
    tarn_scope scope;
    memset(&scope, 0, sizeof scope);
    scope.scope_oid = AUTOMATIC_LOAD_SCOPE_OID;
    strcpy(scope.scope_name, "Automatic");
    scope.scope_gn = 4294967295u;
    EXPECT_EQ(Skiff_Util::scope_to_string(scope),
              "scope oid =7435cff0.95a811e3.0000.00:00:00:00:00:00; scope pn = \"Automatic\"; "
              "scope_gn = 4294967295");
}

}  // namespace
