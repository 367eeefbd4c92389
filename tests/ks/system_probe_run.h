// Helpers of the start-up and terminal tests: running the system probe program in a child
// process with a changed environment, its standard output on a pipe or on a
// pseudo-terminal, and collecting its output, its ending and the terminal's modes after it.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace system_test {

struct ProbeEnv {
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;
};

struct ProbeRun {
    bool started = false;
    std::string out;
    std::string err;
    int status = 0;             // as from waitpid
    bool echo_after = false;    // the terminal's ECHO mode after the probe ended (pty only)
    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

inline std::vector<std::string> child_environment(const ProbeEnv &env)
{
    std::vector<std::string> result;
    for (char **e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool drop = env.set.count(name) > 0;
        for (const std::string &u : env.unset)
            drop = drop || u == name;
        if (!drop)
            result.push_back(entry);
    }
    for (const auto &kv : env.set)
        result.push_back(kv.first + "=" + kv.second);
    return result;
}

inline void drain(int fd, std::string &into)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        into.append(buf, (size_t)n);
    }
}

// Runs the probe; with on_pty its standard output (and controlling terminal) is a new
// pseudo-terminal, else a pipe. Standard error is always a pipe.
inline ProbeRun run_probe(const std::vector<std::string> &args, const ProbeEnv &env = {},
                          bool on_pty = false)
{
    ProbeRun run;
    static char path[] = SYSTEM_PROBE_PATH;
    std::vector<char *> argv;
    argv.push_back(path);
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envs = child_environment(env);
    std::vector<char *> envp;
    for (std::string &e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2] = {-1, -1}, err[2];
    int master = -1, slave = -1;
    std::string slave_name;
    if (on_pty) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return run;
        slave_name = ptsname(master);
        // Held open by the test, so the terminal's modes outlive the probe.
        slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0)
            return run;
    } else if (pipe(out) != 0) {
        return run;
    }
    if (pipe(err) != 0)
        return run;

    pid_t pid = fork();
    if (pid == 0) {
        if (on_pty) {
            setsid();
            int tty = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
            if (tty < 0)
                _exit(126);
            dup2(tty, 1);
        } else {
            dup2(out[1], 1);
        }
        dup2(err[1], 2);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(path, argv.data(), envp.data());
        _exit(127);
    }
    close(err[1]);
    if (!on_pty)
        close(out[1]);
    run.started = pid > 0;
    if (!on_pty) {
        drain(out[0], run.out);
        close(out[0]);
    }
    drain(err[0], run.err);
    close(err[0]);
    waitpid(pid, &run.status, 0);
    if (on_pty) {
        // Everything the probe wrote is waiting on the master side.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        drain(master, run.out);
        struct termios t;
        run.echo_after = tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) != 0;
        close(slave);
        close(master);
    }
    return run;
}

}  // namespace system_test
