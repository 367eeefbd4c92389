// The tests' child processes (see child_run.h).
#include "child_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <exception>

#include "test_env.h"

extern char **environ;

namespace tarn_test {

namespace {

// The child's environment: this process's, less the variables unset or set, plus those set.
std::vector<std::string> child_environment(const ChildSetup &setup)
{
    auto dropped = [&](const std::string &name) {
        for (const std::string &u : message_variables())
            if (u == name)
                return true;
        for (const std::string &u : setup.unset)
            if (u == name)
                return true;
        for (const auto &kv : setup.env)
            if (kv.first == name)
                return true;
        return false;
    };
    std::vector<std::string> result;
    for (char **e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        if (!dropped(entry.substr(0, entry.find('='))))
            result.push_back(entry);
    }
    for (const auto &kv : setup.env)
        result.push_back(kv.first + "=" + kv.second);
    return result;
}

// The program to exec: a name without a '/' is looked up in PATH.
std::string program_path(const std::string &program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = (end > at ? dirs.substr(at, end - at) : ".") + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return program;
}

// An argument or environment vector of pointers into strings that outlive it.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (std::string &s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// In a child about to exec: an empty signal mask and no ignored signal.
void reset_signals()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            signal(sig, SIG_DFL);
    }
}

void write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += (size_t)n;
    }
}

// In a child: standard input from /dev/null; false on failure.
bool no_input()
{
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0)
        return false;
    if (in > 0)
        close(in);
    return true;
}

// In a child: standard input from /dev/null, standard output (and error, merged or apart) into the capture files; false on
// failure.
bool redirect(const std::string &out_path, const std::string &err_path, bool merge)
{
    if (!no_input())
        return false;
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, 1) < 0)
        return false;
    int err = merge ? out : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || dup2(err, 2) < 0)
        return false;
    if (out > 2)
        close(out);
    if (err > 2 && err != out)
        close(err);
    return true;
}

bool wait_for(pid_t pid, int *status, int flags = 0)
{
    for (;;) {
        pid_t got = waitpid(pid, status, flags);
        if (got == pid)
            return true;
        if (got == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

// Appends what fd has to text until it would block or ends; false at its end.
bool read_some(int fd, std::string &text)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, (size_t)n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;  // end, or EIO of a terminal without a writer
    }
}

// A new pseudo-terminal: the master (non-blocking), the slave held open by the test, and the
// slave's name for the child.
struct Terminal {
    int master = -1;
    int slave = -1;
    std::string name;
    bool open_pair()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        name = ptsname(master);
        slave = open(name.c_str(), O_RDWR | O_NOCTTY);
        return slave >= 0 && fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) == 0;
    }
    ~Terminal()
    {
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }
};

// In a child: the setup's environment applied to this process's.
void apply_environment(const ChildSetup &setup)
{
    for (const std::string &name : message_variables())
        unsetenv(name.c_str());
    for (const std::string &name : setup.unset)
        unsetenv(name.c_str());
    for (const auto &kv : setup.env)
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
}

// In a child: execs the program. Without a before hook the environment was made before the fork;
// with one, the hook may change the environment too, so the setup's variables are applied here
// and the program gets the environment as the hook leaves it.
void exec_program(const std::string &path, std::vector<char *> &argv, std::vector<char *> &envp,
                  const ChildSetup &setup)
{
    if (!setup.before) {
        execve(path.c_str(), argv.data(), envp.data());
        return;
    }
    apply_environment(setup);
    setup.before();
    execve(path.c_str(), argv.data(), environ);
}

// Everything a child needs to start a program, made before the fork: the child then only
// redirects and execs.
struct ProgramStart {
    std::vector<std::string> arg_strings;
    std::vector<std::string> env_strings;
    std::vector<char *> argv;
    std::vector<char *> envp;
    std::string path;
    std::string cannot_run;

    ProgramStart(const std::string &program, const std::vector<std::string> &args,
                 const ChildSetup &setup)
        : arg_strings{program}, env_strings(child_environment(setup)), path(program_path(program)),
          cannot_run("cannot run " + program + "\n")
    {
        arg_strings.insert(arg_strings.end(), args.begin(), args.end());
        argv = pointers(arg_strings);
        envp = pointers(env_strings);
    }

    // In the child, its descriptors in place: the working directory, the signals, the program.
    [[noreturn]] void in_child(const ChildSetup &setup)
    {
        if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0)
            _exit(126);
        reset_signals();
        exec_program(path, argv, envp, setup);
        write_all(2, cannot_run);
        _exit(127);
    }
};

