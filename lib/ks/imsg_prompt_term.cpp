// The questions on the terminal: written to the real standard error under the message lock,
// answered on the standard input with the lock released; a password read without echo.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "imsg_prompt_int.h"
#include "ks/kvthread.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/strutl_mb.h"

namespace {

// Asks on the terminal and turns the typed line into a word bit, a text or a list of item numbers.
// Apart from the password, a question is written between begin_question and end_question, which
// hold the message lock so that no other message lands inside it, and is then read through
// imsg_get_input without the lock. Word and list questions repeat until the answer is usable or
// input gives out. The password form leaves both prompt and reading to getpass, under a mutex of
// its own.
#define ANSWER_SIZE 128  // answers are compared in lower case, at most 127 characters

// getpass returns a static buffer, so one thread must finish copying and clearing it before
// another may call.
kvthread_mutex_t get_pass_mutex = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);

// Starts writing a question: the lock taken and, with interleaved output, both streams
// flushed first.
void begin_question(void)
{
    // Stays locked on return: each call needs its end_question, and nothing that waits for the
    // user belongs between the two.
    imsg_lock();
    if (imsg_io_interleave_flag) {
        fflush(real_stdout);
        fflush(real_stderr);
    }
}

// Ends it: the question shown, the lock released for the wait.
void end_question(void)
{
    fflush(real_stderr);
    imsg_unlock();
}

void write_text(const char *text)
{
    imsg_fputs(text, real_stderr);
}

// before, text and after, one after the other.
void write_between(const char *before, const char *text, const char *after)
{
    write_text(before);
    write_text(text);
    write_text(after);
}

// The answer from standard input: IMSG_PROMPT_VALUE with *answer (possibly null), or abort.
int read_answer(char **answer)
{
    // No default is passed, so an empty line or end of input shows up as a null answer and the
    // caller decides what it means.
    return imsg_get_input(stdin, 0, NULL, answer);
}

// The question with a choice of words: the words in hint order, the prompt's default.
int ask_words(const char *prompt, int mask, int dflt, const int *words, int count)
{
    int others = 0;
    for (int i = 0; i < count; i++)
        if (words[i] != IMSG_PROMPT_ABORT)
            others |= words[i];
    // Abort counts when the mask allows it, or allows none of the other words.
    int allowed = mask & others;
    // Keeps at least one word acceptable: a mask with none of the listed words still allows abort.
    if ((mask & IMSG_PROMPT_ABORT) || allowed == 0)
        allowed |= IMSG_PROMPT_ABORT;
    char word[IMSG_CHOICE_STR_SIZE];
    for (;;) {
        begin_question();
        write_text(prompt);
        write_between(" [", imsg_answer_word(dflt, word), "] ");
        end_question();

        char *answer = NULL;
        int got = read_answer(&answer);
        const char *text = answer != NULL ? answer + strspn(answer, " \t") : NULL;
        // A read error, end of input and a blank line all take the default, so the loop cannot
        // spin on a closed input.
        if (got != IMSG_PROMPT_VALUE || text == NULL || *text == '\0') {
            stg_free(answer);
            return dflt;
        }
        char lower[ANSWER_SIZE];
        strutl_cvt_case_string(text, 0, sizeof lower, lower);
        stg_free(answer);
        size_t length = strlen(lower);
        while (length > 0 && strchr(" \t\r", lower[length - 1]) != NULL)
            lower[--length] = '\0';

        // An answer matches a word it begins: if the words are "yes" and "no", "y" is enough. Only
        // the answer is put in lower case, so the words of the catalog must be in lower case to
        // match. Exactly one match is accepted; a beginning shared by two words counts as
        // ambiguous.
        int matched = 0, matches = 0;
        for (int i = 0; i < count; i++) {
            if (!(allowed & words[i]))
                continue;
            const char *w = imsg_answer_word(words[i], word);
            if (strlen(lower) <= strlen(w) && strncmp(w, lower, strlen(lower)) == 0) {
                matched = words[i];
                matches++;
            }
        }
        if (matches == 1)
            return matched;

        begin_question();
        char text_buf[IMSG_CHOICE_STR_SIZE * 4];
        if (matches > 1) {
            imsg_snprintf(text_buf, sizeof text_buf, &_imsg_ks_msg_table, IMSG_MSG_AMBIGUOUS);
            write_text(text_buf);
        }
        // Follows an ambiguous answer and an unknown one alike; the loop then shows the whole
        // question again.
        imsg_snprintf(text_buf, sizeof text_buf, &_imsg_ks_msg_table, IMSG_MSG_ANSWER_WITH);
        bool first = true;
        for (int i = 0; i < count; i++) {
            if (!(allowed & words[i]))
                continue;
            strutl_concat(text_buf, sizeof text_buf, 3, text_buf, first ? NULL : ", ",
                          imsg_answer_word(words[i], word));
            first = false;
        }
        strutl_concat(text_buf, sizeof text_buf, 2, text_buf, "\n");
        write_text(text_buf);
        end_question();
    }
}

// The numbers of a multiple choice, each followed by one separator: false when one is out of
// range. The selection ends with 0 (at most IMSG_PROMPT_MAX_SELECTION numbers before it).
bool read_numbers(const char *text, int count, int *numbers, int *n)
{
    *n = 0;
    const char *p = text;
    for (;;) {
        char *end = NULL;
        long v = strtol(p, &end, 10);
        // Text that is not a number ends the list without an error: "1,3 x" gives 1 and 3. The
        // separator may be any single character, and strtol skips blanks after it, so "1, 3" works
        // too.
        if (end == p)
            break;
        if (v < 0 || v > count)
            return false;
        if (v == 0)
            break;
        // Numbers beyond the limit are still checked against the range but not stored.
        if (*n < IMSG_PROMPT_MAX_SELECTION)
            numbers[(*n)++] = (int)v;
        p = end;
        if (*p == '\0')
            break;
        p++;
    }
    return true;
}

