// Stepping through a command line with a handle: the next flag against the descriptor table
// (used flags, aliases, groups, obsolete flags), plain arguments, comma-separated
// sub-arguments, and what the handle knows about the last match.
#include <string.h>

#include "clp_int.h"
#include "ks/strutl.h"
#include "ks/strutl_mb.h"

namespace {

// Puts the cursor back at the start of the new current argument, or at NULL past the end;
// clp_get_next_subarg reads a cursor equal to argv[index] as an argument not yet begun.
void advance(clp_hdl_t *hdl)
{
    hdl->index++;
    hdl->cursor = hdl->index < hdl->argc ? hdl->argv[hdl->index] : NULL;
}

// Takes the match of entry i (in the group that starts at entry group, or -1) for the
// argument: 0 with the value, or 1 after the user's error.
int take_match(clp_hdl_t *hdl, int i, int group, int *value)
{
    const clp_flag_desc_t *descs = hdl->descs;
    int32_t *state = hdl->state;
    // Set before the checks, so clp_get_last_flag_name also names a flag that was refused.
    hdl->last_name = descs[i].name;
    // State holds two ints per entry. For an alias the second is the index of its master, and use
    // is recorded on the master, so a flag followed by its alias counts as a duplicate.
    int master = (descs[i].flags & CLP_ALIAS_FLAG) ? state[2 * i + 1] : i;
    bool repeatable = (descs[master].flags & CLP_REPEAT_FLAG) != 0;
    if (state[2 * master] && !repeatable) {
        imsg_print(IMSG_ERROR, &_clp_ks_msg_table, CLP_MSG_DUPLICATE, descs[i].name);
        return CLP_ERROR;
    }
    // Looks at the matched entry, not the master: an alias can be obsolete while its master is
    // current.
    if (descs[i].flags & CLP_OBSOLETE_FLAG) {
        if (hdl->obsolete_mode == CLP_OBS_FAIL) {
            imsg_print(IMSG_ERROR, &_clp_ks_msg_table, CLP_MSG_OBSOLETE_FLAG, descs[i].name);
            return CLP_ERROR;
        }
        if (hdl->obsolete_mode == CLP_OBS_WARN)
            imsg_print(IMSG_WARNING, &_clp_ks_msg_table, CLP_MSG_OBSOLETE_FLAG, descs[i].name);
    }
    if (group >= 0) {
        int used = state[2 * group + 1];
        // A group's pair holds whether it was used and by which master. Only a repeatable flag may
        // come again, and only if it is the one that took the group.
        if (state[2 * group] && !(repeatable && used == master)) {
            imsg_print(IMSG_ERROR, &_clp_ks_msg_table, CLP_MSG_EXCLUSIVE, descs[i].name,
                       descs[used].name);
            return CLP_ERROR;
        }
        state[2 * group] = 1;
        state[2 * group + 1] = master;
    }
    // Use is marked and the argument passed only after the checks, so a refused flag stays the
    // current argument.
    state[2 * master] = 1;
    advance(hdl);
    *value = descs[master].value;
    return CLP_OK;
}

}  // namespace

// Gives CLP_OK with the master's value, or -1 in value with CLP_DONE (end, "--" or a plain
// argument) or CLP_ERROR.
int clp_get_next_flag_value(clp_hdl_t *hdl, int quiet_unrecognized, int *value)
{
    clp_check_hdl(hdl);
    *value = -1;
    if (hdl->index >= hdl->argc || hdl->end_of_flags)
        return CLP_DONE;
    const char *argument = hdl->argv[hdl->index];
    if (argument == NULL)
        clp_fatal(CLP_MSG_BAD_ARGV_ARRAY);
    // The "--" itself is consumed; later calls return CLP_DONE even before arguments that start
    // with "-".
    if (strcmp(argument, "--") == 0) {
        hdl->end_of_flags = 1;
        advance(hdl);
        return CLP_DONE;
    }
    int group = -1;
    for (int i = 0; i < hdl->desc_count; i++) {
        const char *name = hdl->descs[i].name;
        // Markers must be handled in table order, since a flag belongs to the group whose start
        // was passed last without an end. The first matching entry wins.
        if (clp_is_start_marker(name)) {
            group = i;
        } else if (clp_is_end_marker(name)) {
            group = -1;
        } else if (clp_match(argument, name)) {
            int result = take_match(hdl, i, group, value);
            if (result != CLP_OK)
                *value = -1;
            return result;
        }
    }
    // The unrecognized argument is not consumed; a caller that wants to go on must step over it,
    // for instance with clp_get_next_arg.
    if (argument[0] == '-') {
        if (!quiet_unrecognized)
            imsg_print(IMSG_ERROR, &_clp_ks_msg_table, CLP_MSG_UNRECOGNIZED, argument);
        return CLP_ERROR;
    }
    return CLP_DONE;
}

int clp_get_next_arg(clp_hdl_t *hdl, char **argument)
{
    clp_check_hdl(hdl);
    if (hdl->index >= hdl->argc) {
        *argument = NULL;
        return CLP_DONE;
    }
    *argument = hdl->argv[hdl->index];
    // Also drops parts of an earlier argument that clp_get_next_subarg has not handed out yet.
    advance(hdl);
    return CLP_OK;
}

int clp_unget_arg(clp_hdl_t *hdl)
{
    clp_check_hdl(hdl);
    if (hdl->index == 0)
        return CLP_DONE;
    hdl->index--;
    hdl->cursor = hdl->argv[hdl->index];
    return CLP_OK;
}

// Cuts the argument in place, so its text must be writable. For "a,b," the calls give "a", "b" and
// an empty part, then CLP_DONE, which also sets the cursor to the next argument.
int clp_get_next_subarg(clp_hdl_t *hdl, char **subargument)
{
    clp_check_hdl(hdl);
    if (hdl->cursor == NULL) {
        *subargument = NULL;
        hdl->cursor = hdl->index < hdl->argc ? hdl->argv[hdl->index] : NULL;
        return CLP_DONE;
    }
    if (hdl->index < hdl->argc && hdl->cursor == hdl->argv[hdl->index])
        hdl->index++;  // the argument is taken up by its parts
    char *part = hdl->cursor;
    size_t comma = 0;
    if (strutl_find_char(part, 0, ',', &comma)) {
        part[comma] = '\0';
        hdl->cursor = part + comma + 1;
    } else {
        hdl->cursor = NULL;
    }
    *subargument = part;
    return CLP_OK;
}

int clp_get_last_flag_name(clp_hdl_t *hdl, int strip, int size, char *buffer)
{
    clp_check_hdl(hdl);
    if (hdl->last_name == NULL)
        return CLP_DONE;
    if (size <= 0)
        return CLP_OK;
    if (!strip) {
        strutl_cpy_buf(buffer, hdl->last_name, (size_t)size);
        return CLP_OK;
    }
    // With strip, "-f[ile]" comes out as "-file"; the loop stops at size - 1 to keep room for the
    // terminator.
    int n = 0;
    for (const char *p = hdl->last_name; *p != '\0' && n < size - 1; p++)
        if (*p != '[' && *p != ']')
            buffer[n++] = *p;
    buffer[n] = '\0';
    return CLP_OK;
}

int clp_get_argc(clp_hdl_t *hdl)
{
    return hdl->argc;
}

char *clp_get_command_name(clp_hdl_t *hdl, char **name)
{
    char *first = hdl->argc > 0 && hdl->argv != NULL ? hdl->argv[0] : NULL;
    if (name != NULL)
        *name = first;
    return first;
}
