// Control interface of the versioned file system: the two control devices (one per view-root
// kind), their shared handles, the command block and the two ways of sending it.
//
// Contract of this layer:
// - One descriptor per kind is shared by every thread of the process; opens are counted and the
//   device stays open while the count is above 0. Every close matches an earlier successful open
//   of the same kind.
// - An open fails with 1003 (and null) when QUARROW_NO_LYFS is exactly "TRUE", when the kind is not
//   0 or 1, or when the device cannot be opened. The reporting opens print message 0 once per run
//   of failures of a kind, unless asked to be quiet.
// - A close with a handle that is not the record of the kind gives 1072 and changes nothing.
// - Commands are sent without the lock; the caller treats a command as successful when both the
//   error out-parameter and the status word are 0. Nothing is retried here.
#pragma once

#include <stdint.h>

#include "ks/imsg.h"
#include "ks/kvthread.h"
#include "tbs/status.h"

#ifdef __cplusplus
extern "C" {
#endif

// View-root kinds.
#define DYVWROOT 0
#define AUVWROOT 1
#define LYFS_NUM_VRTYPES 2

// Device names in the host's cache directory, by kind.
#define LYFS_SPECDEV_NAME "kelmane_specdev"
#define LYFS_RSPECDEV_NAME "kelmane_rspecdev"

// The ioctl request: read and write, type 'M', number 101, size 88.
#define LYFS_IOCTL_REQUEST 0xC0584D65UL

// Command numbers used by this library.
#define LYFS_CMD_GET_VIEWTAG_DIR 11
#define LYFS_CMD_GET_VXSUFFIX 20
#define LYFS_NUM_CMDS 65

typedef struct lyfs_handle {
    int fd;
    int kind;
} lyfs_handle_t;

// Path-name descriptor: six words; word 0 points at a path string, word 1 is non-zero when a path
// is given.
typedef struct lyfs_pname {
    uint64_t words[6];
} lyfs_pname_t;

// The 88-byte command block.
typedef struct lyfs_mcb {
    uint64_t cmd;        // command number, 1 to 65
    uint64_t info;       // information pointer
    lyfs_pname_t pname;  // path-name descriptor
    uint64_t arg_size;   // size of the argument record
    uint64_t arg_addr;   // address of the argument record
    int32_t status;      // written by the driver
    int32_t pad;
} lyfs_mcb_t;

static_assert(sizeof(lyfs_mcb_t) == 88, "command block is 88 bytes");

// A buffer descriptor of an argument record.
typedef struct lyfs_bufdesc {
    uint64_t addr;  // buffer address
    uint64_t len;   // length filled in by the driver (0 on input)
    uint64_t size;  // buffer size
} lyfs_bufdesc_t;

#define LYFS_VXSUFFIX_BUF_SIZE 128
#define LYFS_VIEWTAG_DIR_BUF_SIZE 256

extern kvthread_mutex_t lyfs_ioctl_crit;
extern lyfs_handle_t lyfs_handle[LYFS_NUM_VRTYPES];
extern int lyfs_open_count[LYFS_NUM_VRTYPES];
extern int lyfs_open_fail_count[LYFS_NUM_VRTYPES];

// Command names for traces: slot i names command i + 1; slot 64 is empty.
extern const char *const lyfs_cmd_names[LYFS_NUM_CMDS];
// The name of a command number, "(invalid)" outside 1 to 65.
const char *lyfs_cmd_name(uint64_t cmd);

// Catalog "lyfs_lib", component "lyfs", set 1.
extern const imsg_msg_table_t _lyfs_lyfs_msg_table;

lyfs_handle_t *lyfs_view_root_open_type(int kind, tbs_status_t *status);
lyfs_handle_t *lyfs_view_root_open_sil_type(int kind, tbs_status_t *status, int quiet);
lyfs_handle_t *lyfs_view_root_open_any(tbs_status_t *status, int quiet);
lyfs_handle_t *lyfs_view_root_open_no_inherit_type(int kind, tbs_status_t *status);
lyfs_handle_t *lyfs_view_root_open_no_inherit(tbs_status_t *status);
lyfs_handle_t *lyfs_view_root_open_sil(tbs_status_t *status, int quiet);
lyfs_handle_t *lyfs_view_root_open(tbs_status_t *status);
tbs_status_t lyfs_view_root_close_type(int kind, lyfs_handle_t *handle);
tbs_status_t lyfs_view_root_close_any(lyfs_handle_t *handle);
tbs_status_t lyfs_view_root_close(lyfs_handle_t *handle);

// Builds the block from the arguments and sends it; *error gets the ioctl's result, or the system
// error number when it failed; returns (and stores in *status) the block's status word.
int32_t lyfs_cmd(lyfs_handle_t *handle, int *error, tbs_status_t *status, uint64_t cmd, void *info,
                 const lyfs_pname_t *pname, void *arg, uint64_t arg_size);
// Sends the caller's block; the status word stays in it.
void lyfs_mcb_cmd(lyfs_handle_t *handle, lyfs_mcb_t *mcb, int *error);

#ifdef __cplusplus
}
#endif
