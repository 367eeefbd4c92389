// Status codes of the base object services: their numbering, texts and errno mapping, and the two
// shared message catalogs of the "tbs_lib" catalog.
//
// Contract of this layer:
// - Every operation of the base libraries reports its outcome as a tbs_status_t; 0 is success.
// - Ranges: 1..999 an errno value passed through; 1001..1050 the services' own codes with
//   catalogued texts (1006, 1021, 1030 and 1042 are not assigned); 1051..1089 codes standing for
//   errno values (their text is the system's text of that errno); 1101..1113 synchronisation
//   server, RPC-size and ACL-size codes; 100001..100015, 100022, 100023 client/server session and
//   stream codes. Anything else from 1000 up is unrecognised.
// - tbs_strerror never returns null and never crashes, whatever the value. Its text lives in the
//   calling thread's own 512-byte buffer (or, for errno-backed codes, in the foundation library's
//   per-thread error-text buffer) and stays valid until the next call in the same thread.
// - tbs_status2errno and tbs_errno2status are not inverse: several codes map to EIO.
// - All three are safe in any thread.
#pragma once

#include <stdint.h>

#include "ks/imsg.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t tbs_status_t;
typedef int32_t tbs_boolean_t;

// Size of the per-thread status-text buffer.
#define TBS_STRERROR_BUF_SIZE 512

#define TBS_ST_OK 0
#define TBS_ST_ERR 1001                      // error detected by the subsystem
#define TBS_ST_NOT_FOUND 1002                // object not found
#define TBS_ST_NOT_OBJ 1003                  // not an object of the product / device unavailable
#define TBS_ST_TIMEOUT 1004
#define TBS_ST_NONEXISTENT 1005
#define TBS_ST_INCOMPAT 1007                 // incompatible versions of software or databases
#define TBS_ST_VIEW_UNKNOWN_ERR 1008         // unknown error in the view server (internal error)
#define TBS_ST_VOB_UNKNOWN_ERR 1009
#define TBS_ST_VOB_DB_UNKNOWN_ERR 1010
#define TBS_ST_LYFS_UNKNOWN_ERR 1011
#define TBS_ST_NO_CONFIG_SPEC 1012
#define TBS_ST_DIR_NOT_SELECTED 1013
#define TBS_ST_NO_VERSION_SELECTED 1014
#define TBS_ST_CLEARTEXT_FETCH 1015
#define TBS_ST_VOB_UNKNOWN 1016
#define TBS_ST_VOB_RECREATED 1017
#define TBS_ST_VIEW_RECREATED 1018
#define TBS_ST_VOB_NEEDS_RECOVERY 1019
#define TBS_ST_VOB_LOCKED 1020
#define TBS_ST_VIEW_NEEDS_RECOVERY 1022
#define TBS_ST_VIEW_NEEDS_REFORMAT 1023
#define TBS_ST_VOB_NEEDS_REFORMAT 1024
#define TBS_ST_CONFIG_SPEC_ERR 1025
#define TBS_ST_RGY_MODIFIED 1026
#define TBS_ST_REPLAY_DONE 1027
#define TBS_ST_REPLAY_MISSING_INPUT 1028
#define TBS_ST_NOT_RGY_SERVER 1029
#define TBS_ST_DB_TIMEOUT 1031
#define TBS_ST_NEEDS_VIEW 1032
#define TBS_ST_OK_WITH_EXCEPTION 1033        // success, with exception (not validated / stale)
#define TBS_ST_CONTAINER_MODIFIED 1034
#define TBS_ST_RETRYABLE 1035
#define TBS_ST_VIEW_STG_UNAVAILABLE 1036
#define TBS_ST_VIEW_CONTACT_ERR 1037
#define TBS_ST_CHECKOUTS_PREVENT 1038
#define TBS_ST_DENIED 1039
#define TBS_ST_LOCKS_PREVENT 1040
#define TBS_ST_NOT_MASTER 1041
#define TBS_ST_FEATURE_LEVEL 1043
#define TBS_ST_NO_IP_CONNECTIVITY 1044
#define TBS_ST_TMX_OBJECT 1045
#define TBS_ST_CANCELED 1046
#define TBS_ST_MASTERSHIP_TRANSFERRED 1047
#define TBS_ST_NOT_LAST_VERSION 1048
#define TBS_ST_RPC_XID_STALE 1049
#define TBS_ST_DB_UPDATED_FS_FAILED 1050

// Codes standing for errno values (text: the system's text of the errno).
#define TBS_ST_EPERM 1051
#define TBS_ST_ENOENT 1052
#define TBS_ST_EIO 1055
#define TBS_ST_ENXIO 1056
#define TBS_ST_ENOMEM 1062
#define TBS_ST_EACCES 1063
#define TBS_ST_EEXIST 1067
#define TBS_ST_EXDEV 1068
#define TBS_ST_ENODEV 1069
#define TBS_ST_ENOTDIR 1070
#define TBS_ST_EISDIR 1071
#define TBS_ST_EINVAL 1072
#define TBS_ST_EFBIG 1077
#define TBS_ST_ENOSPC 1078
#define TBS_ST_EROFS 1080
#define TBS_ST_EMLINK 1081
#define TBS_ST_ELOOP 1083
#define TBS_ST_ENAMETOOLONG 1084
#define TBS_ST_ENOTEMPTY 1085
#define TBS_ST_EDQUOT 1086
#define TBS_ST_ESTALE 1087
#define TBS_ST_EBUSY 1088
#define TBS_ST_E96 1089

#define TBS_ST_RPC_REPLY_TOO_BIG 1111
#define TBS_ST_ACL_TOO_LONG 1112
#define TBS_ST_ACL_TOO_LONG_UDP 1113

// Indices of common-catalog entries that other units print.
#define TBS_MSG_INTERNAL_ERROR_LOGGED 33     // bold "INTERNAL ERROR" ... logged in "%s"
#define TBS_MSG_INTERNAL_ERROR_AT 34         // "Internal Error detected in "%s" line %d\n"
#define TBS_MSG_STRING_BUF_TOO_SMALL 45      // "String buffer too small.\n"
#define TBS_MSG_UNRECOGNIZED_STATUS 108
#define TBS_MSG_COPYRIGHT 132
#define TBS_MSG_SUPPLEMENTAL 133

// The common catalog: "tbs_lib", component "tbs", set 1, 178 messages.
extern const imsg_msg_table_t _tbs_cmsg_tbs_msg_table;
// The second catalog: "tbs_lib", component "tbs", set 3, 36 messages.
extern const imsg_msg_table_t _tbs_tbs_msg_table;

// The text of a status (see the contract above).
const char *tbs_strerror(tbs_status_t status);
// The errno value that best stands for a status.
int tbs_status2errno(tbs_status_t status);
// The status that stands for an errno value; 1001 for every errno without one of its own.
tbs_status_t tbs_errno2status(int error_number);

#ifdef __cplusplus
}
#endif
