// Child program of the crash and I/O-error tests: runs the planned write transactions of a
// seed on the test database and reports each committed one on descriptor 3. Through the
// engine's I/O seam it kills itself with SIGKILL just before the system call numbered by its
// point (counted from the first transaction on, among the calls of the kinds it watches),
// which leaves the files exactly as a crash at that point would; or, told to fail, makes that
// one call fail with EIO and reports the transaction it fell in ("fired <t>") and the status
// the failing transaction returned ("failed <t> <status>").
//
// With 0 transactions it only opens and closes the database, counting from the open on, so
// that a replay at open can be killed (or failed) part way.
//
// With the journal option among its options it opens the database in the shared mode (under
// the lock manager that LOCKMGR names); CT_CRASH_JOURNAL_LIMIT, when set, is then the
// journal's checkpoint limit in bytes (below what the engine's call allows, so that a short
// run checkpoints).
//
// Usage: ct_crash_child <dir> <seed> <transactions> <point, 0 = none> <options> <pages>
//                       [kill|fail [kinds]]
// kinds: letters of the calls watched, w write, s sync, r read, o open (default "ws").
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "crash_workload.h"
#include "ct/dio.h"
#include "ct/io_seam.h"
#include "ct/open.h"
#include "task_int.h"

namespace {

enum { kReportFd = 3 };
long g_point = 0;
long g_count = 0;
bool g_armed = false;
bool g_fail = false;
std::string g_kinds = "ws";
int g_transaction = -1;   // the transaction running, -1 at the open

void report(const char *line, int n)
{
    if (n > 0 && ::write(kReportFd, line, static_cast<size_t>(n)) != n)
        ::_exit(7);
}

bool watched(dt_io_kind kind)
{
    char letter = kind == DT_IO_WRITE ? 'w'
                  : kind == DT_IO_SYNC ? 's'
                  : kind == DT_IO_READ ? 'r'
                  : kind == DT_IO_OPEN ? 'o'
                                       : 0;
    return letter != 0 && g_kinds.find(letter) != std::string::npos;
}

// A file that failed to open stays that way (the engine opens again after closing another
// file, which must not hide the failure); reads, writes and syncs fail once.
std::string g_unopenable;

int point(dt_io_call *call, void *)
{
    if (call->kind == DT_IO_OPEN && !g_unopenable.empty() && g_unopenable == call->path)
        return EIO;
    if (!g_armed || !watched(call->kind) || ++g_count != g_point)
        return 0;
    if (call->kind == DT_IO_OPEN)
        g_unopenable = call->path;
    if (!g_fail)
        ::kill(::getpid(), SIGKILL);
    char line[32];
    report(line, std::snprintf(line, sizeof line, "fired %d\n", g_transaction));
    std::fprintf(stderr, "crash child: call %ld (kind %d, fd %d, %s) fails\n", g_count,
                 static_cast<int>(call->kind), call->fd, call->path != nullptr ? call->path : "");
    return EIO;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 7 || argc > 9) {
        std::fprintf(stderr, "usage: %s dir seed transactions point options pages [kill|fail [kinds]]\n",
                     argv[0]);
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/";
    uint32_t seed = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    int transactions = std::atoi(argv[3]);
    g_point = std::atol(argv[4]);
    int options = std::atoi(argv[5]);
    int pages = std::atoi(argv[6]);
    g_fail = argc > 7 && std::strcmp(argv[7], "fail") == 0;
    if (argc > 8)
        g_kinds = argv[8];

    dt_set_io_hook(point, nullptr);
    d_setpages(pages, 2);
    dt_task task = nullptr;
    if (dt_opentask(&task) != 0 || dt_dbwdir(dir.c_str(), &task) != 0)
        return 3;
    dt_on_opt(options, &task);
    g_armed = transactions == 0;
    const bool journal = (options & DT_OPT_JOURNAL) != 0;
    if (journal)
        ::setenv("DBUSERID", "crash", 1);
    if (dt_open(crashtest::kDbName, journal ? "s" : "o", &task) != 0) {
        char line[48];
        report(line, std::snprintf(line, sizeof line, "failed -1 %d\n", db_status));
        return 4;
    }
    g_armed = false;
    const char *limit = std::getenv("CT_CRASH_JOURNAL_LIMIT");
    if (journal && limit != nullptr)
        db_global.tjf_limit = std::atoi(limit);
    crashtest::model m;
    std::string why = crashtest::read_back(&m);
    if (!why.empty()) {
        std::fprintf(stderr, "crash child: %s\n", why.c_str());
        return 5;
    }
    g_armed = true;
    for (int t = 0; t < transactions; t++) {
        g_transaction = t;
        std::vector<crashtest::op> ops = crashtest::plan(m, seed, t);
        int s = crashtest::run(ops, t);
        if (s != 0) {
            char line[48];
            report(line, std::snprintf(line, sizeof line, "failed %d %d\n", t, s));
            std::fprintf(stderr, "crash child: transaction %d: %d\n", t, s);
            return 6;
        }
        crashtest::apply(&m, ops);
        char line[32];
        int n = std::snprintf(line, sizeof line, "%d\n", t);
        report(line, n);
    }
    g_armed = false;
    char line[48];
    int n = std::snprintf(line, sizeof line, "points %ld\n", g_count);
    report(line, n);
    dt_close(&task);
    dt_closetask(&task);
    // Leaves without exit handlers, the way a killed run would.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}
