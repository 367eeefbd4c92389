// The view inventory: every mode (whole database, one VOB, one directory, a directory filter)
// listed through buffers of several sizes against a model of the tree, names whose hash is 0 and
// runs of names sharing a hash included; the state filter; a listing resumed across deletions;
// the buffer that is too small and the VOB or directory that is not there.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_inventory.h"
#include "names_fixture.h"
#include "record_fixture.h"

namespace {

using names_test::bytes_of;
using names_test::oid_of;
using names_test::Tree;
using names_test::uuid_of;

class Inventory : public record_test::ViewTest {};

// One record as listed, or as the model expects it (position left out).
struct Rec {
    uint32_t position = 0;
    std::string vob, dir, inode, name;
    uint32_t flags = 0;
    bool operator<(const Rec &o) const
    {
        return std::tie(vob, dir, name, flags, inode) < std::tie(o.vob, o.dir, o.name, o.flags, o.inode);
    }
    bool operator==(const Rec &o) const
    {
        return vob == o.vob && dir == o.dir && name == o.name && flags == o.flags && inode == o.inode;
    }
};

// Decodes a buffer; false when a record is malformed.
bool decode(const std::vector<unsigned char> &buf, size_t used, std::vector<Rec> *out)
{
    size_t at = 0;
    while (at < used) {
        if (used - at < SKF_DB_INV_HDR + 1)
            return false;
        view_inv_entry head;
        memcpy(&head, &buf[at], SKF_DB_INV_HDR);
        size_t reclen = SKF_DB_INV_RECLEN(head.name_len);
        if (at + reclen > used || buf[at + SKF_DB_INV_HDR + head.name_len] != '\0')
            return false;
        Rec r;
        r.position = head.position;
        r.vob = bytes_of(&head.vob_uuid, sizeof head.vob_uuid);
        r.dir = bytes_of(&head.dir_oid, sizeof head.dir_oid);
        r.inode = bytes_of(&head.inode_oid, sizeof head.inode_oid);
        r.flags = head.flags;
        r.name = bytes_of(&buf[at + SKF_DB_INV_HDR], head.name_len);
        out->push_back(r);
        at += reclen;
    }
    return at == used;
}

struct Query {
    const tbs_uuid_t *vob = nullptr;
    const tbs_oid_t *dir = nullptr;
    uint64_t filter = 0;
};

// The whole listing in calls of bufsize bytes, from position 0: false on a failed call, a call
// that makes no progress, or positions that do not grow. between (may be empty) runs after
// each call but the last.
bool list(const Query &q, size_t bufsize, std::vector<Rec> *out, int *calls,
          const std::function<bool()> &between = {})
{
    uint64_t position = 0;
    *calls = 0;
    for (;;) {
        std::vector<unsigned char> buf(bufsize, 0xEE);
        uint64_t next = 0;
        size_t used = 0;
        int32_t end = 7;
        if (skf_db_inventory(position, q.vob, q.dir, q.filter, bufsize, buf.data(), &next, &used,
                             &end) != 0)
            return false;
        ++*calls;
        if (!decode(buf, used, out))
            return false;
        if (end == 1)
            return true;
        if (used == 0 || next <= position || end != 0)
            return false;
        position = next;
        if (between && !between())
            return false;
    }
}

// The tree of the listing tests and its model.
struct Model {
    Tree t;
    tbs_dbid_t vob1 = 0, vob2 = 0, root1 = 0, dir1 = 0, run_dir = 0, root2 = 0;
    tbs_uuid_t u1 = uuid_of(1), u2 = uuid_of(2);
    tbs_oid_t root1_oid, dir1_oid, run_oid, root2_oid;
    std::vector<Rec> all;
    std::vector<tbs_dbid_t> dirs;   // by record of all: the directory holding it

