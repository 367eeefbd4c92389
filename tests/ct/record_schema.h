// The schema of the record tests: a system record type, a timestamped type with strings,
// numbers, a compound key and an optional key, an untimestamped type in the same file, and
// a type in a second data file; a sorted set owned by the system record and a timestamped
// set between the second and third types.
#pragma once

#include "ct/dictwriter.h"

namespace rectest {

// Record positions and field positions within their types.
inline constexpr int R_SYS = 0, R_PERSON = 1, R_ITEM = 2, R_OTHER = 3;
inline constexpr int P_NAME = 0, P_AGE = 1, P_SCORE = 2, P_TAG = 3, P_GRID = 4, P_COMP = 5,
                     P_OPT = 6;
inline constexpr int I_ID = 0, I_LABEL = 1;
inline constexpr int O_X = 0;

inline const dt_schema *record_schema()
{
    static const dt_schema_file files[] = {
        {"rt.d0", 'd', 0, 0}, {"rt.d1", 'd', 0, 0}, {"rt.k0", 'k', 0, 0}};
    static const dt_schema_part comp_parts[] = {{P_TAG, false}, {P_SCORE, false}};
    static const dt_schema_field person[] = {
        {'c', {10, 0, 0}, 'u', 2, false, false, nullptr, 0},        // name: unique key
        {'i', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},         // age: sort field
        {'F', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},         // score
        {'c', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},         // tag: one character
        {'c', {2, 3, 0}, 'n', 0, false, false, nullptr, 0},         // grid: 2 x 3 characters
        {'k', {0, 0, 0}, 'd', 2, false, false, comp_parts, 2},      // (tag, score)
        {'i', {0, 0, 0}, 'd', 2, true, false, nullptr, 0},          // optional key
    };
    static const dt_schema_field item[] = {
        {'i', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
        {'c', {8, 0, 0}, 'n', 0, false, false, nullptr, 0},
    };
    static const dt_schema_field other[] = {
        {'s', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
    };
    static const dt_schema_record records[] = {
        {0, nullptr, 0, false, false, true},
        {0, person, 7, true, false, false},
        {0, item, 2, false, false, false},
        {1, other, 1, false, false, false},
    };
    static const int16_t by_age[] = {P_AGE};
    static const dt_schema_member sys_members[] = {{R_PERSON, by_age, 1}};
    static const dt_schema_member item_members[] = {{R_OTHER, nullptr, 0}};
    static const dt_schema_set sets[] = {
        {'a', R_SYS, sys_members, 1, false},
        {'l', R_ITEM, item_members, 1, true},
    };
    static const dt_schema schema = {512, files, 3, records, 4, sets, 2};
    return &schema;
}

}  // namespace rectest
