// The view-root directories of the two view-root kinds, asked of the driver once per kind and
// kept; a failure is not kept, so the next call asks again.
#include <atomic>
#include <errno.h>
#include <string.h>

#include "ks/pfm.h"
#include "ks/strutl.h"
#include "lyfs/lyfs_ioctl.h"
#include "tbs/product.h"
#include "tbs/tbs_mfs.h"

namespace {

// Serves the root directory of a view-root kind, alone or joined with a leaf, from one cache slot
// per kind. tbs_view_root_type tests the slot's flag without the lock and again under
// tbs_mfs_mutex before it lets ask_root fill the slot. The flag is stored with release order after
// the text, so later calls read the text without locking.
std::atomic<int> root_known[LYFS_NUM_VRTYPES];
char roots[LYFS_NUM_VRTYPES][LYFS_VIEWTAG_DIR_BUF_SIZE];

// Asks the driver for kind's root; called with tbs_mfs_mutex held.
tbs_status_t ask_root(int kind)
{
    // Locks tbs_mfs_mutex a second time in the same thread. An absent file system counts as an
    // answer: the empty root is kept.
    if ((tbs_lyfs_ws_flags() & TBS_WS_NO_LYFS) != 0) {
        roots[kind][0] = '\0';
        root_known[kind].store(1, std::memory_order_release);
        return TBS_ST_OK;
    }
    tbs_status_t status;
    lyfs_handle_t *handle = lyfs_view_root_open_sil_type(kind, &status, 1);
    if (handle == NULL)
        return status;

    char buffer[LYFS_VIEWTAG_DIR_BUF_SIZE];
    memset(buffer, 0, sizeof buffer);
    lyfs_bufdesc_t args[2] = {{(uint64_t)(uintptr_t)buffer, 0, sizeof buffer}, {0, 0, 0}};
    lyfs_pname_t pname;
    memset(&pname, 0, sizeof pname);
    int error = 0;
    tbs_status_t cmd_status = 0;

    pfm_cleanup_rec_t rec;
    // On a raised condition the handle is closed before the condition is passed on; the slot stays
    // unknown.
    if (PFM_CLEANUP_START(&rec, 0) != 0) {
        lyfs_view_root_close_type(kind, handle);
        pfm_raise(rec.status);
        return TBS_ST_NOT_FOUND;
    }
    // A signal can interrupt the command, which is then simply issued again.
    do {
        lyfs_cmd(handle, &error, &cmd_status, LYFS_CMD_GET_VIEWTAG_DIR, NULL, &pname, args,
                 sizeof args);
    } while (error == EINTR);
    pfm_cleanup_rls(&rec);
    lyfs_view_root_close_type(kind, handle);

    if (error != 0)
        return TBS_ST_NOT_FOUND;
    buffer[sizeof buffer - 1] = '\0';
    memcpy(roots[kind], buffer, sizeof buffer);
    root_known[kind].store(1, std::memory_order_release);
    return TBS_ST_OK;
}

}  // namespace

tbs_status_t tbs_view_root_type(int kind, char *out, const char *leaf)
{
    // kind indexes both arrays, so other values must stop here.
    if (kind != DYVWROOT && kind != AUVWROOT)
        pfm_assert_fail("(vrtype == DYVWROOT) || (vrtype == AUVWROOT)", "lib/tbs/tbs_mfs",
                        __LINE__);
    if (!root_known[kind].load(std::memory_order_acquire)) {
        kvthread_mutex_lock(&tbs_mfs_mutex);
        tbs_status_t status = TBS_ST_OK;
        if (!root_known[kind].load(std::memory_order_relaxed))
            status = ask_root(kind);
        kvthread_mutex_unlock(&tbs_mfs_mutex);
        if (status != TBS_ST_OK)
            return status;
    }
    const char *root = roots[kind];
    // Root "/view" and leaf "v1" give "/view/v1"; an empty root gives "/v1".
    if (leaf != NULL && leaf[0] != '\0') {
        if (strutl_concat(out, TBS_PATH_SIZE, 3, root, "/", leaf) != 0) {
            out[0] = '\0';
            return TBS_ST_ENAMETOOLONG;
        }
        return TBS_ST_OK;
    }
    // Without a leaf an empty root leaves no path to return.
    if (root[0] == '\0')
        return TBS_ST_ERR;
    strutl_cpy_buf(out, root, TBS_PATH_SIZE);
    return TBS_ST_OK;
}

tbs_status_t tbs_view_root(char *out, const char *leaf)
{
    return tbs_view_root_type(DYVWROOT, out, leaf);
}
