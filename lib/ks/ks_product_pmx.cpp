// The install directory of the monitoring product, found once by scanning its links directory
// for a "lib" link and kept as a heap copy under ks_product_crit; null when there is none.
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ks/fileutl_name.h"
#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/stg.h"
#include "ks/strutl.h"

namespace {

const char kPmxLinksDir[] = "/opt/OQT/PMX/agtpmx6/links";

char *pmx_dir_cache = NULL;  // under ks_product_crit

// Scans the links directory; the last entry whose "lib" link resolves wins. A name too long
// for a path or a target that cannot be made absolute ends the scan. The result is empty when
// no entry resolved.
void scan_links(char *result)
{
    result[0] = '\0';
    DIR *dir = opendir(kPmxLinksDir);
    if (dir == NULL)
        return;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        char link[KS_PRODUCT_PATH_SIZE];
        if (strutl_concat(link, sizeof link, 5, kPmxLinksDir, "/", entry->d_name, "/", "lib"))
            break;
        struct stat st;
        if (lstat(link, &st) != 0 || !S_ISLNK(st.st_mode))
            continue;
        char target[KS_PRODUCT_PATH_SIZE];
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n < 0)
            continue;
        target[n] = '\0';
        if (strutl_concat(target, sizeof target, 3, target, "/", "../../../"))
            break;
        char absolute[KS_PRODUCT_PATH_SIZE];
        if (fileutl_abspn(target, absolute, sizeof absolute) != 0)
            break;
        memcpy(result, absolute, sizeof absolute);
    }
    closedir(dir);
}

}  // namespace

char *ks_pmx_product_dir(char *buffer, const char *name)
{
    kvthread_mutex_lock(&ks_product_crit);
    if (pmx_dir_cache == NULL) {
        char found[KS_PRODUCT_PATH_SIZE];
        struct stat st;
        scan_links(found);
        if (found[0] == '\0' || stat(found, &st) != 0) {
            kvthread_mutex_unlock(&ks_product_crit);
            return NULL;
        }
        pmx_dir_cache = stg_strdup(found);
        if (pmx_dir_cache == NULL) {
            imsg_print(IMSG_WARNING, &_ks_ks_msg_table, 15);
            kvthread_mutex_unlock(&ks_product_crit);
            return NULL;
        }
    }
    strutl_concat(buffer, KS_PRODUCT_PATH_SIZE, 3, pmx_dir_cache, name != NULL ? "/" : NULL,
                  name);
    kvthread_mutex_unlock(&ks_product_crit);
    return buffer;
}
