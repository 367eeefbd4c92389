// Text forms of credential records for messages: "UID: .. GID: .. Groups: .." with the ids or
// the identifiers' text forms, always bounded to the caller's buffer; a text that does not fit
// ends in "+ " or "+".
#include <stdio.h>
#include <string.h>

#include "credutl_int.h"
#include "ks/imsg.h"

namespace {

enum {
    kMsgIdHead = 4,   // "UID: %d GID: %d "
    kMsgGroups = 5,   // "Groups: "
    kMsgIdGroup = 6,  // "%d "
    kMsgSidHead = 8,  // "UID: %s GID: %s "
    kMsgSidGroup = 9, // "%s "
};

// A text being built in a caller's buffer of size bytes (size >= 2).
struct text_buf {
    char *buf;
    size_t size;
    size_t len;
};

// Ends a text that reached the end of the buffer with "+".
void cut_here(text_buf *t)
{
    t->buf[t->size - 2] = '+';
    t->buf[t->size - 1] = '\0';
    t->len = t->size - 1;
}

// Appends a formatted piece; false when it did not fit (the text is then cut and complete).
bool append_piece(text_buf *t, int full_length)
{
    if (full_length < 0) {
        t->buf[t->len] = '\0';
        return false;
    }
    if (t->len + (size_t)full_length >= t->size - 1) {
        cut_here(t);
        return false;
    }
    t->len += (size_t)full_length;
    return true;
}

bool append_head(text_buf *t, int index, const char *a, const char *b)
{
    return append_piece(t, imsg_snprintf(t->buf + t->len, t->size - t->len,
                                         &_credutl_ks_msg_table, index, a, b));
}

bool append_groups_word(text_buf *t)
{
    return append_piece(t, imsg_snprintf(t->buf + t->len, t->size - t->len,
                                         &_credutl_ks_msg_table, kMsgGroups));
}

// Appends one group's text with its blank when it fits with the terminator; else ends the list
// with "+ " or, when even that does not fit, with "+" in place of the last character.
bool append_group(text_buf *t, const char *group_text)
{
    if (t->len + strlen(group_text) + 2 <= t->size) {
        int n = imsg_snprintf(t->buf + t->len, t->size - t->len, &_credutl_ks_msg_table,
                              kMsgSidGroup, group_text);
        if (n >= 0 && t->len + (size_t)n < t->size) {
            t->len += (size_t)n;
            return true;
        }
        t->buf[t->len] = '\0';
    }
    if (t->len + 3 <= t->size) {
        memcpy(t->buf + t->len, "+ ", 3);
        t->len += 2;
    } else if (t->len > 0) {
        t->buf[t->len - 1] = '+';
    }
    return false;
}

// Starts a text: false when the buffer cannot hold any text.
bool start(text_buf *t, char *buf, size_t size)
{
    t->buf = buf;
    t->size = size;
    t->len = 0;
    if (size == 1)
        buf[0] = '\0';
    return size >= 2;
}

template <typename GroupText>
char *sid_text(const credutl_sid_t *usid, const credutl_sid_t *gsid, int32_t count,
               size_t size, char *buf, GroupText group_text)
{
    text_buf t;
    if (!start(&t, buf, size))
        return buf;
    char u[CREDUTL_SID_STR_SIZE], g[CREDUTL_SID_STR_SIZE];
    if (!append_head(&t, kMsgSidHead, credutl_sid_to_str(usid, u), credutl_sid_to_str(gsid, g)))
        return buf;
    if (count <= 0 || !append_groups_word(&t))
        return buf;
    for (int32_t i = 0; i < count; i++) {
        char s[CREDUTL_SID_STR_SIZE];
        if (!append_group(&t, credutl_sid_to_str(group_text(i), s)))
            break;
    }
    return buf;
}

}  // namespace

char *credutl_credentials_to_str(const credutl_credentials_t *c, size_t size, char *buf)
{
    text_buf t;
    if (!start(&t, buf, size))
        return buf;
    int n = imsg_snprintf(buf, size, &_credutl_ks_msg_table, kMsgIdHead, (int)(int32_t)c->uid,
                          (int)(int32_t)c->gid);
    if (!append_piece(&t, n))
        return buf;
    int32_t count = c->count < CREDUTL_MAX_GROUPS ? c->count : CREDUTL_MAX_GROUPS;
    if (count <= 0 || !append_groups_word(&t))
        return buf;
    for (int32_t i = 0; i < count; i++) {
        char number[16];
        int len = imsg_snprintf(number, sizeof number, &_credutl_ks_msg_table, kMsgIdGroup,
                                (int)(int32_t)c->gids[i]);
        if (len <= 0 || (size_t)len >= sizeof number)
            break;
        number[len - 1] = '\0';  // append_group adds the blank back
        if (!append_group(&t, number))
            break;
    }
    return buf;
}

char *credutl_sid_credentials_to_str(const credutl_sid_credentials_t *c, size_t size, char *buf)
{
    int32_t count = c->count < CREDUTL_MAX_GROUPS ? c->count : CREDUTL_MAX_GROUPS;
    return sid_text(&c->usid, &c->gsid, count, size, buf,
                    [c](int32_t i) { return &c->groups[i]; });
}

char *credutl_whole_credentials_to_str(const credutl_whole_credentials_t *c, size_t size,
                                       char *buf)
{
    int32_t count = c->groups != NULL ? c->count : 0;
    return sid_text(&c->usid, &c->gsid, count, size, buf,
                    [c](int32_t i) { return &c->groups[i]; });
}
