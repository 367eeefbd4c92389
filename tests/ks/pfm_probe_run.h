// Helpers of the process and fault management tests: running the pfm probe program in a
// child process (fork in the test, then exec) and collecting its output and ending.
#pragma once

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace pfm_test {

struct ProbeRun {
    std::string out;
    std::string err;
    int status = 0;  // as from waitpid
    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool signalled(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
};

// A started probe whose standard output and error come through pipes.
struct Probe {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

inline Probe start_probe(const std::vector<std::string> &args)
{
    int out[2], err[2];
    Probe probe;
    // Everything the child needs is made before the fork: it only execs.
    static char path[] = PFM_PROBE_PATH;
    std::vector<char *> argv;
    argv.push_back(path);
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (pipe(out) != 0 || pipe(err) != 0)
        return probe;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        // The probe starts as a program started from a shell would.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGTSTP, SIGCHLD})
            signal(sig, SIG_DFL);  // SIG_DFL or a caught one; never an inherited SIG_IGN
        execv(path, argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    probe.pid = pid;
    probe.out_fd = out[0];
    probe.err_fd = err[0];
    return probe;
}

// Reads from the probe's output until `text` has come (or the output ends).
inline bool read_until(const Probe &probe, std::string &out, const std::string &text)
{
    while (out.find(text) == std::string::npos) {
        char buf[512];
        ssize_t n = read(probe.out_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out.append(buf, (size_t)n);
    }
    return true;
}

// Collects everything the probe writes until both pipes end, then its ending.
inline ProbeRun finish_probe(Probe &probe, std::string out = "")
{
    ProbeRun run;
    run.out = std::move(out);
    struct pollfd fds[2] = {{probe.out_fd, POLLIN, 0}, {probe.err_fd, POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[512];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buf, (size_t)n);
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    while (waitpid(probe.pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    return run;
}

inline ProbeRun run_probe(const std::vector<std::string> &args)
{
    Probe probe = start_probe(args);
    return finish_probe(probe);
}

}  // namespace pfm_test
