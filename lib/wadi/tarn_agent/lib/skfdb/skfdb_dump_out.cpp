// The output of the open dump file: the lines gathered into one of two large buffers; a full one
// goes to a writer thread, which writes it to the file (and asks the system to start the disk
// writes as the file grows) while the dump fills the other. When no thread can be had, a full
// buffer is written where it fills.
#include "skfdb_dump_out_int.h"
#include "skfdb/skfdb_dump.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Each buffer: large enough that the writes cost little more than their copies, small enough
// that a dump ended by a signal writes little past where it stopped.
const size_t kBuffer = SKF_DB_DUMP_BUFFER_SIZE;

// Each time this many more bytes are on the file, the system is asked to start writing them
// back, so that the sync at the end waits only for the last part.
const uint64_t kWritebackStep = (uint64_t)16 << 20;

struct output {
    int fd = -1;
    bool open = false;
    bool threaded = false;
    char *fill = nullptr;    // the buffer the dump fills (the main thread's)
    char *spare = nullptr;   // the other one: being written, or free
    size_t filled = 0;

    // Under lock: the buffer handed to the writer and not written yet, the end, the first error.
    std::mutex lock;
    std::condition_variable changed;
    const char *pending = nullptr;
    size_t pending_size = 0;
    bool taken = false;      // the writer is writing the pending buffer
    bool ending = false;
    int error = 0;
    std::thread writer;

    // The writer's own (the main thread's while no thread runs).
    uint64_t on_file = 0, writeback_from = 0;
};

// Never destroyed: a thread still running at exit must not meet its destructor.
output &out = *new output;
bool exit_hook = false;

// At exit (a dump ended by a signal, or a failure that ends the process): a write under way is
// let finish, so that the file ends with whole buffers; the buffers not being written yet are
// dropped, since the dump is incomplete anyway and ends little past where it stopped.
void stop_at_exit()
{
    if (!out.open || !out.threaded)
        return;
    std::unique_lock<std::mutex> held(out.lock);
    if (!out.taken)
        out.pending = nullptr;
    out.changed.wait(held, [] { return out.pending == nullptr; });
    out.ending = true;
    out.changed.notify_all();
}

// Writes the bytes whole: 0 or the errno.
int write_all(const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(out.fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        data += n;
        size -= (size_t)n;
        out.on_file += (uint64_t)n;
    }
    if (out.on_file >= out.writeback_from + kWritebackStep) {
        // Only a hint: the sync at the close reports any failure.
        (void)sync_file_range(out.fd, (off64_t)out.writeback_from,
                              (off64_t)(out.on_file - out.writeback_from), SYNC_FILE_RANGE_WRITE);
        out.writeback_from = out.on_file;
    }
    return 0;
}

void writer_loop()
{
    std::unique_lock<std::mutex> held(out.lock);
    for (;;) {
        out.changed.wait(held, [] { return out.pending != nullptr || out.ending; });
        if (out.pending == nullptr)
            return;
        const char *data = out.pending;
        size_t size = out.pending_size;
        bool failed_before = out.error != 0;
        out.taken = true;
        held.unlock();
        int error = failed_before ? 0 : write_all(data, size);
        held.lock();
        if (error != 0 && out.error == 0)
            out.error = error;
        out.pending = nullptr;
        out.taken = false;
        out.changed.notify_all();
    }
}

// Hands the filled buffer on (the writer takes it once it is done with the one before) and goes
// on with the other: 0, or the error of a write before.
int hand_off()
{
    if (!out.threaded) {
        int error = out.error != 0 ? out.error : write_all(out.fill, out.filled);
        if (error != 0 && out.error == 0)
            out.error = error;
        out.filled = 0;
        return out.error;
    }
    std::unique_lock<std::mutex> held(out.lock);
    out.changed.wait(held, [] { return out.pending == nullptr; });
    if (out.error != 0) {
        out.filled = 0;
        return out.error;
    }
    out.pending = out.fill;
    out.pending_size = out.filled;
    out.fill = out.spare;
    out.spare = const_cast<char *>(out.pending);
    out.filled = 0;
    out.changed.notify_all();
    return 0;
}

void release_buffers()
{
    free(out.fill);
    free(out.spare);
    out.fill = out.spare = nullptr;
    out.filled = 0;
}

}  // namespace

int skf_dump_out_begin(int fd)
{
    skf_dump_out_end();
    if (!exit_hook)
        exit_hook = atexit(stop_at_exit) == 0;
    out.fill = static_cast<char *>(malloc(kBuffer));
    out.spare = static_cast<char *>(malloc(kBuffer));
    if (out.fill == nullptr || out.spare == nullptr) {
        release_buffers();
        return ENOMEM;
    }
    out.fd = fd;
    out.filled = 0;
    out.pending = nullptr;
    out.taken = false;
    out.ending = false;
    out.error = 0;
    out.on_file = out.writeback_from = 0;
    out.open = true;
    // The writer takes no signal: they stay with the thread of the dump.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        out.writer = std::thread(writer_loop);
        out.threaded = true;
    } catch (const std::system_error &) {
        out.threaded = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return 0;
}

int skf_dump_out_put(const char *data, size_t size)
{
    while (size > 0) {
        if (out.filled == kBuffer) {
            int error = hand_off();
            if (error != 0)
                return error;
        }
        size_t room = kBuffer - out.filled;
        size_t part = size < room ? size : room;
        memcpy(out.fill + out.filled, data, part);
        out.filled += part;
        data += part;
        size -= part;
    }
    return 0;
}

int skf_dump_out_end(void)
{
    if (!out.open)
        return 0;
    if (out.filled > 0)
        hand_off();
    int error;
    if (out.threaded) {
        {
            std::unique_lock<std::mutex> held(out.lock);
            out.changed.wait(held, [] { return out.pending == nullptr; });
            out.ending = true;
            out.changed.notify_all();
        }
        out.writer.join();
        out.threaded = false;
    }
    error = out.error;
    release_buffers();
    out.open = false;
    out.fd = -1;
    return error;
}
