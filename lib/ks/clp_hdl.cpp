// Parsing handles: creation over an argument vector or a command string, the used-flag state
// of a descriptor table, saving and restoring a position, switching tables, and destruction.
#include <string.h>

#include "clp_int.h"
#include "ks/stg.h"

namespace {

// The vector of a handle over no arguments.
char *no_arguments[1] = {NULL};

// A fresh state array for the table in area: nothing used, each alias's master.
int32_t *new_state(const clp_flag_desc_t *descs, int count, stg_area_t *area)
{
    // Each descriptor has two slots, the used state at 2 * i and the master's index at 2 * i + 1,
    // so 3 descriptors take 24 bytes. An empty table still gets one pair, so the request is never
    // for zero bytes.
    int32_t *state = (int32_t *)stg_alloc(area, sizeof(int32_t) * 2 * (count > 0 ? count : 1));
    if (state == NULL)
        return NULL;
    for (int i = 0; i < count; i++) {
        state[2 * i] = 0;
        // The slot holds -1 for an entry that is not an alias.
        state[2 * i + 1] = find_master_of_alias(descs, count, i);
    }
    return state;
}

int32_t *copy_state(const clp_hdl_t *hdl, stg_area_t *area)
{
    // Must match the size computed in new_state, including the single pair of an empty table.
    size_t bytes = sizeof(int32_t) * 2 * (hdl->desc_count > 0 ? hdl->desc_count : 1);
    int32_t *state = (int32_t *)stg_alloc(area, bytes);
    if (state != NULL)
        memcpy(state, hdl->state, bytes);
    return state;
}

clp_hdl_t *create(int argc, char **argv, const clp_flag_desc_t *descs, stg_area_t *area,
                  const char *text)
{
    // Without a caller's area the handle gets one of its own, which clp_destroy_hdl later deletes.
    bool owned = area == NULL;
    if (owned) {
        area = stg_create_area(CLP_OWN_AREA_SIZE);
        if (area == NULL)
            return NULL;
    }
    clp_hdl_t *hdl = NULL;
    // A non-null text replaces argc and argv with arguments parsed into the same area; a null text
    // means the caller's vector is used as it is.
    if (text == NULL || clp_parse_string(text, area, &argc, &argv) == 0)
        hdl = clp_setup_hdl(argc, argv, descs, area, owned);
    // Deleting the area also releases whatever was built in it before the failure. In a caller's
    // area such pieces stay until the caller disposes of it.
    if (hdl == NULL && owned)
        stg_delete_area(&area);
    return hdl;
}

}  // namespace

// The order matters: the pointer is tested before the magic number is read, and the magic number
// before the fields are relied on.
void clp_check_hdl(const clp_hdl_t *hdl)
{
    if (hdl == NULL)
        clp_fatal(CLP_MSG_NULL_HANDLE);
    if (hdl->magic != CLP_MAGIC)
        clp_fatal(CLP_MSG_BAD_MAGIC);
    if (hdl->descs == NULL)
        clp_fatal(CLP_MSG_BAD_FLAGS);
    if (hdl->state == NULL)
        clp_fatal(CLP_MSG_BAD_STATE);
    if (hdl->argv == NULL)
        clp_fatal(CLP_MSG_BAD_ARGV);
}

clp_hdl_t *clp_setup_hdl(int argc, char **argv, const clp_flag_desc_t *descs, stg_area_t *area,
                         int owned)
{
    int count = 0;
    // Verified before anything is allocated, so a rejected table takes no space from the area.
    if (clp_verify_flags(descs, &count) != 0)
        return NULL;
    clp_hdl_t *hdl = (clp_hdl_t *)stg_alloc(area, sizeof *hdl);
    if (hdl == NULL)
        return NULL;
    memset(hdl, 0, sizeof *hdl);
    hdl->state = new_state(descs, count, area);
    if (hdl->state == NULL)
        return NULL;
    // Null marks an area that belongs to the caller; it then survives clp_destroy_hdl, and
    // clp_save_hdl returns null.
    hdl->own_area = owned ? area : NULL;
    hdl->argc = argc;
    // A null vector is replaced only when argc is not positive. With a positive argc the null
    // stays, and clp_check_hdl reports it.
    hdl->argv = argv != NULL || argc > 0 ? argv : no_arguments;
    hdl->index = 0;
    hdl->cursor = NULL;
    hdl->end_of_flags = 0;
    hdl->desc_count = count;
    hdl->descs = descs;
    hdl->obsolete_mode = check_obs_ev();
    hdl->last_name = NULL;
    // Set last, so only a completely filled handle carries the magic number.
    hdl->magic = CLP_MAGIC;
    return hdl;
}

