// Matching a text against a compiled wildcard pattern.
//
// The compiled form is first cut into tokens (literal characters, "*", "?", classes, "...",
// and in path mode runs of "/"); the match is then a search over (token, text position)
// pairs in which every pair found not to match is remembered, so no pair is tried twice and
// the time stays polynomial however many stars the pattern holds.
#include <limits.h>
#include <locale.h>
#include <stdint.h>
#include <string.h>

#include "ks/stg.h"
#include "wild_int.h"

typedef enum wild_tok_kind {
    TOK_LITERAL,  // one character
    TOK_STAR,
    TOK_ANY,
    TOK_CLASS,    // members from off to end (exclusive) of the compiled form
    TOK_LEVELS,
    TOK_SLASHES,  // a run of "/" (path mode)
} wild_tok_kind_t;

typedef struct wild_tok {
    wild_tok_kind_t kind;
    uint32_t off;  // literal: offset of its bytes; class: offset of the first member
    uint32_t len;  // literal: its length; class: bytes of the members
} wild_tok_t;

typedef struct wild_matcher {
    const char *pat;
    const wild_tok_t *toks;
    size_t ntoks;
    const char *text;
    size_t tlen;
    int path_mode;
    uint8_t *failed;  // one bit per (token, position) pair; null: no memory, search without
} wild_matcher_t;

// Cuts the compiled form into tokens; returns their number (toks may be null to count).
static size_t tokenize(const char *pat, int path_mode, wild_tok_t *toks)
{
    size_t n = 0;
    size_t i = 0;
    while (pat[i] != '\0') {
        wild_tok_t t = {TOK_LITERAL, (uint32_t)i, 0};
        if (pat[i] == WILD_CODE && pat[i + 1] != '\0') {
            char code = pat[i + 1];
            i += 2;
            switch (code) {
            case WILD_CODE_STAR:
                t.kind = TOK_STAR;
                break;
            case WILD_CODE_ANY:
                t.kind = TOK_ANY;
                break;
            case WILD_CODE_LEVELS:
                t.kind = TOK_LEVELS;
                break;
            case WILD_CODE_CLASS: {
                t.kind = TOK_CLASS;
                t.off = (uint32_t)i;
                // Members up to the closing 0x01 (a class has no 0x01 member).
                while (pat[i] != '\0' && pat[i] != WILD_CODE)
                    i++;
                t.len = (uint32_t)(i - t.off);
                if (pat[i] == WILD_CODE)
                    i++;
                break;
            }
            default:  // a literal 0x01 (or an unknown code taken as itself)
                t.off = (uint32_t)(i - 1);
                t.len = 1;
                break;
            }
        } else if (path_mode && pat[i] == '/') {
            t.kind = TOK_SLASHES;
            while (pat[i] == '/')
                i++;
        } else {
            size_t len = wild_char_len(pat + i);
            t.len = (uint32_t)len;
            i += len;
        }
        if (toks != NULL)
            toks[n] = t;
        n++;
    }
    return n;
}

// Length of the text character at i (at least 1 before the end).
static size_t text_char(const wild_matcher_t *m, size_t i)
{
    size_t len = wild_char_len(m->text + i);
    return len == 0 ? 1 : len;
}

// Reads one class member character at *p; its bytes go to out (NUL-terminated); returns its
// length.
static size_t class_member(const char *p, const char *end, char *out)
{
    size_t len = wild_char_len(p);
    if (len == 0 || p + len > end)
        len = 1;
    memcpy(out, p, len);
    out[len] = '\0';
    return len;
}

static int in_range(const char *low, const char *c, const char *high)
{
    if (MB_CUR_MAX > 1)
        return strcoll(low, c) <= 0 && strcoll(c, high) <= 0;
    signed char l = (signed char)low[0], x = (signed char)c[0], h = (signed char)high[0];
    return l <= x && x <= h;
}

// Whether the character c (NUL-terminated) is in the class.
static int class_has(const char *members, size_t n, const char *c)
{
    const char *p = members;
    const char *end = members + n;
    int first = 1;
    char a[MB_LEN_MAX + 1], b[MB_LEN_MAX + 1];
    while (p < end) {
        p += class_member(p, end, a);
        if (a[0] == '-' && a[1] == '\0' && first) {
            // A leading "-" is a literal member.
        } else if (p < end && *p == '-' && p + 1 < end) {
            p++;  // a range a-b
            p += class_member(p, end, b);
            if (in_range(a, c, b))
                return 1;
            first = 0;
            continue;
        }
        if (strcmp(a, c) == 0)
            return 1;
        first = 0;
    }
    return 0;
}

