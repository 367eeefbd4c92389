// Answers as text: an answer read from a stream (one line, or lines up to a "." line), the
// answer words and choice strings, and the whole answer file of the prompting tool.
#include <errno.h>
#include <string.h>

#include "imsg_prompt_int.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl.h"

namespace {

// Collects text of unknown length into heap buffers that double as needed, and turns answer bits
// into words. imsg_get_input feeds fgets pieces to add until a line, a "." line or the end of
// input completes the answer, then substitutes the default if nothing was entered.
// imsg_read_outfile does its own doubling, since it must release the stream and the text if an
// exception passes through. The texts handed out belong to the caller.
#define PIECE_SIZE 128  // pieces of up to 127 bytes
#define OUTFILE_FIRST 128

// A heap text that grows as pieces are added; text stays null until the first piece.
struct growing {
    char *text;
    size_t length;
    size_t capacity;
    bool ok;
};

void add(growing *g, const char *piece, size_t n)
{
    if (!g->ok)
        return;
    // The extra byte is for the terminator. Pieces of 127 bytes need 128, 255 and 382 bytes in
    // turn, so the capacity goes 128, 256, 512.
    if (g->length + n + 1 > g->capacity) {
        size_t capacity = g->capacity == 0 ? PIECE_SIZE : g->capacity;
        while (capacity < g->length + n + 1)
            capacity *= 2;
        char *grown = (char *)stg_realloc(g->text, capacity);
        if (grown == NULL) {
            // The text gathered so far stays in place, and later calls add nothing.
            g->ok = false;
            return;
        }
        g->text = grown;
        g->capacity = capacity;
    }
    memcpy(g->text + g->length, piece, n);
    g->length += n;
    g->text[g->length] = '\0';
}

char *copy_or_null(const char *text)
{
    return text != NULL ? stg_strdup(text) : NULL;
}

// Start of the last line of g (which ends with a newline unless at_end).
size_t last_line_start(const growing *g, bool with_newline)
{
    // The final newline is left out, or the search would stop on it at once. For "ab\n.\n" the end
    // is 4 and the start 3, a line of one character. With with_newline set the text must not be
    // empty, as length - 1 would wrap around.
    size_t end = with_newline ? g->length - 1 : g->length;
    size_t start = end;
    while (start > 0 && g->text[start - 1] != '\n')
        start--;
    return start;
}

bool last_line_is_dot(const growing *g, bool with_newline)
{
    if (g->length == 0)
        return false;
    size_t start = last_line_start(g, with_newline);
    size_t end = with_newline ? g->length - 1 : g->length;
    return end - start == 1 && g->text[start] == '.';
}

}  // namespace

int imsg_get_input(FILE *stream, int multi_line, const char *dflt, char **answer)
{
    *answer = NULL;
    growing g = {NULL, 0, 0, true};
    char piece[PIECE_SIZE];
    for (;;) {
        if (fgets(piece, sizeof piece, stream) == NULL) {
            if (ferror(stream) && errno == EINTR) {
                // The error mark on the stream has to go before the retry, or a later end of input
                // would look like an error again.
                clearerr(stream);
                continue;
            }
            if (ferror(stream)) {
                clearerr(stream);
                // An abort can still carry text: what was read before the error, or a copy of the
                // default if nothing was.
                if (g.length == 0 && dflt != NULL) {
                    stg_free(g.text);
                    *answer = copy_or_null(dflt);
                } else {
                    *answer = g.text;
                }
                return IMSG_PROMPT_ABORT;
            }
            // End of input: a last "." without its newline still ends the answer.
            if (multi_line && last_line_is_dot(&g, false)) {
                g.length = last_line_start(&g, false);
            }
            break;
        }
        add(&g, piece, strlen(piece));
        if (!g.ok)
            break;
        // A line of 200 characters arrives as 127 and then 73 with the newline; only the second
        // piece gets past this test.
        if (g.length == 0 || g.text[g.length - 1] != '\n')
            continue;  // the rest of a long line follows
        if (!multi_line) {
            g.text[--g.length] = '\0';
            break;
        }
        if (last_line_is_dot(&g, true)) {
            // Drops the "." line but keeps the newline before it: "ab\n.\n" becomes "ab\n". A "."
            // alone leaves length 0 and so selects the default.
            g.length = last_line_start(&g, true);
            break;
        }
    }
    if (g.text != NULL)
        g.text[g.length] = '\0';
    // With no default either, the result is IMSG_PROMPT_VALUE with a null answer, which callers
    // must expect.
    if (g.length == 0) {
        stg_free(g.text);
        *answer = copy_or_null(dflt);
        return IMSG_PROMPT_VALUE;
    }
    *answer = g.text;
    return IMSG_PROMPT_VALUE;
}

const char *imsg_answer_word(int answer, char *word)
{
    // Any value other than the three named ones, a combination of bits included, gives the word
    // for abort.
    int index = answer == IMSG_PROMPT_YES       ? IMSG_MSG_WORD_YES
                : answer == IMSG_PROMPT_NO      ? IMSG_MSG_WORD_NO
                : answer == IMSG_PROMPT_PROCEED ? IMSG_MSG_WORD_PROCEED
                                                : IMSG_MSG_WORD_ABORT;
    imsg_snprintf(word, IMSG_CHOICE_STR_SIZE, &_imsg_ks_msg_table, index);
    return word;
}

char *imsg_set_choice_str(int mask, char *buffer)
{
    static const int order[] = {IMSG_PROMPT_ABORT, IMSG_PROMPT_PROCEED, IMSG_PROMPT_YES,
                                IMSG_PROMPT_NO};
    buffer[0] = '\0';
    for (int bit : order) {
        if (!(mask & bit))
            continue;
        char word[IMSG_CHOICE_STR_SIZE];
        // The buffer is both the target and the first source, and the first word has a null
        // separator. Yes and abort together give the abort word, a comma and the yes word,
        // whatever order the caller had in mind.
        strutl_concat(buffer, IMSG_CHOICE_STR_SIZE, 3, buffer, buffer[0] != '\0' ? "," : NULL,
                      imsg_answer_word(bit, word));
    }
    return buffer;
}

char *imsg_read_outfile(const char *path)
{
    FILE *volatile stream = fopen(path, "r");
    if (stream == NULL)
        return NULL;
    // Volatile because it changes after PFM_CLEANUP_START, and the branch for a raised exception
    // must free the current block, not an old one.
    char *volatile text = NULL;
    pfm_cleanup_rec_t rec;
    int raised = PFM_CLEANUP_START(&rec, 0);
    if (raised != 0) {
        fclose(stream);
        stg_free(text);
        pfm_raise(raised);
    }
    size_t capacity = OUTFILE_FIRST, length = 0;
    text = (char *)stg_malloc(capacity);
    while (text != NULL) {
        length += fread(text + length, 1, capacity - length - 1, stream);
        // A short read ends the loop. A file of exactly 127 bytes fills the first buffer, so it
        // takes one doubling and an empty read to find its end.
        if (length < capacity - 1)
            break;
        char *grown = (char *)stg_realloc(text, capacity * 2);
        if (grown == NULL) {
            stg_free(text);
            text = NULL;
            break;
        }
        text = grown;
        capacity *= 2;
    }
    bool failed = ferror(stream) != 0;
    // Released before the stream is closed, so the cleanup branch cannot close it a second time.
    pfm_cleanup_rls(&rec);
    fclose(stream);
    if (text == NULL || failed) {
        stg_free(text);
        return NULL;
    }
    text[length] = '\0';
    return text;
}
