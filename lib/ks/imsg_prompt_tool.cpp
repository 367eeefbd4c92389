// The questions through the product's prompting tool: the tool run as a child process with
// the question on its command line; yes and no come back as its exit code, everything else
// in an answer file made 0600 in a private temporary directory that is removed afterwards.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imsg_prompt_int.h"
#include "ks/fileutl.h"
#include "ks/ks_product.h"
#include "ks/kvthread.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"

namespace {

#define TOOL_NAME "kvprompt"
#define TOOL_PATH_SIZE 1024
#define MAX_ARGS 24
#define MAX_ITEMS 100

const char *type_word(int type)
{
    if (type >= IMSG_ERROR && type <= IMSG_TRACE_CONT)
        return "error";
    if (type == IMSG_WARNING || type == IMSG_WARNING_CONT)
        return "warning";
    return "ok";
}

// The arguments after the tool's own path.
struct tool_args {
    const char *v[MAX_ARGS];
    int n;
};

void push(tool_args *a, const char *arg)
{
    if (a->n < MAX_ARGS - 2)
        a->v[a->n++] = arg;
}

void push_pair(tool_args *a, const char *option, const char *value)
{
    if (value != NULL) {
        push(a, option);
        push(a, value);
    }
}

// Runs the tool: its exit code, or -1 when it could not be started, waited for, or did not
// exit by itself.
int run_tool(const tool_args *a)
{
    char path[TOOL_PATH_SIZE], first[TOOL_PATH_SIZE];
    ks_product_tool_dir(path, TOOL_NAME);
    ks_product_tool_dir_quoted(first, TOOL_NAME);
    char *argv[MAX_ARGS];
    argv[0] = first;
    for (int i = 0; i < a->n; i++)
        argv[i + 1] = const_cast<char *>(a->v[i]);
    argv[a->n + 1] = NULL;
    pid_t pid = kvthread_fork(1);
    if (pid < 0)
        return -1;
    if (pid == 0) {
        sysutl_close_fds(3);
        execv(path, argv);
        _exit(127);  // no handler of the parent's may run in the child
    }
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WUNTRACED) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (!WIFSTOPPED(status))
            break;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The answer file: a private directory and a file in it, both made for one question.
struct answer_file {
    char dir[TOOL_PATH_SIZE];
    char path[TOOL_PATH_SIZE];
};

bool make_answer_file(answer_file *f)
{
    if (fileutl_tmpdir(NULL, TOOL_NAME, f->dir, sizeof f->dir, 0700) != 0)
        return false;
    FILE *stream = fileutl_tmpfile_ext_opt(f->dir, NULL, NULL, f->path, sizeof f->path, 0, 0600);
    if (stream == NULL) {
        rmdir(f->dir);
        return false;
    }
    fclose(stream);
    return true;
}

void remove_answer_file(const answer_file *f)
{
    unlink(f->path);
    rmdir(f->dir);
}

// Makes the answer file of a question and starts its arguments: the kind, the prompt and the
// file. False when the file cannot be made.
bool begin_question(tool_args *a, answer_file *f, const char *kind, const char *prompt)
{
    if (!make_answer_file(f))
        return false;
    a->n = 0;
    push(a, kind);
    push_pair(a, "-prompt", prompt);
    push_pair(a, "-outfile", f->path);
    return true;
}

// A question answered by a text: IMSG_PROMPT_VALUE with *answer, or abort.
int ask_for_text(tool_args *a, answer_file *f, char **answer)
{
    *answer = NULL;
    int code = run_tool(a);
    if (code == 0)
        *answer = imsg_read_outfile(f->path);
    remove_answer_file(f);
    return *answer != NULL ? IMSG_PROMPT_VALUE : IMSG_PROMPT_ABORT;
}

// The selection of a list answer: every run of digits (whole_file) or the number that begins
// each line, at most IMSG_PROMPT_MAX_SELECTION, ended by 0.
int *selection_from(const char *text, bool whole_file)
{
    int *selection = (int *)stg_malloc(sizeof(int) * (IMSG_PROMPT_MAX_SELECTION + 1));
    if (selection == NULL)
        return NULL;
    int n = 0;
    const char *p = text;
    while (*p != '\0' && n < IMSG_PROMPT_MAX_SELECTION) {
        if (whole_file) {
            p += strcspn(p, "0123456789");
            if (*p == '\0')
                break;
        }
        char *end = NULL;
        long v = strtol(p, &end, 10);
        if (end != p)
            selection[n++] = (int)v;
        p = end != p ? end : p;
        if (!whole_file) {
            p += strcspn(p, "\n");
            if (*p == '\n')
                p++;
        }
    }
    selection[n] = 0;
    return selection;
}

// A list question (the choice options last): the selection from the answer file.
int ask_for_list(tool_args *a, answer_file *f, int multiple, bool whole_file, int **selection)
{
    *selection = NULL;
    if (multiple)
        push(a, "-choices");
    push(a, "-prefer_gui");
    int code = run_tool(a);
    char *text = code == 0 ? imsg_read_outfile(f->path) : NULL;
    remove_answer_file(f);
    if (text == NULL)
        return IMSG_PROMPT_ABORT;
    *selection = selection_from(text, whole_file);
    stg_free(text);
    return *selection != NULL ? IMSG_PROMPT_VALUE : IMSG_PROMPT_ABORT;
}

// The yes/no and proceed questions: the tool's exit code.
int ask_choice(const char *kind, int type, const char *prompt, int mask, int dflt)
{
    char dflt_words[IMSG_CHOICE_STR_SIZE], mask_words[IMSG_CHOICE_STR_SIZE];
    tool_args a;
    a.n = 0;
    push(&a, kind);
    push_pair(&a, "-prompt", prompt);
    push_pair(&a, "-type", type_word(type));
    push_pair(&a, "-default", imsg_set_choice_str(dflt, dflt_words));
    push_pair(&a, "-mask", imsg_set_choice_str(mask, mask_words));
    return run_tool(&a);
}

}  // namespace

