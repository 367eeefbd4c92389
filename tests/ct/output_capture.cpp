// What the engine prints during part of a test.
#include "output_capture.h"

#include <unistd.h>

namespace ct_test {

void output_capture::start(bool only_stderr)
{
    // Text buffered before the catch must reach the real output now, or it would be flushed into
    // the file later.
    std::fflush(stdout);
    std::fflush(stderr);
    file_ = std::tmpfile();
    if (file_ == nullptr)
        return;
    if (!only_stderr) {
        saved_out_ = ::dup(1);
        ::dup2(::fileno(file_), 1);
    }
    saved_err_ = ::dup(2);
    ::dup2(::fileno(file_), 2);
}

std::string output_capture::stop()
{
    // Also makes a second stop() harmless, such as the destructor's after an explicit one.
    if (file_ == nullptr)
        return "";
    std::fflush(stdout);
    std::fflush(stderr);
    // Still -1 when only standard error was caught; descriptor 1 is then left alone.
    if (saved_out_ >= 0) {
        ::dup2(saved_out_, 1);
        ::close(saved_out_);
        saved_out_ = -1;
    }
    ::dup2(saved_err_, 2);
    ::close(saved_err_);
    saved_err_ = -1;
    std::string text;
    // The duplicated descriptors share the file's offset, which writing moved to the end.
    std::rewind(file_);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
        text.append(buf, n);
    std::fclose(file_);
    file_ = nullptr;
    return text;
}

output_capture::~output_capture()
{
    stop();
}

std::string kqdbm(int msgno, char letter)
{
    char line[16];
    std::snprintf(line, sizeof line, "KQDBM%04d%c", msgno, letter);
    return line;
}

}  // namespace ct_test
