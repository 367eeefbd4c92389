// Whole text files: a file or a stream read to its end into one block, and a text written to
// a file. Reads count bytes, so a NUL byte never hides what follows it.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/strutl_text.h"
#include "strutl_int.h"

namespace {

#define GROW_SIZE 8192
#define MSG_NO_MEMORY 2          // _strutl_ks_msg_table
#define MSG_OPERATION 2          // _ks_ks_msg_table "Operation %s: %s\n"
#define MSG_OPERATION_PATH 3     // "Operation %s, %s: %s\n"
#define MSG_CANT_OPEN 4          // "Unable to open %s: %s\n"
#define MSG_CHANGED_SIZE 33      // "File \"%s\" changed size during read.\n"

void release(stg_area_t *area, char *block)
{
    if (area == STG_AREA_HEAP)
        stg_free(block);
}

// Whether the stream has nothing more to give; false with ferror set on a read error.
bool at_end(FILE *stream)
{
    if (feof(stream))
        return true;
    int c = getc(stream);
    if (c == EOF)
        return !ferror(stream);
    ungetc(c, stream);
    return false;
}

// Opens path with raises inhibited (the caller enables them again after the close); null
// after the open message (unless quiet), with raises enabled again.
FILE *open_inhibited(const char *path, const char *mode, int quiet)
{
    pfm_inhibit();
    FILE *stream = fopen(path, mode);
    if (stream == NULL) {
        int error = errno;
        pfm_enable();
        if (!quiet)
            imsg_print(IMSG_ERROR, &_ks_ks_msg_table, MSG_CANT_OPEN, path, imsg_strerror(error));
    }
    return stream;
}

}  // namespace

char *strutl_read_fp(stg_area_t *area, size_t size, FILE *stream, int quiet, int *full)
{
    *full = 0;
    size_t capacity = size != 0 ? size : GROW_SIZE;
    char *block = (char *)stg_alloc(area, capacity);
    if (block == NULL) {
        if (!quiet)
            imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, MSG_NO_MEMORY);
        return NULL;
    }
    block[0] = '\0';
    size_t length = 0;
    for (;;) {
        while (capacity - length > 1) {
            size_t got = fread(block + length, 1, capacity - length - 1, stream);
            length += got;
            block[length] = '\0';
            if (got == 0)
                break;
        }
        int error = errno;
        bool end = false;
        if (!ferror(stream)) {
            end = at_end(stream);
            error = errno;
        }
        if (ferror(stream)) {
            if (!quiet)
                imsg_print(IMSG_ERROR, &_ks_ks_msg_table, MSG_OPERATION, "read",
                           imsg_strerror(error));
            release(area, block);
            return NULL;
        }
        if (end)
            return block;
        if (size != 0) {
            *full = 1;
            return block;
        }
        char *grown;
        if (area == STG_AREA_HEAP) {
            grown = (char *)stg_realloc(block, capacity + GROW_SIZE);
            if (grown == NULL) {
                if (!quiet)
                    imsg_print(IMSG_WARNING, &_strutl_ks_msg_table, MSG_NO_MEMORY);
                stg_free(block);
                return NULL;
            }
        } else {
            grown = (char *)stg_alloc(area, capacity + GROW_SIZE);
            if (grown == NULL) {
                if (!quiet)
                    imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, MSG_NO_MEMORY);
                return NULL;
            }
            memcpy(grown, block, length + 1);
        }
        block = grown;
        capacity += GROW_SIZE;
    }
}

char *strutl_read(stg_area_t *area, const char *path, int reserved, int quiet, int missing_ok)
{
    (void)reserved;
    struct stat status;
    if (fileutl_stat(path, 1, &status) != 0) {
        int error = errno;
        if (error == ENOENT && missing_ok) {
            char *empty = (char *)stg_alloc(area, 1);
            if (empty != NULL)
                empty[0] = '\0';
            return empty;
        }
        if (!quiet)
            imsg_print(IMSG_ERROR, &_ks_ks_msg_table, MSG_CANT_OPEN, path, imsg_strerror(error));
        return NULL;
    }
    if (fileutl_chk_large_file_overflow((uint64_t)status.st_size, quiet ? NULL : path))
        return NULL;
    FILE *stream = open_inhibited(path, "r", quiet);
    if (stream == NULL)
        return NULL;
    int full = 0;
    char *text = strutl_read_fp(area, (size_t)status.st_size + 2, stream, quiet, &full);
    fclose(stream);
    pfm_enable();
    if (text != NULL && full) {
        release(area, text);
        errno = EFBIG;
        if (!quiet)
            imsg_print(IMSG_ERROR, &_ks_ks_msg_table, MSG_CHANGED_SIZE, path);
        return NULL;
    }
    return text;
}

int strutl_write(const char *text, const char *path, int reserved, int quiet)
{
    (void)reserved;
    if (text == NULL)
        return FALSE;
    FILE *stream = open_inhibited(path, "w", quiet);
    if (stream == NULL)
        return TRUE;
    int failed = fputs(text, stream) == EOF;
    int error = errno;
    // The buffered text reaches the file only at the close, whose failure is a failed write.
    if (fclose(stream) != 0 && !failed) {
        failed = 1;
        error = errno;
    }
    pfm_enable();
    if (failed && !quiet)
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, MSG_OPERATION_PATH, "write", path,
                   imsg_strerror(error));
    return failed ? TRUE : FALSE;
}
