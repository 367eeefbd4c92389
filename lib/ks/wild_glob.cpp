// Globbing of a command-like text: its words (with quoting and "~" home directories) are
// expanded into the file names they match and written to one blank-separated heap string.
#include <string.h>

#include "ks/fileutl.h"
#include "ks/stg.h"
#include "wild_int.h"

// Cuts a text into words and appends the expansion of each to one growing heap string.
// wild_glob_ext holds the work buffers and runs the loop: collect_word takes the next word, and
// glob_word replaces a leading "~", then either passes the word on as it stands or has wild_glob_r
// search for it. The first word that fails ends the loop and discards what was gathered, so the
// caller gets a complete result or none.
static int is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Collects the next word of s into word; returns the position after it. Quote characters and
// the backslashes before them stay in the word.
static const char *collect_word(const char *s, int multi, char *word)
{
    size_t o = 0;
    char quote = 0;
    while (*s != '\0') {
        // Blanks end a word only outside quotes; with multi 0, only the end of the text does.
        if (multi && quote == 0 && is_blank(*s))
            break;
        // An escaped quote is copied together with its backslash, so it neither opens nor closes
        // quoting.
        if (*s == '\\' && (s[1] == '\'' || s[1] == '"')) {
            word[o++] = *s++;
            word[o++] = *s++;
            continue;
        }
        if (quote == 0 && (*s == '\'' || *s == '"'))
            quote = *s;
        else if (quote != 0 && *s == quote)
            quote = 0;
        size_t len = wild_char_len(s);
        memcpy(word + o, s, len);
        o += len;
        s += len;
    }
    word[o] = '\0';
    return s;
}

// The expanded form of a "~" word into out (size bytes). 0, WILD_NO_HOME or WILD_NO_ROOM.
static int expand_home(const char *word, char *out, size_t size)
{
    const char *slash = strchr(word, '/');
    // The length leaves out the "~": "~bob/src" gives 3 and the rest "/src", a bare "~" gives 0
    // and an empty user.
    size_t ulen = slash != NULL ? (size_t)(slash - word - 1) : strlen(word) - 1;
    if (ulen > WILD_USER_MAX)
        return WILD_NO_ROOM;
    char user[WILD_USER_MAX + 1];
    memcpy(user, word + 1, ulen);
    user[ulen] = '\0';
    char home[WILD_HOME_SIZE];
    if (wild_home_dir(user, home, sizeof home) != 0)
        return WILD_NO_HOME;
    const char *rest = slash != NULL ? slash : "";
    size_t hl = strlen(home), rl = strlen(rest);
    if (hl + rl + 1 > size)
        return WILD_NO_ROOM;
    memcpy(out, home, hl);
    memcpy(out + hl, rest, rl + 1);
    return WILD_OK;
}

// Expands one word and appends what it gives to *result.
static int glob_word(const char *word, const char *directory, const char *root, char *expanded,
                     size_t expanded_size, char *compiled, size_t compiled_size, char **result)
{
    if (word[0] == '~') {
        int r = expand_home(word, expanded, expanded_size);
        if (r != WILD_OK)
            return r;
        word = expanded;
    }
    if (word[0] == '\'' || word[0] == '"')
        return put_in_buffer_new(result, word, 1);
    int has_wild = 0;
    // The compiled form serves only to reject bad patterns and to detect wildcards; wild_glob_r
    // gets the word as text and compiles it again component by component.
    int r = wild_compile_pattern(word, compiled_size, compiled, &has_wild);
    if (r < 0)
        return r;
    // A word without wildcards is passed on with no check that such a file exists.
    if (!has_wild)
        return put_in_buffer_new(result, word, 1);
    size_t before = *result != NULL ? strlen(*result) : 0;
    if (word[0] == '/') {
        size_t n = strlen(word);
        char root_buf[2];
        char *rest = (char *)stg_malloc(n + 1);
        if (rest == NULL)
            return WILD_NO_ROOM;
        fileutl_root_split(word, root_buf, sizeof root_buf, rest, n + 1);
        // A non-empty root from the caller takes the place of the one split off the word. Depth 0
        // marks the top directory, for which WILD_NO_DIR is reported instead of being passed over.
        r = wild_glob_r(root != NULL && root[0] != '\0' ? root : root_buf, rest, result, 0);
        stg_free(rest);
    } else {
        r = wild_glob_r(directory, word, result, 0);
    }
    if (r != WILD_OK)
        return r;
    size_t after = *result != NULL ? strlen(*result) : 0;
    // wild_glob_r returns WILD_OK even when it finds nothing, so an unchanged length is what
    // reveals a pattern without matches.
    return after == before ? WILD_NO_MATCH : WILD_OK;
}

int wild_glob_ext(const char *text, const char *directory, const char *root, int multi,
                  char **result)
{
    *result = NULL;
    size_t n = strlen(text);
    char *word = (char *)stg_malloc(n + 1);
    char *expanded = (char *)stg_malloc(n + 1024);
    // Compiling at most doubles a word and keeps 3 bytes of the buffer back. With n = 10, an
    // expanded word has up to 1033 characters, which need 2067 bytes with the NUL, exactly the
    // 2070 allocated here less 3. Enlarging expanded means enlarging this too.
    char *compiled = (char *)stg_malloc(2 * n + 2050);
    char *out = NULL;
    int r = WILD_OK;
    if (word == NULL || expanded == NULL || compiled == NULL) {
        r = WILD_NO_ROOM;
    } else {
        const char *s = text;
        for (;;) {
            while (is_blank(*s))
                s++;
            if (*s == '\0')
                break;
            s = collect_word(s, multi, word);
            r = glob_word(word, directory, root, expanded, n + 1024, compiled, 2 * n + 2050,
                          &out);
            if (r != WILD_OK)
                break;
        }
    }
    stg_free(word);
    stg_free(expanded);
    stg_free(compiled);
    if (r != WILD_OK) {
        stg_free(out);
        return r;
    }
    // A text of blanks alone gives an empty heap string, so success leaves *result non-null.
    if (out == NULL) {
        out = stg_strdup("");
        if (out == NULL)
            return WILD_NO_ROOM;
    }
    *result = out;
    return WILD_OK;
}

int wild_glob(const char *text, const char *directory, char **result)
{
    return wild_glob_ext(text, directory, NULL, 1, result);
}

// Everything after the leading blanks is one word, so a pattern may contain blanks without being
// quoted.
int wild_glob_single(const char *text, const char *directory, char **result)
{
    return wild_glob_ext(text, directory, NULL, 0, result);
}
