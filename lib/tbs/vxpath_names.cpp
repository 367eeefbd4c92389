// Version-extended path names: detecting, building and stripping the suffix, the prefix form, and
// the derived-object name forms. Results that do not fit their 1024-byte buffer are refused with
// 1084, never returned cut.
#include <atomic>
#include <string.h>

#include "ks/date.h"
#include "ks/fileutl_name.h"
#include "ks/strutl.h"
#include "ks/strutl_mb.h"
#include "lyfs/lyfs_ioctl.h"
#include "tbs/product.h"
#include "tbs/tbs_mfs.h"

namespace {

// Finds, adds and removes the version suffix by comparing text with what tbs_get_vxsuffix reports.
// The path builders need an output buffer of TBS_PATH_SIZE bytes and leave it empty when the
// result is too long. The _sil forms hand quiet on to the suffix lookup, while the plain forms
// pass 0. tbs_decode_do_pname takes apart names whose tail has the form that tbs_format_do_idstr
// writes.
const size_t kLeafSize = 256;

std::atomic<int> prefix_known{0};
// One byte larger than the suffix buffer, to make room for the "^".
char prefix[LYFS_VXSUFFIX_BUF_SIZE + 1];

const char *version_prefix(int quiet)
{
    if (prefix_known.load(std::memory_order_acquire))
        return prefix;
    // This call takes and releases tbs_mfs_mutex by itself, so the lock below covers only the
    // building of the prefix.
    const char *suffix = tbs_get_vxsuffix(quiet);
    kvthread_mutex_lock(&tbs_mfs_mutex);
    if (!prefix_known.load(std::memory_order_relaxed)) {
        strutl_concat(prefix, sizeof prefix, 2, "^", suffix);
        prefix_known.store(1, std::memory_order_release);
    }
    kvthread_mutex_unlock(&tbs_mfs_mutex);
    return prefix;
}

}  // namespace

// Tests the end of the whole path, then of each parent in turn, and so finds the deepest component
// that ends in the suffix. If the suffix is "@@", "/a/b@@/main/3" is cut to "/a/b@@/main" and then
// "/a/b@@", and index becomes 4.
tbs_boolean_t tbs_pname_contains_version_suffix_at_index(const char *pname, int *index)
{
    const char *suffix = tbs_get_vxsuffix(1);
    size_t suffix_len = strlen(suffix);
    char current[TBS_PATH_SIZE];
    if (pname == NULL || strutl_cpy_buf(current, pname, sizeof current) != 0)
        return 0;
    // One more than the length lets the first pass run. After that each parent must be shorter
    // than its child, so the loop ends even if stripping returns the same path, as it may for a
    // root.
    size_t previous = strlen(current) + 1;
    for (;;) {
        size_t n = strlen(current);
        if (n >= previous)
            return 0;
        if (n >= suffix_len && memcmp(current + n - suffix_len, suffix, suffix_len) == 0) {
            if (index != NULL)
                *index = (int)(n - suffix_len);
            return 1;
        }
        char dir[TBS_PATH_SIZE];
        char leaf[kLeafSize];
        if (fileutl_strip_leaf(current, sizeof dir, dir, sizeof leaf, leaf) != 0 ||
            dir[0] == '\0')
            return 0;
        memcpy(current, dir, strlen(dir) + 1);
        previous = n;
    }
}

tbs_boolean_t tbs_pname_contains_version_suffix(const char *pname)
{
    return tbs_pname_contains_version_suffix_at_index(pname, NULL);
}

tbs_status_t tbs_version_ext_pname_sil(char *out, const char *pname, const char *ext, int quiet)
{
    const char *suffix = tbs_get_vxsuffix(quiet);
    if (strutl_concat(out, TBS_PATH_SIZE, 3, pname, suffix, ext) != 0) {
        out[0] = '\0';
        return TBS_ST_ENAMETOOLONG;
    }
    return TBS_ST_OK;
}

tbs_status_t tbs_version_ext_pname(char *out, const char *pname, const char *ext)
{
    return tbs_version_ext_pname_sil(out, pname, ext, 0);
}

