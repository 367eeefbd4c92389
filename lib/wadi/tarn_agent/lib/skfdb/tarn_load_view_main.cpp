// tarn_load_view: loads the dump in a view directory into a fresh view database there, the way
// the agent's recovery does once the old database is moved aside (the README's round trip and the
// loader's end-to-end tests).
//
//   tarn_load_view <view directory>
//
// The view directory holds the dump ("tarn_db.dump_file" and its continuations) and no database
// directory "db": a view whose database is still in place is refused, so that nothing is emptied
// by mistake. Exit status 0 when the dump was loaded without a warning (its files are then
// removed), 1 when it was loaded with warnings (the files stay), 2 when it was not loaded (a
// database left by a load that stopped on a fatal line is partial and its state letter is the
// one before the load).
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_dump.h"
#include "skfdb/skfdb_load.h"
#include "tbs/product.h"

int main(int argc, char **argv)
{
    ks_system_init();
    const char *program = argc > 0 ? argv[0] : "tarn_load_view";
    char app_name[256];
    snprintf(app_name, sizeof app_name, "%s(%d)", program, (int)getpid());
    imsg_set_app_name(app_name);
    if (argc != 2) {
        imsg_print(IMSG_ERROR, "usage:%s <view directory>\n", -1, program);
        pfm_exit(2);
    }
    static char home[TBS_PATH_SIZE];
    if (chdir(argv[1]) != 0 || getcwd(home, sizeof home) == nullptr) {
        imsg_print(IMSG_ERROR, "Unable to access \"%s\": %s.\n", -1, argv[1], imsg_strerror(errno));
        pfm_exit(2);
    }
    view_home = home;
    struct stat st;
    if (lstat(SKF_DB_DIR, &st) == 0) {
        imsg_print(IMSG_ERROR,
                   "View \"%s\" still has its database \"" SKF_DB_DIR "\": move it aside first.\n",
                   -1, home);
        pfm_exit(2);
    }

    tbs_status_t status = skf_db_load_db();
    if (status == TBS_ST_ENOENT)
        imsg_print(IMSG_ERROR, "View \"%s\" holds no dump \"%s\".\n", -1, home, SKF_DB_DUMP_FILE);
    int exit_status = status != 0 ? 2 : lstat(SKF_DB_DUMP_FILE, &st) == 0 ? 1 : 0;
    if (skf_db_close_db() != 0 || skf_db_state_file_close() != 0)
        exit_status = 2;
    pfm_exit(exit_status);
    return exit_status;
}
