// The questions of the message system and who answers them: never a daemon; a front end's
// prompt procedure while output procedures are installed; the prompting tool while the
// graphical mode is forced; otherwise the terminal.
#include <string.h>

#include "imsg_prompt_int.h"
#include "ks/ks_product.h"

// Routes a question to one of several answerers and returns that answerer's result. The yes/no and
// proceed questions first have their mask and default repaired, then go through ask_choice; the
// text, file, list and password questions call choose directly. choose reads the installed
// procedures under the message lock and releases it before anyone is asked, so a long wait for an
// answer does not hold up printing. The question from a data file takes a shorter path of its own,
// to the tool alone.
imsg_src_t imsg_prompt_procs = {NULL, NULL, NULL, NULL, NULL, NULL};
void *imsg_prompt_info_p = NULL;

namespace {

// Who answers a question.
enum answerer { kAbort, kFrontEnd, kTool, kTerminal };

// Decides who answers; for the front end *proc and *info are what to call it with.
template <typename Proc>
answerer choose(Proc imsg_src_t::*field, Proc *proc, void **info)
{
    imsg_ensure_init();
    imsg_lock();
    // Tested first, so a daemon gets abort even when prompt procedures are installed.
    if (imsg_daemon_active()) {
        imsg_unlock();
        return kAbort;
    }
    // The procedure and its information are read under one hold of the lock, so both come from the
    // same installation. A field left null sends that kind of question on to the tool or the
    // terminal, while the other kinds still reach the front end.
    Proc chosen = imsg_prompt_procs.*field;
    if (chosen != NULL && imsg_in_gui()) {
        *proc = chosen;
        *info = imsg_prompt_info_p;
        imsg_unlock();
        return kFrontEnd;
    }
    imsg_unlock();
    return ks_force_gui() ? kTool : kTerminal;
}

// A question with a choice of words (yes/no or proceed), its mask and default adjusted.
int ask_choice(imsg_yes_no_proc_t imsg_src_t::*field, int (*tool)(int, const char *, int, int),
               int (*terminal)(const char *, int, int), int type, const char *prompt, int mask,
               int dflt)
{
    imsg_yes_no_proc_t proc = NULL;
    void *info = NULL;
    // The type of the question reaches the front end and the tool; the terminal form takes none.
    switch (choose(field, &proc, &info)) {
    case kAbort: return IMSG_PROMPT_ABORT;
    case kFrontEnd: return proc(type, prompt, mask, dflt, info);
    case kTool: return tool(type, prompt, mask, dflt);
    default: return terminal(prompt, mask, dflt);
    }
}

}  // namespace

void imsg_use_prompt_procs(const imsg_src_t *procedures, void *information)
{
    imsg_ensure_init();
    imsg_lock();
    // Installing needs both arguments; a null in either one removes all the procedures. The table
    // is copied, but only the pointer to the information is kept, so what it points to must last
    // as long as the installation.
    if (procedures != NULL && information != NULL) {
        imsg_prompt_procs = *procedures;
        imsg_prompt_info_p = information;
    } else {
        memset(&imsg_prompt_procs, 0, sizeof imsg_prompt_procs);
        imsg_prompt_info_p = NULL;
    }
    imsg_unlock();
}

// Leaves one single word as the default and makes sure that the mask allows it. Mask 0 with
// default 0 becomes all three words with yes as default; abort and no with an unusable default
// gives no. A mask of yes alone with default no is widened to yes and no, so a valid default is
// kept.
void imsg_adjust_yes_no(int *mask, int *dflt)
{
    const int all = IMSG_PROMPT_ABORT | IMSG_PROMPT_YES | IMSG_PROMPT_NO;
    if ((*mask & all) == 0)
        *mask = all;
    if (*dflt != IMSG_PROMPT_ABORT && *dflt != IMSG_PROMPT_YES && *dflt != IMSG_PROMPT_NO)
        *dflt = (*mask & IMSG_PROMPT_YES)  ? IMSG_PROMPT_YES
                : (*mask & IMSG_PROMPT_NO) ? IMSG_PROMPT_NO
                                           : IMSG_PROMPT_ABORT;
    *mask |= *dflt;
}

