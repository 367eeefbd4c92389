// Child processes of the tests: a body run in a forked child, or a program of the build run with
// its arguments and an environment of its own, with standard output and error captured and the
// ending (exit status or signal) reported; and a program left running while the test reads what
// it writes. Every test that needs a child process starts it through these.
//
// - Output is captured into files, so a child that writes much, or leaves a grandchild holding
//   its descriptors, never blocks the test; RunningChild uses pipes, to be read while it runs.
// - Setups are written as designated initializers: {.env = {{"NAME", "value"}}, .cwd = dir}.
// - Standard input is /dev/null, and the message system's variables (message_variables()) are
//   not passed on unless the setup sets them: what an earlier test set stays out.
// - A program starts as from a shell: an empty signal mask and no ignored signals. A body keeps
//   the test process's signal state (it is a fork of it).
// - A body's result is the child's exit status (0 when all went well; results outside 1..255
//   become 1), and a GoogleTest failure inside the body fails the child too.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_env.h"

namespace tarn_test {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// How a child starts.
struct ChildSetup {
    EnvList env{};                     // variables set in the child
    std::vector<std::string> unset{};  // variables removed from the child's environment
    std::string cwd{};                 // the child's working directory ("": the test's)
    bool merge_output = false;         // standard error goes where standard output goes
    // Standard output (and the controlling terminal, in a new session) is a new
    // pseudo-terminal; standard error stays apart. Programs only.
    bool on_terminal = false;
    // Runs in the child just before the body or the program (whose environment it may change).
    std::function<void()> before{};
    // Makes the child of a body: fork() unless given. A library whose per-process state (its
    // threads) must live on in the child gives its own fork here, e.g. kvthread_fork(1).
    pid_t (*fork_with)() = nullptr;
};

// How a child ended, and what it wrote.
struct ChildRun {
    bool started = false;       // the child was started (capture, fork and wait worked)
    int wait_status = 0;        // as from waitpid
    std::string out;            // standard output (with standard error when merged)
    std::string err;            // standard error
    unsigned terminal_lflag = 0;  // on_terminal: the terminal's local modes after the end

    bool exited() const;
    bool exited(int code) const;
    int exit_code() const;  // -1 unless it exited
    bool signalled(int sig) const;
    int signal() const;     // 0 unless a signal ended it
    // "exit status 3", "signal 6 (SIGABRT)" or "not started", for messages.
    std::string ending() const;
};

// Runs body in a forked child; see the contract above. The setup comes first, so that the
// body is the last argument.
ChildRun run_in_child(const std::function<int()> &body);
ChildRun run_in_child(const ChildSetup &setup, const std::function<int()> &body);

// Runs program with args (after its name) and waits for its end; a program named without a '/'
// is looked up in PATH.
ChildRun run_program(const std::string &program, const std::vector<std::string> &args,
                     const ChildSetup &setup = {});

// A program, or a body in a forked child, started with its standard output and error on pipes;
// the test reads its output while it runs, signals it, runs others beside it, and finishes it.
// A child not finished is killed and reaped when the object goes.
class RunningChild {
public:
    RunningChild(const std::string &program, const std::vector<std::string> &args,
                 const ChildSetup &setup = {});
    explicit RunningChild(const std::function<int()> &body);
    RunningChild(const ChildSetup &setup, const std::function<int()> &body);
    ~RunningChild();
    RunningChild(const RunningChild &) = delete;
    RunningChild &operator=(const RunningChild &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Reads standard output until text has come (true) or the output ends (false).
    bool read_until(const std::string &text);
    const std::string &out() const { return out_; }
    // Whether the child has ended, without waiting (what it wrote so far is read).
    bool ended();
    // Waits at most seconds for the child to end: whether it did.
    bool wait_until_ended(double seconds);
    // Sends sig to the child while it runs: whether it was sent.
    bool signal(int sig);
    // Reads both pipes to their end and waits for the child.
    ChildRun finish();

private:
    void start(const ChildSetup &setup, const std::function<void()> &in_child);
    // Reads once from each pipe that has something within timeout_ms (-1: no limit); whether
    // anything came.
    bool pump(int timeout_ms);

    pid_t pid_ = -1;
    bool ended_ = false;
    int wait_status_ = 0;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};

// Assertions on an ending that print the ending and the output when they fail:
//   EXPECT_TRUE(tarn_test::exited_with(run, 0));
::testing::AssertionResult exited_with(const ChildRun &run, int code);
::testing::AssertionResult killed_by(const ChildRun &run, int sig);

}  // namespace tarn_test

namespace tarn_test {

// A test whose scenarios each run in a child of their own, with a host-data directory of the
// test's (KVNE_HOSTDATA_DIR): what the libraries keep once per process starts afresh in every
// child. A derived fixture may add to child_setup; output() is what the last child wrote.
class HostdataChildTest : public ::testing::Test {
protected:
    TempDir host{"hd"};
    ChildSetup child_setup{};

    // Runs body in a child: its exit status, -1 when it did not exit.
    int run(const std::function<int()> &body);
    const std::string &output() const { return output_; }

private:
    std::string output_;
};

}  // namespace tarn_test
