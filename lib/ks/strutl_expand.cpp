// Expansion of environment-variable references ($NAME, ${NAME}) in a text, one pass or
// repeated until no reference is left, and the growing-string step it offers its callers.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "ks/evutl.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl_mb.h"
#include "ks/strutl_text.h"

namespace {

#define WORK_AREA_SIZE 1024
#define DEFAULT_ROUNDS 8

// The result of a pass, grown by doubling inside the pass's working area (all of it goes
// with the area).
struct builder {
    stg_area_t *area;
    char *text;
    size_t length;
    size_t capacity;
};

bool append(builder *b, const char *src, size_t n)
{
    if (b->length + n + 1 > b->capacity) {
        size_t capacity = b->capacity * 2;
        if (capacity < b->length + n + 1)
            capacity = b->length + n + 1;
        char *grown = (char *)stg_alloc(b->area, capacity);
        if (grown == NULL)
            return false;
        if (b->length > 0)
            memcpy(grown, b->text, b->length);
        b->text = grown;
        b->capacity = capacity;
    }
    if (n > 0)
        memcpy(b->text + b->length, src, n);
    b->length += n;
    b->text[b->length] = '\0';
    return true;
}

bool is_name_char(const char *p, size_t max, int *len)
{
    if (*p == '_') {
        *len = 1;
        return true;
    }
    return strutl_test_char(p, strnlen(p, max), STRUTL_CHAR_ALNUM, len) != 0;
}

// Appends the value of the variable named by the n bytes at name (nothing when unset), with
// raises held off; false when memory ran out.
bool append_value(builder *b, const char *name, size_t n)
{
    char *key = (char *)stg_alloc(b->area, n + 1);
    if (key == NULL)
        return false;
    memcpy(key, name, n);
    key[n] = '\0';
    pfm_inhibit();
    evutl_lock_environ();
    const char *value = getenv(key);
    bool ok = value == NULL || append(b, value, strlen(value));
    evutl_unlock_environ();
    pfm_enable();
    return ok;
}

// One pass over text into b; false when memory ran out.
bool expand_into(builder *b, const char *text, int *expanded)
{
    size_t max = (size_t)MB_CUR_MAX;
    const char *p = text;
    while (*p != '\0') {
        // A run of characters that start nothing is copied in one piece.
        const char *run = p;
        while (*p != '\0' && *p != '\\' && *p != '$')
            p += strutl_mblen(p, strnlen(p, max));
        if (p > run && !append(b, run, (size_t)(p - run)))
            return false;
        if (*p == '\\') {
            if (p[1] == '\0') {
                if (!append(b, p, 1))
                    return false;
                p++;
                continue;
            }
            size_t len = (size_t)strutl_mblen(p + 1, strnlen(p + 1, max));
            pfm_inhibit();
            bool ok = append(b, p + 1, len);
            pfm_enable();
            if (!ok)
                return false;
            p += 1 + len;
        } else if (*p == '$') {
            int len = 0;
            if (p[1] == '{') {
                *expanded = 1;
                const char *name = p + 2;
                const char *close = strchr(name, '}');
                size_t n = close != NULL ? (size_t)(close - name) : strlen(name);
                if (!append_value(b, name, n))
                    return false;
                p = close != NULL ? close + 1 : name + n;
            } else if (p[1] != '\0' && is_name_char(p + 1, max, &len)) {
                *expanded = 1;
                const char *name = p + 1;
                const char *end = name;
                while (*end != '\0' && is_name_char(end, max, &len))
                    end += len;
                if (!append_value(b, name, (size_t)(end - name)))
                    return false;
                p = end;
            } else {
                if (!append(b, p, 1))
                    return false;
                p++;
            }
        }
    }
    return true;
}

}  // namespace

char *strutl_ev_strncat(char **s, const char *src, size_t n, stg_area_t *area)
{
    if (*s != NULL && n == 0)
        return *s;
    size_t have = *s != NULL ? strlen(*s) : 0;
    char *grown = (char *)stg_alloc(area, have + n + 1);
    if (grown == NULL)
        return NULL;
    if (have > 0)
        memcpy(grown, *s, have);
    if (n > 0)
        memcpy(grown + have, src, n);
    grown[have + n] = '\0';
    if (area == STG_AREA_HEAP)
        stg_free(*s);
    *s = grown;
    return grown;
}

char *strutl_expand_evs_status(const char *text, int *expanded)
{
    *expanded = 0;
    if (text == NULL) {
        errno = EINVAL;
        return NULL;
    }
    stg_area_t *volatile area = NULL;
    char *volatile result = NULL;
    pfm_cleanup_rec_t rec;
    int raised = PFM_CLEANUP_START(&rec, 0);
    if (raised != 0) {
        // A raise passed through: drop the working area and the result, and pass it on.
        stg_area_t *doomed = area;
        if (doomed != NULL)
            stg_delete_area(&doomed);
        stg_free(result);
        pfm_raise(raised);
    }
    area = stg_create_area(WORK_AREA_SIZE);
    if (area == NULL) {
        pfm_cleanup_rls(&rec);
        return NULL;
    }
    builder b = {area, NULL, 0, 0};
    if (append(&b, "", 0) && expand_into(&b, text, expanded)) {
        pfm_inhibit();
        result = stg_strdup(b.text);
        pfm_enable();
    }
    pfm_cleanup_rls(&rec);
    stg_area_t *done = area;
    stg_delete_area(&done);
    return result;
}

char *strutl_expand_evs(const char *text)
{
    int expanded = 0;
    return strutl_expand_evs_status(text, &expanded);
}

char *strutl_expand_evs_iterate(const char *text, int rounds)
{
    if (rounds < 0 || text == NULL) {
        errno = EINVAL;
        return NULL;
    }
    if (rounds == 0)
        rounds = DEFAULT_ROUNDS;
    char *current = NULL;
    for (int pass = 0; pass <= rounds; pass++) {
        int expanded = 0;
        char *next = strutl_expand_evs_status(current != NULL ? current : text, &expanded);
        stg_free(current);
        if (next == NULL) {
            errno = ENOMEM;
            return NULL;
        }
        if (!expanded)
            return next;
        current = next;
    }
    stg_free(current);
    errno = EINVAL;
    return NULL;
}
