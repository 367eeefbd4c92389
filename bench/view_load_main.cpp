// tarn_view_load <dumped view directory> <new view directory>: loads the dump that tarn_dumper_1
// left in the first view directory into a fresh view database in the second, through the layer's
// skf_db_load_db, for the load benchmarks. The new directory must not exist: it is made with its
// storage directory and hard links to the dump files, which the load removes from it when it
// loads without a warning, so that the first view keeps its dump for the next run and for the
// round trip's comparison. The dictionary comes from the build's product tree (KELMANEHOME, when
// set, names another). Exit status 0 when the dump was loaded without a warning, 1 otherwise.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ks/ks_product.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_dump.h"
#include "skfdb/skfdb_dump_format.h"
#include "skfdb/skfdb_load.h"

#ifndef TARN_BENCH_PRODUCT_DIR
#define TARN_BENCH_PRODUCT_DIR ""
#endif

namespace {

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The new view directory with hard links to every file of the dump in the dumped one.
std::string link_dump(const std::string &from, const std::string &to)
{
    if (exists(to))
        return to + " exists";
    if (mkdir(to.c_str(), 0777) != 0 || mkdir((to + "/" SKF_DB_STORAGE_DIR).c_str(), 0777) != 0)
        return "cannot make " + to + ": " + strerror(errno);
    uint32_t n = 0;
    for (; exists(from + "/" + skf_db_dump_file_name(n)); n++) {
        std::string name = skf_db_dump_file_name(n);
        if (link((from + "/" + name).c_str(), (to + "/" + name).c_str()) != 0)
            return "cannot link " + from + "/" + name + ": " + strerror(errno);
    }
    if (n == 0)
        return from + " holds no dump";
    return "";
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s <dumped view directory> <new view directory>\n", argv[0]);
        return 2;
    }
    std::string why = link_dump(argv[1], argv[2]);
    if (!why.empty()) {
        fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
        return 2;
    }
    if (getenv("KELMANEHOME") == nullptr && TARN_BENCH_PRODUCT_DIR[0] != '\0')
        setenv("KELMANEHOME", TARN_BENCH_PRODUCT_DIR, 1);
    ks_system_init();
    static char home[4096];
    if (chdir(argv[2]) != 0 || getcwd(home, sizeof home) == nullptr) {
        fprintf(stderr, "%s: cannot enter %s: %s\n", argv[0], argv[2], strerror(errno));
        return 2;
    }
    view_home = home;
    tbs_status_t status = skf_db_load_db();
    tbs_status_t closed = skf_db_close_db();
    if (closed == 0)
        closed = skf_db_state_file_close();
    if (status != 0 || closed != 0) {
        fprintf(stderr, "%s: the load of %s failed with status %d\n", argv[0], argv[1],
                static_cast<int>(status != 0 ? status : closed));
        return 1;
    }
    if (exists(SKF_DB_DUMP_FILE)) {
        fprintf(stderr, "%s: %s was loaded with warnings\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
