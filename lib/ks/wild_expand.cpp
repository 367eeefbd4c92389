// Expansion of one pattern below a directory: component by component, literal components
// appended to the path, the first component with wildcards listed from the directory and the
// rest expanded below each match; "..." walks every level of directories below.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "ks/fileutl.h"
#include "wild_int.h"

// Joins a path and a name: after "." the name replaces it, after "/" no second "/". 0, or
// WILD_NO_ROOM when it does not fit WILD_PATH_SIZE bytes.
static int join(char *out, const char *dir, const char *name, size_t name_len)
{
    size_t dl = strlen(dir);
    const char *sep = "/";
    if (strcmp(dir, ".") == 0) {
        dl = 0;
        sep = "";
    } else if (dl > 0 && dir[dl - 1] == '/') {
        sep = "";
    }
    size_t sl = strlen(sep);
    if (dl + sl + name_len + 1 > WILD_PATH_SIZE)
        return WILD_NO_ROOM;
    memmove(out, dir, dl);
    memcpy(out + dl, sep, sl);
    memcpy(out + dl + sl, name, name_len);
    out[dl + sl + name_len] = '\0';
    return WILD_OK;
}

// The text a compiled component without wildcards stands for (0x01 0x01 back to 0x01).
static size_t literal_of(const char *compiled, char *out)
{
    size_t o = 0;
    for (size_t i = 0; compiled[i] != '\0'; i++) {
        if (compiled[i] == WILD_CODE && compiled[i + 1] == WILD_CODE_LITERAL)
            i++;
        out[o++] = compiled[i];
    }
    out[o] = '\0';
    return o;
}

static int is_levels(const char *compiled)
{
    return compiled[0] == WILD_CODE && compiled[1] == WILD_CODE_LEVELS && compiled[2] == '\0';
}

int wild_glob_r(const char *directory, const char *pattern, char **result, int depth)
{
    char path[WILD_PATH_SIZE];
    char component[WILD_COMPONENT_MAX + 1];
    char compiled[2 * WILD_COMPONENT_MAX + 8];
    char literal[WILD_COMPONENT_MAX + 1];
    char full[WILD_PATH_SIZE + 1];
    if (strlen(directory) >= sizeof path)
        return WILD_NO_ROOM;
    strcpy(path, directory);

    const char *p = pattern;
    for (;;) {
        while (*p == '/')
            p++;
        if (*p == '\0') {
            // The pattern ended in "/": this directory, marked, so that a final "/" selects
            // directories.
            struct stat st;
            if (fileutl_stat(path, 1, &st) != 0 || !S_ISDIR(st.st_mode))
                return WILD_OK;
            size_t n = strlen(path);
            memcpy(full, path, n);
            full[n] = '/';
            full[n + 1] = '\0';
            return put_in_buffer_new(result, full, 0);
        }
        // The next component, up to an unescaped "/".
        const char *start = p;
        while (*p != '\0' && *p != '/') {
            if (*p == '\\' && p[1] != '\0' && p[1] != '/')
                p++;
            p += wild_char_len(p);
        }
        size_t clen = (size_t)(p - start);
        if (clen > WILD_COMPONENT_MAX)
            return WILD_NO_ROOM;
        memcpy(component, start, clen);
        component[clen] = '\0';
        int last = *p == '\0';
        const char *rest = last ? p : p + 1;  // what follows the component's "/"
        int has_wild = 0;
        if (wild_compile_pattern(component, sizeof compiled, compiled, &has_wild) < 0)
            return WILD_BAD_PATTERN;
        if (!has_wild) {
            size_t ll = literal_of(compiled, literal);
            if (join(path, path, literal, ll) != WILD_OK)
                return WILD_NO_ROOM;
            if (last)
                return fileutl_exists(path, 0) ? put_in_buffer_new(result, path, 0) : WILD_OK;
            continue;
        }

        int levels = is_levels(compiled);
        if (levels) {
            if (!last) {
                // Zero levels: the rest right here.
                int r = wild_glob_r(path, rest, result, depth + 1);
                if (r != WILD_OK)
                    return r;
            } else if (fileutl_exists(path, 0)) {
                int r = put_in_buffer_new(result, path, 0);
                if (r != WILD_OK)
                    return r;
            }
        }

        char **names = (char **)stg_malloc(WILD_DIRLIST_SLOTS * sizeof(char *));
        if (names == NULL)
            return WILD_NO_ROOM;
        static const char any[] = {WILD_CODE, WILD_CODE_STAR, '\0'};
        int r = make_dirlist(path, levels ? any : compiled, names, WILD_DIRLIST_SLOTS);
        if (r != WILD_OK) {
            stg_free(names);
            if (r == WILD_NO_DIR && depth > 0)
                return WILD_OK;  // an unreadable directory below the top is passed over
            return r;
        }
        char again[WILD_PATH_SIZE + 8];
        for (int i = 0; names[i] != NULL && r == WILD_OK; i++) {
            if (join(full, path, names[i], strlen(names[i])) != WILD_OK) {
                r = WILD_NO_ROOM;
                break;
            }
            struct stat st;
            int is_dir = fileutl_stat(full, 1, &st) == 0 && S_ISDIR(st.st_mode);
            if (levels) {
                if (!is_dir)
                    continue;
                struct stat lst;
                int is_link = fileutl_stat(full, 0, &lst) == 0 && S_ISLNK(lst.st_mode);
                if (last) {
                    if (!is_link)
                        r = wild_glob_r(full, "...", result, depth + 1);
                } else if (is_link) {
                    // A link to a directory: only the components after "...", no deeper.
                    r = wild_glob_r(full, rest, result, depth + 1);
                } else {
                    if ((size_t)snprintf(again, sizeof again, ".../%s", rest) >= sizeof again) {
                        r = WILD_NO_ROOM;
                        break;
                    }
                    r = wild_glob_r(full, again, result, depth + 1);
                }
            } else if (last) {
                r = put_in_buffer_new(result, full, 0);
            } else if (is_dir) {
                r = wild_glob_r(full, rest, result, depth + 1);
            }
        }
        for (int i = 0; names[i] != NULL; i++)
            stg_free(names[i]);
        stg_free(names);
        return r;
    }
}