static int match_at(const wild_matcher_t *m, size_t k, size_t i);

static int match_body(const wild_matcher_t *m, size_t k, size_t i)
{
    const char *text = m->text;
    size_t tlen = m->tlen;
    if (k == m->ntoks) {
        if (i == tlen)
            return 1;
        // In path mode a "/" run at the end of the text matches the end of the pattern.
        if (m->path_mode) {
            while (i < tlen && text[i] == '/')
                i++;
            return i == tlen;
        }
        return 0;
    }
    const wild_tok_t *t = &m->toks[k];
    switch (t->kind) {
    case TOK_LITERAL: {
        if (i >= tlen)
            return 0;
        size_t len = text_char(m, i);
        if (len != t->len || memcmp(text + i, m->pat + t->off, len) != 0)
            return 0;
        return match_at(m, k + 1, i + len);
    }
    case TOK_ANY:
        if (i >= tlen)
            return 0;
        return match_at(m, k + 1, i + text_char(m, i));
    case TOK_CLASS: {
        if (i >= tlen)
            return 0;
        size_t len = text_char(m, i);
        char c[MB_LEN_MAX + 1];
        memcpy(c, text + i, len);
        c[len] = '\0';
        if (!class_has(m->pat + t->off, t->len, c))
            return 0;
        return match_at(m, k + 1, i + len);
    }
    case TOK_STAR:
        for (size_t j = i;; j += text_char(m, j)) {
            if (match_at(m, k + 1, j))
                return 1;
            if (j >= tlen || (m->path_mode && text[j] == '/'))
                return 0;
        }
    case TOK_SLASHES: {
        if (i >= tlen) {
            // The text is used up: a run that ends the pattern or leads to "..." matches.
            return k + 1 == m->ntoks || m->toks[k + 1].kind == TOK_LEVELS
                       ? match_at(m, k + 1, i)
                       : 0;
        }
        if (text[i] != '/')
            return 0;
        size_t j = i;
        while (j < tlen && text[j] == '/')
            j++;
        // A text that ends in "/" does not match a "*" after that "/".
        if (j == tlen && k + 1 < m->ntoks && m->toks[k + 1].kind == TOK_STAR)
            return 0;
        return match_at(m, k + 1, j);
    }
    case TOK_LEVELS: {
        size_t next = k + 1;
        while (next < m->ntoks && m->toks[next].kind == TOK_SLASHES)
            next++;
        if (match_at(m, next, i))
            return 1;
        for (size_t j = i; j < tlen; j += text_char(m, j))
            if (text[j] == '/' && match_at(m, next, j + 1))
                return 1;
        return 0;
    }
    }
    return 0;
}

static int match_at(const wild_matcher_t *m, size_t k, size_t i)
{
    if (i > m->tlen)
        return 0;
    size_t bit = k * (m->tlen + 1) + i;
    if (m->failed != NULL && (m->failed[bit / 8] >> (bit % 8) & 1))
        return 0;
    int r = match_body(m, k, i);
    if (!r && m->failed != NULL)
        m->failed[bit / 8] |= (uint8_t)(1u << (bit % 8));
    return r;
}

int wild_match(const char *compiled, const char *text, int path_mode)
{
    wild_matcher_t m;
    m.pat = compiled;
    m.text = text;
    m.tlen = strlen(text);
    m.path_mode = path_mode != 0;
    m.ntoks = tokenize(compiled, m.path_mode, NULL);

    wild_tok_t toks_local[64];
    uint8_t failed_local[512];
    wild_tok_t *toks = toks_local;
    if (m.ntoks > sizeof toks_local / sizeof toks_local[0]) {
        toks = (wild_tok_t *)stg_malloc(m.ntoks * sizeof *toks);
        if (toks == NULL)
            return 0;
    }
    tokenize(compiled, m.path_mode, toks);
    m.toks = toks;

    size_t bits = (m.ntoks + 1) * (m.tlen + 1);
    size_t bytes = (bits + 7) / 8;
    m.failed = bytes <= sizeof failed_local ? failed_local : (uint8_t *)stg_malloc(bytes);
    if (m.failed != NULL)
        memset(m.failed, 0, bytes);
    // Without the memory for the memo the search still runs (only slower).
    int r = match_at(&m, 0, 0);
    if (m.failed != NULL && m.failed != failed_local)
        stg_free(m.failed);
    if (toks != toks_local)
        stg_free(toks);
    return r ? 1 : 0;
}
