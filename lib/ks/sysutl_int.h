// Internal interfaces between the files of the system-utility unit.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "ks/sysutl.h"

// Asks for the hardware address of one interface: TRUE when it is an Ethernet address (hardware
// type 1) with a non-zero byte, written to address.
typedef int (*sysutl_hwaddr_fn)(void *context, const char *interface,
                                uint8_t address[SYSUTL_IEEE_HOSTID_SIZE]);

// Scans an interface list in the form of /proc/net/dev for the Ethernet address of this host:
// "eth0" ends the scan with its address, otherwise the first interface with one is taken; "lo"
// is skipped. TRUE when an address was found.
int sysutl_ieee_scan(FILE *list, sysutl_hwaddr_fn hwaddr, void *context,
                     uint8_t address[SYSUTL_IEEE_HOSTID_SIZE]);

// A pipe with both ends close-on-exec and numbered above 2, so that a child can put its ends on
// descriptors 0 to 2 (or keep them apart from those) whatever the parent has open: 0, or 1 with
// errno and both ends -1.
int sysutl_pipe_above_stdio(int fds[2]);

// The traces of this unit go to the subsystem "ks" at level 5.
int sysutl_trace_on(void);

// The yes/no prompt of the message system (1 abort, 4 yes or 8 no).
#include "ks/imsg_prompt.h"
#define SYSUTL_ANSWER_ABORT 1
#define SYSUTL_ANSWER_YES 4
#define SYSUTL_ANSWER_NO 8
