// The product's and the host's directories: each is a base directory of the foundation library
// with fixed components and an optional name, built into the caller's 1024-byte buffer. A result
// that does not fit is an error, never a cut path.
#include <stdarg.h>
#include <string.h>

#include "ks/fileutl_name.h"
#include "ks/ks_product.h"
#include "ks/strutl.h"
#include "tbs/product.h"
#include "tbs/status.h"
#include "tbs_int.h"

namespace {

// Builds directory and file paths by fetching a base directory, checking it for a possible cut,
// and joining the fixed parts and the optional name through tbs_join_path. The small public
// functions differ only in the base and the components they pass on, mostly through product_based
// and hostdata_based. On overflow the caller gets null and an emptied buffer, and the error is
// logged under this unit name. Since the log path is built by the same code, the per-thread
// join_reporting flag keeps that report from recursing.
const char kUnit[] = "lib/tbs/product_dirs";

// Reporting an overflow logs it, and the log's own path is built here: a second overflow met
// while reporting the first is not reported again.
thread_local int join_reporting = 0;

// A base directory the foundation library filled into a buffer of the same size: a text that
// fills the buffer to its last byte may have been cut there.
int base_fits(const char *base)
{
    // With 1024 bytes, 1022 characters pass and 1023 are refused, even if that text happened to
    // fit exactly.
    return strlen(base) < TBS_PATH_SIZE - 1;
}

// count tells how many of c1 and c2 are in use, and line is the caller's, so that a logged
// overflow points at the public function. With count 2, "config", "ui" and name "x" the result is
// the base followed by "/config/ui/x".
char *product_based(char *buffer, const char *name, int count, const char *c1, const char *c2,
                    int line)
{
    char base[KS_PRODUCT_PATH_SIZE];
    ks_product_dir(base, NULL);
    if (!base_fits(base)) {
        // A count of 0 joins nothing: it empties the buffer and reports the overflow.
        tbs_join_path(buffer, TBS_PATH_SIZE, kUnit, line, 0);
        return nullptr;
    }
    // Unused parts are passed as NULL together with their separators, and the join skips them, so
    // no stray slash appears.
    if (tbs_join_path(buffer, TBS_PATH_SIZE, kUnit, line, 7, base, count > 0 ? "/" : NULL, c1,
                      count > 1 ? "/" : NULL, c2, name != NULL ? "/" : NULL, name) != 0)
        return nullptr;
    return buffer;
}

// Host-side counterpart of product_based with at most one component; a null component puts the
// name directly under the base.
char *hostdata_based(char *buffer, const char *component, const char *name, int line)
{
    char base[KS_PRODUCT_PATH_SIZE];
    ks_hostdata_dir(base, NULL, NULL);
    if (!base_fits(base)) {
        tbs_join_path(buffer, TBS_PATH_SIZE, kUnit, line, 0);
        return nullptr;
    }
    if (tbs_join_path(buffer, TBS_PATH_SIZE, kUnit, line, 5, base, component != NULL ? "/" : NULL,
                      component, name != NULL ? "/" : NULL, name) != 0)
        return nullptr;
    return buffer;
}

}  // namespace

int tbs_join_path(char *buffer, size_t size, const char *file, int line, int count, ...)
{
    // Stays 1 when count is 0, which sends such a call straight to the failure path.
    int cut = 1;
    if (count > 0) {
        // Join into a scratch buffer first: the pieces may be the caller's buffer itself.
        char joined[TBS_PATH_SIZE * 2];
        joined[0] = '\0';
        va_list args;
        va_start(args, count);
        size_t used = 0;
        cut = 0;
        for (int i = 0; i < count; i++) {
            const char *piece = va_arg(args, const char *);
            if (piece == NULL)
                continue;
            size_t n = strlen(piece);
            // Using >= keeps a byte for the terminator: with size 1024 the longest result has 1023
            // characters. The second test protects the scratch buffer when a caller passes a
            // larger size.
            if (used + n >= size || used + n >= sizeof joined) {
                cut = 1;
                break;
            }
            memcpy(joined + used, piece, n);
            used += n;
            joined[used] = '\0';
        }
        va_end(args);
        if (!cut) {
            // The buffer is written only once the whole text is known to fit; used + 1 includes
            // the terminator.
            memcpy(buffer, joined, used + 1);
            return 0;
        }
    }
    if (size > 0)
        buffer[0] = '\0';
    // tbs_log_int_error asks tbs_product_logfile_pn for its path, which comes back here. If that
    // join overflows too, it just returns 1, the log path is null, and the report is printed to
    // the user instead.
    if (!join_reporting) {
        join_reporting = 1;
        tbs_log_int_error("tbs", &_tbs_cmsg_tbs_msg_table, TBS_MSG_STRING_BUF_TOO_SMALL, file, line,
                          NULL);
        join_reporting = 0;
    }
    return 1;
}

