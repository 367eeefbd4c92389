// What the test process itself writes to one of its descriptors (1 or 2), captured while a test
// calls the code that writes it: FdCapture sends the descriptor into a temporary file until
// finish(); OutputCapture does so for standard output and standard error at once; captured(fd,
// fn) is the text written while fn ran. All leave errno as the code under test left it.
#pragma once

#include <functional>
#include <string>

#include "test_env.h"

namespace tarn_test {

class FdCapture {
public:
    explicit FdCapture(int fd);
    ~FdCapture() { finish(); }
    FdCapture(const FdCapture &) = delete;
    FdCapture &operator=(const FdCapture &) = delete;

    // Gives the descriptor back (once) and returns what was written to it.
    std::string finish();

private:
    int fd_;
    int saved_ = -1;
    TempDir dir_;
    std::string text_;
};

// Standard output and standard error both captured: finish() returns what went to the first,
// then what went to the second.
class OutputCapture {
public:
    std::string finish()
    {
        std::string text = out_.finish();
        return text + err_.finish();
    }

private:
    FdCapture out_{1};
    FdCapture err_{2};
};

std::string captured(int fd, const std::function<void()> &fn);

}  // namespace tarn_test
