// The library's 32-bit check value over buffers, descriptors and files (see ks/fileutl_crc.h).
// The value is stored on disk beside each compressed configuration record, so the table, the
// left-shifting register and the zero-index counter below are a fixed format.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include "ks/fileutl_crc.h"

namespace {

constexpr int kReadSize = 8192;
constexpr int kMaxEintr = 5;

// The table of the reflected polynomial 0xEDB88320, except that entry 0 is 0x7FFFFFFF.
struct crc_table {
    uint32_t v[256];
};

constexpr crc_table make_crctab()
{
    crc_table t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t.v[i] = c;
    }
    t.v[0] = 0x7FFFFFFFu;
    return t;
}

constexpr crc_table crctab = make_crctab();

static_assert(crctab.v[1] == 0x77073096u && crctab.v[255] == 0x2D02EF8Du,
              "check-value table");

// Runs the register over n bytes. A table index of 0 is replaced by the counter, which then
// steps on (255 wraps to 0).
uint32_t crc_run(const unsigned char *p, size_t n, uint32_t value, uint32_t *counter)
{
    uint32_t zc = *counter & 0xFFu;
    for (size_t k = 0; k < n; k++) {
        uint32_t i = (p[k] ^ (value >> 24)) & 0xFFu;
        if (i == 0) {
            i = zc;
            zc = (zc + 1) & 0xFFu;
        }
        value = (value << 8) ^ crctab.v[i];
    }
    *counter = zc;
    return value;
}

}  // namespace

void fileutl_crc_buffer(const void *data, size_t length, uint64_t *value)
{
    uint32_t counter = 0;
    *value = crc_run((const unsigned char *)data, length, 0, &counter);
}

void fileutl_crc_buffer_step(const void *data, size_t length, uint32_t *counter,
                             uint64_t *value)
{
    *value = crc_run((const unsigned char *)data, length, (uint32_t)*value, counter);
}

int fileutl_crc_fd(int fd, uint64_t *value, uint64_t *size, int32_t *error)
{
    unsigned char buf[kReadSize];
    uint32_t crc = 0;
    uint32_t counter = 0;
    uint64_t total = 0;
    int eintr = 0;
    for (;;) {
        errno = 0;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR && ++eintr < kMaxEintr)
                continue;
            *error = errno;
            return FILEUTL_CRC_ERROR;
        }
        eintr = 0;
        if (n == 0)
            break;
        crc = crc_run(buf, (size_t)n, crc, &counter);
        total += (uint64_t)n;
    }
    *value = crc;
    *size = total;
    return 0;
}

int fileutl_crc(const char *path, uint64_t *value, int32_t *error)
{
    int fd = -1;
    for (int tries = 0; tries < kMaxEintr; tries++) {
        errno = 0;
        fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR)
            break;
    }
    if (fd < 0) {
        *error = errno;
        return FILEUTL_CRC_ERROR;
    }
    uint64_t size = 0;
    int rc = fileutl_crc_fd(fd, value, &size, error);
    close(fd);
    return rc;
}
