// Test helper: log-file and daemon-logging scenarios in a fresh process. The first argument
// names the scenario, the second the log path. Facts go to standard output (before daemon
// logging starts) or to the file named by a third argument.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "../../../lib/ks/imsg_int.h"  // the daemon log's reopen time, to pass the hour
#include "ks/imsg.h"
#include "ks/imsg_log.h"
#include "ks/ks_product.h"

namespace {

void info(const char *text) { imsg_print(IMSG_INFO, text, -1); }

int write_all(int fd, const std::string &text)
{
    size_t at = 0;
    while (at < text.size()) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n <= 0)
            return -1;
        at += (size_t)n;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    ks_system_init();
    imsg_set_app_name("probe");
    if (argc < 3)
        return 2;
    std::string scenario = argv[1];
    const char *path = argv[2];
    if (scenario == "header" || scenario == "plain") {
        FILE *log = imsg_start_log(path, 0, scenario == "header");
        printf("stream is stderr %d\n", log == stderr);
        fflush(stdout);
        info("into the log\n");
        imsg_print(IMSG_WARNING, "warned\n", -1);
        imsg_end_log();
        info("after the end\n");
        return 0;
    }
    if (scenario == "twice") {
        imsg_start_log_file(path);
        imsg_start_log_file(path);
        info("between\n");
        imsg_end_log();
        info("after one end\n");
        imsg_end_log();
        return 0;
    }
    if (scenario == "daemon") {
        int rc = imsg_init_daemon(path);
        info(rc == 0 ? "daemon set up\n" : "daemon failed\n");
        if (write_all(1, "x\n") != 0 || write_all(2, "y\n") != 0)
            return 3;
        // Far more than a pipe holds, written straight to the descriptor between messages.
        std::string block;
        for (int i = 0; i < 3000; i++)
            block += "line " + std::to_string(i) + " " + std::string(90, 'z') + "\n";
        if (write_all(1, block) != 0)
            return 3;
        info("two\nlines\n");
        printf("through stdout\n");
        imsg_print(IMSG_ERROR, "an error\n", -1);
        // An hour has passed: the next message reopens the log by name.
        std::string moved = std::string(path) + ".old";
        rename(path, moved.c_str());
        imsg_lock();
        imsg_open_daemon_file_time = 0;
        imsg_unlock();
        info("after the move\n");
        if (write_all(1, "tail without a message\n") != 0)
            return 3;
        return 0;  // the exit drains what is left
    }
    if (scenario == "abe") {
        int rc = imsg_init_abe(path);
        printf("rc %d shared %d cloexec %d\n", rc, real_stdout == real_stderr,
               (fcntl(fileno(real_stdout), F_GETFD) & FD_CLOEXEC) != 0);
        info("into the log\n");
        imsg_print(IMSG_ERROR, "an error\n", -1);
        imsg_lock();
        imsg_open_daemon_file_time = 0;
        imsg_unlock();
        info("reopened\n");
        printf("after reopen shared %d cloexec %d\n", real_stdout == real_stderr,
               (fcntl(fileno(real_stdout), F_GETFD) & FD_CLOEXEC) != 0);
        return 0;
    }
    if (scenario == "daemon-link") {
        int rc = imsg_init_daemon(path);
        printf("rc %d daemon %d\n", rc, imsg_am_daemon());
        fflush(stdout);
        info("still on stdout\n");
        return 0;
    }
    if (scenario == "suspend") {
        imsg_suspend_daemon_logging();
        imsg_resume_daemon_logging();
        printf("daemon %d\n", imsg_am_daemon());
        fflush(stdout);
        info("plain output\n");
        return 0;
    }
    if (scenario == "suspended-daemon") {
        imsg_init_daemon(path);
        info("before\n");
        imsg_suspend_daemon_logging();
        if (write_all(1, "held in the pipe\n") != 0)
            return 3;
        imsg_print(IMSG_ERROR, "while suspended\n", -1);
        imsg_resume_daemon_logging();
        info("after\n");
        return 0;
    }
    return 2;
}