char *tbs_product_dir(char *buffer, const char *name)
{
    return product_based(buffer, name, 0, NULL, NULL, __LINE__);
}

char *tbs_product_config_dir(char *buffer, const char *name)
{
    return product_based(buffer, name, 1, "config", NULL, __LINE__);
}

char *tbs_product_ui_config_dir(char *buffer, const char *name)
{
    return product_based(buffer, name, 2, "config", "ui", __LINE__);
}

char *tbs_product_library_dir(char *buffer, const char *name)
{
    return product_based(buffer, name, 1, "lib", NULL, __LINE__);
}

char *tbs_product_mgrs_dir(char *buffer, const char *name)
{
    return product_based(buffer, name, 2, "lib", "mgrs", __LINE__);
}

char *tbs_product_ui_uid_dir(char *buffer, const char *name)
{
    return product_based(buffer, name, 2, "lib", "X11/uid", __LINE__);
}

char *tbs_product_etc_dir(char *buffer, const char *name)
{
    return product_based(buffer, name, 1, "etc", NULL, __LINE__);
}

char *tbs_product_utils_dir(char *buffer, const char *name)
{
    return product_based(buffer, name, 2, "etc", "utils", __LINE__);
}

char *tbs_product_server_dir(char *buffer, const char *name)
{
    return product_based(buffer, name, 1, "etc", NULL, __LINE__);
}

char *tbs_product_server_dir_quoted(char *buffer, const char *name)
{
    // Returns the same text as the plain form; no quote characters are added.
    return tbs_product_server_dir(buffer, name);
}

char *tbs_product_tool_dir(char *buffer, const char *name)
{
    return product_based(buffer, name, 1, "bin", NULL, __LINE__);
}

char *tbs_product_tool_dir_quoted(char *buffer, const char *name)
{
    return tbs_product_tool_dir(buffer, name);
}

char *tbs_product_script_dir(char *buffer, const char *name)
{
    return tbs_product_tool_dir(buffer, name);
}

// Takes the parent of the product directory, not the directory itself: a parent of "/opt" gives
// "/opt/common", plus the name if there is one.
char *tbs_product_common_dir(char *buffer, const char *name)
{
    char base[KS_PRODUCT_PATH_SIZE];
    char absolute[TBS_PATH_SIZE];
    char parent[TBS_PATH_SIZE];
    char leaf[TBS_PATH_SIZE];
    ks_product_dir(base, NULL);
    if (!base_fits(base) || fileutl_abspn(base, absolute, sizeof absolute) != 0 ||
        fileutl_strip_leaf(absolute, sizeof parent, parent, sizeof leaf, leaf) != 0) {
        // A failure to make the base absolute or to split off its leaf is reported in the same way
        // as an overflow.
        tbs_join_path(buffer, TBS_PATH_SIZE, kUnit, __LINE__, 0);
        return nullptr;
    }
    // Without the ".", an empty parent would turn into "/common" at the root of the file system.
    if (parent[0] == '\0')
        strutl_cpy_buf(parent, ".", sizeof parent);
    // The root as parent already ends with the separator.
    const char *sep = strcmp(parent, "/") == 0 ? NULL : "/";
    if (tbs_join_path(buffer, TBS_PATH_SIZE, kUnit, __LINE__, 5, parent, sep, "common",
                      name != NULL ? "/" : NULL, name) != 0)
        return nullptr;
    return buffer;
}

char *tbs_product_host_config_dir(char *buffer, const char *name)
{
    return hostdata_based(buffer, "config", name, __LINE__);
}

char *tbs_product_cache_dir(char *buffer, const char *name)
{
    return hostdata_based(buffer, "cache", name, __LINE__);
}

char *tbs_product_log_dir(char *buffer, const char *name)
{
    return hostdata_based(buffer, "log", name, __LINE__);
}

char *tbs_product_rgy_dir(char *buffer, const char *name)
{
    return hostdata_based(buffer, "rgy", name, __LINE__);
}

char *tbs_product_host_priv_dir(char *buffer, const char *name)
{
    return hostdata_based(buffer, NULL, name, __LINE__);
}

char *tbs_pmx_product_dir(char *buffer, const char *name)
{
    char base[KS_PRODUCT_PATH_SIZE];
    // With no such directory the result is a quiet null: nothing is logged and the buffer is left
    // untouched, unlike on overflow.
    if (ks_pmx_product_dir(base, NULL) == NULL)
        return nullptr;
    if (!base_fits(base)) {
        tbs_join_path(buffer, TBS_PATH_SIZE, kUnit, __LINE__, 0);
        return nullptr;
    }
    if (tbs_join_path(buffer, TBS_PATH_SIZE, kUnit, __LINE__, 3, base, name != NULL ? "/" : NULL,
                      name) != 0)
        return nullptr;
    return buffer;
}

// Called while an internal error is being logged, so its own overflow may have to go unreported.
char *tbs_product_logfile_pn(char *buffer)
{
    return tbs_product_log_dir(buffer, "error_log");
}
