// Field comparison by type letter, the country-table collation of strings and the order of
// database addresses. These are the orders that keys, set sort orders and uniqueness checks
// rest on, so each one is a consistent total order over the bytes it reads.
#include "compare_int.h"

#include <cmath>
#include <cstring>

namespace {

// Copies the bytes out instead of casting the pointer, because a value may start at any offset of
// a record or key and need not be aligned for T.
template <typename T>
T load(const unsigned char *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Compares instead of subtracting: the difference of two 32-bit values can overflow, and that of
// two unsigned ones can never be negative.
template <typename T>
int cmp3(T a, T b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// IEEE values: NaN sorts after every number and equal to any other NaN, so that the order
// stays total (a key or a sorted set never meets a value that is equal to two unequal ones).
template <typename T>
int fcmp(T a, T b)
{
    bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb)
        return na == nb ? 0 : (na ? 1 : -1);
    return cmp3(a, b);
}

// Index of a field row in the task's field table.
// Character i of a string of len bytes; characters beyond the length read as its end.
int ctb_at(const unsigned char *s, int len, int i)
{
    return i < len ? s[i] : 0;
}

// The character a character sorts as: its first sort character, or itself.
int ctb_sort(const dt_country_entry *t, int c)
{
    return t[c].sort1 != 0 ? t[c].sort1 : c;
}

// Pointer difference, so the row must be an element of db_global.fields itself; a copy of a row
// would give a meaningless index.
int field_index(const dt_field_row *field)
{
    return static_cast<int>(field - db_global.fields);
}

// Compares element by element, and within an element member by member. The members are the rows
// right after the group's own, up to the first one without DT_FLD_GROUPED. The group's length
// covers all its elements, and elems is at least 1 because fldcmp has already returned for
// anything less.
int group_cmp(const dt_field_row *group, const unsigned char *a, const unsigned char *b, int elems)
{
    int gi = field_index(group);
    int size = group->length / elems;
    for (int e = 0; e < elems; ++e) {
        int start = e * size;
        for (int i = gi + 1; i < db_global.field_count; ++i) {
            const dt_field_row *sub = &db_global.fields[i];
            if (!(sub->flags & DT_FLD_GROUPED))
                break;
            // Member offsets count from the same origin as the group's, while a and b point at the
            // group's first byte. With the group at 40, a member at 44 and elements of 8 bytes,
            // element 2 has that member at 44 - 40 + 16 = 20.
            int at = sub->offset - group->offset + start;
            int d = fldcmp(sub, a + at, b + at);
            if (d != 0)
                return d;
        }
    }
    return 0;
}

// For a compound key the row's offset is not a byte position but the index of its first key-part
// row. Its parts lie together from there, so the first row of another key ends the walk, and the
// first part that differs decides.
int compound_cmp(const dt_field_row *key, const unsigned char *a, const unsigned char *b)
{
    int ki = field_index(key);
    for (int i = key->offset; i >= 0 && i < db_global.keypart_count; ++i) {
        const dt_keypart_row *part = &db_global.keyparts[i];
        if (part->key_field != ki)
            break;
        const dt_field_row *pf = &db_global.fields[part->part_field];
        int d = fldcmp(pf, a + part->offset, b + part->offset);
        if (d != 0)
            return d;
    }
    return 0;
}

}  // namespace

int ADDRcmp(const db_address *a, const db_address *b)
{
    // The file part is what remains above 24 bits, so the difference below is small and cannot
    // overflow.
    int fa = static_cast<int>(*a >> 24), fb = static_cast<int>(*b >> 24);
    if (fa != fb)
        return fa - fb;
    return cmp3(*a & 0xFFFFFF, *b & 0xFFFFFF);
}

int SHORTcmp(const int16_t *a, const int16_t *b)
{
    // Both operands are promoted to int, so even 32767 - (-32768) = 65535 is exact.
    return *a - *b;
}

int fld_elements(const dt_field_row *field)
{
    // A zero dimension ends the list: {3, 4, 0} gives 12, and {3, 0, 5} gives 3 because the third
    // is looked at only when the second is set.
    int n = field->dims[0] == 0 ? 1 : field->dims[0];
    if (field->dims[1] != 0) {
        n *= field->dims[1];
        if (field->dims[2] != 0)
            n *= field->dims[2];
    }
    return n;
}

// Each string has its own index because a character with a second sort character is matched
// against two characters of the other string. If x sorts as 'a' then 'e', comparing it with "ae"
// matches 'a', moves ib on to 'e', matches that too, and then lets the sub-sort values of x and
// 'e' decide.
int ctb_strcmp(const unsigned char *a, const unsigned char *b, int len)
{
    const dt_country_entry *t = db_global.country;
    if (len <= 0)
        return 0;
    if (t == nullptr)
        return strncmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b),
                       static_cast<size_t>(len));
    int ia = 0, ib = 0;
    // The loop tests for the end only after advancing, so empty strings have to be settled first;
    // the shorter string sorts first.
    if (a[0] == 0)
        return b[0] == 0 ? 0 : -1;
    if (b[0] == 0)
        return 1;
    for (int step = 1;; ++step) {
        int x = ctb_at(a, len, ia), y = ctb_at(b, len, ib);
        int d = ctb_sort(t, x) - ctb_sort(t, y);
        if (d != 0)
            return d;
        int s2x = t[x].sort2, s2y = t[y].sort2;
        if (s2x != 0 && s2y != 0) {
            if (s2x != s2y)
                return s2x - s2y;
        } else if (s2x != 0) {
            int z = ctb_at(b, len, ++ib);
            if ((d = s2x - ctb_sort(t, z)) != 0)
                return d;
            if ((d = t[x].sub - t[z].sub) != 0)
                return d;
        } else if (s2y != 0) {
            int z = ctb_at(a, len, ++ia);
            if ((d = ctb_sort(t, z) - s2y) != 0)
                return d;
            if ((d = t[z].sub - t[y].sub) != 0)
                return d;
        } else if ((d = t[x].sub - t[y].sub) != 0) {
            return d;
        }
        // Every step consumes at least one character of each string, so len steps are enough to
        // cover both.
        if (step >= len)
            return 0;
        int na = ctb_at(a, len, ++ia), nb = ctb_at(b, len, ++ib);
        if (na == 0)
            return nb == 0 ? 0 : -1;
        if (nb == 0)
            return 1;
    }
}

