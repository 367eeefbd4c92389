// Capturing one of the test process's own descriptors (see fd_capture.h).
#include "fd_capture.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace tarn_test {

FdCapture::FdCapture(int fd) : fd_(fd), dir_("capture")
{
    // Empties the stdio buffers first, or text printed before the capture would be written into
    // the file later.
    fflush(nullptr);
    saved_ = dup(fd_);
    int file = open(dir_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved_ < 0 || file < 0 || dup2(file, fd_) < 0) {
        fprintf(stderr, "FdCapture: cannot capture descriptor %d\n", fd_);
        if (saved_ >= 0)
            close(saved_);
        saved_ = -1;
    }
    if (file >= 0)
        close(file);
}

std::string FdCapture::finish()
{
    // Flushing, closing and reading the file may change errno, so it is kept here and put back at
    // the end.
    int error = errno;
    if (saved_ >= 0) {
        fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
        // A second finish(), such as the destructor's, then skips the descriptor and returns the
        // kept text_.
        saved_ = -1;
        text_ = read_file(dir_.file("out"));
    }
    errno = error;
    return text_;
}

std::string captured(int fd, const std::function<void()> &fn)
{
    std::string text;
    int error = 0;
    {
        FdCapture capture(fd);
        fn();
        // Must be read before finish() and the destructor run.
        error = errno;
        text = capture.finish();
    }
    errno = error;
    return text;
}

}  // namespace tarn_test
