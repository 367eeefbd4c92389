// Typed comparison of field values in key order, and the order of database addresses.
//
// Contract: every comparison returns a negative value, 0 or a positive value as a sorts
// before, with or after b. fldcmp reads at most the field's length from each value and works
// on the active task's dictionary tables (group elements and compound-key parts are rows of
// the task's field and key-part tables). Character strings compare through the task's
// country table when one is loaded, else by bounded byte-string comparison.
#pragma once

#include <cstdint>
#include <cstring>

#include "ct/dt.h"
#include "task_int.h"

// File parts first (their difference when they differ), then slot parts (-1, 0 or 1).
int ADDRcmp(const db_address *a, const db_address *b);
// a - b of two signed 16-bit values.
int SHORTcmp(const int16_t *a, const int16_t *b);
// Compares two values of the field in its key order. Values need no alignment.
int fldcmp(const dt_field_row *field, const void *a, const void *b);
// Number of elements of a field from its dimensions (1 when it has none).
int fld_elements(const dt_field_row *field);
// Collation of two character strings of at most len bytes through the loaded country table.
int ctb_strcmp(const unsigned char *a, const unsigned char *b, int len);

// A field's order as a short list of plain steps at fixed offsets, for the fields (compound
// keys included) whose every element is an integer, an address or a string compared bytewise:
// the same order as fldcmp (the same sign for every pair of values) without going through the
// dictionary on each comparison. Built for one operation: a string step is bytewise only while
// no country table is loaded.
enum { CMP_PLAN_STEPS = 16 };
enum cmp_step_kind : uint8_t {
    CMP_U8, CMP_S8, CMP_U16, CMP_S16, CMP_U32, CMP_S32,
    CMP_BYTES,    // memcmp over len bytes
    CMP_STRING,   // strncmp over at most len bytes
};
struct cmp_step {
    uint16_t offset;
    uint16_t len;
    cmp_step_kind kind;
};
struct cmp_plan {
    bool usable;     // false: compare through fldcmp
    bool all_u32;    // every step is CMP_U32 (the common keys of numbers and addresses)
    int steps;
    cmp_step step[CMP_PLAN_STEPS];
};
// The plan of a field (plan->usable false when the field has none).
void cmp_plan_build(const dt_field_row *field, cmp_plan *plan);

// Compares two values through a usable plan: <0, 0, >0 as fldcmp would.
inline int cmp_plan_compare(const cmp_plan *plan, const void *va, const void *vb)
{
    const unsigned char *a = static_cast<const unsigned char *>(va);
    const unsigned char *b = static_cast<const unsigned char *>(vb);
    if (plan->all_u32) {
        for (int i = 0; i < plan->steps; ++i) {
            uint32_t u, v;
            std::memcpy(&u, a + plan->step[i].offset, 4);
            std::memcpy(&v, b + plan->step[i].offset, 4);
            if (u != v)
                return u < v ? -1 : 1;
        }
        return 0;
    }
    for (int i = 0; i < plan->steps; ++i) {
        const cmp_step &s = plan->step[i];
        const unsigned char *x = a + s.offset, *y = b + s.offset;
        int d = 0;
        switch (s.kind) {
        case CMP_U32: {
            uint32_t u, v;
            std::memcpy(&u, x, 4);
            std::memcpy(&v, y, 4);
            d = (u > v) - (u < v);
            break;
        }
        case CMP_S32: {
            int32_t u, v;
            std::memcpy(&u, x, 4);
            std::memcpy(&v, y, 4);
            d = (u > v) - (u < v);
            break;
        }
        case CMP_U16: {
            uint16_t u, v;
            std::memcpy(&u, x, 2);
            std::memcpy(&v, y, 2);
            d = static_cast<int>(u) - static_cast<int>(v);
            break;
        }
        case CMP_S16: {
            int16_t u, v;
            std::memcpy(&u, x, 2);
            std::memcpy(&v, y, 2);
            d = static_cast<int>(u) - static_cast<int>(v);
            break;
        }
        case CMP_U8:
            d = static_cast<int>(x[0]) - static_cast<int>(y[0]);
            break;
        case CMP_S8:
            d = static_cast<int>(static_cast<signed char>(x[0])) -
                static_cast<int>(static_cast<signed char>(y[0]));
            break;
        case CMP_BYTES:
            d = std::memcmp(x, y, s.len);
            break;
        case CMP_STRING:
            d = std::strncmp(reinterpret_cast<const char *>(x), reinterpret_cast<const char *>(y),
                             s.len);
            break;
        }
        if (d != 0)
            return d;
    }
    return 0;
}
