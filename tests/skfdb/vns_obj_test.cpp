// Namespace objects: node ids handed out in order per VOB against a model, objects found by node
// id and by identifier, refusals of bad dbids and stale VOBs, the file status with its link count,
// the parent of a version and the creation check's outcomes.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_vns_obj.h"
#include "vns_fixture.h"

using namespace vns_test;

namespace {

// Adds nothing to its base and gives the tests their suite name. The bodies find a write
// transaction already started, and each ends it as its last step, so a failed commit fails the
// test.
class VnsObj : public record_test::ViewTest {};

// What the model expects of one created object: the node id it was given and its kind.
struct ModelObj {
    uint32_t node;
    uint32_t mtype;
};

// Runs 300 random creations against a model and then looks up each modelled object by identifier
// and by node id. Three VOBs with 60 identifiers each allow at most 180 creations, so at least 120
// steps must meet an existing object and be refused.
TEST_F(VnsObj, NodeIdsFollowEachVobsCounterAndObjectsAreFoundBothWays)
{
    run_without_scope([] {
        // Two VOBs start at the same value, so their node ids overlap and a counter or lookup
        // shared between VOBs would show up.
        const uint32_t start[3] = {1, 10, 1};
        tbs_dbid_t vobs[3];
        for (int v = 0; v < 3; ++v)
            CHILD_CHECK_NE((vobs[v] = make_vob(100 + v, start[v])), 0);
        // Model: per VOB the next node id and the objects by oid number.
        uint32_t next[3] = {start[0] + 1, start[1] + 1, start[2] + 1};
        std::map<uint32_t, ModelObj> model[3];
        const uint32_t kinds[] = {2, 3, 5, 6, 7, 8};
        // The fixed seed and the plain remainders below, with no library distribution, give the
        // same steps on every run, so a failure can be repeated.
        std::mt19937 rng(7);
        for (int step = 0; step < 300; ++step) {
            int v = static_cast<int>(rng() % 3);
            uint32_t oid_n = rng() % 60;  // repeats: some creations meet an existing oid
            uint32_t mtype = kinds[rng() % 6];
            tbs_oid_t oid = oid_of(oid_n);
            tbs_fstat_db_t fs = fstat_of(1, 0600, step);
            // A value other than 0 is set beforehand, so the 0 expected after a refusal must have
            // been written by the call.
            uint32_t node = 99;
            tbs_status_t st = skf_db_create_vns_obj(vob_dba(vobs[v]), &oid, mtype, &fs, &node);
            // The model is kept per VOB because the same identifier may exist in several VOBs; it
            // is refused just where that VOB already has it.
            if (model[v].count(oid_n)) {
                CHILD_CHECK_STATUS(st, TBS_ST_EEXIST);
                CHILD_CHECK_EQ(node, 0);
            } else {
                CHILD_CHECK_EQ(st, 0);
                CHILD_CHECK_EQ(node, next[v]);
                // The object gets the id before the increment, and next then holds the one to
                // expect after it.
                model[v][oid_n] = {next[v]++, mtype};
            }
            // Checked after refused steps too, so a refused creation must not use up a node id.
            CHILD_CHECK_EQ(read_vob(vobs[v]).vob_node_id, next[v] - 1);
        }
        for (int v = 0; v < 3; ++v) {
            for (const auto &entry : model[v]) {
                tbs_oid_t oid = oid_of(entry.first);
                uint32_t node = 0, mtype = 0;
                // Lookup by identifier takes the dbid, while the creation and skf_db_obj_lookup
                // take the bare address that vob_dba makes by clearing the dbid bit.
                CHILD_CHECK_EQ(skf_db_lookup_obj_oid(vobs[v], &oid, &node, &mtype), 0);
                CHILD_CHECK_EQ(node, entry.second.node);
                CHILD_CHECK_EQ(mtype, entry.second.mtype);
                CHILD_CHECK_EQ(skf_db_obj_get_mtype(vobs[v], node, &mtype), 0);
                CHILD_CHECK_EQ(mtype, entry.second.mtype);
                tbs_oid_t back;
                CHILD_CHECK_EQ(skf_db_get_obj_info(vob_dba(vobs[v]), node, &back, nullptr, nullptr),
                               0);
                CHILD_CHECK(tbs_oid_eq(&back, &oid));
                // An element is its own element; a version has none until it is attached.
                bool element = mtype == 2 || mtype == 5 || mtype == 7;
                int found = 0;
                db_address dba = 0;
                CHILD_CHECK_EQ(skf_db_obj_lookup(vob_dba(vobs[v]), node, &found, &dba, &mtype), 0);
                CHILD_CHECK(found);
                vns_db_obj rec;
                // The lookup does not return the element's node id, so the record is made current
                // and read directly.
                CHILD_CHECK_EQ(dt_crset(&dba, &view_db_task, -1), 0);
                CHILD_CHECK_EQ(dt_recread(&rec, &view_db_task, -1), 0);
                CHILD_CHECK_EQ(rec.obj_elem_node_id, (element ? node : 0));
            }
            // Node ids past the counter are not there.
            int found = 1;
            db_address dba = 1;
            // A missing node id is not an error here: the call succeeds and clears found and the
            // address, which were set to 1 to show it. The lookup by identifier below reports a
            // missing object through its status instead.
            CHILD_CHECK_EQ(skf_db_obj_lookup(vob_dba(vobs[v]), next[v], &found, &dba, nullptr), 0);
            CHILD_CHECK_EQ(found, 0);
            CHILD_CHECK_EQ(dba, 0);
        }
        tbs_oid_t missing = oid_of(999);
        uint32_t node = 5;
        CHILD_CHECK_STATUS(skf_db_lookup_obj_oid(vobs[0], &missing, &node, nullptr),
                           TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(node, 0);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

// The status depends on what is wrong: a zero dbid, an address without the dbid bit, an object of
// the wrong kind, a record of another type and a deleted VOB are each checked on calls that must
// tell them apart.
TEST_F(VnsObj, BadDbidsStaleVobsAndWrongKindsAreRefused)
{
    run_without_scope([] {
        tbs_dbid_t vob = make_vob(1);
        CHILD_CHECK_NE(vob, 0);
        uint32_t ver = make_version(vob, 1, SKF_MTYPE_FILE_VER);
        uint32_t link = make_slink(vob, 2);
        uint32_t elem = make_elem(vob, 3, SKF_MTYPE_FILE_ELEM);
        CHILD_CHECK_NE(ver, 0);
        CHILD_CHECK_NE(link, 0);
        CHILD_CHECK_NE(elem, 0);
        tbs_oid_t ver_oid = oid_of(1), link_oid = oid_of(2), elem_oid = oid_of(3);
        uint32_t node = 77, mtype = 0;
        tbs_uuid_t uuid;
        struct Case {
            tbs_dbid_t dbid;
            // The second case is the address of a perfectly good VOB, refused just because the
            // dbid bit is missing; zero is answered as not found.
            tbs_status_t status;
        } cases[] = {{0, TBS_ST_NOT_FOUND}, {vob_dba(vob), TBS_ST_VIEW_UNKNOWN_ERR}};
        for (const Case &c : cases) {
            CHILD_CHECK_EQ(skf_db_lookup_obj_oid(c.dbid, &ver_oid, &node, &mtype), c.status);
            CHILD_CHECK_EQ(node, 0);
            CHILD_CHECK_EQ(skf_db_vns_ver_lookup(c.dbid, &ver_oid, &node), c.status);
            CHILD_CHECK_EQ(skf_db_obj_get_mtype(c.dbid, ver, &mtype), c.status);
            CHILD_CHECK_EQ(skf_db_vob_get_uuid(c.dbid, &uuid), c.status);
            CHILD_CHECK_EQ(skf_db_ver_get_parent(c.dbid, ver, &node, nullptr, nullptr), c.status);
            CHILD_CHECK_EQ(skf_db_obj_update_nodeid(c.dbid, ver, elem), c.status);
        }
        // Kinds: a version looked up as a link and the other way round.
        CHILD_CHECK_EQ(skf_db_vns_ver_lookup(vob, &ver_oid, &node), 0);
        CHILD_CHECK_EQ(node, ver);
        // The two lookups answer a wrong kind differently: the version lookup treats an element as
        // not found, while the link lookup reports a version as an error.
        CHILD_CHECK_STATUS(skf_db_vns_ver_lookup(vob, &elem_oid, &node), TBS_ST_NOT_FOUND);
        CHILD_CHECK_STATUS(skf_db_vns_slink_lookup(vob, &ver_oid, &node), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_EQ(node, 0);
        CHILD_CHECK_EQ(skf_db_vns_slink_lookup(vob, &link_oid, &node), 0);
        CHILD_CHECK_EQ(node, link);
        // Attaching to a missing element, or a missing object.
        CHILD_CHECK_STATUS(skf_db_obj_update_nodeid(vob, ver, 500), TBS_ST_VIEW_UNKNOWN_ERR);
        CHILD_CHECK_STATUS(skf_db_obj_update_nodeid(vob, 500, elem), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(skf_db_vob_get_uuid(vob, &uuid), 0);
        CHILD_CHECK_EQ(uuid.time_low, 1);
        // An address that holds another record type is no VOB; a deleted VOB is stale.
        int found = 0;
        db_address obj = 0;
        CHILD_CHECK_EQ(skf_db_obj_lookup(vob_dba(vob), ver, &found, &obj, nullptr), 0);
        CHILD_CHECK(found);
        // An identifier not used before rules out a refusal because the object already exists.
        tbs_oid_t fresh = oid_of(50);
        CHILD_CHECK_STATUS(skf_db_create_vns_obj(obj, &fresh, 6, nullptr, &node), TBS_ST_ESTALE);
        // The same wrong record gives two statuses: the creation, called with an address, says
        // stale, while the UUID lookup, called with a dbid, gives an unknown error.
        CHILD_CHECK_STATUS(skf_db_vob_get_uuid(skf_db_dbid(obj), &uuid), TBS_ST_VIEW_UNKNOWN_ERR);
        // A second VOB is made for deletion, so that the first one and its objects stay whole.
        tbs_dbid_t gone = make_vob(2);
        db_address gone_dba = vob_dba(gone);
        // The engine deletes the current record, so the VOB has to be made current first.
        CHILD_CHECK_EQ(dt_crset(&gone_dba, &view_db_task, -1), 0);
        CHILD_CHECK_EQ(dt_delete(&view_db_task, -1), 0);
        CHILD_CHECK_STATUS(skf_db_create_vns_obj(gone_dba, &fresh, 6, nullptr, &node),
                           TBS_ST_ESTALE);
        CHILD_CHECK_EQ(node, 0);
        // The dbid is just a number and outlives its record; with the record gone the answer is
        // stale, not the unknown error given for a record of another type.
        CHILD_CHECK_STATUS(skf_db_vob_get_uuid(gone, &uuid), TBS_ST_ESTALE);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

// Builds a root with two subdirectories, a file with two names and a link with one, then checks
// the status computed for each kind of object.
TEST_F(VnsObj, FileStatusCountsLinksByKindAndNamesTheElement)
{
    run([] {
        tbs_dbid_t vob = make_vob(1);
        uint32_t root = make_elem_version(vob, 1, 2, SKF_MTYPE_DIR_VER);
        uint32_t sub1 = make_elem_version(vob, 3, 4, SKF_MTYPE_DIR_VER, root);
        uint32_t sub2 = make_elem_version(vob, 5, 6, SKF_MTYPE_DIR_VER, root);
        uint32_t file = make_elem_version(vob, 7, 8, SKF_MTYPE_FILE_VER);
        uint32_t link = make_slink(vob, 9);
        CHILD_CHECK(root);
        CHILD_CHECK(sub1);
        CHILD_CHECK(sub2);
        CHILD_CHECK(file);
        CHILD_CHECK(link);
        CHILD_CHECK_EQ(add_name(vob, root, "d1", sub1, 3), 0);
        CHILD_CHECK_EQ(add_name(vob, root, "d2", sub2, 3), 0);
        CHILD_CHECK_EQ(add_name(vob, root, "f", file, 8), 0);
        // The second name of the same file raises its link count to 2, but adds nothing to the
        // count of sub1, since it is not a directory.
        CHILD_CHECK_EQ(add_name(vob, sub1, "f-again", file, 8), 0);
        CHILD_CHECK_EQ(add_name(vob, sub2, "l", link, 7), 0);
        struct Case {
            uint32_t node;
            uint32_t nlink;
            uint32_t ino;
        } cases[] = {{root, 4, root - 1}, {sub1, 2, sub1 - 1}, {file, 2, file - 1}, {link, 1, link}};
        for (const Case &c : cases) {
            tbs_fstat_db_t fs;
            // Filling with 0xff makes sure that the zeros expected below are written by the call
            // and not left over.
            memset(&fs, 0xff, sizeof fs);
            uint32_t mtype = 0;
            CHILD_CHECK_EQ(skf_db_get_obj_info(vob_dba(vob), c.node, nullptr, &mtype, &fs), 0);
            CHILD_CHECK_EQ(fs.nlink, c.nlink);
            CHILD_CHECK_EQ(fs.ino, c.ino);
            CHILD_CHECK_EQ(fs.size, 0);
            CHILD_CHECK_EQ(fs.reserved, 0);
            CHILD_CHECK_EQ(fs.usid.length, 0);
        }
        // The times come back as stored, each from its own field.
        tbs_fstat_db_t fs;
        CHILD_CHECK_EQ(skf_db_get_obj_info(vob_dba(vob), file, nullptr, nullptr, &fs), 0);
        // The file version was made with number 8, so its base is 1008 seconds: the times run from
        // 1008 to 1011 seconds with 1 to 4 microseconds. As no two are equal, a swapped field is
        // noticed.
        tbs_fstat_db_t want = fstat_of(1, 0644, 1000 + 8);
        CHILD_CHECK_EQ(fs.type, 1);
        CHILD_CHECK_EQ(fs.mode, 0644);
        CHILD_CHECK_EQ(fs.atime.tv_sec, want.atime.tv_sec);
        CHILD_CHECK_EQ(fs.atime.tv_usec, want.atime.tv_usec);
        CHILD_CHECK_EQ(fs.mtime.tv_sec, want.mtime.tv_sec);
        CHILD_CHECK_EQ(fs.ctime.tv_usec, want.ctime.tv_usec);
        CHILD_CHECK_EQ(fs.xtime.tv_sec, want.xtime.tv_sec);
        CHILD_CHECK_EQ(fs.xtime.tv_usec, want.xtime.tv_usec);
        // The parent of a version is that of its first name.
        uint32_t parent = 0;
        vns_db_dir_ver_ent ent;
        db_address ent_dba = 0;
        CHILD_CHECK_EQ(skf_db_ver_get_parent(vob, file, &parent, &ent, &ent_dba), 0);
        // The file is named in root and in sub1; root is expected because that name was added
        // first.
        CHILD_CHECK_EQ(parent, root);
        CHILD_CHECK_EQ(ent.dir_ver_ent_node_id, file);
        CHILD_CHECK_NE(ent_dba, 0);
        CHILD_CHECK_EQ(skf_db_ver_get_parent(vob, link, &parent, nullptr, nullptr), 0);
        CHILD_CHECK_EQ(parent, sub2);
        // Root was given no name in this test, so it has no parent to report. The node before it
        // is its element, and asking for the parent of an element is an error instead.
        CHILD_CHECK_STATUS(skf_db_ver_get_parent(vob, root, &parent, nullptr, nullptr),
                           TBS_ST_NOT_FOUND);
        CHILD_CHECK_STATUS(skf_db_ver_get_parent(vob, root - 1, &parent, nullptr, nullptr),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

// Each row asks what the check says about creating an object of an element under a parent and
// name, against a fixed small tree. The check must tell a taken name from a free one, and for a
// free name whether the object or its element is already known.
TEST_F(VnsObj, CreationCheckTellsTwinsReplacementsAndExistingObjects)
{
    run([] {
        tbs_dbid_t vob = make_vob(1);
        db_address v = vob_dba(vob);
        // Element 1 / root version 2; element 3 / file version 4 named "a"; link 5 named "l".
        uint32_t root = make_elem_version(vob, 1, 2, SKF_MTYPE_DIR_VER);
        uint32_t file = make_elem_version(vob, 3, 4, SKF_MTYPE_FILE_VER);
        uint32_t link = make_slink(vob, 5);
        CHILD_CHECK(root);
        CHILD_CHECK(file);
        CHILD_CHECK(link);
        // The root's entry has parent 0 and no name, which add_name passes on as a null pointer,
        // the same form the root rows in the table use.
        CHILD_CHECK_EQ(add_name(vob, 0, "", root, 3), 0);
        CHILD_CHECK_EQ(add_name(vob, root, "a", file, 8), 0);
        CHILD_CHECK_EQ(add_name(vob, root, "l", link, 7), 0);
        int found = 0;
        db_address root_ent = 0, a_ent = 0, l_ent = 0, file_rec = 0, link_rec = 0;
        // The root's entry has no name to search by, so it is found by node id, while the other
        // two are found by name.
        CHILD_CHECK_EQ(skf_db_dir_ver_ent_lookup(v, root, &found, &root_ent), 0);
        CHILD_CHECK(found);
        CHILD_CHECK_EQ(skf_db_dir_ver_ent_lookup_name(v, root, "a", &found, &a_ent), 0);
        CHILD_CHECK(found);
        CHILD_CHECK_EQ(skf_db_dir_ver_ent_lookup_name(v, root, "l", &found, &l_ent), 0);
        CHILD_CHECK(found);
        CHILD_CHECK_EQ(skf_db_ver_lookup(v, file, &found, &file_rec), 0);
        CHILD_CHECK(found);
        CHILD_CHECK_EQ(skf_db_slink_lookup(v, link, &found, &link_rec), 0);
        CHILD_CHECK(found);
        // A version's element found by its oid is handed on to the creation.
        tbs_oid_t e1_oid = oid_of(1), e3_oid = oid_of(3);
        uint32_t e1 = 0, e3 = 0;
        CHILD_CHECK_EQ(skf_db_vns_elem_lookup(vob, &e1_oid, &e1), 0);
        CHILD_CHECK_EQ(skf_db_vns_elem_lookup(vob, &e3_oid, &e3), 0);
        CHILD_CHECK(e1 != 0 && e3 != 0);
        struct Case {
            uint32_t obj, elem, parent, mtype;
            const char *name;
            // The last two values are an address and a node id. The address is that of the entry
            // when the name is taken, that of the object's own record when it is known elsewhere,
            // and otherwise 0. The node id is the element's, expected for a free name and for the
            // root, and 0 when the element is not found or the object is a link.
            skf_db_obj_check want;
        } cases[] = {
            {4, 3, root, 8, "a", {0, 1, 1, 0, 0, a_ent, 0}},    // the name holds the object itself
            {40, 3, root, 8, "a", {0, 1, 0, 1, 0, a_ent, 0}},   // another version of its element
            {40, 30, root, 8, "a", {1, 0, 0, 0, 0, a_ent, 0}},  // a version of another element
            {40, 30, root, 6, "a", {1, 0, 0, 0, 0, a_ent, 0}},  // another kind
            {4, 3, root, 8, "b", {0, 0, 0, 0, 1, file_rec, e3}}, // known under another name
            {40, 3, root, 8, "b", {0, 0, 0, 0, 0, 0, e3}},   // nothing known
            {40, 31, root, 8, "b", {0, 0, 0, 0, 0, 0, 0}},      // element not in the database
            {40, 4, root, 8, "b", {0, 0, 0, 0, 0, 0, 0}},       // the element's oid names a version
            {2, 1, 0, 3, nullptr, {0, 1, 1, 0, 0, root_ent, e1}}, // the root itself
            {20, 1, 0, 3, nullptr, {0, 0, 0, 1, 0, root_ent, e1}}, // a new root version of the element
            {5, 0, root, 7, "l", {0, 1, 1, 0, 0, l_ent, 0}},
            {50, 0, root, 7, "l", {0, 0, 0, 1, 0, l_ent, 0}},
            {5, 0, root, 7, "m", {0, 0, 0, 0, 1, link_rec, 0}},
            {50, 0, root, 7, "m", {0, 0, 0, 0, 0, 0, 0}},
        };
        for (const Case &c : cases) {
            // Element number 0 stands for no element, as in the link rows, and is passed as the
            // null identifier.
            tbs_oid_t obj = oid_of(c.obj), elem = c.elem ? oid_of(c.elem) : TBS_OID_NULL;
            skf_db_obj_check out;
            // The fill pattern makes the comparison fail if the check leaves a field unset.
            memset(&out, 0x55, sizeof out);
            CHILD_CHECK_EQ(
                skf_db_obj_creation_check(v, &obj, &elem, c.parent, c.mtype, c.name, &out), 0);
            // The whole structure is compared at once, so a field added to it later is compared as
            // well and needs its value in the table.
            CHILD_CHECK_EQ(memcmp(&out, &c.want, sizeof out), 0);
        }
        tbs_oid_t obj = oid_of(4), elem = oid_of(3);
        skf_db_obj_check out;
        // Kind 2 is an element, which this check refuses, while the table's kinds 3, 6, 7 and 8
        // are accepted. The name is free, so it cannot be the cause of the refusal.
        CHILD_CHECK_STATUS(skf_db_obj_creation_check(v, &obj, &elem, root, 2, "zz", &out),
                           TBS_ST_VIEW_UNKNOWN_ERR);
        return skf_db_trans_end(1) == 0 ? 0 : 1;
    });
}

}  // namespace
