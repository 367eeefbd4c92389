// Runs the imsg_probe helper in a child process with a chosen environment and collects its
// standard output, standard error and exit status.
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

namespace imsg_test {

// Runs the probe in a forked child and returns what it wrote and how it ended. The child clears
// the variables from message_env_vars, sets the caller's, sends both streams into files in a
// temporary directory and becomes the probe. The parent waits before it collects the files with
// read_file. Since the output goes to files and not to pipes, a long text cannot block the child.
struct probe_result {
    std::string out;
    std::string err;
    int status = -1;
};

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Variables of the message system that a test must not inherit from the runner.
inline const char *const *message_env_vars()
{
    static const char *const vars[] = {
        "PRINT_SUBSYS", "PRINT_SUBSYS_OK", "IMSG_IO_INTERLEAVE", "KELMANE_ENABLE_ATE_MESSAGES",
        "KELMANE_IMSG_CAPTURE_LOG", "TRACE_VERBOSITY", "TRACE_SUBSYS", "IMSG_DUP_OUTPUT",
        "NLSPATH", "LANG", "LC_ALL", "LC_MESSAGES", nullptr};
    return vars;
}

inline probe_result run_probe(const std::vector<std::pair<std::string, std::string>> &env,
                              const std::vector<std::string> &args)
{
    tarn_test::TempDir dir("imsg");
    std::string out_path = dir.file("out"), err_path = dir.file("err");
    pid_t pid = fork();
    if (pid == 0) {
        // Clearing comes before setting, so that a caller may give a value to a variable from the
        // list.
        for (const char *const *v = message_env_vars(); *v != nullptr; v++)
            unsetenv(*v);
        for (const auto &kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 126 marks a failed setup of the streams and 127 a failed start of the probe; _exit skips
        // the exit handlers and buffers copied from the parent.
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(126);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(IMSG_PROBE_PATH));
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(IMSG_PROBE_PATH, argv.data());
        _exit(127);
    }
    probe_result r;
    int status = 0;
    // A death by signal is reported as 128 plus its number, as shells do; a failed fork or wait
    // leaves -1.
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

}  // namespace imsg_test
