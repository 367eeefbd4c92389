// View roots and version-extended path names: whether the versioned file system is present, the
// version-extension suffix, building, detecting and stripping version-extended names, the
// derived-object name forms and the view-root directories of the two view-root kinds.
//
// Contract of this layer:
// - Every kept value (flags, suffix, prefix, view roots) is computed at most once per process,
//   under tbs_mfs_mutex, and published only when complete; a failure to get a view root is not
//   kept, so the next call asks again.
// - Output buffers are TBS_PATH_SIZE (1024) bytes. A result that does not fit is never returned
//   cut as success: the status is 1084 (name too long).
// - Without the driver (or with QUARROW_NO_LYFS "TRUE") the suffix is "@@" and view roots are
//   empty.
#pragma once

#include <stdint.h>

#include "ks/kvthread.h"
#include "tbs/fstat.h"
#include "tbs/product.h"
#include "tbs/status.h"

#ifdef __cplusplus
extern "C" {
#endif


#define TBS_WS_NO_LYFS 0x1ULL      // no view-root device of either kind can be opened
#define TBS_WS_NO_WS 0x2ULL        // QUARROW_NO_WS is "TRUE"
#define TBS_WS_DYN_NO_DYVW 0x4ULL  // the device of kind 0 cannot be opened

#define TBS_VXSUFFIX_DEFAULT "@@"

extern kvthread_mutex_t tbs_mfs_mutex;

uint64_t tbs_lyfs_ws_flags(void);
uint64_t tbs_lyfs_ws_dyn_flags(void);
const char *tbs_get_vxsuffix(int quiet);
tbs_boolean_t tbs_pname_contains_version_suffix_at_index(const char *pname, int *index);
tbs_boolean_t tbs_pname_contains_version_suffix(const char *pname);
tbs_status_t tbs_version_ext_pname_sil(char *out, const char *pname, const char *ext, int quiet);
tbs_status_t tbs_version_ext_pname(char *out, const char *pname, const char *ext);
void tbs_strip_ver_ext_chars(char *text);
tbs_status_t tbs_version_prefix_pname_sil(char *out, const char *pname, const char *ext,
                                          int quiet);
tbs_status_t tbs_version_prefix_pname(char *out, const char *pname, const char *ext);
tbs_status_t tbs_decode_do_pname(const char *do_pname, int *suffix_pos, uint32_t *number);
tbs_status_t tbs_view_root_type(int kind, char *out, const char *leaf);
tbs_status_t tbs_view_root(char *out, const char *leaf);
// "%s.%lu" of the short date-time token of the record's modification time and the number; the
// second argument is not consulted.
tbs_status_t tbs_format_do_idstr(char *out, const void *unused, unsigned long number,
                                 tbs_fstat_db_t fstat);

#ifdef __cplusplus
}
#endif

