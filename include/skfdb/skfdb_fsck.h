// The consistency checks that follow a load: they bring a freshly loaded view database and the
// view's storage pool back into agreement.
//
// Contract of this layer:
// - Pass 1 checks every inode against its container: inodes that can no longer stand (no
//   links, a view-private file whose container is gone, an empty directory element, a type
//   that is none) are deleted, their file containers moved to ".s/lost+found"; directory
//   containers are removed. Then every file in the pool's buckets that no inode still holds
//   goes to lost+found. Inodes of every kind that hold a container claim it, so no container
//   of a live inode is ever moved.
// - Pass 2 deletes the directory entries that name no object (and carry neither name-state bit
//   0 nor 1), lowering their directories' sizes (never below 0).
// - Each pass runs its database work in one write transaction of its own (a failure aborts it
//   and is returned, undoing that pass's changes); pass 1 walks the pool after its
//   transaction. Failures in the file system are reported and passed over; only a pool that
//   cannot be opened fails pass 1 (1008). Messages go through imsg_print.
#pragma once

#include "tbs/status.h"

tbs_status_t fsck_pass_1(void);
tbs_status_t fsck_pass_2(void);
