// Child program of the schema-installation and dump-request tests, started with the product
// tree the test chooses (KELMANEHOME), so that each run finds its own server directory:
//   skfdb_files_probe <view directory> schema        installs the schema files, then opens and
//                                                    empties the database
//   skfdb_files_probe <view directory> dump [open|write]
//                                                    runs the dump request; with "open" the
//                                                    database is open first, with "write" a VOB
//                                                    record is committed in it first
// Prints one line "status <n> name <name> state <letter or none> open <0|1>" (for schema:
// "status <n> open <n>") and exits with 0; any other exit status means the set-up failed.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "ks/ks_product.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_db_files.h"
#include "skfdb/skfdb_vob.h"

int main(int argc, char **argv)
{
    if (argc < 3 || chdir(argv[1]) != 0)
        return 120;
    ks_system_init();
    const char *mode = argv[2];
    const char *option = argc > 3 ? argv[3] : "";
    if (strcmp(mode, "schema") == 0) {
        tbs_status_t st = skf_db_init_schema();
        tbs_status_t opened = -1;
        if (st == 0) {
            opened = skf_db_state_file_open();
            if (opened == 0)
                opened = skf_db_open_db(0, SKF_DB_DEFAULT_PAGES);
            if (opened == 0)
                opened = skf_db_init_db();
        }
        printf("status %d open %d\n", (int)st, (int)opened);
        return 0;
    }
    if (strcmp(mode, "dump") != 0)
        return 121;
    if (skf_db_state_file_open() != 0)
        return 122;
    if (strcmp(option, "open") == 0 || strcmp(option, "write") == 0) {
        if (skf_db_open_db(0, SKF_DB_DEFAULT_PAGES) != 0)
            return 123;
    }
    if (strcmp(option, "write") == 0) {
        tbs_uuid_t uuid;
        memset(&uuid, 0, sizeof uuid);
        uuid.time_low = 0x5151;
        tbs_dbid_t dbid = 0;
        if (skf_db_trans_start(1) != 0 || skf_db_vob_create(&uuid, "probe:/vobs/written", &dbid) != 0 ||
            skf_db_trans_end(1) != 0)
            return 124;
    }
    char name[1024] = "unset";
    tbs_status_t st = skf_db_dump_db(name, sizeof name);
    std::string letter = db_state[0] != '\0' ? std::string(1, db_state[0]) : "none";
    printf("status %d name %s state %s open %d\n", (int)st, name[0] != '\0' ? name : "-",
           letter.c_str(), skf_db_open);
    return 0;
}
