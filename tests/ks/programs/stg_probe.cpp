// Test helper: runs one storage scenario in a fresh process, so that the heap block layout
// (decided once per process from the trace setting) is the one the test asks for through
// TRACE_VERBOSITY and TRACE_SUBSYS. Facts go to standard output as "key value" lines; the
// library's own reports and traces go where the message system sends them.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ks/stg_area.h"

static const uint64_t freed_pattern = 0x41EBD5B7DDE00000ULL;

static uint64_t up8(uint64_t x)
{
    return (x + 7) & ~(uint64_t)7;
}

static unsigned long addr(const void *p)
{
    return (unsigned long)(uintptr_t)p;
}

// The traced layout of a live block: size word, 0xFF data, 0xAA guard.
static int layout_ok(const unsigned char *p, uint64_t n)
{
    if (((const uint64_t *)(const void *)p)[-1] != n)
        return 0;
    for (uint64_t i = 0; i < n; i++)
        if (p[i] != 0xFF)
            return 0;
    for (uint64_t i = n; i < up8(n) + 8; i++)
        if (p[i] != 0xAA)
            return 0;
    return 1;
}

static int guard(void)
{
    static const uint64_t sizes[] = {1, 5, 8, 13, 16};
    for (uint64_t n : sizes) {
        unsigned char *p = (unsigned char *)stg_malloc(n);
        printf("layout %lu %d\n", (unsigned long)n, layout_ok(p, n));
        // One byte past the end.
        p[n] = 0;
        printf("overrun %lX %lX\n", addr(p), addr(p + n));
        stg_free(p);
        // Only the last guard byte.
        p = (unsigned char *)stg_malloc(n);
        p[up8(n) + 7] = 0x55;
        printf("overrun %lX %lX\n", addr(p), addr(p + up8(n) + 7));
        stg_free(p);
        // Untouched: no report.
        stg_free(stg_malloc(n));
    }
    unsigned char *z = (unsigned char *)stg_malloc(0);
    printf("layout 0 %d\n", layout_ok(z, 1));
    stg_free(z);
    return 0;
}

// Reads released memory on purpose: it must hold the release pattern.
__attribute__((no_sanitize_address)) static int scrubbed(const uint64_t *base, uint64_t words)
{
    // The allocator may keep its own bookkeeping in the first words of a released block.
    for (uint64_t i = 2; i < words; i++)
        if (base[i] != freed_pattern)
            return 0;
    return 1;
}

static int scrub(void)
{
    const uint64_t n = 61;
    unsigned char *p = (unsigned char *)stg_malloc(n);
    memset(p, 0x3C, n);
    const uint64_t *base = (const uint64_t *)(const void *)p - 1;
    stg_free(p);
    printf("scrubbed %d\n", scrubbed(base, (up8(n) + 16) / 8));
    return 0;
}

static int resize(void)
{
    unsigned char *p = (unsigned char *)stg_malloc(10);
    for (int i = 0; i < 10; i++)
        p[i] = (unsigned char)i;
    unsigned char *q = (unsigned char *)stg_realloc(p, 100);
    int kept = 1;
    for (int i = 0; i < 10; i++)
        kept &= q[i] == (unsigned char)i;
    int ok = ((uint64_t *)(void *)q)[-1] == 100;
    for (int i = 100; i < 112; i++)
        ok &= q[i] == 0xAA;
    printf("grown %d %d\n", kept, ok);
    q = (unsigned char *)stg_realloc(q, 3);
    ok = ((uint64_t *)(void *)q)[-1] == 3 && q[0] == 0 && q[2] == 2;
    for (int i = 3; i < 16; i++)
        ok &= q[i] == 0xAA;
    printf("shrunk %d\n", ok);
    // An overrun is reported by the resize, and the fresh guard is clean again.
    q[3] = 0;
    printf("overrun %lX %lX\n", addr(q), addr(q + 3));
    q = (unsigned char *)stg_realloc(q, 40);
    stg_free(q);
    return 0;
}

// Overwrites free bytes of an area's chunk, then allocates.
static int fill(int far)
{
    stg_area_t *area = stg_create_area(1024);
    unsigned char *a = (unsigned char *)stg_alloc(area, 8);
    unsigned char *bad = far ? a + 100 : a + 8;
    *bad = 0x11;
    unsigned char *b = (unsigned char *)stg_alloc(area, 8);
    printf("corrupt %lX %lX %d\n", addr(area), addr(bad), b == a + 8);
    // Zero fill: the fill byte looked for is 0x00 in the chunks made after the switch.
    stg_area_t *zero = stg_create_area(64);
    stg_set_zero(zero);
    unsigned char *z = (unsigned char *)stg_alloc(zero, 8);
    printf("zero %d\n", z[0] == 0 && z[7] == 0);
    stg_alloc(zero, 8);
    stg_delete_area(&zero);
    stg_delete_area(&area);
    return 0;
}