// Only the sign of the result has meaning, since some branches return differences and others -1 or
// 1. Arrays are compared element by element, and the first difference decides.
int fldcmp(const dt_field_row *field, const void *va, const void *vb)
{
    const unsigned char *a = static_cast<const unsigned char *>(va);
    const unsigned char *b = static_cast<const unsigned char *>(vb);
    int elems = fld_elements(field);
    // Besides making such fields equal, this keeps group_cmp from dividing by zero.
    if (elems < 1)
        return 0;
    bool is_unsigned = (field->flags & DT_FLD_UNSIGNED) != 0;
    int len = field->length;

    switch (field->type) {
    case 'c':
        // With a second dimension the whole field is compared as raw bytes, so bytes after a NUL
        // count, unlike in the single string below.
        if (field->dims[1] != 0) {
            int d = len > 0 ? memcmp(a, b, static_cast<size_t>(len)) : 0;
            return d < 0 ? -1 : (d > 0 ? 1 : 0);
        }
        if (field->dims[0] != 0) {
            if (db_global.country_loaded && db_global.country != nullptr)
                return ctb_strcmp(a, b, len);
            return len > 0 ? strncmp(reinterpret_cast<const char *>(a),
                                     reinterpret_cast<const char *>(b), static_cast<size_t>(len))
                           : 0;
        }
        if (is_unsigned)
            return static_cast<int>(a[0]) - static_cast<int>(b[0]);
        // The explicit signed char makes 0x80 sort as -128, below 0, whether or not plain char is
        // signed on the platform.
        return static_cast<int>(static_cast<signed char>(a[0])) -
               static_cast<int>(static_cast<signed char>(b[0]));
    case 's':
        for (int e = 0; e < elems; ++e, a += 2, b += 2) {
            int d = is_unsigned ? cmp3(load<uint16_t>(a), load<uint16_t>(b))
                                : cmp3(load<int16_t>(a), load<int16_t>(b));
            if (d != 0)
                return d;
        }
        return 0;
    case 'i':
    case 'l':
        for (int e = 0; e < elems; ++e, a += 4, b += 4) {
            int d = is_unsigned ? cmp3(load<uint32_t>(a), load<uint32_t>(b))
                                : cmp3(load<int32_t>(a), load<int32_t>(b));
            if (d != 0)
                return d;
        }
        return 0;
    case 'f':
        for (int e = 0; e < elems; ++e, a += 4, b += 4) {
            int d = fcmp(load<float>(a), load<float>(b));
            if (d != 0)
                return d;
        }
        return 0;
    case 'F':
        for (int e = 0; e < elems; ++e, a += 8, b += 8) {
            int d = fcmp(load<double>(a), load<double>(b));
            if (d != 0)
                return d;
        }
        return 0;
    case 'd':
        for (int e = 0; e < elems; ++e, a += 4, b += 4) {
            db_address x = load<db_address>(a), y = load<db_address>(b);
            int d = ADDRcmp(&x, &y);
            if (d != 0)
                return d;
        }
        return 0;
    case 'g':
        return group_cmp(field, a, b, elems);
    case 'k':
        return compound_cmp(field, a, b);
    // An unknown type letter makes any two values equal.
    default:
        return 0;
    }
}

