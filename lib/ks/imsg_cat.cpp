// The catalog cache: up to five catalogs open at once over catopen/catgets, and the lookup
// of one message's text, with the table's default text when no catalog has it. A catalog
// text replaces the default only when its printf conversions are the same, in order.
#include <nl_types.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "imsg_int.h"
#include "ks/date.h"
#include "ks/ks_tls.h"

namespace {

const int kSlots = 5;

struct cat_slot {
    nl_catd descriptor;  // (nl_catd)-1 when none is open
    char *name;          // heap copy, or null
    struct timeval last_use;
};

cat_slot mcats[kSlots];
int curcat_idx = -1;
int nextreuse_idx = 0;
int cat_initialized = 0;

const nl_catd kNoCatalog = (nl_catd)-1;

bool is_open(const cat_slot &s)
{
    return s.descriptor != kNoCatalog;
}

bool names_equal(const cat_slot &s, const char *name)
{
    return s.name != NULL && strcmp(s.name, name) == 0;
}

int oldest_slot(void)
{
    int best = 0;
    for (int i = 1; i < kSlots; i++) {
        const struct timeval &a = mcats[i].last_use, &b = mcats[best].last_use;
        if (a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec))
            best = i;
    }
    return best;
}

// The slot for the catalog, opening it when no slot holds it yet.
cat_slot *find_slot(const char *name)
{
    if (!cat_initialized) {
        for (int i = 0; i < kSlots; i++) {
            mcats[i].descriptor = kNoCatalog;
            mcats[i].name = NULL;
            mcats[i].last_use.tv_sec = 0;
            mcats[i].last_use.tv_usec = 0;
        }
        curcat_idx = -1;
        nextreuse_idx = 0;
        cat_initialized = 1;
    }
    if (curcat_idx >= 0 && names_equal(mcats[curcat_idx], name))
        return &mcats[curcat_idx];

    int candidate = -1;
    for (int i = 0; i < kSlots; i++) {
        if (names_equal(mcats[i], name)) {
            curcat_idx = i;
            return &mcats[i];
        }
        if (mcats[i].name == NULL)
            candidate = i;
        else if (!is_open(mcats[i]) && candidate < 0)
            candidate = i;
    }
    int take;
    if (candidate < 0) {
        take = oldest_slot();
    } else {
        take = is_open(mcats[nextreuse_idx]) ? candidate : nextreuse_idx;
        nextreuse_idx = (nextreuse_idx + 1) % kSlots;
    }
    cat_slot &s = mcats[take];
    if (is_open(s))
        catclose(s.descriptor);
    s.descriptor = kNoCatalog;
    free(s.name);
    s.name = strdup(name);
    if (s.name != NULL)
        s.descriptor = catopen(name, 0);
    curcat_idx = take;
    return &s;
}

// One printf conversion in a compact form: '*' counts, length modifier, conversion class.
struct conversion {
    int stars;
    char length[3];
    char kind;
};

// Parses the conversion starting at the '%' at p. Returns the text after it, or null when the
// directive is not one this system formats (positional, %n, unknown conversion, cut off).
// A "%%" gives kind 0 (no argument).
const char *parse_conversion(const char *p, conversion *c)
{
    p++;  // the percent sign
    c->stars = 0;
    memset(c->length, 0, sizeof c->length);
    if (*p == '%') {
        c->kind = 0;
        return p + 1;
    }
    while (*p != '\0' && strchr("-+ #0'", *p) != NULL)
        p++;
    if (*p == '*') {
        c->stars++;
        p++;
    } else {
        while (*p >= '0' && *p <= '9')
            p++;
    }
    if (*p == '$')
        return NULL;
    if (*p == '.') {
        p++;
        if (*p == '*') {
            c->stars++;
            p++;
        } else {
            while (*p >= '0' && *p <= '9')
                p++;
        }
    }
    int n = 0;
    while (*p != '\0' && strchr("hlLqjzt", *p) != NULL) {
        if (n == 2)
            return NULL;
        c->length[n++] = *p++;
    }
    switch (*p) {
    case 'd': case 'i': c->kind = 'd'; break;
    case 'o': case 'u': case 'x': case 'X': c->kind = 'u'; break;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        c->kind = 'f';
        break;
    case 'c': c->kind = 'c'; break;
    case 's': c->kind = 's'; break;
    case 'p': c->kind = 'p'; break;
    default: return NULL;
    }
    return p + 1;
}

// The next conversion that takes arguments: 1 found, 0 at the end, -1 an unusable directive.
int next_conversion(const char **p, conversion *c)
{
    for (;;) {
        const char *pct = strchr(*p, '%');
        if (pct == NULL)
            return 0;
        const char *after = parse_conversion(pct, c);
        if (after == NULL)
            return -1;
        *p = after;
        if (c->kind != 0)
            return 1;
    }
}

}  // namespace

int imsg_conversions_match(const char *text, const char *reference)
{
    const char *a = text, *b = reference;
    for (;;) {
        conversion ca, cb;
        int ra = next_conversion(&a, &ca);
        int rb = next_conversion(&b, &cb);
        if (ra < 0 || rb < 0 || ra != rb)
            return 0;
        if (ra == 0)
            return 1;
        if (ca.kind != cb.kind || ca.stars != cb.stars ||
            memcmp(ca.length, cb.length, sizeof ca.length) != 0)
            return 0;
    }
}

const char *cat_extractmsg(const imsg_msg_table_t *table, int index)
{
    const char *dflt = table->texts[index];
    imsg_lock();
    cat_slot *slot = find_slot(table->catalog);
    if (!is_open(*slot)) {
        imsg_unlock();
        return dflt;
    }
    date_get_timeval(&slot->last_use);
    ks_tls_block_t *tls = ks_tls_get();
    free(tls->imsg_cat_str);
    tls->imsg_cat_str = NULL;
    const char *text = catgets(slot->descriptor, table->set, table->numbers[index], dflt);
    // A translated text that does not take the same arguments would make the formatter read
    // arguments that were never passed.
    if (text == NULL || (text != dflt && !imsg_conversions_match(text, dflt))) {
        imsg_unlock();
        return dflt;
    }
    tls->imsg_cat_str = strdup(text);
    imsg_unlock();
    return tls->imsg_cat_str != NULL ? tls->imsg_cat_str : dflt;
}

void imsg_cat_str_tls_destructor(void *block)
{
    ks_tls_block_t *tls = (ks_tls_block_t *)block;
    free(tls->imsg_cat_str);
    tls->imsg_cat_str = NULL;
}
