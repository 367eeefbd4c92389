// Numbers as text and text as numbers: strutl_u32tostr and the strict strtol/strtoul/strtod
// family, bounded long parameters and sizes with K, M and G suffixes.
#include "ks/strutl.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "strutl_int.h"

const char *strutl_u32tostr(uint32_t value, int base, int width)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (base < 2 || base > 36)
        return NULL;
    if (width < -1)
        width = -1;
    if (width > 32)
        width = 32;
    char *buf = strutl_tls_num_buf();
    if (buf == NULL)
        return NULL;
    // 32 zero-filled digit places, the number right-aligned in them.
    memset(buf, '0', 32);
    buf[32] = '\0';
    int pos = 32;
    uint32_t v = value;
    do {
        buf[--pos] = digits[v % (uint32_t)base];
        v /= (uint32_t)base;
    } while (v != 0 && pos > 0);
    if (width == -1)
        return buf + pos;
    return buf + (32 - width);
}

int strutl_strtol_extended(const char *text, int base, int64_t *value, char **end)
{
    errno = 0;
    *value = 0;
    if (text == NULL) {
        if (end != NULL)
            *end = NULL;
        return 1;
    }
    char *e = NULL;
    long long v = strtoll(text, &e, base);
    if (end != NULL)
        *end = e;
    if (errno != 0 || e == text)
        return 1;
    *value = (int64_t)v;
    return 0;
}

int strutl_strtol(const char *text, int base, int64_t *value)
{
    char *end = NULL;
    if (strutl_strtol_extended(text, base, value, &end) != 0)
        return 1;
    return *end != '\0' ? 1 : 0;
}

int strutl_strtoul_extended(const char *text, int base, uint64_t *value, char **end)
{
    errno = 0;
    *value = 0;
    if (text == NULL) {
        if (end != NULL)
            *end = NULL;
        return 1;
    }
    char *e = NULL;
    unsigned long long v = strtoull(text, &e, base);
    if (end != NULL)
        *end = e;
    if (errno != 0 || e == text)
        return 1;
    *value = (uint64_t)v;
    return 0;
}

int strutl_strtoul(const char *text, int base, uint64_t *value)
{
    char *end = NULL;
    if (strutl_strtoul_extended(text, base, value, &end) != 0)
        return 1;
    return *end != '\0' ? 1 : 0;
}

int strutl_strtod_extended(const char *text, double *value, char **end)
{
    errno = 0;
    *value = 0;
    if (text == NULL) {
        if (end != NULL)
            *end = NULL;
        return 1;
    }
    char *e = NULL;
    double v = strtod(text, &e);
    if (end != NULL)
        *end = e;
    if (errno != 0 || (v == 0 && e == text))
        return 1;
    // A size or count is never NaN or infinite.
    if (isnan(v) || isinf(v))
        return 1;
    *value = v;
    return 0;
}

int strutl_strtod(const char *text, double *value)
{
    char *end = NULL;
    if (strutl_strtod_extended(text, value, &end) != 0)
        return 1;
    return *end != '\0' ? 1 : 0;
}

long strutl_process_long_param(const char *text, long dflt, long min, long max)
{
    int64_t v = 0;
    if (text == NULL || strutl_strtol(text, 10, &v) != 0)
        return dflt;
    if (v < min)
        return min;
    if (v > max)
        return max;
    return (long)v;
}

// Reads a number with at most one suffix letter out of K/M/G (either case) and scales it by
// the factor for that letter (index 0: no suffix, 1: K, 2: M, 3: G).
static int read_scaled(const char *text, const double factors[4], int64_t *value)
{
    *value = 0;
    double d = 0;
    char *end = NULL;
    if (strutl_strtod_extended(text, &d, &end) != 0)
        return 1;
    int which;
    if (end[0] == '\0') {
        which = 0;
    } else {
        if (end[1] != '\0')
            return 1;
        switch (end[0]) {
        case 'K': case 'k': which = 1; break;
        case 'M': case 'm': which = 2; break;
        case 'G': case 'g': which = 3; break;
        default: return 1;
        }
    }
    double product = d * factors[which];
    // Only values inside the signed 64-bit range are sizes; the bounds are 2^63 exactly.
    if (!(product < 9223372036854775808.0) || !(product >= -9223372036854775808.0))
        return 1;
    int64_t v = (int64_t)product;
    if (v == 0 && product != 0)
        v = 1;
    *value = v;
    return 0;
}

int strutl_kstr_or_str_to_long(const char *text, int64_t *value)
{
    static const double factors[4] = {1.0, 1024.0, 1048576.0, 1073741824.0};
    return read_scaled(text, factors, value);
}

int strutl_kstr_to_long(const char *text, int64_t *value)
{
    static const double factors[4] = {1.0 / 1024.0, 1.0, 1024.0, 1048576.0};
    return read_scaled(text, factors, value);
}
