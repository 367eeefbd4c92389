// Terminal styles as the message system sees them while no terminal capabilities are looked
// up in this build: styles are off, so style marks are dropped on every stream. The terminal
// unit replaces this file with the terminfo set-up.
#include "imsg_int.h"

const char *imsg_exit_attributes = NULL;
const char *imsg_enter_bold = NULL;
const char *imsg_exit_stand_out = NULL;
const char *imsg_enter_stand_out = NULL;
const char *imsg_exit_underline = NULL;
const char *imsg_enter_underline = NULL;
FILE *imsg_curr_stream = NULL;

void imsg_init_term(void)
{
}

void imsg_term_put(const char *capability)
{
    if (capability != NULL && imsg_curr_stream != NULL)
        fputs(capability, imsg_curr_stream);
}
