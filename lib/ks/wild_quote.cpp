// The result string of globbing: the quoted form of a file name and the appending of words to
// a blank-separated heap string.
#include <string.h>

#include "ks/stg.h"
#include "wild_int.h"

// Builds a blank-separated word list in a heap string. An append quotes the word unless told it is
// raw, allocates a new string for the old content, a blank and the word, and puts it in the
// caller's pointer. Only words with white space get surrounding quotes, but inner double quotes
// get a backslash either way.
static int is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char *transform_string(const char *text)
{
    size_t n = strlen(text);
    // A byte yields at most two, plus two outer quotes and the NUL: 2n+3 at most. The 4 bytes a "b
    // become the 7 bytes "a \"b".
    char *out = (char *)stg_malloc(2 * n + 5);
    if (out == NULL)
        return NULL;
    int white = 0;
    for (size_t i = 0; i < n; i++)
        if (is_white(text[i]))
            white = 1;
    size_t o = 0;
    if (white)
        out[o++] = '"';
    for (size_t i = 0; i < n; i++) {
        if (text[i] == '"')
            out[o++] = '\\';
        out[o++] = text[i];
    }
    if (white)
        out[o++] = '"';
    out[o] = '\0';
    return out;
}

int put_in_buffer_new(char **buffer, const char *text, int raw)
{
    char *quoted = NULL;
    if (!raw) {
        quoted = transform_string(text);
        if (quoted == NULL)
            return WILD_NO_ROOM;
        text = quoted;
    }
    size_t add = strlen(text);
    size_t have = *buffer != NULL ? strlen(*buffer) : 0;
    char *grown = (char *)stg_malloc(have + (have > 0 ? 1 : 0) + add + 1);
    if (grown == NULL) {
        stg_free(quoted);
        return WILD_NO_ROOM;
    }
    size_t o = 0;
    if (*buffer != NULL && have > 0) {
        memcpy(grown, *buffer, have);
        o = have;
        grown[o++] = ' ';
    }
    memcpy(grown + o, text, add + 1);
    // The old string goes only after the copy, so on WILD_NO_ROOM *buffer still holds it intact.
    stg_free(*buffer);
    stg_free(quoted);
    *buffer = grown;
    return WILD_OK;
}
