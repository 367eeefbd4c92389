// Child program of the start-up and recovery tests, started with the product tree the test
// chooses (KELMANEHOME), so that each run finds its own server directory and dumpers:
//   skfdb_init_probe <view directory> <request> [force]
// with the storage pool set up first, as the agent has it, and the request one of
//   init      tarn_db_init
//   reset     tarn_db_init, then tarn_db_reset
//   recover   tarn_db_recover (with force when asked), likewise dump and load
//   crash     tarn_db_init, one write transaction committed (VOB "probe:/committed", and the
//             view record when there is none), then a second one left open (VOB
//             "probe:/uncommitted") when the process kills itself
//   contend   tarn_db_init on the main thread while a second thread, once the file
//             "dumping" appears in the view (the test's dumper makes it), starts a write
//             transaction: prints "contender status <n> state <letter> dumped <0|1>" with what
//             it found when its transaction began (dumped: a "db.dumped" directory was there)
// The database's exit hook is registered for every request, as the agent has it.
// Prints "status <n> created <0|1> state <letter or none> open <0|1>" and exits with 0; any
// other exit status means the set-up failed.
//
// TARN_PROBE_KILL=<call>:<letter>[:<n>] kills the process (SIGKILL) at the n-th engine call of
// that kind (open, read, write, sync; n 1 by default) made while the state letter in memory is
// <letter>: a crash at a point of the test's choice. TARN_PROBE_FAIL (same form) makes that
// call and every later one of its kind under the letter fail with EIO instead.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "ct/io_seam.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_service.h"
#include "skfdb/skfdb_startup.h"
#include "skfdb/skfdb_vob.h"

namespace {

// Where the test stops the process or fails its calls.
struct Fault {
    dt_io_kind kind = DT_IO_KINDS;
    char letter = 0;
    int left = 1;
    bool kill = false;
};

int fault_hook(dt_io_call *call, void *arg)
{
    Fault *at = static_cast<Fault *>(arg);
    if (call->kind != at->kind || db_state[0] != at->letter)
        return 0;
    if (at->left > 1) {
        at->left--;
        return 0;
    }
    if (at->kill)
        kill(getpid(), SIGKILL);
    return EIO;
}

bool parse_fault(const char *text, Fault *at)
{
    static const struct {
        const char *name;
        dt_io_kind kind;
    } kinds[] = {{"open", DT_IO_OPEN}, {"read", DT_IO_READ}, {"write", DT_IO_WRITE},
                 {"sync", DT_IO_SYNC}};
    std::string spec = text;
    size_t colon = spec.find(':');
    if (colon == std::string::npos || colon + 1 >= spec.size())
        return false;
    for (const auto &k : kinds)
        if (spec.compare(0, colon, k.name) == 0)
            at->kind = k.kind;
    at->letter = spec[colon + 1];
    if (colon + 2 < spec.size()) {
        if (spec[colon + 2] != ':')
            return false;
        at->left = atoi(spec.c_str() + colon + 3);
    }
    return at->kind != DT_IO_KINDS && at->left > 0;
}

tbs_uuid_t uuid_of(uint32_t n)
{
    tbs_uuid_t uuid;
    memset(&uuid, 0, sizeof uuid);
    uuid.time_low = n;
    return uuid;
}

bool create_vob(uint32_t n, const char *name)
{
    tbs_uuid_t uuid = uuid_of(n);
    tbs_dbid_t dbid = 0;
    return skf_db_vob_create(&uuid, name, &dbid) == 0;
}

// The view record, which every dump needs, unless there is one.
bool have_view_record(void)
{
    uint32_t gn = 0;
    if (skf_db_get_vns_view_gn(&gn) == 0)
        return true;
    tbs_uuid_t view = uuid_of(0x71e3);
    return skf_db_create_vns_view(&view, 1) == 0;
}

// The second thread of "contend": a write transaction as soon as the dump has begun.
void contend(void)
{
    for (int i = 0; i < 1000 && access("dumping", F_OK) != 0; i++)
        usleep(10000);
    tbs_status_t st = skf_db_trans_start(1);
    std::string letter = db_state[0] != '\0' ? std::string(1, db_state[0]) : "none";
    bool dumped = access("db.dumped", F_OK) == 0;
    if (st == 0)
        skf_db_trans_end(1);
    printf("contender status %d state %s dumped %d\n", (int)st, letter.c_str(), dumped ? 1 : 0);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || chdir(argv[1]) != 0)
        return 120;
    ks_system_init();
    const std::string request = argv[2];
    const int force = argc > 3 && strcmp(argv[3], "force") == 0;
    static Fault fault;
    const char *spec = getenv("TARN_PROBE_KILL");
    fault.kill = spec != nullptr;
    if (spec == nullptr)
        spec = getenv("TARN_PROBE_FAIL");
    if (spec != nullptr) {
        if (!parse_fault(spec, &fault))
            return 121;
        dt_set_io_hook(fault_hook, &fault);
    }
    if (tarn_storage_init() != 0)
        return 122;
    int32_t created = 0;
    tbs_status_t st = 0;
    if (request == "contend") {
        std::thread other(contend);
        st = tarn_db_init(&created);
        other.join();
    } else if (request == "init" || request == "reset" || request == "crash")
        st = tarn_db_init(&created);
    else
        pfm_on_exit(tarn_db_on_exit, nullptr);
    if (request == "reset" && st == 0)
        st = tarn_db_reset();
    else if (request == "recover")
        st = tarn_db_recover(nullptr, force);
    else if (request == "dump")
        st = tarn_db_dump(nullptr, force);
    else if (request == "load")
        st = tarn_db_load(nullptr, force);
    else if (request == "crash") {
        if (st != 0 || skf_db_trans_start(1) != 0 || !create_vob(0xc0, "probe:/committed") ||
            !have_view_record() || skf_db_trans_end(1) != 0 || skf_db_trans_start(1) != 0 ||
            !create_vob(0xc1, "probe:/uncommitted"))
            return 123;
        kill(getpid(), SIGKILL);
    } else if (request != "init" && request != "reset" && request != "contend")
        return 124;
    std::string letter = db_state[0] != '\0' ? std::string(1, db_state[0]) : "none";
    printf("status %d created %d state %s open %d\n", (int)st, (int)created, letter.c_str(),
           skf_db_open);
    fflush(stdout);
    return 0;
}
