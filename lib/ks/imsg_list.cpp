// Message lists: accumulators of formatted messages that own their buffers.
#include <string.h>

// Collects formatted messages and plain strings into one growing, NUL-terminated text. A message
// is first formatted into a separate one-message buffer and then appended by imsg_list_add_str,
// which does the growing. A list must be created before messages are added and destroyed to
// release both buffers. There is no locking of the list itself, so threads sharing one must take
// turns.
#define PFM_SOURCE_FILE "lib/ks/imsg_list"
#include "imsg_int.h"
#include "ks/pfm.h"
#include "ks/stg.h"

namespace {
const uint64_t kOneMsgSize = 16384;
const uint64_t kGrowStep = 512;
}  // namespace

// Overwrites the fields without freeing anything, so a list still holding buffers must be
// destroyed first. A mode outside the known range becomes IMSG_MODE_TAGGABLE.
void imsg_list_create_taggable(int mode, imsg_list_t *imsg_list_p)
{
    if (mode < IMSG_MODE_PLAIN || mode > IMSG_MODE_TAGGED)
        mode = IMSG_MODE_TAGGABLE;
    imsg_list_p->one_msg_buf_size = kOneMsgSize;
    imsg_list_p->one_msg_buf = (char *)stg_malloc(kOneMsgSize);
    PFM_ASSERT(imsg_list_p->one_msg_buf != NULL);
    imsg_list_p->one_msg_buf[0] = '\0';
    imsg_list_p->grow_size = kGrowStep;
    imsg_list_p->list_buf_size = kGrowStep;
    imsg_list_p->list_len = 0;
    imsg_list_p->list_buf = (char *)stg_malloc(kGrowStep);
    PFM_ASSERT(imsg_list_p->list_buf != NULL);
    imsg_list_p->list_buf[0] = '\0';
    imsg_list_p->mode = mode;
}

void imsg_list_create(imsg_list_t *list)
{
    imsg_list_create_taggable(IMSG_MODE_PLAIN, list);
}

// list_len leaves out the NUL while list_buf_size includes it. text must not point into the list's
// own buffer, which may move when it grows.
void imsg_list_add_str(imsg_list_t *imsg_list_p, const char *text)
{
    if (text == NULL || text[0] == '\0')
        return;
    uint64_t tlen = strlen(text);
    uint64_t need = imsg_list_p->list_len + tlen + 1;
    if (need > imsg_list_p->list_buf_size) {
        uint64_t step = imsg_list_p->grow_size != 0 ? imsg_list_p->grow_size : kGrowStep;
        uint64_t excess = need - imsg_list_p->list_buf_size;
        // Rounds the shortage up to whole steps: with 512 bytes, 500 used and 20 to add, need is
        // 521, the excess 9 and the new size 1024.
        uint64_t size = imsg_list_p->list_buf_size + (excess + step - 1) / step * step;
        // A destroyed list has no buffer, so adding a string starts a new one; the step then falls
        // back to kGrowStep because grow_size is 0.
        if (imsg_list_p->list_buf_size == 0 || imsg_list_p->list_buf == NULL) {
            imsg_list_p->list_buf = (char *)stg_malloc(size);
            PFM_ASSERT(imsg_list_p->list_buf != NULL);
            imsg_list_p->list_buf[0] = '\0';
            imsg_list_p->list_len = 0;
        } else {
            imsg_list_p->list_buf = (char *)stg_realloc(imsg_list_p->list_buf, size);
            PFM_ASSERT(imsg_list_p->list_buf != NULL);
        }
        imsg_list_p->list_buf_size = size;
    }
    memcpy(imsg_list_p->list_buf + imsg_list_p->list_len, text, tlen + 1);
    imsg_list_p->list_len += tlen;
}

void imsg_list_add_msg(imsg_list_t *imsg_list_p, const void *table, int index, ...)
{
    va_list ap, again;
    va_start(ap, index);
    // Copied before the first formatting uses up ap, since a message that does not fit is
    // formatted a second time.
    va_copy(again, ap);
    // A call that fails before it writes anything leaves an empty text, not the last one.
    imsg_list_p->one_msg_buf[0] = '\0';
    int result = imsg_vsnprintf_taggable(imsg_list_p->mode, imsg_list_p->one_msg_buf,
                                         imsg_list_p->one_msg_buf_size, table, index, ap);
    if (result < 0) {
        // After a failure the buffer may hold partial text; this bounds it, and whatever is there
        // is still appended below.
        imsg_list_p->one_msg_buf[imsg_list_p->one_msg_buf_size - 1] = '\0';
        imsg_trace_stderr("imsg_list_add_msg: formatting into the message buffer %p of size %lu "
                          "failed\n",
                          (void *)imsg_list_p->one_msg_buf,
                          (unsigned long)imsg_list_p->one_msg_buf_size);
    } else if ((uint64_t)result >= imsg_list_p->one_msg_buf_size) {
        // The old text is about to be rewritten, so nothing is carried over. A result of 20000
        // gives a buffer of 20001 bytes, which the list keeps for later messages.
        stg_free(imsg_list_p->one_msg_buf);
        imsg_list_p->one_msg_buf = (char *)stg_malloc((uint64_t)result + 1);
        PFM_ASSERT(imsg_list_p->one_msg_buf != NULL);
        imsg_list_p->one_msg_buf_size = (uint64_t)result + 1;
        result = imsg_vsnprintf_taggable(imsg_list_p->mode, imsg_list_p->one_msg_buf,
                                         imsg_list_p->one_msg_buf_size, table, index, again);
        PFM_ASSERT((uint64_t)result <= imsg_list_p->one_msg_buf_size);
    }
    va_end(again);
    va_end(ap);
    imsg_list_add_str(imsg_list_p, imsg_list_p->one_msg_buf);
}

void imsg_list_reset(imsg_list_t *imsg_list_p)
{
    // Also covers a destroyed list, whose null buffer must not be written to.
    if (imsg_list_p->list_len == 0)
        return;
    // A list that has grown goes back to a single step, giving up the memory of a long text; the
    // one-message buffer keeps its size.
    if (imsg_list_p->list_buf_size > imsg_list_p->grow_size) {
        stg_free(imsg_list_p->list_buf);
        imsg_list_p->list_buf = (char *)stg_malloc(imsg_list_p->grow_size);
        PFM_ASSERT(imsg_list_p->list_buf != NULL);
        imsg_list_p->list_buf_size = imsg_list_p->grow_size;
    }
    imsg_list_p->list_buf[0] = '\0';
    imsg_list_p->list_len = 0;
}

// Frees the buffers but not the list structure, which belongs to the caller. Adding messages again
// needs a new create call, because the one-message buffer is gone.
void imsg_list_destroy(imsg_list_t *list)
{
    if (list == NULL)
        return;
    stg_free(list->one_msg_buf);
    stg_free(list->list_buf);
    list->one_msg_buf = NULL;
    list->list_buf = NULL;
    list->grow_size = 0;
    list->list_buf_size = 0;
    list->list_len = 0;
}

// The list keeps ownership of the text; adding, resetting or destroying can make the pointer
// invalid. The same pointer is stored in *text when text is not null.
const char *imsg_list_get_buf(imsg_list_t *list, const char **text)
{
    if (text != NULL)
        *text = list->list_buf;
    return list->list_buf;
}
