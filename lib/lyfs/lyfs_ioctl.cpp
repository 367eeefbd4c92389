// The control devices of the versioned file system: counted, shared opens per view-root kind, the
// disabling variable, and sending command blocks to the driver.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "ks/evutl.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/sysutl.h"
#include "lyfs/lyfs_ioctl.h"
#include "lyfs/lyfs_seam.h"
#include "tbs/product.h"
#include "tbs/status.h"

// Opens one control device per view-root kind, shares its descriptor among all openers in the
// process, and sends command blocks over it. The open functions end in open_kind, which checks the
// disabling variable and then, under the mutex, either counts one more user or opens the device.
// The close functions count down again, and the last one closes the descriptor. Callers open
// first, pass the handle to lyfs_cmd or lyfs_mcb_cmd, and then close it; sending takes no lock and
// relies on the caller's open count to keep the descriptor valid.
kvthread_mutex_t lyfs_ioctl_crit = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);
// Indexed by kind. Callers get the address of an entry, which the close functions compare to
// recognise a handle; fd is -1 while the device is closed.
lyfs_handle_t lyfs_handle[LYFS_NUM_VRTYPES] = {{-1, DYVWROOT}, {-1, AUVWROOT}};
int lyfs_open_count[LYFS_NUM_VRTYPES];
// Failures since the last successful open of the kind. Reporting happens only at 1, so a long run
// of failures prints one message.
int lyfs_open_fail_count[LYFS_NUM_VRTYPES];

namespace {

const char *const device_names[LYFS_NUM_VRTYPES] = {LYFS_SPECDEV_NAME, LYFS_RSPECDEV_NAME};

int tracing(void)
{
    return imsg_get_desired_verbosity() > 2 && imsg_should_trace("lyfs", 3);
}

void trace_called(const char *name)
{
    if (tracing())
        imsg_print(IMSG_TRACE, &_lyfs_lyfs_msg_table, 1, name);
}

// The index picks the message text, and both texts used (4 and 5) take name, number and path in
// this order.
void trace_cmd(int index, const lyfs_pname_t *pname, uint64_t cmd)
{
    if (!tracing())
        return;
    const char *path = "(null)";
    // The path pointer travels as a 64-bit integer in words[0]; it is used as a string only if
    // words[1] is nonzero too.
    if (pname != NULL && pname->words[1] != 0 && pname->words[0] != 0)
        path = (const char *)(uintptr_t)pname->words[0];
    imsg_print(IMSG_TRACE, &_lyfs_lyfs_msg_table, index, lyfs_cmd_name(cmd), (int)cmd, path);
}

int driver_disabled(void)
{
    char value[256];
    // Only the exact value TRUE disables the driver; "true" or "1" leaves it enabled.
    return getenv_safe("QUARROW_NO_LYFS", value, (int)sizeof value, NULL) != NULL &&
           strcmp(value, "TRUE") == 0;
}

// Opens kind's device; called with lyfs_ioctl_crit held.
lyfs_handle_t *open_locked(int kind, tbs_status_t *status)
{
    if (lyfs_open_count[kind] > 0) {
        if (lyfs_handle[kind].fd == -1)
            pfm_assert_fail("lyfs_handle[vrtype].fd != -1", "lib/lyfs/lyfs_ioctl", __LINE__);
        lyfs_open_count[kind]++;
        *status = TBS_ST_OK;
        return &lyfs_handle[kind];
    }
    char path[TBS_PATH_SIZE];
    int fd = -1;
    if (tbs_product_cache_dir(path, device_names[kind]) != NULL)
        fd = open(path, O_RDONLY);
    // A descriptor that cannot be marked close-on-exec is given up and counted as a failed open,
    // so no child program inherits the device.
    if (fd >= 0 && sysutl_set_cloexec_file(fd, 1) != 0) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        lyfs_open_fail_count[kind]++;
        *status = TBS_ST_NOT_OBJ;
        return nullptr;
    }
    lyfs_handle[kind].fd = fd;
    lyfs_open_fail_count[kind] = 0;
    lyfs_open_count[kind] = 1;
    *status = TBS_ST_OK;
    return &lyfs_handle[kind];
}

lyfs_handle_t *open_kind(int kind, tbs_status_t *status)
{
    // Tested before the lock and the counters, so a disabled driver adds nothing to the failure
    // count. Handles that are already open stay usable.
    if (driver_disabled()) {
        *status = TBS_ST_NOT_OBJ;
        return nullptr;
    }
    kvthread_mutex_lock(&lyfs_ioctl_crit);
    lyfs_handle_t *handle = nullptr;
    // The kind is checked before open_locked, which uses it as an array index.
    if (kind != DYVWROOT && kind != AUVWROOT)
        *status = TBS_ST_NOT_OBJ;
    else
        handle = open_locked(kind, status);
    kvthread_mutex_unlock(&lyfs_ioctl_crit);
    return handle;
}

// Whether a failure of kind is the first of its run (and so is reported).
int first_failure(int kind)
{
    if (kind != DYVWROOT && kind != AUVWROOT)
        return 0;
    kvthread_mutex_lock(&lyfs_ioctl_crit);
    int first = lyfs_open_fail_count[kind] == 1;
    kvthread_mutex_unlock(&lyfs_ioctl_crit);
    return first;
}

void report_unavailable(tbs_status_t status)
{
    imsg_print(IMSG_ERROR, &_lyfs_lyfs_msg_table, 0, tbs_strerror(status));
}

