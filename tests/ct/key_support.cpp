// Key test databases, and the engine's tree checker in the form the tests use.
#include "key_support.h"

#include <cstring>
#include <utility>

#include "key_int.h"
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

void gather(void *arg, int keyno, const char *value, db_address address)
{
    auto *state = static_cast<std::pair<std::vector<tree_entry> *, int> *>(arg);
    int32_t v = 0;
    if (state->second == 4)
        memcpy(&v, value, sizeof v);
    state->first->push_back(tree_entry{keyno, v, address});
}

}  // namespace

std::string check_tree(int keyfile, std::vector<tree_entry> *entries, int *depth)
{
    entries->clear();
    // Key length of the file: its slot less the 10 bytes of child, number and address.
    std::pair<std::vector<tree_entry> *, int> state(entries, db_global.files[keyfile].slot_len - 10);
    key_tree_info info;
    char why[256];
    if (key_check_tree(keyfile, gather, &state, &info, why, sizeof why) != 0)
        return why[0] != '\0' ? why : "tree check failed";
    *depth = info.depth;
    return "";
}

}  // namespace keytest