// The plain area operations and heap calls that trace.
static int plain_forms(void)
{
    stg_area_t *area = stg_create_area(64);
    stg_alloc(area, 8);
    stg_alloc(area, 100);
    stg_free_area(area, 1);
    stg_delete_area(&area);
    void *p = stg_malloc(24);
    p = stg_realloc(p, 48);
    stg_free(p);
    printf("done 1\n");
    return 0;
}

// The same through the no-report forms: nothing may be printed.
static int nr_forms(void)
{
    stg_area_t *area = stg_create_area_nr(64);
    unsigned char *a = (unsigned char *)stg_alloc_nr(area, 8);
    a[8] = 0x11;  // an overrun that the plain form would report
    stg_alloc_nr(area, 8);
    stg_alloc_nr(area, 100);
    void *none = stg_alloc_nr(area, UINT64_MAX - 2);
    stg_free_area_nr(area, 1);
    stg_delete_area_nr(&area);
    printf("done %d\n", none == nullptr && area == nullptr);
    return 0;
}

// Allocator failures (the test runs this with the sanitizer's allocator returning null).
static int oom(void)
{
    const uint64_t huge = (uint64_t)1 << 50;
    errno = 0;
    void *p = stg_malloc(huge);
    printf("malloc %d %d\n", p == nullptr, errno == ENOMEM);
    char *keep = stg_strdup("still here");
    errno = 0;
    void *q = stg_realloc(keep, huge);
    printf("realloc %d %d %d\n", q == nullptr, errno == ENOMEM, strcmp(keep, "still here") == 0);
    stg_free(keep);
    stg_area_t *area = stg_create_area(1024);
    stg_alloc(area, 8);
    uint64_t before = area->alloc_total;
    errno = 0;
    void *r = stg_alloc(area, huge);
    printf("alloc %d %d %d\n", r == nullptr, errno == ENOMEM,
           area->alloc_total == before && area->chunks->next == nullptr);
    printf("after %d\n", stg_alloc(area, 8) != nullptr);
    errno = 0;
    void *s = stg_alloc_nr(area, huge);
    printf("alloc_nr %d %d\n", s == nullptr, errno == ENOMEM);
    stg_delete_area(&area);
    return 0;
}

// Blocks made before tracing is switched on are released and resized the plain way.
static int switch_on(void)
{
    char *p = (char *)stg_malloc(40);
    char *q = stg_strdup("made untraced");
    imsg_set_trace_subsys("ks/stg");
    imsg_set_trace_verbosity(1);
    stg_free(p);
    q = (char *)stg_realloc(q, 64);
    printf("kept %d\n", strcmp(q, "made untraced") == 0);
    stg_free(q);
    stg_free(stg_malloc(8));
    return 0;
}

// Blocks keep the traced layout after tracing is switched off.
static int switch_off(void)
{
    unsigned char *p = (unsigned char *)stg_malloc(10);
    p[10] = 0;
    printf("overrun %lX %lX\n", addr(p), addr(p + 10));
    imsg_set_trace_verbosity(0);
    stg_free(p);
    unsigned char *q = (unsigned char *)stg_malloc(10);
    printf("layout 10 %d\n", layout_ok(q, 10));
    stg_free(q);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 64;
    const char *s = argv[1];
    int rc = 64;
    if (strcmp(s, "guard") == 0)
        rc = guard();
    else if (strcmp(s, "scrub") == 0)
        rc = scrub();
    else if (strcmp(s, "resize") == 0)
        rc = resize();
    else if (strcmp(s, "fill-near") == 0)
        rc = fill(0);
    else if (strcmp(s, "fill-far") == 0)
        rc = fill(1);
    else if (strcmp(s, "plain-forms") == 0)
        rc = plain_forms();
    else if (strcmp(s, "nr-forms") == 0)
        rc = nr_forms();
    else if (strcmp(s, "switch-on") == 0)
        rc = switch_on();
    else if (strcmp(s, "switch-off") == 0)
        rc = switch_off();
    else if (strcmp(s, "oom") == 0)
        rc = oom();
    fflush(stdout);
    return rc;
}
