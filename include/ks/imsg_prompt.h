// Questions to the user: yes or no, proceed or abort, a line or several lines of text, a file
// name, a choice from a numbered list, a password.
//
// Contract of this layer:
// - Each question is answered, in this order, by the prompt procedure a graphical front end
//   installed (while output procedures are installed too), by the product's prompting tool
//   "kvprompt" in its bin directory (while the graphical mode is forced), or on the terminal:
//   the question on the real standard error, the answer from the standard input. A daemon is
//   never asked: every question gets IMSG_PROMPT_ABORT.
// - Results are the bit values below, so that a set of allowed answers is a mask.
// - Answers are heap blocks owned by the caller (release them with stg_free): a text, or a list
//   selection of 1-based item numbers ended by 0.
// - A terminal prompt holds the message lock (ks_product_crit) while it writes its question
//   and releases it while it waits for the answer, so other threads' messages are not held up
//   by a user who is away. Passwords are read without echo under a lock of their own.
// - The prompting tool runs as a child process; text answers come back in a file made 0600
//   in a private temporary directory, both removed afterwards.
#pragma once

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results and answer masks.
#define IMSG_PROMPT_ABORT 1
#define IMSG_PROMPT_PROCEED 2  // proceed (proceed prompts) or a value (text, file, list, password)
#define IMSG_PROMPT_VALUE 2
#define IMSG_PROMPT_YES 4
#define IMSG_PROMPT_NO 8

// Bytes of a choice string (imsg_set_choice_str).
#define IMSG_CHOICE_STR_SIZE 128
// Most numbers a list selection holds (before its 0).
#define IMSG_PROMPT_MAX_SELECTION 128

// A front end's prompt procedures; each gets the information pointer last.
typedef int (*imsg_text_proc_t)(const char *prompt, const char *dflt, int multi_line,
                                char **answer, void *information);
typedef int (*imsg_file_proc_t)(const char *prompt, const char *dflt, const char *directory,
                                const char *pattern, char **answer, void *information);
typedef int (*imsg_list_proc_t)(const char *prompt, const char *const *items, void *extra,
                                int multiple, int **selection, void *information);
typedef int (*imsg_proceed_proc_t)(int type, const char *prompt, int mask, int dflt,
                                   void *information);
typedef int (*imsg_yes_no_proc_t)(int type, const char *prompt, int mask, int dflt,
                                  void *information);
typedef int (*imsg_password_proc_t)(const char *prompt, char **answer, void *information);

typedef struct imsg_src {
    imsg_text_proc_t text;
    imsg_file_proc_t file;
    imsg_list_proc_t list;
    imsg_proceed_proc_t proceed;
    imsg_yes_no_proc_t yes_no;
    imsg_password_proc_t password;
} imsg_src_t;

// Installs the six procedures (copied) and the information pointer; with either null, clears
// them all.
void imsg_use_prompt_procs(const imsg_src_t *procedures, void *information);

// type is the message type of the question (it chooses the tool's icon). mask 0 allows abort,
// yes and no; a default outside the mask's words becomes yes, else no, else abort.
int imsg_prompt_yes_no(int type, const char *prompt, int mask, int dflt);
// mask 0 allows abort and proceed; a default outside them becomes abort, else proceed.
int imsg_prompt_proceed(int type, const char *prompt, int mask, int dflt);
// IMSG_PROMPT_VALUE with *answer (null when there was none), or IMSG_PROMPT_ABORT.
int imsg_prompt_text(const char *prompt, const char *dflt, int multi_line, char **answer);
int imsg_prompt_file(const char *prompt, const char *dflt, const char *directory,
                     const char *pattern, char **answer);
// items ends with a null entry; extra is handed only to a front end.
int imsg_prompt_list(const char *prompt, const char *const *items, void *extra, int multiple,
                     int **selection);
// A list whose items are the lines of data_file; only the prompting tool serves it (otherwise
// the selection is null and the result IMSG_PROMPT_VALUE).
int imsg_prompt_txt_list(const char *prompt, const char *data_file, int multiple,
                         int **selection);
int imsg_prompt_password(const char *prompt, char **answer);

// Reads an answer from stream: one line (without its newline), or lines up to one holding "."
// alone; an empty answer gives a copy of dflt (null without one). IMSG_PROMPT_VALUE, or
// IMSG_PROMPT_ABORT on a read error.
int imsg_get_input(FILE *stream, int multi_line, const char *dflt, char **answer);
// The words of mask in the order abort, proceed, yes, no, joined by "," (buffer holds
// IMSG_CHOICE_STR_SIZE bytes). Returns buffer.
char *imsg_set_choice_str(int mask, char *buffer);
// The whole content of a file as a heap text, or null when it cannot be opened.
char *imsg_read_outfile(const char *path);

// The prompting tool's runs, with the arguments of the prompt they serve.
int imsg_kvprompt_yes_no(int type, const char *prompt, int mask, int dflt);
int imsg_kvprompt_proceed(int type, const char *prompt, int mask, int dflt);
int imsg_kvprompt_text(const char *prompt, const char *dflt, int multi_line, char **answer);
int imsg_kvprompt_file(const char *prompt, const char *dflt, const char *directory,
                       const char *pattern, char **answer);
int imsg_kvprompt_list(const char *prompt, const char *const *items, void *extra, int multiple,
                       int **selection);
int imsg_kvprompt_txt_list(const char *prompt, const char *data_file, int multiple,
                           int **selection);
int imsg_kvprompt_password(const char *prompt, char **answer);

#ifdef __cplusplus
}
#endif
