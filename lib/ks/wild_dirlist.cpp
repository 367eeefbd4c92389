// The names of one directory that match one compiled pattern component, sorted.
#include <stdlib.h>
#include <string.h>

#include "ks/fileutl.h"
#include "ks/pfm.h"
#include "wild_int.h"

// Reads one directory, keeps the names that match the compiled component and hands them back as
// heap copies in a null-terminated array sorted by strcmp. On success the caller owns the strings;
// on failure they are freed here and the array is left empty. The array itself belongs to the
// caller throughout.
static int dirlist_strcmp(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

static void dirlist_free(char **list, int count)
{
    for (int i = 0; i < count; i++) {
        stg_free(list[i]);
        list[i] = NULL;
    }
}

int make_dirlist(const char *directory, const char *compiled, char **list, int slots)
{
    list[0] = NULL;
    // Names with a leading dot reach the match only when the pattern starts with a dot itself, so
    // "*" passes over ".rc".
    int dot_names = compiled[0] == '.';
    // The handle and the count are volatile because the branch entered after a raise must see
    // their current values.
    fileutl_dir_t *volatile handle = NULL;
    volatile int count = 0;
    pfm_cleanup_rec_t rec;
    int raised = PFM_CLEANUP_START(&rec, 0);
    if (raised != 0) {
        // A raise passed through: close the directory, drop the names and pass it on.
        if (handle != NULL)
            fileutl_closedir(handle);
        dirlist_free(list, count);
        pfm_raise(raised);
    }
    handle = fileutl_opendir(directory);
    if (handle == NULL) {
        pfm_cleanup_rls(&rec);
        return WILD_NO_DIR;
    }
    int result = WILD_OK;
    fileutl_dirent_t entry, *got;
    while (fileutl_readdir_r(handle, 0, &entry, &got) == 0 && got != NULL) {
        const char *name = got->name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        if (name[0] == '.' && !dot_names)
            continue;
        if (!wild_match(compiled, name, 1))
            continue;
        // One slot stays reserved for the closing null: with 3 slots, a third match ends in
        // WILD_NO_ROOM.
        if (count >= slots - 1) {
            result = WILD_NO_ROOM;
            break;
        }
        char *copy = stg_strdup(name);
        if (copy == NULL) {
            result = WILD_NO_ROOM;
            break;
        }
        list[count] = copy;
        count = count + 1;
        list[count] = NULL;
    }
    fileutl_closedir(handle);
    // Cleared so that a raise from here on does not close the directory a second time.
    handle = NULL;
    if (result != WILD_OK) {
        dirlist_free(list, count);
        list[0] = NULL;
    } else {
        qsort(list, (size_t)count, sizeof list[0], dirlist_strcmp);
    }
    pfm_cleanup_rls(&rec);
    return result;
}
