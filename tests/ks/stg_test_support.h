// Helpers of the storage and list tests: capturing what the process writes to a descriptor,
// and running the storage probe program in a fresh process.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_env.h"

namespace stg_test {

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sends descriptor `fd` (1 or 2) to a temporary file until finish().
class FdCapture {
public:
    explicit FdCapture(int fd) : fd_(fd), dir_("capture")
    {
        fflush(nullptr);
        saved_ = dup(fd_);
        int file = open(dir_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, fd_);
        close(file);
    }
    ~FdCapture() { finish(); }
    FdCapture(const FdCapture &) = delete;
    FdCapture &operator=(const FdCapture &) = delete;

    std::string finish()
    {
        if (saved_ >= 0) {
            fflush(nullptr);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
            text_ = read_file(dir_.file("out"));
        }
        return text_;
    }

private:
    int fd_;
    int saved_ = -1;
    tarn_test::TempDir dir_;
    std::string text_;
};

struct ProbeRun {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

// Runs the storage probe with one scenario; `env` is set on top of this process's environment.
inline ProbeRun run_probe(const std::string &scenario, const EnvList &env)
{
    tarn_test::TempDir dir("probe");
    std::string out = dir.file("out"), err = dir.file("err");
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto &[name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        execl(STG_PROBE_PATH, "stg_probe", scenario.c_str(), (char *)nullptr);
        _exit(127);
    }
    ProbeRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exit_code = WEXITSTATUS(status);
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
}

// The environment that traces "ks/stg" at `level` (0: no tracing).
inline EnvList stg_tracing(int level)
{
    return {{"TRACE_VERBOSITY", std::to_string(level)}, {"TRACE_SUBSYS", "ks/stg"}};
}

inline int count_of(const std::string &text, const std::string &what)
{
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

// The lines of `text` that start with `key` and a blank, without the key.
inline std::vector<std::string> lines_of(const std::string &text, const std::string &key)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + " ", 0) == 0)
            found.push_back(line.substr(key.size() + 1));
    return found;
}

}  // namespace stg_test