lyfs_handle_t *open_reporting(int kind, tbs_status_t *status, int quiet)
{
    lyfs_handle_t *handle = open_kind(kind, status);
    if (handle == NULL && !quiet && first_failure(kind))
        report_unavailable(*status);
    return handle;
}

}  // namespace

lyfs_handle_t *lyfs_view_root_open_type(int kind, tbs_status_t *status)
{
    trace_called("lyfs_view_root_open_type");
    return open_kind(kind, status);
}

lyfs_handle_t *lyfs_view_root_open_sil_type(int kind, tbs_status_t *status, int quiet)
{
    trace_called("lyfs_view_root_open_sil_type");
    return open_reporting(kind, status, quiet);
}

lyfs_handle_t *lyfs_view_root_open_any(tbs_status_t *status, int quiet)
{
    trace_called("lyfs_view_root_open_any");
    lyfs_handle_t *handle = open_kind(DYVWROOT, status);
    if (handle != NULL)
        return handle;
    handle = open_kind(AUVWROOT, status);
    if (handle != NULL)
        return handle;
    // Either kind being at its first failure is enough to report. The status printed is that of
    // the second attempt, since it overwrote the first.
    if (!quiet && (first_failure(DYVWROOT) || first_failure(AUVWROOT)))
        report_unavailable(*status);
    return nullptr;
}

lyfs_handle_t *lyfs_view_root_open_no_inherit_type(int kind, tbs_status_t *status)
{
    trace_called("lyfs_view_root_open_no_inherit_type");
    // Passing quiet as 1 means a failure reaches the caller only through the status.
    return open_reporting(kind, status, 1);
}

lyfs_handle_t *lyfs_view_root_open_no_inherit(tbs_status_t *status)
{
    trace_called("lyfs_view_root_open_no_inherit");
    return open_reporting(DYVWROOT, status, 1);
}

lyfs_handle_t *lyfs_view_root_open_sil(tbs_status_t *status, int quiet)
{
    trace_called("lyfs_view_root_open_sil");
    return open_reporting(DYVWROOT, status, quiet);
}

lyfs_handle_t *lyfs_view_root_open(tbs_status_t *status)
{
    trace_called("lyfs_view_root_open");
    return open_kind(DYVWROOT, status);
}

tbs_status_t lyfs_view_root_close_type(int kind, lyfs_handle_t *handle)
{
    trace_called("lyfs_view_root_close_type");
    if (kind != DYVWROOT && kind != AUVWROOT)
        return TBS_ST_EINVAL;
    kvthread_mutex_lock(&lyfs_ioctl_crit);
    if (handle != &lyfs_handle[kind]) {
        kvthread_mutex_unlock(&lyfs_ioctl_crit);
        return TBS_ST_EINVAL;
    }
    // Closing a kind whose count is already 0 changes nothing and still returns TBS_ST_OK.
    if (lyfs_open_count[kind] > 0) {
        if (lyfs_handle[kind].fd == -1)
            pfm_assert_fail("lyfs_handle[vrtype].fd != -1", "lib/lyfs/lyfs_ioctl", __LINE__);
        // After two opens the count is 2: the first close leaves 1 and the descriptor open, the
        // second reaches 0 and closes it.
        if (--lyfs_open_count[kind] == 0) {
            close(lyfs_handle[kind].fd);
            lyfs_handle[kind].fd = -1;
        }
    }
    kvthread_mutex_unlock(&lyfs_ioctl_crit);
    return TBS_ST_OK;
}

tbs_status_t lyfs_view_root_close_any(lyfs_handle_t *handle)
{
    // The address is compared before handle->kind is read, so a foreign or null pointer is refused
    // without being dereferenced.
    if (handle != &lyfs_handle[DYVWROOT] && handle != &lyfs_handle[AUVWROOT])
        return TBS_ST_EINVAL;
    return lyfs_view_root_close_type(handle->kind, handle);
}

tbs_status_t lyfs_view_root_close(lyfs_handle_t *handle)
{
    trace_called("lyfs_view_root_close");
    return lyfs_view_root_close_type(DYVWROOT, handle);
}

// Reports two results: *error is errno if the send returned -1 and otherwise the send's own
// result, while the status comes from the command block. The block starts zeroed, so if the driver
// fails without filling it in, the status is 0 and only *error shows the failure.
int32_t lyfs_cmd(lyfs_handle_t *handle, int *error, tbs_status_t *status, uint64_t cmd, void *info,
                 const lyfs_pname_t *pname, void *arg, uint64_t arg_size)
{
    trace_cmd(4, pname, cmd);
    lyfs_mcb_t mcb;
    memset(&mcb, 0, sizeof mcb);
    mcb.cmd = cmd;
    mcb.info = (uint64_t)(uintptr_t)info;
    // Without a name the block's pname words stay zero from the memset.
    if (pname != NULL)
        mcb.pname = *pname;
    mcb.arg_size = arg_size;
    mcb.arg_addr = (uint64_t)(uintptr_t)arg;
    int result = lyfs_ioctl_send(handle->fd, LYFS_IOCTL_REQUEST, &mcb);
    *error = result == -1 ? errno : result;
    *status = mcb.status;
    return mcb.status;
}

// Sends the caller's block in place, so the driver's status and output are read from the block
// itself afterwards.
void lyfs_mcb_cmd(lyfs_handle_t *handle, lyfs_mcb_t *mcb, int *error)
{
    trace_cmd(5, &mcb->pname, mcb->cmd);
    int result = lyfs_ioctl_send(handle->fd, LYFS_IOCTL_REQUEST, mcb);
    *error = result == -1 ? errno : result;
}
