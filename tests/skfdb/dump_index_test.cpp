// The dump's node indexes against the searches of their keys: for every node id of two VOBs
// (objects of every kind, elements without versions, node ids never handed out, ids beyond the
// last one) and of a VOB that holds nothing, the layer's look-ups of objects, versions and
// elements, and the object information built on them, answer the same with the indexes in use
// as without.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "skfdb_dump_int.h"
#include "vns_fixture.h"

using namespace vns_test;

namespace {

class DumpIndex : public record_test::ViewTest {};

// What the look-ups of one node give, as text for the comparison.
std::string look_up(db_address vob, uint32_t node)
{
    std::string out;
    int found = 0;
    db_address dba = 0;
    uint32_t mtype = 0;
    tbs_status_t st = skf_db_obj_lookup(vob, node, &found, &dba, &mtype);
    out += "obj " + std::to_string(st) + " " + std::to_string(found) + " " + std::to_string(dba) +
           " " + std::to_string(mtype);
    st = skf_db_ver_lookup(vob, node, &found, &dba);
    out += "; ver " + std::to_string(st) + " " + std::to_string(found) + " " + std::to_string(dba);
    st = skf_db_elem_lookup(vob, node, &found, &dba);
    out += "; elem " + std::to_string(st) + " " + std::to_string(found) + " " + std::to_string(dba);
    tbs_oid_t oid = TBS_OID_NULL;
    tbs_fstat_db_t fs;
    memset(&fs, 0, sizeof fs);
    st = skf_db_get_obj_info(vob, node, &oid, &mtype, &fs);
    out += "; info " + std::to_string(st) + " " + std::to_string(oid.time_low) + " " +
           std::to_string(mtype) + " " + std::to_string(fs.nlink) + " " +
           std::to_string(fs.mtime.tv_sec);
    return out;
}

// Every node of the VOBs looked up in one read transaction.
std::vector<std::string> look_up_all(const std::vector<db_address> &vobs, uint32_t last_node)
{
    std::vector<std::string> all;
    if (skf_db_trans_start(0) != 0)
        return {"no read transaction"};
    for (db_address vob : vobs)
        for (uint32_t node = 0; node <= last_node + 3; node++)
            all.push_back(std::to_string(vob) + "/" + std::to_string(node) + ": " +
                          look_up(vob, node));
    skf_db_trans_end(0);
    return all;
}

TEST_F(DumpIndex, LookUpsThroughTheIndexesAnswerAsTheSearches)
{
    run_without_scope([] {
        tbs_dbid_t vobs[2] = {make_vob(1, 1), make_vob(2, 40)};
        CHILD_CHECK_NE(vobs[0], 0);
        CHILD_CHECK_NE(vobs[1], 0);
        tbs_dbid_t empty = make_vob(3, 1);
        CHILD_CHECK_NE(empty, 0);
        std::mt19937 rng(11);
        uint32_t last = 0, oid_n = 1;
        for (int i = 0; i < 400; i++) {
            tbs_dbid_t vob = vobs[rng() % 2];
            uint32_t node = 0;
            switch (rng() % 4) {
            case 0:
                node = make_elem_version(vob, oid_n, oid_n + 1, SKF_MTYPE_FILE_VER);
                oid_n += 2;
                break;
            case 1:
                node = make_version(vob, oid_n++, SKF_MTYPE_FILE_VER);
                break;
            case 2:
                node = make_elem(vob, oid_n++, SKF_MTYPE_FILE_ELEM);
                break;
            default:
                node = make_slink(vob, oid_n++);
                break;
            }
            CHILD_CHECK_NE(node, 0u);
            last = std::max(last, node);
        }
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);

        std::vector<db_address> all = {vob_dba(vobs[0]), vob_dba(vobs[1]), vob_dba(empty)};
        std::vector<std::string> searched = look_up_all(all, last + 1);
        std::vector<Skf_Node_Index> indexes;
        skf_db_dump_node_indexes(&indexes);
        // The object, version and element keys of the two VOBs that hold nodes.
        CHILD_CHECK_EQ(indexes.size(), 6u);
        skf_node_indexes_use(&indexes);
        std::vector<std::string> indexed = look_up_all(all, last + 1);
        skf_node_indexes_use(nullptr);
        CHILD_CHECK_EQ(indexed.size(), searched.size());
        for (size_t i = 0; i < searched.size(); i++)
            CHILD_CHECK_EQ(indexed[i], searched[i]);
        return 0;
    });
}

}  // namespace