namespace {

// Refuses a step that does not fit the list or the 16-bit fields rather than truncating it; the
// plan then stays unusable and the caller compares through fldcmp.
bool plan_add(cmp_plan *plan, int offset, int len, cmp_step_kind kind)
{
    if (plan->steps >= CMP_PLAN_STEPS || offset < 0 || offset > 0xffff || len < 0 || len > 0xffff)
        return false;
    plan->step[plan->steps++] = {static_cast<uint16_t>(offset), static_cast<uint16_t>(len), kind};
    return true;
}

// The steps of one field that is not compound, its value at offset: what fldcmp does with it.
bool plan_field(const dt_field_row *field, int offset, cmp_plan *plan)
{
    int elems = fld_elements(field);
    if (elems < 1)
        return true;   // compares equal: no step
    bool is_unsigned = (field->flags & DT_FLD_UNSIGNED) != 0;
    int width = 0;
    cmp_step_kind kind;
    switch (field->type) {
    case 'c':
        if (field->dims[1] != 0)
            return field->length <= 0 || plan_add(plan, offset, field->length, CMP_BYTES);
        if (field->dims[0] != 0) {
            // Collation through the country table cannot be expressed as a bytewise step.
            if (db_global.country_loaded && db_global.country != nullptr)
                return false;
            return field->length <= 0 || plan_add(plan, offset, field->length, CMP_STRING);
        }
        return plan_add(plan, offset, 1, is_unsigned ? CMP_U8 : CMP_S8);
    case 's':
        width = 2;
        kind = is_unsigned ? CMP_U16 : CMP_S16;
        break;
    case 'i':
    case 'l':
        width = 4;
        kind = is_unsigned ? CMP_U32 : CMP_S32;
        break;
    case 'd':
        // File part, then slot part: the order of the address as an unsigned number.
        width = 4;
        kind = CMP_U32;
        break;
    // Floating-point values need the NaN rule of fcmp, and groups need the field table, so neither
    // has a plan.
    default:
        return false;
    }
    // One step per element: three 16-bit values at offset 10 give steps at 10, 12 and 14. An array
    // of more than CMP_PLAN_STEPS elements therefore gets no plan.
    for (int e = 0; e < elems; ++e)
        if (!plan_add(plan, offset + e * width, width, kind))
            return false;
    return true;
}

}  // namespace

namespace {

// Relies on cmp_plan_build having cleared the plan: the early return leaves usable false, and the
// steps already added are then ignored.
void plan_build(const dt_field_row *field, cmp_plan *plan)
{
    if (field->type != 'k') {
        plan->usable = plan_field(field, 0, plan);
        return;
    }
    // fldcmp returns 0 here before looking at any part, and a usable plan without steps gives the
    // same answer.
    if (fld_elements(field) < 1) {
        plan->usable = true;
        return;
    }
    int ki = field_index(field);
    for (int i = field->offset; i >= 0 && i < db_global.keypart_count; ++i) {
        const dt_keypart_row *part = &db_global.keyparts[i];
        if (part->key_field != ki)
            break;
        const dt_field_row *pf = &db_global.fields[part->part_field];
        if (pf->type == 'k' || !plan_field(pf, part->offset, plan))
            return;
    }
    plan->usable = true;
}

}  // namespace

// The reset comes first because plan_add appends at plan->steps, and the plan passed in may hold
// anything.
void cmp_plan_build(const dt_field_row *field, cmp_plan *plan)
{
    plan->usable = false;
    plan->all_u32 = false;
    plan->steps = 0;
    plan_build(field, plan);
    if (!plan->usable)
        return;
    // Stays true for a plan without steps, which is harmless: the short loop in cmp_plan_compare
    // runs zero times and returns 0.
    plan->all_u32 = true;
    for (int i = 0; i < plan->steps; ++i)
        plan->all_u32 = plan->all_u32 && plan->step[i].kind == CMP_U32;
}
