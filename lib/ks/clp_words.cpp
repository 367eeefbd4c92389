// Command strings and argument vectors: a string split into words (quotes and backslashes as
// a shell user writes them), and arguments joined into one string that splits back the same.
#include <stdlib.h>
#include <string.h>

#include "clp_int.h"
#include "ks/stg.h"
#include "ks/strutl_mb.h"

namespace {

bool is_space(const char *p, size_t max)
{
    return strutl_test_char(p, strnlen(p, max), STRUTL_CHAR_SPACE, NULL) != 0;
}

size_t char_len(const char *p, size_t max)
{
    return (size_t)strutl_mblen(p, strnlen(p, max));
}

bool is_quote(char c)
{
    return c == '"' || c == '\'';
}

// An upper bound of the words: the runs of characters that are not white space, and one more
// for each quote (a closing quote ends a word even inside a run).
int count_runs(const char *text, size_t max, int *quotes)
{
    int runs = 0;
    *quotes = 0;
    bool in_run = false;
    for (const char *p = text; *p != '\0'; p += char_len(p, max)) {
        bool space = is_space(p, max);
        if (!space && !in_run)
            runs++;
        if (is_quote(*p))
            (*quotes)++;
        in_run = !space;
    }
    return runs;
}

// Collects the next word of *p into token. 1: a word; 0: no word left; -1 after an error
// message.
int next_word(const char **p, char *token, size_t max)
{
    const char *s = *p;
    while (*s != '\0' && is_space(s, max))
        s += char_len(s, max);
    if (*s == '\0') {
        *p = s;
        return 0;
    }
    size_t n = 0;
    char quote = '\0';
    auto add = [&](const char *from, size_t len) {
        if (n + len > CLP_TOKEN_SIZE - 1)
            return false;
        memcpy(token + n, from, len);
        n += len;
        return true;
    };
    for (;;) {
        if (*s == '\0') {
            if (quote != '\0') {
                if (n > 0) {
                    imsg_print(IMSG_ERROR, &_clp_ks_msg_table, CLP_MSG_UNTERMINATED_QUOTE);
                    return -1;
                }
                // A quote that opens at the very end adds nothing.
                *p = s;
                return 0;
            }
            break;
        }
        bool fits = true;
        if (quote == '\0') {
            if (is_quote(*s)) {
                quote = *s++;
                continue;
            }
            if (*s == '\\' && (is_quote(s[1]) || s[1] == '\\')) {
                fits = add(s + 1, 1);
                s += 2;
            } else if (*s == '\\') {
                fits = add(s, 1);  // the backslash stays; the next character is taken as usual
                s++;
            } else if (is_space(s, max)) {
                break;
            } else {
                size_t len = char_len(s, max);
                fits = add(s, len);
                s += len;
            }
        } else {
            if (*s == quote) {
                s++;
                break;  // the closing quote ends the word (an empty one too)
            }
            size_t len = *s == '\\' && (is_quote(s[1]) || s[1] == '\\') ? 2 : char_len(s, max);
            fits = add(s, len);
            s += len;
        }
        if (!fits) {
            imsg_print(IMSG_ERROR, &_clp_ks_msg_table, CLP_MSG_TOKEN_OVERFLOW, CLP_TOKEN_SIZE);
            return -1;
        }
    }
    token[n] = '\0';
    *p = s;
    return 1;
}

bool needs_quotes(const char *argument)
{
    size_t pos = 0, index = 0;
    return strutl_find_char_from(argument, 0, " \t\r\n?*~[]", &pos, &index) != 0;
}

}  // namespace

int clp_parse_string(const char *text, stg_area_t *area, int *argc, char ***argv)
{
    size_t max = (size_t)MB_CUR_MAX;
    *argc = 0;
    *argv = NULL;
    int quotes = 0;
    int runs = count_runs(text, max, &quotes);
    if (runs == 0)
        return 0;
    int bound = runs + quotes;
    char *token = clp_tls_token_buf();
    char **words = (char **)stg_alloc(area, sizeof(char *) * ((size_t)bound + 1));
    if (token == NULL || words == NULL)
        return 1;
    int count = 0;
    const char *p = text;
    for (;;) {
        int got = next_word(&p, token, max);
        if (got < 0)
            return 1;
        if (got == 0 || count == bound)
            break;
        words[count] = stg_area_strdup(area, token);
        if (words[count] == NULL)
            break;  // the words so far
        count++;
    }
    words[count] = NULL;
    *argc = count;
    *argv = words;
    return 0;
}

int clp_argv_to_string(int argc, char **argv, stg_area_t *area, int escape, char **text)
{
    *text = NULL;
    size_t size = argc > 0 ? 0 : 1;
    for (int i = 0; i < argc; i++)
        size += strlen(argv[i]) + 3;
    char *out = (char *)stg_alloc(area, size);
    if (out == NULL)
        return 1;
    char esc[2] = {(char)escape, '\0'};
    size_t n = 0;
    out[0] = '\0';
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        size_t len = strlen(a);
        if (i > 0)
            out[n++] = ' ';
        if (len > 0 && is_quote(a[0])) {
            if (len < 2 || a[len - 1] != a[0]) {
                imsg_print(IMSG_ERROR, &_clp_ks_msg_table, CLP_MSG_UNTERMINATED_QUOTE);
                if (area == STG_AREA_HEAP)
                    stg_free(out);
                return 1;
            }
            size_t e = strlen(esc);
            memcpy(out + n, esc, e);
            n += e;
            memcpy(out + n, a, len - 1);
            n += len - 1;
            memcpy(out + n, esc, e);
            n += e;
            out[n++] = a[0];
        } else if (needs_quotes(a)) {
            out[n++] = '"';
            memcpy(out + n, a, len);
            n += len;
            out[n++] = '"';
        } else {
            memcpy(out + n, a, len);
            n += len;
        }
    }
    out[n] = '\0';
    *text = out;
    return 0;
}