int *selection_of(const int *numbers, int n)
{
    // One more element than numbers, for the closing 0. Items count from 1, so 0 cannot be
    // mistaken for a choice.
    int *selection = (int *)stg_malloc(sizeof(int) * ((size_t)n + 1));
    if (selection != NULL) {
        memcpy(selection, numbers, sizeof(int) * (size_t)n);
        selection[n] = 0;
    }
    return selection;
}

}  // namespace

int imsg_term_yes_no(const char *prompt, int mask, int dflt)
{
    static const int words[] = {IMSG_PROMPT_ABORT, IMSG_PROMPT_YES, IMSG_PROMPT_NO};
    return ask_words(prompt, mask, dflt, words, 3);
}

int imsg_term_proceed(const char *prompt, int mask, int dflt)
{
    static const int words[] = {IMSG_PROMPT_ABORT, IMSG_PROMPT_PROCEED};
    return ask_words(prompt, mask, dflt, words, 2);
}

int imsg_term_text(const char *prompt, const char *dflt, int multi_line, char **answer)
{
    if (dflt != NULL && multi_line) {
        // imsg_print is called outside the begin and end pairs because it takes the lock itself
        // and may run an installed output procedure. The default goes between the two messages on
        // lines of its own, as it may span several.
        imsg_print(IMSG_INFO, &_imsg_ks_msg_table, IMSG_MSG_DEFAULT);
        begin_question();
        write_text(dflt);
        write_text("\n");
        end_question();
        imsg_print(IMSG_INFO, &_imsg_ks_msg_table, IMSG_MSG_ACCEPT_DEFAULT);
        size_t length = strlen(prompt);
        char *shown = stg_strdup(prompt);
        // The trailing newline is cut from a copy so that typing starts right after the prompt. If
        // the copy cannot be made, the prompt is shown unchanged.
        if (shown != NULL && length > 0 && shown[length - 1] == '\n')
            shown[length - 1] = '\0';
        begin_question();
        write_text(shown != NULL ? shown : prompt);
        end_question();
        stg_free(shown);
    } else {
        begin_question();
        write_text(prompt);
        if (dflt != NULL)
            write_between(" [", dflt, "] ");
        end_question();
    }
    // The default goes along as well, since imsg_get_input is what returns it for an empty answer.
    return imsg_get_input(stdin, multi_line, dflt, answer);
}

int imsg_term_file(const char *prompt, const char *dflt, char **answer)
{
    begin_question();
    write_text(prompt);
    if (dflt != NULL)
        write_between(" [", dflt, "]");
    write_text(" ");
    end_question();
    return imsg_get_input(stdin, 0, dflt, answer);
}

int imsg_term_list(const char *prompt, const char *const *items, int multiple, int **selection)
{
    int count = 0;
    // A null list counts as empty, and then no number except 0 is accepted.
    while (items != NULL && items[count] != NULL)
        count++;
    for (;;) {
        begin_question();
        write_between("", prompt, "\n\n");
        for (int i = 0; i < count; i++) {
            char number[32];
            strutl_snprintf(number, sizeof number, "%d)\t", i + 1);
            write_text(number);
            write_text(items[i]);
            write_text("\n");
        }
        char last[96];
        strutl_snprintf(last, sizeof last, "\nEnter a value from 1-%d, 0 to Cancel: \n", count);
        write_text(last);
        end_question();

        char *answer = NULL;
        // Unlike the word questions there is no default to fall back on, so an empty line cancels.
        if (read_answer(&answer) != IMSG_PROMPT_VALUE || answer == NULL) {
            stg_free(answer);
            return IMSG_PROMPT_ABORT;
        }
        char *end = NULL;
        long first = strtol(answer, &end, 10);
        // strtol gives 0 for "abc" as well as for "0"; this tells a cancel from an answer that has
        // to be asked again.
        bool number = end != answer;
        if (number && first == 0) {
            stg_free(answer);
            return IMSG_PROMPT_ABORT;
        }
        int numbers[IMSG_PROMPT_MAX_SELECTION];
        int n = 0;
        bool good = number && first > 0 && first <= count;
        // A multiple choice is read again from its start, so the first number is stored too. With
        // five items "2,9" is refused as a whole. A single choice ignores what follows its number:
        // "3 4" selects 3.
        if (good && multiple)
            good = read_numbers(answer, count, numbers, &n);
        else if (good)
            numbers[n++] = (int)first;
        stg_free(answer);
        if (!good) {
            begin_question();
            write_text("\n\n");
            end_question();
            continue;
        }
        *selection = selection_of(numbers, n);
        // A failed allocation is reported as abort, so IMSG_PROMPT_VALUE comes with a selection
        // that the caller must free.
        return *selection != NULL ? IMSG_PROMPT_VALUE : IMSG_PROMPT_ABORT;
    }
}

int imsg_term_password(const char *prompt, char **answer)
{
    kvthread_mutex_lock(&get_pass_mutex);
    // The mutex is held while the user types, so a second password question waits for the first. A
    // null from getpass, or a failed copy, becomes abort.
    char *typed = getpass(prompt);
    *answer = typed != NULL ? stg_strdup(typed) : NULL;
    if (typed != NULL)
        explicit_bzero(typed, strlen(typed));  // the system's buffer keeps no copy
    kvthread_mutex_unlock(&get_pass_mutex);
    return *answer != NULL ? IMSG_PROMPT_VALUE : IMSG_PROMPT_ABORT;
}
