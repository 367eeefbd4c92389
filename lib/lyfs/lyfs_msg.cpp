// The control interface's message catalog ("lyfs_lib", component "lyfs", set 1) and its command
// names for traces.
#include "lyfs/lyfs_ioctl.h"

namespace {

// Holds the texts and command names that the control interface prints. Callers pass imsg_print a
// zero-based index into the texts, together with the table that ties texts and numbers to the
// catalog. Traces turn a command number into a name through lyfs_cmd_name.
const char *const lyfs_msg_texts[] = {
    ("The LYFS file system is not installed or not loaded,\nor the 'viewroot' is not mounted or "
     "is inaccessible: %s.\n"),
    "%s called\n",
    "lyfs_cmd called; cmd=%s (%d), pname=(%s, %s)\n",
    "lyfs_mcb_cmd called; cmd=%s (%d), pname=(%s, %s)\n",
    "lyfs_cmd called; cmd=%s (%d), pname=%s\n",
    "lyfs_mcb_cmd called; cmd=%s (%d), pname=%s\n",
};

// Runs parallel to the texts: index 0 is message 1, index 5 is message 6. A new text needs a
// number here and a higher count in the table and the assertion.
const int16_t lyfs_msg_numbers[] = {1, 2, 3, 4, 5, 6};

static_assert(sizeof lyfs_msg_texts / sizeof lyfs_msg_texts[0] == 6, "text count");

}  // namespace

const imsg_msg_table_t _lyfs_lyfs_msg_table = {
    "lyfs_lib", "lyfs", 1, 6, lyfs_msg_texts, lyfs_msg_numbers,
};

// Position is meaning: command c has its name at c - 1, so retired commands keep their slot.
const char *const lyfs_cmd_names[LYFS_NUM_CMDS] = {
    "GET_VIEWINFO", "XSTAT", "GET_CLRNAME", "GET_VFH", "IOINVAL", "REVALIDATE", "MKVIEWTAG",
    "RMVIEWTAG", "GET_VIEWADDR", "GET_VOBINFO", "GET_VIEWTAG_DIR", "CHANGE_MTYPE", "GET_AFILE",
    "SET_AFILE", "GET_PROCF", "SET_PROCF", "START_AUDIT", "STOP_AUDIT", "SYNC_AUDIT",
    "GET_VXSUFFIX", "GET_CACHE_ENB", "SET_CACHE_ENB", "FLUSH_CACHE", "READ_DNC", "GET_RCSID",
    "GET_SCCSID", "GET_LOGINFO", "SET_LOGINFO", "GET_BH", "SET_BH", "GET_STATS", "SETPROCVIEW",
    "GET_PROCVIEWINFO", "GET_XATTR", "SET_XATTR", "MOUNT", "UNMOUNT", "RMALLVIEWTAGS",
    "UNMOUNTALL", "GET_POOLMAPS", "VDM", "ABORT", "EXPORTVIEWTAG", "UNEXPORTVIEWTAG", "ZERO_STATS",
    "GET_CACHE_USAGE", "SET_CACHE_SIZES", "AUDIT_MARKER", "IOD_NULL", "GET_VIEW_STATS",
    "ZERO_VIEW_STATS", "SIDHOST_CREDMAPPING", "DELETE_SIDHOST_CREDMAPPING", "GET_VIEWTAG_EXPORT",
    "(RETIRED)", "SET_VOBRT_VFSMNT", "GET_CACHE_SIZES", "(WIN32_ONLY)", "(WIN32_ONLY)",
    "COMPUTE_CACHE_DEFAULTS(WIN32_ONLY)", "(WIN32_ONLY)", "ENABLE_PVIEW_STATS",
    "DISABLE_PVIEW_STATS", "LPC_MESSAGE", "",
};

// Command 1 gives names[0], "GET_VIEWINFO"; 0 and values above LYFS_NUM_CMDS give "(invalid)".
const char *lyfs_cmd_name(uint64_t cmd)
{
    if (cmd < 1 || cmd > LYFS_NUM_CMDS)
        return "(invalid)";
    return lyfs_cmd_names[cmd - 1];
}