// "signal 6 (SIGABRT)".
std::string signal_text(int sig)
{
    const char *abbrev = sigabbrev_np(sig);
    return "signal " + std::to_string(sig) + " (SIG" + (abbrev ? abbrev : "?") + ")";
}

int exit_status_of(int result)
{
    if (result == 0)
        return 0;
    return result > 0 && result < 256 ? result : 1;
}

}  // namespace

bool ChildRun::exited() const { return started && WIFEXITED(wait_status); }

bool ChildRun::exited(int code) const { return exited() && WEXITSTATUS(wait_status) == code; }

int ChildRun::exit_code() const { return exited() ? WEXITSTATUS(wait_status) : -1; }

bool ChildRun::signalled(int sig) const { return signal() == sig; }

int ChildRun::signal() const
{
    return started && WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
}

std::string ChildRun::ending() const
{
    if (!started)
        return "not started";
    if (exited())
        return "exit status " + std::to_string(exit_code());
    if (signal() != 0)
        return signal_text(signal());
    return "wait status " + std::to_string(wait_status);
}

namespace {

// In a forked child whose descriptors are in place: the setup, then the body; never returns.
[[noreturn]] void run_body(const std::function<int()> &body, const ChildSetup &setup,
                           bool failed_before)
{
    if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) {
        fprintf(stderr, "child: cannot work in %s: %s\n", setup.cwd.c_str(), strerror(errno));
        _exit(126);
    }
    apply_environment(setup);
    int result = 1;
    // Nothing may leave the body: the child would go on running the test program.
    try {
        if (setup.before)
            setup.before();
        result = body();
    } catch (const std::exception &e) {
        fprintf(stderr, "child: exception: %s\n", e.what());
    } catch (...) {
        fprintf(stderr, "child: exception\n");
    }
    if (result == 0 && !failed_before && ::testing::Test::HasFailure())
        result = 1;
    fflush(nullptr);
    _exit(exit_status_of(result));
}

}  // namespace

ChildRun run_in_child(const std::function<int()> &body)
{
    return run_in_child({}, body);
}

ChildRun run_in_child(const ChildSetup &setup, const std::function<int()> &body)
{
    ChildRun run;
    TempDir capture("child");
    std::string out_path = capture.file("out"), err_path = capture.file("err");
    bool failed_before = ::testing::Test::HasFailure();
    fflush(nullptr);
    pid_t pid = setup.fork_with != nullptr ? setup.fork_with() : fork();
    if (pid == 0) {
        if (!redirect(out_path, err_path, setup.merge_output))
            _exit(126);
        run_body(body, setup, failed_before);
    }
    if (pid > 0 && wait_for(pid, &run.wait_status))
        run.started = true;
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

ChildRun run_program(const std::string &program, const std::vector<std::string> &args,
                     const ChildSetup &setup)
{
    ChildRun run;
    ProgramStart start(program, args, setup);
    TempDir capture("program");
    std::string out_path = capture.file("out"), err_path = capture.file("err");
    Terminal terminal;
    if (setup.on_terminal && !terminal.open_pair())
        return run;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!redirect(out_path, err_path, setup.merge_output))
            _exit(126);
        if (setup.on_terminal) {
            setsid();
            int tty = open(terminal.name.c_str(), O_RDWR);  // the controlling terminal
            if (tty < 0 || dup2(tty, 1) < 0)
                _exit(126);
            if (setup.merge_output)
                dup2(tty, 2);
        }
        start.in_child(setup);
    }
    if (pid < 0)
        return run;
    if (setup.on_terminal) {
        // The terminal is read while the program runs: its buffer is small.
        std::string shown;
        for (;;) {
            bool ended = wait_for(pid, &run.wait_status, WNOHANG);
            struct pollfd pfd = {terminal.master, POLLIN, 0};
            poll(&pfd, 1, ended ? 0 : 20);
            read_some(terminal.master, shown);
            if (ended)
                break;
        }
        run.started = true;
        struct termios modes;
        if (tcgetattr(terminal.slave, &modes) == 0)
            run.terminal_lflag = (unsigned)modes.c_lflag;
        run.out = shown;
    } else {
        run.started = wait_for(pid, &run.wait_status);
        run.out = read_file(out_path);
    }
    run.err = read_file(err_path);
    if (setup.merge_output && !setup.on_terminal)
        run.err.clear();
    return run;
}

