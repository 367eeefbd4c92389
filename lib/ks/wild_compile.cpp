// Compiling a wildcard pattern into its byte form (see ks/wild.h), and the tests on patterns
// and texts that need no file system.
#include <string.h>

#include "wild_int.h"

// Output cursor bounded by the room the compiled form may take.
typedef struct wild_out {
    char *p;
    size_t used;
    size_t room;  // bytes the compiled form may take, its NUL included
    int full;
} wild_out_t;

static void out_bytes(wild_out_t *o, const char *b, size_t n)
{
    if (o->used + n + 1 > o->room) {
        o->full = 1;
        return;
    }
    memcpy(o->p + o->used, b, n);
    o->used += n;
}

static void out_code(wild_out_t *o, char code)
{
    char b[2] = {(char)WILD_CODE, code};
    out_bytes(o, b, 2);
}

// Copies one character of the pattern literally (a 0x01 byte as 0x01 0x01).
static void out_char(wild_out_t *o, const char *c, size_t len)
{
    if (*c == WILD_CODE)
        out_code(o, WILD_CODE_LITERAL);
    else
        out_bytes(o, c, len);
}

// "..." followed by "/" or the end.
static int levels_at(const char *s)
{
    return s[0] == '.' && s[1] == '.' && s[2] == '.' && (s[3] == '/' || s[3] == '\0');
}

int wild_compile_pattern(const char *pattern, size_t size, char *out, int *has_wild)
{
    int wild = 0;
    if (has_wild != NULL)
        *has_wild = 0;
    if (size < 4)
        return WILD_NO_ROOM;
    wild_out_t o = {out, 0, size - 3, 0};
    const char *s = pattern;
    if (levels_at(s)) {
        out_code(&o, WILD_CODE_LEVELS);
        wild = 1;
        s += 3;
    }
    int in_class = 0;
    while (*s != '\0' && !o.full) {
        size_t len = wild_char_len(s);
        char c = *s;
        if (c == '\\' && s[1] != '\0' && (in_class || s[1] != '/')) {
            s++;
            if (in_class && *s == WILD_CODE)
                return WILD_BAD_PATTERN;
            len = wild_char_len(s);
            out_char(&o, s, len);
            s += len;
            continue;
        }
        if (c == '\\' && s[1] == '/' && !in_class) {
            s++;  // an escaped separator is still a separator
            continue;
        }
        if (in_class) {
            // A 0x01 byte would read as the end of the class: it cannot be a member.
            if (c == '[' || c == WILD_CODE)
                return WILD_BAD_PATTERN;
            if (c == ']') {
                char close = (char)WILD_CODE;
                out_bytes(&o, &close, 1);
                in_class = 0;
            } else {
                out_char(&o, s, len);
            }
            s += len;
            continue;
        }
        switch (c) {
        case '*':
            out_code(&o, WILD_CODE_STAR);
            wild = 1;
            break;
        case '?':
            out_code(&o, WILD_CODE_ANY);
            wild = 1;
            break;
        case '[':
            out_code(&o, WILD_CODE_CLASS);
            wild = 1;
            in_class = 1;
            break;
        case ']':
            return WILD_BAD_PATTERN;
        case '/':
            out_bytes(&o, s, 1);
            if (levels_at(s + 1)) {
                out_code(&o, WILD_CODE_LEVELS);
                wild = 1;
                s += 3;
            }
            break;
        default:
            out_char(&o, s, len);
            break;
        }
        s += len;
    }
    if (o.full)
        return WILD_NO_ROOM;
    if (in_class)
        return WILD_BAD_PATTERN;
    out[o.used] = '\0';
    if (has_wild != NULL)
        *has_wild = wild;
    return (int)o.used + 1;
}

int wild_is_any_pat(const char *compiled)
{
    return compiled[0] == WILD_CODE && compiled[1] == WILD_CODE_STAR && compiled[2] == '\0';
}

int wild_contains_wildcard_symbols(const char *text)
{
    if (text == NULL)
        return 0;
    size_t pos;
    static const char symbols[] = "[?*~";
    for (const char *c = symbols; *c != '\0'; c++)
        if (strutl_find_char(text, 0, *c, &pos))
            return 1;
    return strutl_find_str(text, 0, "...", &pos) ? 1 : 0;
}
