// Running a scenario in a child process: the product, host-data and file-system answers are kept
// once per process, so each scenario that depends on them gets a fresh process with its own
// environment. The child's standard output and error go to a file the test reads afterwards.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace tbs_test {

// A check inside a child: on failure the child ends with the line of the check.
#define CHILD_CHECK(cond)                                                                          \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "child check failed at line %d: %s\n", __LINE__, #cond);              \
            return __LINE__;                                                                       \
        }                                                                                          \
    } while (0)

// Runs body in a child whose output goes to output_path; the child's exit status is body's
// result (0 when all its checks passed). -1 when the child did not exit normally.
inline int run_in_child(const std::string &output_path, const std::function<int()> &body)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        int result = body();
        fflush(stdout);
        fflush(stderr);
        _exit(result & 0xff ? result : (result != 0 ? 1 : 0));
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

}  // namespace tbs_test
