// The calling thread's command text and its small stack of command names (with the text that
// lists them), the start time of a command, and the thread's slots of this unit.
#include <string.h>

#include "clp_int.h"
#include "ks/date.h"
#include "ks/ks_tls.h"
#include "ks/strutl.h"

namespace {

const char kNoCommand[] = "No command";

void *slot(void **where, size_t size)
{
    if (*where == NULL)
        *where = stg_alloc(ks_tls_get()->area, size);
    return *where;
}

}  // namespace

clp_tls_t *clp_tls(void)
{
    clp_tls_t *t = &ks_tls_get()->clp;
    if (t->stack == NULL) {
        t->stack = (const char **)slot((void **)&t->stack, sizeof(char *) * CLP_STACK_DEPTH);
        t->built_at = -1;
    }
    return t;
}

char *clp_tls_command(void)
{
    clp_tls_t *t = &ks_tls_get()->clp;
    return (char *)slot((void **)&t->command, CLP_COMMAND_SIZE);
}

char *clp_tls_token_buf(void)
{
    clp_tls_t *t = &ks_tls_get()->clp;
    return (char *)slot((void **)&t->token_buf, CLP_TOKEN_SIZE);
}

const char *clp_get_command(void)
{
    char *command = clp_tls_command();
    if (command == NULL)
        return kNoCommand;
    if (command[0] == '\0')
        strutl_cpy_buf(command, kNoCommand, CLP_COMMAND_SIZE);
    return command;
}

void clp_push_cmd(const char *name)
{
    clp_tls_t *t = clp_tls();
    t->depth++;
    if (t->stack != NULL && t->stored < CLP_STACK_DEPTH) {
        t->stack[t->stored++] = name;
        t->changes++;
    }
}

int clp_pop_cmd(void)
{
    clp_tls_t *t = clp_tls();
    if (t->depth <= CLP_STACK_DEPTH && t->stored > 0) {
        t->stored--;
        t->changes++;
    }
    if (t->depth > 0)
        t->depth--;
    return t->depth;
}

const char *clp_get_cmd_stack(int *seen)
{
    clp_tls_t *t = clp_tls();
    if (t->changes == *seen)
        return NULL;
    *seen = t->changes;
    char *text = (char *)slot((void **)&t->stack_text, CLP_MAX_STACK_STRING + 1);
    if (text == NULL)
        return "";
    if (t->built_at != t->changes) {
        // Names from the bottom up, each with ":"; cut so that the text stays below
        // CLP_MAX_STACK_STRING bytes.
        text[0] = '\0';
        for (int i = 0; i < t->stored; i++)
            if (strutl_concat(text, CLP_MAX_STACK_STRING, 3, text, t->stack[i], ":"))
                break;
        t->built_at = t->changes;
    }
    return text;
}

void clp_get_starttime(struct timeval *start)
{
    date_get_timeval(start);
}