int imsg_kvprompt_yes_no(int type, const char *prompt, int mask, int dflt)
{
    int code = ask_choice("yes_no", type, prompt, mask, dflt);
    return code == 0 ? IMSG_PROMPT_YES : code == 1 ? IMSG_PROMPT_NO : IMSG_PROMPT_ABORT;
}

int imsg_kvprompt_proceed(int type, const char *prompt, int mask, int dflt)
{
    return ask_choice("proceed", type, prompt, mask, dflt) == 0 ? IMSG_PROMPT_PROCEED
                                                                : IMSG_PROMPT_ABORT;
}

int imsg_kvprompt_text(const char *prompt, const char *dflt, int multi_line, char **answer)
{
    *answer = NULL;
    answer_file f;
    tool_args a;
    if (!begin_question(&a, &f, "text", prompt))
        return IMSG_PROMPT_ABORT;
    if (multi_line)
        push(&a, "-multi_line");
    push_pair(&a, "-default", dflt);
    return ask_for_text(&a, &f, answer);
}

int imsg_kvprompt_file(const char *prompt, const char *dflt, const char *directory,
                       const char *pattern, char **answer)
{
    *answer = NULL;
    answer_file f;
    tool_args a;
    if (!begin_question(&a, &f, "file", prompt))
        return IMSG_PROMPT_ABORT;
    push_pair(&a, "-pattern", pattern);
    push_pair(&a, "-default", dflt);
    push_pair(&a, "-directory", directory);
    return ask_for_text(&a, &f, answer);
}

int imsg_kvprompt_list(const char *prompt, const char *const *items, void *extra, int multiple,
                       int **selection)
{
    (void)extra;
    *selection = NULL;
    answer_file f;
    tool_args a;
    if (!begin_question(&a, &f, "list", prompt))
        return IMSG_PROMPT_ABORT;
    char numbers[MAX_ITEMS * 4 + 1];
    numbers[0] = '\0';
    for (int i = 0; items != NULL && items[i] != NULL && i < MAX_ITEMS; i++) {
        char one[8];
        strutl_snprintf(one, sizeof one, i == 0 ? "%d" : ",%d", i + 1);
        strutl_concat(numbers, sizeof numbers, 2, numbers, one);
    }
    push_pair(&a, "-items", numbers);
    return ask_for_list(&a, &f, multiple, true, selection);
}

int imsg_kvprompt_txt_list(const char *prompt, const char *data_file, int multiple,
                           int **selection)
{
    *selection = NULL;
    answer_file f;
    tool_args a;
    if (!begin_question(&a, &f, "list", prompt))
        return IMSG_PROMPT_ABORT;
    push_pair(&a, "-dfile", data_file);
    return ask_for_list(&a, &f, multiple, false, selection);
}

int imsg_kvprompt_password(const char *prompt, char **answer)
{
    *answer = NULL;
    answer_file f;
    tool_args a;
    if (!begin_question(&a, &f, "password", prompt))
        return IMSG_PROMPT_ABORT;
    return ask_for_text(&a, &f, answer);
}
