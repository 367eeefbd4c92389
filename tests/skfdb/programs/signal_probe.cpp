// Child program of the transaction tests: a terminate signal that arrives inside a write
// transaction waits for the transaction's end, which commits and then ends the process with
// the signal's exit status.
//   skfdb_signal_probe <view directory>
// Prints "held" once the signal has been dispatched inside the transaction; "not reached" would
// follow the end if the process survived it.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include "ct/set.h"
#include "ks/pfm.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_schema.h"

int main(int argc, char **argv)
{
    if (argc != 2 || chdir(argv[1]) != 0)
        return 120;
    pfm_proc_init(PFM_PROCESS_PROGRAM);
    if (skf_db_state_file_open() != 0 || skf_db_open_db(0, SKF_DB_DEFAULT_PAGES) != 0 ||
        skf_db_trans_start(1) != 0)
        return 121;
    kill(getpid(), SIGTERM);
    // Wait until the signal-handling thread has turned the signal into a pending raise.
    int channel = pfm_get_notify_channel();
    fd_set set;
    do {
        FD_ZERO(&set);
        FD_SET(channel, &set);
    } while (select(channel + 1, &set, nullptr, nullptr, nullptr) < 0 && errno == EINTR);
    vns_db_view view;
    memset(&view, 0, sizeof view);
    view.vns_view_gn = 4242;
    if (dt_fillnew(VNS_VIEW, &view, &view_db_task, -1) != 0)
        return 122;
    printf("held\n");
    fflush(stdout);
    skf_db_trans_end(1);
    printf("not reached\n");
    return 0;
}
