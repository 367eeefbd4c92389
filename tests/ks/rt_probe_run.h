// Runs one of the event-loop, log or hash helper programs in a child process (fork, then exec)
// with extra environment variables, and collects its standard output, standard error and
// ending.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_env.h"

namespace rt_test {

// Outcome of one child run. The status is kept as waitpid encodes it, so exited first asks whether
// the child ended by itself; a child killed by a signal matches no code.
struct Run {
    std::string out;
    std::string err;
    int status = 0;  // as from waitpid
    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

inline std::string slurp(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline Run run(const char *program, const std::vector<std::string> &args,
               const std::vector<std::pair<std::string, std::string>> &env = {})
{
    tarn_test::TempDir dir("rtrun");
    std::string out_path = dir.file("out"), err_path = dir.file("err");
    // The pointers borrow the strings of program and args, which outlive the exec. The list must
    // end with a null pointer for execv.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Only the child's environment changes. The removals come first, so env can still give one
        // of these variables a value.
        for (const char *v : {"PRINT_SUBSYS", "PRINT_SUBSYS_OK", "TRACE_VERBOSITY", "LANG",
                              "LC_ALL", "NLSPATH", "IMSG_DUP_OUTPUT"})
            unsetenv(v);
        for (const auto &kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 126 means that the output could not be redirected and 127 that the exec failed. _exit
        // skips the exit handlers and stdio buffers inherited from the test process.
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(126);
        execv(program, argv.data());
        _exit(127);
    }
    Run r;
    if (pid > 0)
        waitpid(pid, &r.status, 0);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
}

}  // namespace rt_test
