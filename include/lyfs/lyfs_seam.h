// The seam through which the control interface reaches the driver: by default the system's ioctl
// on the device's descriptor. Tests install their own procedure to stand in for the driver's
// answers (the control devices themselves are then plain files the test creates).
//
// Contract: the procedure gets the descriptor, the request and the command block, and returns
// what ioctl would (0, or -1 with errno set). Installing null restores the system's ioctl. The
// procedure is read without a lock: install it before any thread sends commands.
#pragma once

#include "lyfs/lyfs_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*lyfs_ioctl_proc_t)(int fd, unsigned long request, lyfs_mcb_t *mcb);

void lyfs_set_ioctl_proc(lyfs_ioctl_proc_t procedure);
int lyfs_ioctl_send(int fd, unsigned long request, lyfs_mcb_t *mcb);

#ifdef __cplusplus
}
#endif
