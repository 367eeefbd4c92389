// The schema of the set tests: a system record type, a timestamped owner type with a unique
// key, a member type and a timestamped member type in a second data file (both sorted on a
// 32-bit field), and one set of every order letter owned by the owner type, plus a set of
// owners owned by the system record. Two of the sets are timestamped.
#pragma once

#include "ct/dictwriter.h"

namespace settest {

// Record positions and field positions within their types.
inline constexpr int R_SYS = 0, R_OWNER = 1, R_MEMBER = 2, R_ALT = 3, R_COMP = 4;
inline constexpr int OW_ID = 0, OW_NOTE = 1;
inline constexpr int M_VAL = 0, M_NAME = 1, M_CODE = 2;
inline constexpr int A_X = 0, A_TAG = 1;
// Set positions.
inline constexpr int S_SYS = 0, S_FIRST = 1, S_LAST = 2, S_NEXT = 3, S_ASC = 4, S_DESC = 5;
inline constexpr int SET_COUNT = 6;

// The order letter of a set position.
inline constexpr char set_order[SET_COUNT] = {'l', 'f', 'l', 'n', 'a', 'd'};

// A schema whose set S_NEXT has the order letter given (for refused letters).
inline dt_schema set_schema_with(char next_order)
{
    static const dt_schema_file files[] = {
        {"st.d0", 'd', 0, 0}, {"st.d1", 'd', 0, 0}, {"st.k0", 'k', 0, 0}};
    static const dt_schema_part comp_parts[] = {{0, false}};
    static const dt_schema_field owner[] = {
        {'i', {0, 0, 0}, 'u', 2, false, false, nullptr, 0},   // id: unique key
        {'c', {6, 0, 0}, 'n', 0, false, false, nullptr, 0},   // note
    };
    static const dt_schema_field member[] = {
        {'i', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},   // val: sort field
        {'c', {8, 0, 0}, 'u', 2, false, false, nullptr, 0},   // name: unique key
        {'s', {0, 0, 0}, 'd', 2, true, false, nullptr, 0},    // code: optional key
    };
    static const dt_schema_field alt[] = {
        {'i', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},   // x: sort field
        {'c', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},   // tag
    };
    static const dt_schema_field comp[] = {
        {'i', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
        {'k', {0, 0, 0}, 'd', 2, false, false, comp_parts, 1},
    };
    static const dt_schema_record records[] = {
        {0, nullptr, 0, false, false, true},
        {0, owner, 2, true, false, false},
        {0, member, 3, false, false, false},
        {1, alt, 2, true, false, false},
        {1, comp, 2, false, false, false},
    };
    static const int16_t by_val[] = {M_VAL};
    static const int16_t by_x[] = {A_X};
    static const dt_schema_member sys_members[] = {{R_OWNER, nullptr, 0}};
    static const dt_schema_member both[] = {{R_MEMBER, nullptr, 0}, {R_ALT, nullptr, 0}};
    static const dt_schema_member members_only[] = {{R_MEMBER, nullptr, 0}};
    static const dt_schema_member both_sorted[] = {{R_MEMBER, by_val, 1}, {R_ALT, by_x, 1}};
    static const dt_schema_member members_sorted[] = {{R_MEMBER, by_val, 1}};
    static dt_schema_set sets[] = {
        {'l', R_SYS, sys_members, 1, false},
        {'f', R_OWNER, both, 2, false},
        {'l', R_OWNER, both, 2, true},
        {'n', R_OWNER, members_only, 1, false},
        {'a', R_OWNER, both_sorted, 2, false},
        {'d', R_OWNER, members_sorted, 1, true},
    };
    sets[S_NEXT].order = next_order;
    return dt_schema{512, files, 3, records, 5, sets, SET_COUNT};
}

}  // namespace settest
