// The tagged form of a message: its identity (component, index, catalog number), its raw
// format and each argument's value, between fixed tags, for tools that read program output.
#include <string.h>

// Writes one message into the caller's buffer as its identity, its format and its argument values,
// each between tags. imsg_ate_vsnprintf walks the format one directive at a time, takes the
// matching argument, formats it alone through fmt_value and appends it through out_buf, which does
// the cutting. The work buffers are static, so calls must not overlap; imsg_vsnprintf makes its
// call while holding imsg_lock. Tag lengths have to be filled in before the first tag is written,
// which the first call sees to.
#define PFM_SOURCE_FILE "lib/ks/imsg_ate"
#include "imsg_int.h"
#include "ks/pfm.h"
#include "ks/strutl.h"
#include "ks/strutl_mb.h"

namespace {

// A length of 0 means either an empty tag or one not yet measured; out_buf::tag writes nothing in
// both cases.
struct ate_tag {
    size_t length;
    const char *text;
};

// Entries are picked by position throughout this unit, so a new tag belongs at the end and the
// order must stay.
ate_tag imsg_ate_tags_normal[9] = {
    {0, ""},
    {0, "TAG_ID:"},
    {0, ":END_ID\n"},
    {0, "TAG_RAW:"},
    {0, ":END_RAW\n"},
    {0, "TAG_VALUES:"},
    {0, "!!"},
    {0, ":END_VALUES\n"},
    {0, "<<<NULL STRING>>>"},
};

// Paired by position with imsg_ate_string_reps: the newline at position 1 goes with "\\n" at
// position 1, so both lists must change together.
const char imsg_ate_ctrl_chars[] = "\f\n\r\t\v";
const char *const imsg_ate_string_reps[] = {"\\f", "\\n", "\\r", "\\t", "\\v"};

const size_t kWorkSize = 32768;
const size_t kValueMax = 32767;

// Appends to the caller's buffer, cutting at the room left (one byte stays for the NUL).
struct out_buf {
    char *buf;
    size_t size;
    size_t pos;
    // With size 10 and pos 6 the room is 3: a text of 5 bytes is cut to 3, pos becomes 9 and the
    // NUL lands in buf[9]. Later calls then return at once.
    void put(const char *s, size_t n)
    {
        if (size == 0 || pos + 1 >= size)
            return;
        size_t room = size - 1 - pos;
        if (n > room)
            n = room;
        memcpy(buf + pos, s, n);
        pos += n;
        buf[pos] = '\0';
    }
    void put(const char *s) { put(s, strlen(s)); }
    void tag(int i) { put(imsg_ate_tags_normal[i].text, imsg_ate_tags_normal[i].length); }
};

// Formats one value with its own directive (the directive text comes from a checked format).
int fmt_one(char *buf, size_t size, const char *directive, ...)
{
    va_list ap;
    va_start(ap, directive);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int r = strutl_vsnprintf(buf, size, directive, ap);
#pragma GCC diagnostic pop
    va_end(ap);
    return r;
}

// The star values go before the argument, width first, because that is the order in which printf
// reads them. T keeps the argument's exact type through the variadic call. buf must hold kValueMax
// + 1 bytes.
template <typename T>
void fmt_value(char *buf, const char *directive, int star_w, int w, int star_p, int p, T v)
{
    if (star_w && star_p)
        fmt_one(buf, kValueMax + 1, directive, w, p, v);
    else if (star_w)
        fmt_one(buf, kValueMax + 1, directive, w, v);
    else if (star_p)
        fmt_one(buf, kValueMax + 1, directive, p, v);
    else
        fmt_one(buf, kValueMax + 1, directive, v);
}

}  // namespace

void imsg_ate_fill_tag_lengths(void)
{
    for (ate_tag &t : imsg_ate_tags_normal)
        t.length = strlen(t.text);
}

