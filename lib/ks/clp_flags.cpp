// Flag descriptor tables: their verification, the master of each alias, the matching of an
// argument against an abbreviable name, and the obsolete mode.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "clp_int.h"
#include "ks/evutl.h"
#include "ks/strutl.h"

// Verifies flag descriptor tables, resolves aliases, matches arguments against names and decides
// how obsolete syntax is treated. A table ends at a null name, marker entries bracket its groups,
// and an alias is tied to its master by an equal value. clp_verify_flags comes first, since it
// yields the count that find_master_of_alias needs. Misplaced markers and aliases without a master
// abort the process through clp_fatal, while two masters with one value only make verification
// return 1.
void clp_fatal(int index, ...)
{
    va_list args;
    va_start(args, index);
    imsg_print_sharedv(IMSG_ERROR, NULL, &_clp_ks_msg_table, index, args);
    va_end(args);
    abort();
}

bool clp_is_start_marker(const char *name)
{
    return strcmp(name, CLP_START_ME_NAME) == 0;
}

bool clp_is_end_marker(const char *name)
{
    return strcmp(name, CLP_END_ME_NAME) == 0;
}

// An unset variable means warn; a value other than WARN or FAIL, in either letter case, means
// silent.
int check_obs_ev(void)
{
    char value[256];
    if (getenv_safe("KELMANE_OBSO_SYN", value, (int)sizeof value, NULL) == NULL ||
        strcasecmp(value, "WARN") == 0)
        return CLP_OBS_WARN;
    if (strcasecmp(value, "FAIL") == 0)
        return CLP_OBS_FAIL;
    return CLP_OBS_SILENT;
}

int clp_check_obsolete(void)
{
    int mode = check_obs_ev();
    if (mode == CLP_OBS_FAIL) {
        imsg_print(IMSG_ERROR, &_clp_ks_msg_table, CLP_MSG_OBSOLETE_SYNTAX);
        return 1;
    }
    if (mode == CLP_OBS_WARN)
        imsg_print(IMSG_WARNING, &_clp_ks_msg_table, CLP_MSG_OBSOLETE_SYNTAX);
    return 0;
}

// The part before "[" is required and the bracketed part may be cut short anywhere: "verb[ose]"
// accepts "verb", "verbo" and "verbose", but not "ver" or "verbx".
int clp_match(const char *argument, const char *name)
{
    const char *open = strchr(name, '[');
    if (open == NULL)
        return strcmp(argument, name) == 0;
    size_t required = (size_t)(open - name);
    if (strncmp(argument, name, required) != 0)
        return FALSE;
    const char *optional = open + 1;
    const char *close = strchr(optional, ']');
    // Without a closing bracket, the whole remainder of the name is optional.
    size_t optional_len = close != NULL ? (size_t)(close - optional) : strlen(optional);
    const char *rest = argument + required;
    size_t rest_len = strlen(rest);
    return rest_len <= optional_len && strncmp(rest, optional, rest_len) == 0;
}

// On success *count includes markers and aliases but not the terminating entry; on a return of 1
// it is left unset.
int clp_verify_flags(const clp_flag_desc_t *descs, int *count)
{
    bool in_group = false;
    int i = 0;
    for (; descs[i].name != NULL; i++) {
        const char *name = descs[i].name;
        if (clp_is_start_marker(name)) {
            if (in_group)
                clp_fatal(CLP_MSG_NESTED_GROUP);
            in_group = true;
            continue;
        }
        if (clp_is_end_marker(name)) {
            if (!in_group)
                clp_fatal(CLP_MSG_END_WITHOUT_START);
            in_group = false;
            continue;
        }
        // Aliases are exempt, because sharing a value is how they name their master.
        if (descs[i].flags & CLP_ALIAS_FLAG)
            continue;
        // Comparing with later entries is enough, as earlier pairs were checked in previous
        // rounds.
        for (int j = i + 1; descs[j].name != NULL; j++) {
            if ((descs[j].flags & CLP_ALIAS_FLAG) || clp_is_start_marker(descs[j].name) ||
                clp_is_end_marker(descs[j].name))
                continue;
            if (descs[j].value == descs[i].value) {
                imsg_print(IMSG_ERROR, &_clp_ks_msg_table, CLP_MSG_SAME_VALUE, name,
                           descs[j].name);
                return 1;
            }
        }
    }
    *count = i;
    return 0;
}

// Returns -1 for an entry that is not an alias. Otherwise the nearest master before it wins, and
// later entries are tried only if there is none: with a master of value 7 at 0 and its alias at 1,
// the result for 1 is 0.
int find_master_of_alias(const clp_flag_desc_t *descs, int count, int i)
{
    if (!(descs[i].flags & CLP_ALIAS_FLAG))
        return -1;
    auto is_master = [&](int j) {
        return !(descs[j].flags & CLP_ALIAS_FLAG) && !clp_is_end_marker(descs[j].name) &&
               descs[j].value == descs[i].value;
    };
    for (int j = i - 1; j >= 0 && !clp_is_start_marker(descs[j].name); j--)
        if (is_master(j))
            return j;
    // This search stops at an end marker but runs past start markers, so those are excluded by
    // hand.
    for (int j = i + 1; j < count && !clp_is_end_marker(descs[j].name); j++)
        if (is_master(j) && !clp_is_start_marker(descs[j].name))
            return j;
    // No return value is needed after this, since clp_fatal aborts.
    clp_fatal(CLP_MSG_ALIAS_WITHOUT_MASTER, descs[i].name);
}
