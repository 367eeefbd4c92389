// White-space-blind comparison, string lists and the locale's character width.
#include "ks/strutl.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "ks/imsg.h"
#include "ks/list.h"

// Compares strings with runs of white space treated alike, searches and prints lists of strings,
// and classifies the current locale as single-byte or multibyte. The comparison works byte by byte
// on two pointers, and both printers share one loop that differs only in message type.
static int is_space(char c)
{
    return isspace((unsigned char)c) != 0;
}

static const char *skip_space(const char *p)
{
    while (is_space(*p))
        p++;
    return p;
}

// Returns 0 for equal: " a  b" equals "a b ", while "ab" and "a b" differ.
int strutl_cmp_ignore_whitespace(const char *a, const char *b)
{
    a = skip_space(a);
    b = skip_space(b);
    while (*a != '\0' && *b != '\0') {
        bool sa = is_space(*a), sb = is_space(*b);
        if (sa || sb) {
            // A run of white space equals any other run, but not its absence.
            if (!(sa && sb))
                return 1;
            a = skip_space(a);
            b = skip_space(b);
            continue;
        }
        if (*a != *b)
            return 1;
        a++;
        b++;
    }
    // One string may have ended while the other still holds trailing white space, which must not
    // count as a difference.
    a = skip_space(a);
    b = skip_space(b);
    return (*a != '\0' || *b != '\0') ? 1 : 0;
}

int strutl_str_in_list(ks_list_t *list, const char *s)
{
    if (list == NULL)
        return FALSE;
    void *data = NULL;
    for (ks_list_node_t *node = list_next(list, NULL, &data); node != NULL;
         node = list_next(list, node, &data)) {
        // Nodes without data are skipped, since strcmp needs a string.
        if (data != NULL && strcmp((const char *)data, s) == 0)
            return TRUE;
    }
    return FALSE;
}

static void list_print_as(ks_list_t *list, int type)
{
    if (list == NULL)
        return;
    void *data = NULL;
    for (ks_list_node_t *node = list_next(list, NULL, &data); node != NULL;
         node = list_next(list, node, &data))
        imsg_print(type, &_ks_ks_msg_table, 0, (const char *)data);
    // Message 1 closes the output even for an empty list; a null list prints nothing.
    imsg_print(type, &_ks_ks_msg_table, 1);
}

void strutl_list_print(ks_list_t *list)
{
    list_print_as(list, IMSG_INFO_CONT);
}

void strutl_list_trace_print(ks_list_t *list)
{
    list_print_as(list, IMSG_TRACE_CONT);
}

int strutl_get_sys_char_type(void)
{
    // 2 stands for any multibyte locale, not for a width of two bytes.
    return MB_CUR_MAX == 1 ? 1 : 2;
}