int imsg_ate_vsnprintf(char *buffer, size_t size, const void *table, int index,
                       const char *format, va_list args)
{
    // Entry 1 is tested because entry 0 is empty and would have length 0 even after the filling.
    if (imsg_ate_tags_normal[1].length == 0)
        imsg_ate_fill_tag_lengths();
    out_buf out = {buffer, size, 0};
    if (size == 0)
        return 0;
    buffer[0] = '\0';

    static char work[kWorkSize];  // under ks_product_crit
    const imsg_msg_table_t *t = (const imsg_msg_table_t *)table;
    // With index -1 the table pointer is really the format text, so it must not be read as a
    // table; the identity is then "no subsys!!-1!!-1".
    const char *component = index == -1 ? "no subsys" : t->component;
    int number = index == -1 ? -1 : t->numbers[index];
    strutl_snprintf(work, sizeof work, "\n%s%s%s%d%s%d%s", imsg_ate_tags_normal[1].text,
                    component, imsg_ate_tags_normal[6].text, index, imsg_ate_tags_normal[6].text,
                    number, imsg_ate_tags_normal[2].text);
    out.put(work);

    out.tag(3);
    strutl_xlate_chars_to_strings(work, sizeof work, format, imsg_ate_ctrl_chars,
                                  imsg_ate_string_reps);
    out.put(work);
    out.tag(4);

    out.tag(5);
    static char value[kValueMax + 1];
    static char translated[kWorkSize];
    static char directive[256];
    size_t pos = 0;
    int values = 0;
    va_list ap;
    // The walk reads a copy, which leaves the caller's args where they were.
    va_copy(ap, args);
    for (;;) {
        size_t end = 0;
        int kind = strutl_printf_kind_null, star_w = 0, star_p = 0;
        if (!strutl_find_printf_directive(format, pos, sizeof directive, directive, &end, &kind,
                                          &star_w, &star_p))
            break;
        pos = end;
        // A "%%" takes no argument, so reading one here would shift all the values after it.
        if (kind == strutl_printf_kind_percent)
            continue;
        PFM_ASSERT(kind > strutl_printf_kind_null && kind < strutl_printf_kind_end_marker);
        // Star arguments precede the value in the list, and separate statements fix the order of
        // reading: for "%*.*f" width, then precision, then the double.
        int w = star_w ? va_arg(ap, int) : 0;
        int p = star_p ? va_arg(ap, int) : 0;
        value[0] = '\0';
        switch (kind) {
        case strutl_printf_kind_pointer:
            fmt_value(value, directive, star_w, w, star_p, p, va_arg(ap, void *));
            break;
        case strutl_printf_kind_string: {
            const char *s = va_arg(ap, const char *);
            // A null string gets a fixed marker in place of being passed to "%s"; width and
            // precision are not applied to it.
            if (s == NULL) {
                strutl_cpy_buf(value, imsg_ate_tags_normal[8].text, sizeof value);
            } else {
                strutl_xlate_chars_to_strings(translated, sizeof translated, s,
                                              imsg_ate_ctrl_chars, imsg_ate_string_reps);
                fmt_value(value, directive, star_w, w, star_p, p, (const char *)translated);
            }
            break;
        }
        case strutl_printf_kind_double:
            fmt_value(value, directive, star_w, w, star_p, p, va_arg(ap, double));
            break;
        case strutl_printf_kind_int:
            fmt_value(value, directive, star_w, w, star_p, p, va_arg(ap, int));
            break;
        case strutl_printf_kind_uint:
            fmt_value(value, directive, star_w, w, star_p, p, va_arg(ap, unsigned int));
            break;
        case strutl_printf_kind_long:
            fmt_value(value, directive, star_w, w, star_p, p, va_arg(ap, long));
            break;
        case strutl_printf_kind_ulong:
            fmt_value(value, directive, star_w, w, star_p, p, va_arg(ap, unsigned long));
            break;
        case strutl_printf_kind_longlong:
            fmt_value(value, directive, star_w, w, star_p, p, va_arg(ap, long long));
            break;
        default:
            fmt_value(value, directive, star_w, w, star_p, p, va_arg(ap, unsigned long long));
            break;
        }
        // The separator goes before every value but the first: "%s: %d" with "disk" and 5 gives
        // disk!!5.
        if (values++ > 0)
            out.tag(6);
        out.put(value);
    }
    va_end(ap);
    out.tag(7);
    // Counts the bytes stored without the NUL, so a cut message yields at most size - 1 and not
    // the length it would have needed.
    return (int)out.pos;
}
