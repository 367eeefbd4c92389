// tarn_dumper_1: writes the logical dump of the view database of one view directory. Its exit
// status is the agent's only signal: 0 means a complete dump lies in the view directory (or the
// version line was asked for); every failure, a usage error included, ends with 2.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "ks/strutl_mb.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_dump.h"

namespace {

const char usage_format[] = "usage:%s <view directory>\n";
const char open_format[] = "Unable to open file \"%s\": %s.\n";
const char refused_format[] =
    "Unable to dump view \"%s\": its state \"%s\" refuses read transactions.\n";

[[noreturn]] void usage_exit(const char *program)
{
    imsg_print(IMSG_ERROR, usage_format, -1, program);
    pfm_exit(2);
    _exit(2);  // pfm_exit does not return
}

bool is_version_request(const char *argument)
{
    static const char *const names[] = {"-Ver", "-Version", "-VerAll"};
    for (const char *name : names)
        if (strutl_stricoll(argument, name) == 0)
            return true;
    return false;
}

// The state letter as it can be shown: the letter, or its code when it is not printable.
void letter_text(char letter, char *text, size_t size)
{
    if (letter == '\0')
        snprintf(text, size, "none");
    else if (isprint((unsigned char)letter))
        snprintf(text, size, "%c", letter);
    else
        snprintf(text, size, "\\x%02x", (unsigned)(unsigned char)letter);
}

}  // namespace

int main(int argc, char **argv)
{
    dump_file_info info;
    memset(&info, 0, sizeof info);
    info.stamp = (uint32_t)time(NULL);
    info.number = 0;
    info.stream = NULL;

    ks_system_init();
    setlocale(LC_ALL, "");

    const char *program = argc > 0 ? argv[0] : TARN_DUMPER_PROGRAM;
    char app_name[256];
    snprintf(app_name, sizeof app_name, "%s(%d)", program, (int)getpid());
    imsg_set_app_name(app_name);

    if (argc > 1 && is_version_request(argv[1])) {
        tarn_dumper_1_print_verid();
        pfm_exit(0);
    }

    // No option is known: getopt complains about any of them itself.
    if (getopt(argc, argv, "") != -1 || optind >= argc)
        usage_exit(program);

    const char *directory = argv[optind];
    if (chdir(directory) != 0) {
        imsg_print(IMSG_ERROR, open_format, -1, directory, imsg_strerror(errno));
        pfm_exit(2);
    }
    if (optind + 1 < argc)
        usage_exit(program);

    if (imsg_get_desired_verbosity() > 0 && imsg_should_trace("skiff_db_utls", 1))
        imsg_print(IMSG_INFO, "Dumping DB %s\n", -1, ".");

    static char home[1024];
    if (getcwd(home, sizeof home) == NULL) {
        imsg_print(IMSG_ERROR, open_format, -1, directory, imsg_strerror(errno));
        pfm_exit(2);
    }
    view_home = home;

    // One dumper per view, before anything of the view is opened or changed.
    pid_t holder = 0;
    if (skf_db_dump_lock(&holder) != 0)
        pfm_exit(2);

    if (skf_db_state_file_open() != 0)
        pfm_exit(2);
    if (skf_db_open_db(0, SKF_DB_DEFAULT_PAGES) != 0)
        pfm_exit(2);

    // Every pass reads in a read transaction: a letter that refuses them means no dump can be
    // made, which is told before any dump file is written.
    if (skf_db_trans_start(0) != 0) {
        char letter[8];
        letter_text(db_state[0], letter, sizeof letter);
        imsg_print(IMSG_ERROR, refused_format, -1, view_home, letter);
        pfm_exit(2);
    }
    skf_db_trans_end(0);

    if (open_dump_file(&info) != 0)
        pfm_exit(2);
    // A dump stopped before "Eof" ends at once; one that reached it is closed first, and still
    // fails when a pass recorded a failure or the last file cannot be closed.
    tbs_status_t status = skf_db_dump_passes(&info);
    if (!info.eof_written)
        pfm_exit(2);
    skf_db_close_db();
    if (close_dump_file(&info) != 0 || status != 0)
        pfm_exit(2);
    return 0;
}
