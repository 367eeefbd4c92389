// Internals shared by the prompt files: the installed front-end procedures, the answer
// words, the adjustment of masks and defaults, and the terminal forms of the questions.
#pragma once

#include "imsg_int.h"
#include "ks/imsg_prompt.h"

// Under ks_product_crit.
extern imsg_src_t imsg_prompt_procs;
extern void *imsg_prompt_info_p;

// Indexes of _imsg_ks_msg_table used by the prompts.
#define IMSG_MSG_DEFAULT 4
#define IMSG_MSG_ACCEPT_DEFAULT 5
#define IMSG_MSG_AMBIGUOUS 8
#define IMSG_MSG_ANSWER_WITH 9
#define IMSG_MSG_WORD_YES 10
#define IMSG_MSG_WORD_NO 11
#define IMSG_MSG_WORD_ABORT 12
#define IMSG_MSG_WORD_PROCEED 13

// The (catalog) word of one answer bit into word (IMSG_CHOICE_STR_SIZE bytes); returns it.
const char *imsg_answer_word(int answer, char *word);

// Masks and defaults as the questions take them.
void imsg_adjust_yes_no(int *mask, int *dflt);
void imsg_adjust_proceed(int *mask, int *dflt);

// The questions on the terminal (masks and defaults already adjusted).
int imsg_term_yes_no(const char *prompt, int mask, int dflt);
int imsg_term_proceed(const char *prompt, int mask, int dflt);
int imsg_term_text(const char *prompt, const char *dflt, int multi_line, char **answer);
int imsg_term_file(const char *prompt, const char *dflt, char **answer);
int imsg_term_list(const char *prompt, const char *const *items, int multiple,
                   int **selection);
int imsg_term_password(const char *prompt, char **answer);
