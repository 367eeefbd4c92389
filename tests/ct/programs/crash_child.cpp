// Child program of the crash tests: runs the planned write transactions of a seed on the
// test database and reports each committed one on descriptor 3. Through the engine's I/O seam
// it kills itself with SIGKILL just before the write or sync numbered by its kill point
// (counted from the first transaction on), which leaves the files exactly as a crash at that
// point would.
//
// With 0 transactions it only opens and closes the database, counting from the open on, so
// that a replay at open can be killed part way.
//
// Usage: ct_crash_child <dir> <seed> <transactions> <kill point, 0 = none> <options> <pages>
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

namespace {

enum { kReportFd = 3 };
long g_kill_at = 0;
long g_count = 0;
bool g_armed = false;

// Every write and sync attempt of the engine is a point.
int point(dt_io_call *call, void *)
{
    if (g_armed && (call->kind == DT_IO_WRITE || call->kind == DT_IO_SYNC) &&
        ++g_count == g_kill_at)
        ::kill(::getpid(), SIGKILL);
    return 0;
}

void report(const char *line, int n)
{
    if (n > 0 && ::write(kReportFd, line, static_cast<size_t>(n)) != n)
        ::_exit(7);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s dir seed transactions kill-point options pages\n", argv[0]);
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/";
    uint32_t seed = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    int transactions = std::atoi(argv[3]);
    g_kill_at = std::atol(argv[4]);
    int options = std::atoi(argv[5]);
    int pages = std::atoi(argv[6]);

    dt_set_io_hook(point, nullptr);
    d_setpages(pages, 2);
    dt_task task = nullptr;
    if (dt_opentask(&task) != 0 || dt_dbwdir(dir.c_str(), &task) != 0)
        return 3;
    dt_on_opt(options, &task);
    g_armed = transactions == 0;
    if (dt_open(crashtest::kDbName, "o", &task) != 0)
        return 4;
    g_armed = false;
    crashtest::model m;
    std::string why = crashtest::read_back(&m);
    if (!why.empty()) {
        std::fprintf(stderr, "crash child: %s\n", why.c_str());
        return 5;
    }
    g_armed = true;
    for (int t = 0; t < transactions; t++) {
        std::vector<crashtest::op> ops = crashtest::plan(m, seed, t);
        int s = crashtest::run(ops, t);
        if (s != 0) {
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
