// Key test databases and the tree checker.
#include "key_support.h"

#include <cstring>
#include <set>
#include <sstream>
#include <tuple>

#include "dio_int.h"
#include "task_int.h"

namespace keytest {

const dt_schema *key_schema(int slots)
{
    // 10 bytes of node header and last child, and slots of 14 bytes (child, key number,
    // 4-byte value, address).
    static int16_t small_page;
    // Pages are at least 64 bytes.
    small_page = static_cast<int16_t>(10 + 14 * slots < 64 ? 64 : 10 + 14 * slots);
    static dt_schema_file files[] = {
        {"kt.d0", 'd', 0, 0}, {"kt.k0", 'k', 0, 0}, {"kt.k1", 'k', 0, 0}};
    files[1].page_size = small_page;
    static const dt_schema_field a_fields[] = {
        {'i', {0, 0, 0}, 'd', 1, false, false, nullptr, 0},
        {'i', {0, 0, 0}, 'u', 2, true, false, nullptr, 0},
    };
    static const dt_schema_field b_fields[] = {
        {'i', {0, 0, 0}, 'u', 1, false, false, nullptr, 0},
    };
    static const dt_schema_part comp_parts[] = {{C_TAG, false}, {C_NAME, true}, {C_NUM, false}};
    static const dt_schema_field c_fields[] = {
        {'c', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},            // tag: one character
        {'c', {C_NAME_LEN, 0, 0}, 'n', 0, false, false, nullptr, 0},   // name
        {'i', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},            // num
        {'k', {0, 0, 0}, 'd', 2, false, false, comp_parts, 3},         // (tag, name desc, num)
        {'c', {C_LABEL_LEN, 0, 0}, 'u', 2, false, false, nullptr, 0},  // label: unique key
        {'i', {0, 0, 0}, 'd', 2, true, false, nullptr, 0},             // optional key
    };
    static const dt_schema_record records[] = {
        {0, a_fields, 2, false, false, false},
        {0, b_fields, 1, false, false, false},
        {0, c_fields, 6, false, false, false},
    };
    static const dt_schema schema = {512, files, 3, records, 3, nullptr, 0};
    return &schema;
}

namespace {

int16_t g16(const char *p)
{
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}
int32_t g32(const char *p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

struct walker {
    int file = 0;
    int slot_len = 0;
    int max_slots = 0;
    int key_len = 0;
    std::set<int32_t> seen;
    std::vector<tree_entry> *out = nullptr;
    int leaf_depth = -1;
    std::ostringstream err;

    bool node(int32_t n, int depth)
    {
        if (n < 1) {
            err << "child " << n;
            return false;
        }
        if (!seen.insert(n).second) {
            err << "node " << n << " reached twice";
            return false;
        }
        char *buf = nullptr;
        if (dio_get(n, &buf, 0) != 0) {
            err << "node " << n << " unreadable";
            return false;
        }
        // Copy: the walk below reads other nodes through the cache.
        std::vector<char> copy(buf, buf + 10 + static_cast<long>(max_slots) * slot_len);
        const char *b = copy.data();
        int count = g16(b + 4);
        if (count < 0 || count > max_slots - 1 || (count == 0 && n != 1)) {
            err << "node " << n << " count " << count;
            return false;
        }
        auto slot = [&](int i) { return b + 6 + i * slot_len; };
        bool leaf = g32(slot(0)) == -1;
        for (int i = 0; i <= count; ++i) {
            int32_t child = g32(slot(i));
            if ((child == -1) != leaf) {
                err << "node " << n << " mixes leaf and inner children";
                return false;
            }
            if (!leaf && !this->node(child, depth + 1))
                return false;
            if (i < count) {
                tree_entry e{g16(slot(i) + 4), key_len == 4 ? g32(slot(i) + 6) : 0,
                             static_cast<uint32_t>(g32(slot(i) + 6 + key_len))};
                out->push_back(e);
            }
        }
        if (leaf) {
            if (leaf_depth < 0)
                leaf_depth = depth;
            else if (leaf_depth != depth) {
                err << "leaves at depths " << leaf_depth << " and " << depth;
                return false;
            }
        }
        return true;
    }
};

}  // namespace

std::string check_tree(int keyfile, std::vector<tree_entry> *entries, int *depth)
{
    entries->clear();
    const dt_file_row *row = &db_global.files[keyfile];
    // Key length of the file: its slot less the 10 bytes of child, number and address.
    walker w;
    w.file = keyfile;
    w.slot_len = row->slot_len;
    w.max_slots = row->slots;
    w.key_len = row->slot_len - 10;
    w.out = entries;
    dio_setdef(keyfile);
    if (!w.node(1, 0))
        return w.err.str();
    *depth = w.leaf_depth;
    if (w.key_len == 4) {
        for (size_t i = 1; i < entries->size(); ++i) {
            const tree_entry &a = (*entries)[i - 1], &b = (*entries)[i];
            if (std::make_tuple(a.keyno, a.value, a.address >> 24, a.address & 0xFFFFFF) >=
                std::make_tuple(b.keyno, b.value, b.address >> 24, b.address & 0xFFFFFF))
                return "entries out of order at " + std::to_string(i);
        }
    }
    int32_t next = 0;
    if (dio_pznext(keyfile, &next) != 0)
        return "page zero unreadable";
    int32_t free_node = db_global.pgzero[keyfile].dchain;
    int free_count = 0;
    while (free_node != -1) {
        if (free_node < 1 || free_node >= next || w.seen.count(free_node))
            return "free chain holds node " + std::to_string(free_node);
        w.seen.insert(free_node);
        char *buf = nullptr;
        if (dio_get(free_node, &buf, 0) != 0)
            return "free node unreadable";
        free_node = g32(buf + 6);
        if (++free_count > next)
            return "free chain loops";
    }
    if (static_cast<int32_t>(w.seen.size()) != next - 1)
        return "nodes in tree and free chain: " + std::to_string(w.seen.size()) + ", allocated: " +
               std::to_string(next - 1);
    return "";
}

}  // namespace keytest
