// What the engine prints while a piece of a test runs: its standard output and standard error
// (the numbered "KQDBM" lines and the progress lines) caught in one temporary file.
#pragma once

#include <cstdio>
#include <string>

namespace ct_test {

class output_capture {
public:
    // Catches standard error, and standard output too unless only_stderr.
    void start(bool only_stderr = false);
    // Ends the catch and returns what was printed.
    std::string stop();
    ~output_capture();

private:
    FILE *file_ = nullptr;
    int saved_out_ = -1, saved_err_ = -1;
};

// The "KQDBM" line prefix of a message number and letter ("KQDBM0261E").
std::string kqdbm(int msgno, char letter = 'E');

}  // namespace ct_test
