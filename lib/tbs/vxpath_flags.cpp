// Whether the versioned file system is present (the workstation flags) and its version-extension
// suffix, each found out once per process under tbs_mfs_mutex.
#include <atomic>
#include <string.h>

#include "ks/evutl.h"
#include "ks/pfm.h"
#include "ks/strutl.h"
#include "lyfs/lyfs_ioctl.h"
#include "tbs/tbs_mfs.h"

// Probes the drivers on first use and keeps what it learns for the life of the process, so a file
// system that appears later goes unnoticed. Each answer pairs a value with a known flag: the value
// is written under the mutex, then the flag is stored with release order, so a reader whose
// acquire load sees the flag may read the value without locking. The suffix lookup calls
// tbs_lyfs_ws_flags while it holds the mutex, so the mutex must stay of a kind its owner can lock
// again.
kvthread_mutex_t tbs_mfs_mutex = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);

namespace {

std::atomic<int> ws_flags_known{0};
uint64_t ws_flags;
std::atomic<int> ws_dyn_flags_known{0};
uint64_t ws_dyn_flags;

std::atomic<int> suffix_known{0};
char suffix[LYFS_VXSUFFIX_BUF_SIZE];

// Whether kind's device opens; it is closed again at once.
int kind_opens(int kind)
{
    tbs_status_t status;
    lyfs_handle_t *handle = lyfs_view_root_open_type(kind, &status);
    if (handle == NULL)
        return 0;
    lyfs_view_root_close_type(kind, handle);
    return 1;
}

// Asks kind's driver for the suffix into answer; 1 when it gave one.
int ask_suffix(int kind, int quiet, char *answer)
{
    tbs_status_t status;
    lyfs_handle_t *handle = lyfs_view_root_open_sil_type(kind, &status, quiet);
    if (handle == NULL)
        return 0;
    char buffer[LYFS_VXSUFFIX_BUF_SIZE];
    memset(buffer, 0, sizeof buffer);
    // The driver gets the buffer's address as a 64-bit integer, together with its capacity.
    lyfs_bufdesc_t arg = {(uint64_t)(uintptr_t)buffer, 0, sizeof buffer};
    lyfs_pname_t pname;
    memset(&pname, 0, sizeof pname);
    int error = 0;
    tbs_status_t cmd_status = 0;

    pfm_cleanup_rec_t rec;
    // A nonzero result means a condition was raised while the handle was open: close the handle
    // first, then pass the condition on to the caller's handler.
    if (PFM_CLEANUP_START(&rec, 0) != 0) {
        lyfs_view_root_close_type(kind, handle);
        pfm_raise(rec.status);
        return 0;
    }
    lyfs_cmd(handle, &error, &cmd_status, LYFS_CMD_GET_VXSUFFIX, NULL, &pname, &arg, sizeof arg);
    // The record lives on this stack frame, so it must be released before the function returns.
    pfm_cleanup_rls(&rec);
    lyfs_view_root_close_type(kind, handle);

    // Ends the string even if the driver filled the whole buffer.
    buffer[sizeof buffer - 1] = '\0';
    // An empty answer would make every path look version-extended: it counts as no answer.
    if (error != 0 || cmd_status != 0 || buffer[0] == '\0')
        return 0;
    strutl_cpy_buf(answer, buffer, LYFS_VXSUFFIX_BUF_SIZE);
    return 1;
}

}  // namespace

uint64_t tbs_lyfs_ws_flags(void)
{
    if (ws_flags_known.load(std::memory_order_acquire))
        return ws_flags;
    kvthread_mutex_lock(&tbs_mfs_mutex);
    if (!ws_flags_known.load(std::memory_order_relaxed)) {
        uint64_t flags = 0;
        // Either kind is enough: if only AUVWROOT opens, the flag is set and then cleared again.
        if (!kind_opens(DYVWROOT)) {
            flags |= TBS_WS_NO_LYFS;
            if (kind_opens(AUVWROOT))
                flags &= ~TBS_WS_NO_LYFS;
        }
        char value[256];
        // The match is exact, so "true" or "1" does not set the flag.
        if (getenv_safe("QUARROW_NO_WS", value, (int)sizeof value, NULL) != NULL &&
            strcmp(value, "TRUE") == 0)
            flags |= TBS_WS_NO_WS;
        ws_flags = flags;
        ws_flags_known.store(1, std::memory_order_release);
    }
    kvthread_mutex_unlock(&tbs_mfs_mutex);
    return ws_flags;
}

uint64_t tbs_lyfs_ws_dyn_flags(void)
{
    if (ws_dyn_flags_known.load(std::memory_order_acquire))
        return ws_dyn_flags;
    kvthread_mutex_lock(&tbs_mfs_mutex);
    if (!ws_dyn_flags_known.load(std::memory_order_relaxed)) {
        // Looks at DYVWROOT alone: with only AUVWROOT present this flag is set although
        // TBS_WS_NO_LYFS is clear.
        ws_dyn_flags = kind_opens(DYVWROOT) ? 0 : TBS_WS_DYN_NO_DYVW;
        ws_dyn_flags_known.store(1, std::memory_order_release);
    }
    kvthread_mutex_unlock(&tbs_mfs_mutex);
    return ws_dyn_flags;
}

const char *tbs_get_vxsuffix(int quiet)
{
    if (suffix_known.load(std::memory_order_acquire))
        return suffix;
    kvthread_mutex_lock(&tbs_mfs_mutex);
    if (!suffix_known.load(std::memory_order_relaxed)) {
        char answer[LYFS_VXSUFFIX_BUF_SIZE];
        // The default serves when there is no file system or neither driver answers, and it is
        // kept like a real answer. Since the drivers are asked once, quiet has an effect only on
        // the call that does the asking.
        if ((tbs_lyfs_ws_flags() & TBS_WS_NO_LYFS) != 0 ||
            (!ask_suffix(DYVWROOT, quiet, answer) && !ask_suffix(AUVWROOT, quiet, answer)))
            strutl_cpy_buf(answer, TBS_VXSUFFIX_DEFAULT, sizeof answer);
        memcpy(suffix, answer, sizeof suffix);
        suffix_known.store(1, std::memory_order_release);
    }
    kvthread_mutex_unlock(&tbs_mfs_mutex);
    return suffix;
}