    // Links name in dir to target (0: none; its oid target_oid) and notes the record.
    bool add_target(tbs_dbid_t vob, const tbs_uuid_t &u, tbs_dbid_t dir, const tbs_oid_t &dir_oid,
                    const std::string &name, tbs_dbid_t target, const tbs_oid_t &target_oid,
                    uint32_t state)
    {
        if (!t.link(vob, dir, name, target, state))
            return false;
        Rec r;
        r.vob = bytes_of(&u, sizeof u);
        r.dir = bytes_of(&dir_oid, sizeof dir_oid);
        r.inode = bytes_of(&target_oid, sizeof target_oid);
        r.name = name;
        r.flags = SKF_DB_ENT_ALWAYS | state | (target == 0 ? SKF_DB_ENT_NO_INODE : 0);
        all.push_back(r);
        dirs.push_back(dir);
        return true;
    }
    // The same with a new inode of the kind (0: no inode).
    bool add(tbs_dbid_t vob, const tbs_uuid_t &u, tbs_dbid_t dir, const tbs_oid_t &dir_oid,
             const std::string &name, int32_t mtype, uint32_t state)
    {
        tbs_oid_t inode_oid = TBS_OID_NULL;
        tbs_dbid_t target = mtype == 0 ? 0 : t.inode(vob, mtype, false, &inode_oid);
        return add_target(vob, u, dir, dir_oid, name, target, inode_oid, state);
    }

    bool build()
    {
        vob1 = t.vob(1);
        vob2 = t.vob(2);
        root1 = t.inode(vob1, SKF_MTYPE_DIR_ELEM, true, &root1_oid);
        dir1 = t.inode(vob1, SKF_MTYPE_DIR_ELEM, true, &dir1_oid);
        run_dir = t.inode(vob1, SKF_MTYPE_DIR_ELEM, true, &run_oid);
        root2 = t.inode(vob2, SKF_MTYPE_DIR_ELEM, true, &root2_oid);
        if (!add_target(vob1, u1, root1, root1_oid, "d1", dir1, dir1_oid, 0) ||
            !add_target(vob1, u1, root1, root1_oid, "run", run_dir, run_oid, 0))
            return false;
        // Names of hash 0 and runs of three names of one hash (named and unnamed inodes), then
        // names of every length class with states and kinds mixed, some naming no inode.
        const std::string zero[] = {"\x01\xe0", "\x02\xc0", "\x03\xa0"};
        for (const auto &n : zero)
            if (skf_db_hash_name(n.c_str()) != 0 || !add(vob1, u1, dir1, dir1_oid, n, 5, 0))
                return false;
        for (const auto &n : run_names())
            if (skf_db_hash_name(n.c_str()) != skf_db_hash_name("ab") ||
                !add(vob1, u1, dir1, dir1_oid, n, 6, 0) || !add(vob1, u1, run_dir, run_oid, n, 0, 0))
                return false;
        const uint32_t states[] = {0, SKF_DB_ENT_STATE0, SKF_DB_ENT_STATE1, SKF_DB_ENT_HIJACKED};
        const int32_t kinds[] = {0, 5, 19, 21};
        const size_t lengths[] = {1, 24, 25, 26, 90, 200, SKF_DB_DIR_ENT_NAME_MAX};
        for (int i = 0; i < 28; ++i) {
            std::string name = std::string(lengths[i % 7], static_cast<char>('a' + i % 26)) +
                               std::to_string(i);
            name.resize(std::min(name.size(), static_cast<size_t>(SKF_DB_DIR_ENT_NAME_MAX)));
            tbs_dbid_t dir = i % 3 == 0 ? root1 : i % 3 == 1 ? dir1 : root2;
            bool in2 = dir == root2;
            const tbs_oid_t &dir_oid = dir == root1 ? root1_oid : dir == dir1 ? dir1_oid : root2_oid;
            if (!add(in2 ? vob2 : vob1, in2 ? u2 : u1, dir, dir_oid, name, kinds[i % 4],
                     states[(i / 4) % 4]))
                return false;
        }
        return true;
    }