// Removes one suffix, and only at the very end: with "@@", "b@@" becomes "b" and "b@@/main" stays
// as it is.
void tbs_strip_ver_ext_chars(char *text)
{
    if (text == NULL || text[0] == '\0')
        return;
    const char *suffix = tbs_get_vxsuffix(1);
    size_t n = strlen(text);
    size_t suffix_len = strlen(suffix);
    if (n >= suffix_len && memcmp(text + n - suffix_len, suffix, suffix_len) == 0)
        text[n - suffix_len] = '\0';
}

// Puts the prefix in front of the last component: with suffix "@@", "/a/b" becomes "/a/^@@/b". A
// null pname gives the prefix and ext alone. If the path cannot be split, out is left untouched.
tbs_status_t tbs_version_prefix_pname_sil(char *out, const char *pname, const char *ext, int quiet)
{
    const char *pfx = version_prefix(quiet);
    char dir[TBS_PATH_SIZE] = "";
    char leaf[kLeafSize] = "";
    if (pname != NULL && fileutl_strip_leaf(pname, sizeof dir, dir, sizeof leaf, leaf) != 0)
        return TBS_ST_ERR;
    if (strutl_concat(out, TBS_PATH_SIZE, 6, dir, dir[0] != '\0' ? "/" : NULL, pfx,
                      leaf[0] != '\0' ? "/" : NULL, leaf, ext) != 0) {
        out[0] = '\0';
        return TBS_ST_ENAMETOOLONG;
    }
    return TBS_ST_OK;
}

tbs_status_t tbs_version_prefix_pname(char *out, const char *pname, const char *ext)
{
    return tbs_version_prefix_pname_sil(out, pname, ext, 0);
}

tbs_status_t tbs_decode_do_pname(const char *do_pname, int *suffix_pos, uint32_t *number)
{
    char suffix[TBS_PATH_SIZE];
    // With no name and no extension the builder yields the bare suffix.
    if (do_pname == NULL || tbs_version_ext_pname(suffix, NULL, NULL) != TBS_ST_OK)
        return TBS_ST_ERR;
    size_t suffix_len = strlen(suffix);
    size_t pos = 0, hit = 0, start = 0;
    int found = 0;
    // Keeps the last occurrence. Stepping by one character also finds overlapping ones: in "b@@@"
    // with "@@" the hits are 1 and 2, and 2 stays. An empty suffix would match everywhere, hence
    // the length test.
    while (suffix_len > 0 && strutl_find_str(do_pname, start, suffix, &hit)) {
        found = 1;
        pos = hit;
        start = hit + 1;
    }
    if (!found)
        return TBS_ST_ERR;
    const char *rest = do_pname + pos + suffix_len;
    // A slash after the suffix means the name goes on into further components, so it has no id at
    // its end.
    if (strutl_strrpbrk(rest, "/") != NULL)
        return TBS_ST_ERR;
    // The number follows the last dot, as the date token may hold dots too: "foo@@12-Mar.10:05.77"
    // gives position 3 and number 77.
    size_t dot = 0;
    if (!strutl_right_char(rest, strlen(rest), '.', &dot))
        return TBS_ST_ERR;
    uint64_t value = 0;
    // Parsing into 64 bits lets 4294967296 be refused instead of wrapping to 0.
    if (strutl_strtoul(rest + dot + 1, 0, &value) != 0 || value > UINT32_MAX)
        return TBS_ST_ERR;
    if (suffix_pos != NULL)
        *suffix_pos = (int)pos;
    if (number != NULL)
        *number = (uint32_t)value;
    return TBS_ST_OK;
}

tbs_status_t tbs_format_do_idstr(char *out, const void *unused, unsigned long number,
                                 tbs_fstat_db_t fstat)
{
    (void)unused;
    const char *token = date_fmt_token_short_date_time((time_t)fstat.mtime.tv_sec);
    if (token == NULL)
        return TBS_ST_ERR;
    int n = strutl_snprintf(out, TBS_PATH_SIZE, "%s.%lu", token, number);
    if (n < 0)
        return TBS_ST_ERR;
    // The return value is the full length without the terminator, so a length equal to the buffer
    // size is already too long.
    if (n >= TBS_PATH_SIZE) {
        out[0] = '\0';
        return TBS_ST_ENAMETOOLONG;
    }
    return TBS_ST_OK;
}
