// Path names made from paths: an absolute name from a path and a directory, the removal of
// "." and ".." components, and a path written relative to a base directory.
#include <errno.h>
#include <string.h>

#define PFM_SOURCE_FILE "lib/ks/fileutl"
#include "fileutl_int.h"
#include "ks/fileutl_pn.h"
#include "ks/pfm.h"
#include "ks/strutl.h"
#include "ks/strutl_mb.h"

namespace {

#define WORK_SIZE 1024

// A bounded text under construction; ok turns false once something did not fit.
struct pn_buf {
    char *text;
    size_t size;
    size_t length;
    bool ok;
};

void put(pn_buf *b, const char *s, size_t n)
{
    if (!b->ok || b->length + n >= b->size) {
        b->ok = false;
        return;
    }
    memcpy(b->text + b->length, s, n);
    b->length += n;
    b->text[b->length] = '\0';
}

// Offset of the last "/" of the first length bytes of text, or -1.
long last_sep(const char *text, size_t length)
{
    size_t pos = 0;
    return strutl_right_char(text, length, '/', &pos) ? (long)pos : -1;
}

// The end of the component that starts at p (the next "/" or the NUL).
const char *component_end(const char *p)
{
    const char *sep = fileutl_find_pname_sep_left(p);
    return sep != NULL ? sep : p + strlen(p);
}

// A copy of path without its trailing separators into a work buffer; false when it does not
// fit.
bool work_copy(char *work, const char *path)
{
    if (strutl_cpy_buf(work, path, WORK_SIZE))
        return false;
    fileutl_strip_pname_sep(work);
    return true;
}

// The fallback of fileutl_make_rel_pn: path itself, cut to fit; null when it was cut.
char *rel_fallback(char *out, size_t size, const char *path, int strip_trailing)
{
    if (size == 0) {
        errno = ENAMETOOLONG;
        return NULL;
    }
    bool cut = strutl_cpy_buf(out, path, size) != 0;
    if (strip_trailing)
        fileutl_strip_pname_sep(out);
    if (cut) {
        errno = ENAMETOOLONG;
        return NULL;
    }
    return out;
}

}  // namespace

const char *is_pn_prefix(const char *prefix, const char *path)
{
    const char *p = prefix, *q = path;
    bool after_sep = false;
    if (*p == '\0' && *q != '/')
        return NULL;
    while (*p != '\0') {
        if (*p == '/') {
            if (*q != '/')
                return NULL;
            while (*p == '/')
                p++;
            while (*q == '/')
                q++;
            after_sep = true;
            continue;
        }
        size_t lp = fileutl_char_len(p), lq = fileutl_char_len(q);
        if (lp != lq || memcmp(p, q, lp) != 0)
            return NULL;
        p += lp;
        q += lq;
        after_sep = false;
    }
    if (*q != '\0' && *q != '/' && !after_sep)
        return NULL;
    while (*q == '/')
        q++;
    return q;
}

char *fileutl_make_abs_pn(char *buffer, size_t size, const char *path, const char *directory)
{
    pn_buf b = {buffer, size, 0, size > 0};
    if (size > 0)
        buffer[0] = '\0';
    if (path != NULL && path[0] == '/') {
        put(&b, path, strlen(path));
        return b.ok ? buffer : NULL;
    }
    PFM_ASSERT(directory != NULL);
    bool absolute = directory[0] == '/';
    put(&b, directory, strlen(directory));
    if (!b.ok)
        return NULL;
    fileutl_strip_pname_sep(buffer);  // "/x/" works as "/x"; "/" stays
    b.length = strlen(buffer);
    if (path == NULL)
        return buffer;
    for (const char *c = path; *c != '\0';) {
        const char *end = component_end(c);
        size_t n = (size_t)(end - c);
        if (n == 0 || (n == 1 && c[0] == '.')) {
            // nothing to do
        } else if (n == 2 && c[0] == '.' && c[1] == '.') {
            long sep = last_sep(buffer, b.length);
            if (sep < 0)
                return NULL;
            b.length = (absolute && sep == 0) ? 1 : (size_t)sep;
            buffer[b.length] = '\0';
        } else {
            if (b.length > 0 && buffer[b.length - 1] != '/')
                put(&b, "/", 1);
            put(&b, c, n);
            if (!b.ok)
                return NULL;
        }
        c = *end == '/' ? end + 1 : end;
    }
    return buffer;
}

char *fileutl_remove_embedded_dots(const char *path, char *out, size_t size)
{
    pn_buf b = {out, size, 0, size > 0};
    if (size > 0)
        out[0] = '\0';
    const char *p = path;
    if (*p != '/') {
        // The first component of a relative path is copied as it stands ("." and ".." too).
        const char *end = component_end(p);
        put(&b, p, (size_t)(end - p));
        p = end;
    }
    while (b.ok && *p == '/') {
        size_t dots = 0;
        while (p[1 + dots] == '.')
            dots++;
        char after = p[1 + dots];
        bool dot_component = (dots == 1 || dots == 2) && (after == '/' || after == '\0');
        if (dot_component && dots == 1) {
            p += 2;
            continue;
        }
        if (dot_component) {
            // ".." takes the component before it along, unless there is none with a "/"
            // before it, or that one is itself "..".
            long sep = last_sep(out, b.length);
            const char *before = sep >= 0 ? out + sep + 1 : NULL;
            if (before != NULL && *before != '\0' && strcmp(before, "..") != 0) {
                b.length = (size_t)sep;
                out[b.length] = '\0';
            } else {
                put(&b, "/..", 3);
            }
            p += 3;
            continue;
        }
        const char *end = component_end(p + 1);
        put(&b, p, (size_t)(end - p));
        p = end;
    }
    if (!b.ok)
        return NULL;
    if (b.length == 0)
        put(&b, "/", 1);
    return b.ok ? out : NULL;
}

char *fileutl_make_rel_pn(char *out, size_t size, const char *path, const char *base,
                          int dot_if_same, int strip_trailing, int max_up)
{
    char work_path[WORK_SIZE], work_base[WORK_SIZE], dotted[WORK_SIZE];
    if (!work_copy(work_path, path) || !work_copy(dotted, base) ||
        fileutl_remove_embedded_dots(dotted, work_base, sizeof work_base) == NULL)
        return rel_fallback(out, size, path, strip_trailing);
    if (strcmp(work_base, "/") == 0)
        work_base[0] = '\0';

    const char *rest = is_pn_prefix(work_base, work_path);
    if (rest != NULL) {
        if (*rest == '\0') {
            if (dot_if_same && size >= 2)
                return strcpy(out, ".");
            return rel_fallback(out, size, path, strip_trailing);
        }
        if (strutl_cpy_buf(out, rest, size) == 0)
            return out;
        return rel_fallback(out, size, path, strip_trailing);
    }

    pn_buf chain = {out, size, 0, size > 0};
    for (int up = 0; up < max_up; up++) {
        size_t length = strlen(work_base);
        long sep = last_sep(work_base, length);
        if (sep < 0)
            break;
        // Drop the last component with the separators before it.
        while (sep > 0 && work_base[sep - 1] == '/')
            sep--;
        work_base[sep] = '\0';
        put(&chain, up == 0 ? ".." : "/..", up == 0 ? 2 : 3);
        if (!chain.ok)
            break;
        rest = is_pn_prefix(work_base, work_path);
        if (rest != NULL) {
            if (*rest != '\0') {
                put(&chain, "/", 1);
                put(&chain, rest, strlen(rest));
            }
            if (chain.ok)
                return out;
            break;
        }
    }
    return rel_fallback(out, size, path, strip_trailing);
}
