// The yes/no prompt while no prompt unit is in this build: nobody can be asked, so every
// question is answered with abort (1), as a daemon's questions are. The prompt unit replaces
// this file with its prompts.
#include "ks/imsg.h"

extern "C" int imsg_prompt_yes_no(int type, const char *prompt, int mask, int default_answer)
{
    (void)type;
    (void)prompt;
    (void)mask;
    (void)default_answer;
    return 1;
}