clp_hdl_t *clp_create_hdl_using_argv(int argc, char **argv, const clp_flag_desc_t *descs,
                                     stg_area_t *area)
{
    return create(argc, argv, descs, area, NULL);
}

clp_hdl_t *clp_create_hdl_using_string(const char *text, const clp_flag_desc_t *descs,
                                       stg_area_t *area)
{
    // Null text becomes an empty string, because create takes null to mean that there is no text
    // to parse.
    return create(0, NULL, descs, area, text != NULL ? text : "");
}

void clp_destroy_hdl(clp_hdl_t **hdl)
{
    if (*hdl == NULL)
        return;
    if ((*hdl)->magic != CLP_MAGIC)
        clp_fatal(CLP_MSG_BAD_MAGIC);
    // Copied to a local first, because the handle itself lives in the area about to be deleted.
    // With a caller's area the memory remains, and the cleared magic number exposes later use of
    // the handle.
    stg_area_t *area = (*hdl)->own_area;
    (*hdl)->magic = 0;
    if (area != NULL)
        stg_delete_area(&area);
    *hdl = NULL;
}

clp_hdl_t *clp_save_hdl(clp_hdl_t *hdl)
{
    if (hdl == NULL)
        clp_fatal(CLP_MSG_NULL_HANDLE);
    if (hdl->magic != CLP_MAGIC)
        clp_fatal(CLP_MSG_BAD_MAGIC);
    if (hdl->own_area == NULL)
        return NULL;  // only a handle with an area of its own keeps copies
    // Copies are not freed one by one; they last until the handle's area is deleted, and so become
    // invalid when the handle is destroyed.
    clp_hdl_t *saved = (clp_hdl_t *)stg_alloc(hdl->own_area, sizeof *saved);
    if (saved == NULL)
        return NULL;
    *saved = *hdl;
    // The used flags belong to the position: the copy keeps its own.
    saved->state = copy_state(hdl, hdl->own_area);
    return saved->state != NULL ? saved : NULL;
}

int clp_restore_hdl(clp_hdl_t *hdl, const clp_hdl_t *saved)
{
    if (hdl == NULL || saved == NULL)
        clp_fatal(CLP_MSG_NULL_HANDLE);
    if (hdl->magic != CLP_MAGIC || saved->magic != CLP_MAGIC)
        clp_fatal(CLP_MSG_BAD_MAGIC);
    // Copied from the saved state before the handle is overwritten, so parsing on does not alter
    // the saved flags.
    int32_t *state = saved->own_area != NULL ? copy_state(saved, saved->own_area) : NULL;
    // Everything after the magic number is replaced, which relies on magic being the first member.
    // The area, table and arguments are replaced too, so saved should be a copy of this same
    // handle.
    memcpy((char *)hdl + sizeof hdl->magic, (const char *)saved + sizeof saved->magic,
           sizeof *hdl - sizeof hdl->magic);
    // A saved copy can be restored again: the handle goes on with a copy of its flags.
    if (state != NULL)
        hdl->state = state;
    return 0;
}

// A failure returns 1 before any field changes, leaving the handle usable with its old table. An
// area passed in must outlive the handle's use of the new table, as the state array lives there.
int clp_switch_flags(clp_hdl_t *hdl, const clp_flag_desc_t *descs, stg_area_t *area)
{
    int count = 0;
    if (clp_verify_flags(descs, &count) != 0)
        return 1;
    if (area == NULL)
        area = hdl->own_area;
    if (area == NULL) {
        imsg_print(IMSG_ERROR, &_clp_ks_msg_table, CLP_MSG_NO_AREA);
        return 1;
    }
    int32_t *state = new_state(descs, count, area);
    if (state == NULL)
        return 1;
    // The argument position is kept, so parsing goes on where it was, but with the new table and
    // no flag marked as used.
    hdl->descs = descs;
    hdl->desc_count = count;
    hdl->state = state;
    hdl->last_name = NULL;
    return 0;
}