RunningChild::RunningChild(const std::string &program, const std::vector<std::string> &args,
                           const ChildSetup &setup)
{
    ProgramStart program_start(program, args, setup);
    start(setup, [&] { program_start.in_child(setup); });
}

RunningChild::RunningChild(const std::function<int()> &body) : RunningChild({}, body) {}

RunningChild::RunningChild(const ChildSetup &setup, const std::function<int()> &body)
{
    bool failed_before = ::testing::Test::HasFailure();
    start(setup, [&] { run_body(body, setup, failed_before); });
}

void RunningChild::start(const ChildSetup &setup, const std::function<void()> &in_child)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    fflush(nullptr);
    pid_t pid = setup.fork_with != nullptr ? setup.fork_with() : fork();
    if (pid == 0) {
        if (!no_input())
            _exit(126);
        dup2(out[1], 1);
        dup2(setup.merge_output ? out[1] : err[1], 2);
        in_child();
        _exit(126);
    }
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return;
    }
    pid_ = pid;
    out_fd_ = out[0];
    err_fd_ = err[0];
}

RunningChild::~RunningChild()
{
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        int status = 0;
        wait_for(pid_, &status);
    }
    if (out_fd_ >= 0)
        close(out_fd_);
    if (err_fd_ >= 0)
        close(err_fd_);
}

bool RunningChild::pump(int timeout_ms)
{
    struct pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0)
        return false;
    int ready = poll(fds, 2, timeout_ms);
    if (ready < 0 && errno != EINTR)
        return false;
    bool any = false;
    for (int i = 0; ready > 0 && i < 2; i++) {
        int &fd = i == 0 ? out_fd_ : err_fd_;
        if (fd < 0 || fds[i].revents == 0)
            continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            (i == 0 ? out_ : err_).append(buf, (size_t)n);
            any = true;
        } else if (n == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
    }
    return any;
}

bool RunningChild::read_until(const std::string &text)
{
    // Standard error is read as well, so that a child writing much there never blocks.
    while (out_.find(text) == std::string::npos) {
        if (out_fd_ < 0)
            return false;
        pump(-1);
    }
    return true;
}

bool RunningChild::ended()
{
    while (pump(0)) {
    }
    if (!ended_ && pid_ > 0 && wait_for(pid_, &wait_status_, WNOHANG))
        ended_ = true;
    return ended_;
}

bool RunningChild::wait_until_ended(double seconds)
{
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (ended())
            return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double spent = (double)(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
        if (spent >= seconds)
            return false;
        // The pipes wake the wait as soon as the child writes; a child whose pipes are closed
        // is looked at every 2 ms.
        if (!pump(2) && out_fd_ < 0 && err_fd_ < 0)
            usleep(2000);
    }
}

bool RunningChild::signal(int sig)
{
    return pid_ > 0 && !ended_ && kill(pid_, sig) == 0;
}

ChildRun RunningChild::finish()
{
    ChildRun run;
    while (out_fd_ >= 0 || err_fd_ >= 0)
        pump(-1);
    if (pid_ > 0) {
        if (!ended_)
            ended_ = wait_for(pid_, &wait_status_);
        run.started = ended_;
        run.wait_status = wait_status_;
        pid_ = -1;
    }
    run.out = out_;
    run.err = err_;
    return run;
}

namespace {

::testing::AssertionResult ending_failure(const ChildRun &run, const std::string &expected)
{
    return ::testing::AssertionFailure()
           << "the child ended with " << run.ending() << ", expected " << expected
           << "\n--- its standard output ---\n"
           << run.out << "\n--- its standard error ---\n"
           << run.err;
}

}  // namespace

::testing::AssertionResult exited_with(const ChildRun &run, int code)
{
    if (run.exited(code))
        return ::testing::AssertionSuccess();
    return ending_failure(run, "exit status " + std::to_string(code));
}

::testing::AssertionResult killed_by(const ChildRun &run, int sig)
{
    if (run.signalled(sig))
        return ::testing::AssertionSuccess();
    return ending_failure(run, signal_text(sig));
}

}  // namespace tarn_test

namespace tarn_test {

int HostdataChildTest::run(const std::function<int()> &body)
{
    ChildSetup setup = child_setup;
    setup.env.emplace_back("KVNE_HOSTDATA_DIR", host.path());
    setup.merge_output = true;
    ChildRun child = run_in_child(setup, body);
    output_ = child.out;
    return child.exit_code();
}

}  // namespace tarn_test