// Prefers abort where the yes/no form prefers yes: mask 0 with default 0 becomes both words with
// abort as default. Proceed is the fallback only when the mask leaves abort out.
void imsg_adjust_proceed(int *mask, int *dflt)
{
    const int all = IMSG_PROMPT_ABORT | IMSG_PROMPT_PROCEED;
    if ((*mask & all) == 0)
        *mask = all;
    if (*dflt != IMSG_PROMPT_ABORT && *dflt != IMSG_PROMPT_PROCEED)
        *dflt = (*mask & IMSG_PROMPT_ABORT) ? IMSG_PROMPT_ABORT : IMSG_PROMPT_PROCEED;
    *mask |= *dflt;
}

int imsg_prompt_yes_no(int type, const char *prompt, int mask, int dflt)
{
    imsg_adjust_yes_no(&mask, &dflt);
    return ask_choice(&imsg_src_t::yes_no, imsg_kvprompt_yes_no, imsg_term_yes_no, type, prompt,
                      mask, dflt);
}

int imsg_prompt_proceed(int type, const char *prompt, int mask, int dflt)
{
    imsg_adjust_proceed(&mask, &dflt);
    return ask_choice(&imsg_src_t::proceed, imsg_kvprompt_proceed, imsg_term_proceed, type,
                      prompt, mask, dflt);
}

int imsg_prompt_text(const char *prompt, const char *dflt, int multi_line, char **answer)
{
    *answer = NULL;
    imsg_text_proc_t proc = NULL;
    void *info = NULL;
    // The answer was set to null beforehand, so a daemon's abort leaves the caller nothing to
    // free.
    switch (choose(&imsg_src_t::text, &proc, &info)) {
    case kAbort: return IMSG_PROMPT_ABORT;
    case kFrontEnd: return proc(prompt, dflt, multi_line, answer, info);
    case kTool: return imsg_kvprompt_text(prompt, dflt, multi_line, answer);
    default: return imsg_term_text(prompt, dflt, multi_line, answer);
    }
}

int imsg_prompt_file(const char *prompt, const char *dflt, const char *directory,
                     const char *pattern, char **answer)
{
    *answer = NULL;
    imsg_file_proc_t proc = NULL;
    void *info = NULL;
    switch (choose(&imsg_src_t::file, &proc, &info)) {
    case kAbort: return IMSG_PROMPT_ABORT;
    case kFrontEnd: return proc(prompt, dflt, directory, pattern, answer, info);
    case kTool: return imsg_kvprompt_file(prompt, dflt, directory, pattern, answer);
    // The directory and the pattern are not passed on: the terminal form asks for a name with just
    // the prompt and the default.
    default: return imsg_term_file(prompt, dflt, answer);
    }
}

int imsg_prompt_list(const char *prompt, const char *const *items, void *extra, int multiple,
                     int **selection)
{
    *selection = NULL;
    imsg_list_proc_t proc = NULL;
    void *info = NULL;
    switch (choose(&imsg_src_t::list, &proc, &info)) {
    case kAbort: return IMSG_PROMPT_ABORT;
    case kFrontEnd: return proc(prompt, items, extra, multiple, selection, info);
    case kTool: return imsg_kvprompt_list(prompt, items, extra, multiple, selection);
    default: return imsg_term_list(prompt, items, multiple, selection);
    }
}

int imsg_prompt_txt_list(const char *prompt, const char *data_file, int multiple,
                         int **selection)
{
    *selection = NULL;
    imsg_ensure_init();
    // Without either mode nobody is asked: the result is IMSG_PROMPT_VALUE while the selection
    // stays null, so a caller has to look at the selection as well. Installed prompt procedures
    // are not consulted for this question.
    if (!ks_force_gui() && !ks_vdx_dynamic())
        return IMSG_PROMPT_VALUE;
    return imsg_kvprompt_txt_list(prompt, data_file, multiple, selection);
}

int imsg_prompt_password(const char *prompt, char **answer)
{
    *answer = NULL;
    imsg_password_proc_t proc = NULL;
    void *info = NULL;
    switch (choose(&imsg_src_t::password, &proc, &info)) {
    case kAbort: return IMSG_PROMPT_ABORT;
    case kFrontEnd: return proc(prompt, answer, info);
    case kTool: return imsg_kvprompt_password(prompt, answer);
    default: return imsg_term_password(prompt, answer);
    }
}