    static std::vector<std::string> run_names() { return {"ab", "bB", "c\""}; }

    // The index of a listed record in the model.
    size_t index_of(const Rec &r) const
    {
        return static_cast<size_t>(std::find(all.begin(), all.end(), r) - all.begin());
    }

    std::vector<Rec> of(const std::function<bool(size_t)> &keep) const
    {
        std::vector<Rec> out;
        for (size_t i = 0; i < all.size(); ++i)
            if (keep(i))
                out.push_back(all[i]);
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::vector<Rec> sorted(std::vector<Rec> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(Inventory, EveryModeListsTheModelThroughSmallBuffers)
{
    run_without_scope([] {
        Model m;
        CHILD_CHECK(m.build());
        const std::string v1 = bytes_of(&m.u1, sizeof m.u1), v2 = bytes_of(&m.u2, sizeof m.u2);
        const std::string d1 = bytes_of(&m.dir1_oid, sizeof m.dir1_oid);
        struct {
            Query q;
            std::vector<Rec> expected;
            bool dir_mode;
        } cases[] = {
            {{nullptr, nullptr}, m.of([](size_t) { return true; }), false},
            {{&TBS_UUID_NULL, &TBS_OID_NULL}, m.of([](size_t) { return true; }), false},
            {{&m.u1, nullptr}, m.of([&](size_t i) { return m.all[i].vob == v1; }), false},
            {{&m.u2, nullptr}, m.of([&](size_t i) { return m.all[i].vob == v2; }), false},
            {{nullptr, &m.dir1_oid}, m.of([&](size_t i) { return m.all[i].dir == d1; }), false},
            {{&m.u1, &m.dir1_oid}, m.of([&](size_t i) { return m.all[i].dir == d1; }), true},
            {{&m.u2, &m.root2_oid}, m.of([&](size_t i) { return m.dirs[i] == m.root2; }), true},
            {{&m.u1, &m.run_oid}, m.of([&](size_t i) { return m.dirs[i] == m.run_dir; }), true},
        };
        const size_t sizes[] = {SKF_DB_INV_RECLEN(SKF_DB_DIR_ENT_NAME_MAX) + 1, 500, 1000, 65536};
        for (const auto &c : cases) {
            CHILD_CHECK(!c.expected.empty());
            for (size_t size : sizes) {
                std::vector<Rec> got;
                int calls = 0;
                CHILD_CHECK(list(c.q, size, &got, &calls));
                if (size == 65536)
                    CHILD_CHECK_EQ(calls, 1);
                // A directory is listed in name-hash order, the rest in address order.
                for (size_t i = 1; c.dir_mode && i < got.size(); ++i)
                    CHILD_CHECK(got[i - 1].position <= got[i].position);
                for (size_t i = 1; !c.dir_mode && i < got.size(); ++i)
                    CHILD_CHECK(got[i - 1].position < got[i].position);
                CHILD_CHECK_EQ(sorted(got), c.expected);
            }
        }
        return 0;
    });
}

TEST_F(Inventory, FilterKeepsEntriesByTheirFirstMatchingState)
{
    run_without_scope([] {
        Tree t;
        tbs_dbid_t vob = t.vob(1);
        tbs_oid_t dir_oid;
        tbs_dbid_t dir = t.inode(vob, SKF_MTYPE_DIR_ELEM, true, &dir_oid);
        struct {
            const char *name;
            int32_t mtype;   // 0: no inode
            uint32_t state;
        } entries[] = {
            {"s1", 5, SKF_DB_ENT_STATE1},
            {"both", 6, SKF_DB_ENT_STATE1 | SKF_DB_ENT_HIJACKED},
            {"hj", 6, SKF_DB_ENT_HIJACKED},
            {"k6", 6, 0},   {"k9", 9, 0},   {"k21", 21, 0}, {"k22", 22, 0}, {"k26", 26, 0},
            {"k5", 5, SKF_DB_ENT_STATE0}, {"k19", 19, 0}, {"none", 0, 0},
        };
        for (const auto &e : entries)
            CHILD_CHECK(t.link(vob, dir, e.name, e.mtype == 0 ? 0 : t.inode(vob, e.mtype, false), e.state));
        const tbs_uuid_t u = uuid_of(1);
        struct {
            uint64_t filter;
            std::vector<std::string> names;
        } cases[] = {
            {SKF_DB_INV_STATE1, {"both", "s1"}},
            {SKF_DB_INV_HIJACKED, {"hj"}},
            {SKF_DB_INV_KINDS, {"k21", "k22", "k26", "k6", "k9"}},
            {SKF_DB_INV_OTHER, {"k19", "k5", "none"}},
            {SKF_DB_INV_STATE1 | SKF_DB_INV_HIJACKED, {"both", "hj", "s1"}},
            {0x10, {}},
            {0, {"both", "hj", "k19", "k21", "k22", "k26", "k5", "k6", "k9", "none", "s1"}},
        };
        for (const auto &c : cases) {
            for (bool dir_mode : {false, true}) {
                Query q;
                q.vob = dir_mode ? &u : nullptr;
                q.dir = dir_mode ? &dir_oid : nullptr;
                q.filter = c.filter;
                std::vector<Rec> got;
                int calls = 0;
                CHILD_CHECK(list(q, 150, &got, &calls));
                std::vector<std::string> names;
                for (const auto &r : got)
                    names.push_back(r.name);
                std::sort(names.begin(), names.end());
                CHILD_CHECK_EQ(names, c.names);
            }
        }
        return 0;
    });
}

TEST_F(Inventory, ResumesAcrossDeletionsAndRunsOfOneHash)
{
    run_without_scope([] {
        Model m;
        CHILD_CHECK(m.build());
        // Two records a call: the buffer fills inside the run of names of one hash, and the
        // next call goes on with the third of them.
        Query q{&m.u1, &m.run_oid, 0};
        std::vector<Rec> got;
        int calls = 0;
        CHILD_CHECK(list(q, 2 * SKF_DB_INV_RECLEN(2) + 1, &got, &calls));
        CHILD_CHECK_EQ(calls, 2);
        CHILD_CHECK_EQ(got.size(), 3);
        std::vector<std::string> names;
        for (const auto &r : got)
            names.push_back(r.name);
        std::sort(names.begin(), names.end());
        CHILD_CHECK_EQ(names, Model::run_names());

        // Between calls, the last entry listed and one not listed yet are deleted: the listing
        // goes on after the deleted position, without the other one, and lists nothing twice.
        std::vector<bool> removed(m.all.size(), false);
        const std::string d1 = bytes_of(&m.dir1_oid, sizeof m.dir1_oid);
        for (bool dir_mode : {false, true}) {
            Query all{dir_mode ? &m.u1 : nullptr, dir_mode ? &m.dir1_oid : nullptr, 0};
            auto in_scope = [&](size_t i) { return !removed[i] && (!dir_mode || m.all[i].dir == d1); };
            std::vector<Rec> listed;
            std::vector<bool> was_listed(m.all.size(), false), deleted(m.all.size(), false);
            auto remove_two = [&] {
                for (const auto &r : listed) {
                    if (m.index_of(r) == m.all.size())
                        return false;   // not in the model
                    was_listed[m.index_of(r)] = true;
                }
                size_t last = m.index_of(listed.back()), later = m.all.size();
                for (size_t i = 0; i < m.all.size(); ++i)
                    if (in_scope(i) && !deleted[i] && !was_listed[i])
                        later = i;
                for (size_t i : {last, later}) {
                    if (i == m.all.size())
                        continue;
                    tbs_dbid_t target = 0;
                    if (skf_db_dir_entry_delete(m.dirs[i], m.all[i].name.c_str(), 0, &target) != 0)
                        return false;
                    deleted[i] = true;
                }
                return true;
            };
            CHILD_CHECK(list(all, 400, &listed, &calls, remove_two));
            CHILD_CHECK(calls > 2);
            for (const auto &r : listed) {
                CHILD_CHECK(m.index_of(r) < m.all.size());
                was_listed[m.index_of(r)] = true;
            }
            CHILD_CHECK_EQ(sorted(listed), m.of([&](size_t i) {
                return in_scope(i) && (!deleted[i] || was_listed[i]);
            }));
            for (size_t i = 0; i < m.all.size(); ++i)
                removed[i] = removed[i] || deleted[i];
        }
        return 0;
    });
}

TEST_F(Inventory, SmallBufferFailsAndMissingVobOrDirectoryEndsAtOnce)
{
    skfdb_test::ChildResult r = run_without_scope([] {
        Model m;
        CHILD_CHECK(m.build());
        std::vector<unsigned char> buf(SKF_DB_INV_RECLEN(SKF_DB_DIR_ENT_NAME_MAX) + 1);
        uint64_t next = 1;
        size_t used = 1;
        int32_t end = 1;
        // The first record is never shorter than 64 bytes.
        CHILD_CHECK_STATUS(
            skf_db_inventory(0, nullptr, nullptr, 0, 64, buf.data(), &next, &used, &end),
            TBS_ST_ENAMETOOLONG);
        CHILD_CHECK_EQ(used, 0);
        CHILD_CHECK_EQ(end, 0);
        const tbs_uuid_t unknown = uuid_of(9);
        const tbs_oid_t no_dir = oid_of(999);
        struct {
            const tbs_uuid_t *vob;
            const tbs_oid_t *dir;
        } missing[] = {{&unknown, nullptr}, {&unknown, &m.dir1_oid}, {&m.u1, &no_dir}};
        for (const auto &c : missing) {
            CHILD_CHECK_EQ(
                skf_db_inventory(77, c.vob, c.dir, 0, buf.size(), buf.data(), &next, &used, &end),
                0);
            CHILD_CHECK_EQ(next, 77);
            CHILD_CHECK_EQ(used, 0);
            CHILD_CHECK_EQ(end, 1);
        }
        // A directory filter of no directory lists nothing.
        CHILD_CHECK_EQ(
            skf_db_inventory(0, nullptr, &no_dir, 0, buf.size(), buf.data(), &next, &used, &end),
            0);
        CHILD_CHECK_EQ(used, 0);
        CHILD_CHECK_EQ(end, 1);
        return 0;
    });
    EXPECT_NE(r.output.find("db_inventory at offset 0x0 failed"), std::string::npos) << r.output;
}

// A directory whose VOB went away (a stranded inode) keeps its names: they are listed with the
// null VOB uuid instead of failing the listing.
TEST_F(Inventory, NamesOfAStrandedDirectoryHaveNoVob)
{
    run_without_scope([] {
        Tree t;
        tbs_dbid_t vob = t.vob(1);
        tbs_oid_t dir_oid;
        tbs_dbid_t dir = t.inode(vob, SKF_MTYPE_DIR_ELEM, true, &dir_oid);
        CHILD_CHECK(t.link(vob, dir, "left", 0));
        struct timeval now = {1700000000, 0};
        CHILD_CHECK_EQ(skf_db_mark_inode_stranded(dir, &now), 0);
        std::vector<Rec> got;
        int calls = 0;
        CHILD_CHECK(list(Query{}, 1000, &got, &calls));
        CHILD_CHECK_EQ(got.size(), 1);
        CHILD_CHECK_EQ(got[0].name, "left");
        CHILD_CHECK_EQ(got[0].vob, bytes_of(&TBS_UUID_NULL, sizeof(tbs_uuid_t)));
        CHILD_CHECK_EQ(got[0].dir, bytes_of(&dir_oid, sizeof dir_oid));
        return 0;
    });
}

}  // namespace
