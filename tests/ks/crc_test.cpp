// The 32-bit check value: the stored format's vectors, running values over pieces, and the
// descriptor and file forms with their failures.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "ks/fileutl_crc.h"
#include "test_env.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Takes the value of a whole buffer in one call. The tests below use it as the reference for the
// step, descriptor and file forms.
uint64_t crc_of(const Bytes &b)
{
    // Starts from junk in both halves, so the 64-bit comparisons catch a call that adds to the old
    // value or leaves part of it behind. For empty input the expected 0 has to be written too.
    uint64_t v = 0xDEADBEEFDEADBEEFull;
    fileutl_crc_buffer(b.data(), b.size(), &v);
    return v;
}

void write_file(const std::string &path, const Bytes &b)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // ASSERT macros return from this function only: a failure is recorded, but the calling test
    // goes on.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, b.data(), b.size()), (ssize_t)b.size());
    close(fd);
}

// The seed fixes the bytes, so a failing run can be repeated. A small modulo narrows the range: 2
// yields only 0 and 1, 3 yields 0 to 2.
Bytes random_bytes(size_t n, uint32_t seed, unsigned modulo = 256)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &x : b)
        x = (unsigned char)(rng() % modulo);
    return b;
}

TEST(Crc, StoredFormatVectors)
{
    struct Case {
        const char *name;
        Bytes input;
        uint64_t value;
    };
    // In the last case the first 00 gives table index 0 and leaves 7FFFFFFF. The top byte 7F then
    // equals the next input byte, so the index is 0 again and the counter is used a second time.
    const Case cases[] = {
        {"empty", {}, 0},
        {"abc", {'a', 'b', 'c'}, 0xB37F2436u},
        {"one zero byte", {0x00}, 0x7FFFFFFFu},
        {"zero then 7F takes the counter", {0x00, 0x7F}, 0x88F8CF96u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crc_of(c.input), c.value);
    }
}

TEST(Crc, StepsOverPiecesEqualTheWhole)
{
    // Zero-heavy inputs make the zero-index counter run past 255 and wrap.
    const Bytes inputs[] = {
        random_bytes(5000, 1), random_bytes(5000, 2, 2), Bytes(1000, 0), random_bytes(777, 3, 3),
    };
    std::mt19937 rng(42);
    for (const Bytes &in : inputs) {
        uint64_t whole = crc_of(in);
        for (int round = 0; round < 20; round++) {
            // Value and counter together are the running state. Both start at 0 and must be
            // carried from piece to piece.
            uint64_t value = 0;
            uint32_t counter = 0;
            size_t pos = 0;
            while (pos < in.size()) {
                // Pieces are 0 to 299 bytes long, cut to what is left. An empty piece must change
                // neither value nor counter.
                size_t n = std::min<size_t>(in.size() - pos, rng() % 300);
                fileutl_crc_buffer_step(in.data() + pos, n, &counter, &value);
                EXPECT_EQ(value >> 32, 0u);
                pos += n;
            }
            EXPECT_EQ(value, whole);
        }
    }
}

TEST(Crc, CounterWrapsAfter256ZeroIndexes)
{
    // Feed, one at a time, the byte that makes the table index 0 (the top byte of the running
    // value): each such byte steps the counter, which goes from 255 back to 0.
    uint64_t value = 0;
    uint32_t counter = 0;
    // Step 255 leaves the counter at 255, step 256 at 0 and step 257 at 1.
    for (int i = 1; i <= 257; i++) {
        unsigned char b = (unsigned char)(value >> 24);
        fileutl_crc_buffer_step(&b, 1, &counter, &value);
        EXPECT_EQ(counter, (uint32_t)(i % 256)) << i;
    }
    // Any other byte leaves the counter alone.
    unsigned char other = (unsigned char)((value >> 24) ^ 1);
    fileutl_crc_buffer_step(&other, 1, &counter, &value);
    // Still the 1 left by step 257.
    EXPECT_EQ(counter, 1u);
}

TEST(Crc, DescriptorAndFileMatchBuffer)
{
    tarn_test::TempDir dir("crc");
    // The sizes cover an empty file, both sides of 8192 and a much longer file.
    for (size_t n : {0u, 1u, 8191u, 8192u, 8193u, 100000u}) {
        SCOPED_TRACE(n);
        // Odd sizes get the full byte range, even ones only 0 and 1, which makes zero bytes
        // frequent.
        Bytes data = random_bytes(n, (uint32_t)n, n % 2 ? 256 : 2);
        std::string path = dir.file("f" + std::to_string(n));
        write_file(path, data);

        // Nonzero starts, so the zeros expected for the empty file must really be stored.
        uint64_t value = 1, size = 1;
        int32_t error = 0;
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(fileutl_crc_fd(fd, &value, &size, &error), 0);
        EXPECT_EQ(value, crc_of(data));
        EXPECT_EQ(size, n);
        // Left open at its end: a second pass sees nothing more.
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), (off_t)n);
        EXPECT_EQ(fileutl_crc_fd(fd, &value, &size, &error), 0);
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(close(fd), 0);

        value = 1;
        EXPECT_EQ(fileutl_crc(path.c_str(), &value, &error), 0);
        EXPECT_EQ(value, crc_of(data));
    }
}

TEST(Crc, DescriptorFromItsCurrentPosition)
{
    tarn_test::TempDir dir("crc");
    Bytes data = random_bytes(20000, 9);
    std::string path = dir.file("f");
    write_file(path, data);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 1234, SEEK_SET), 1234);
    uint64_t value = 0, size = 0;
    int32_t error = 0;
    EXPECT_EQ(fileutl_crc_fd(fd, &value, &size, &error), 0);
    // The value covers only the bytes from offset 1234 on, and the size counts just those: 20000 -
    // 1234 = 18766.
    EXPECT_EQ(value, crc_of(Bytes(data.begin() + 1234, data.end())));
    EXPECT_EQ(size, data.size() - 1234);
    close(fd);
}

TEST(Crc, Failures)
{
    tarn_test::TempDir dir("crc");
    // Marker values: a failing call must leave both outputs as they were.
    uint64_t value = 77, size = 88;
    int32_t error = 0;

    EXPECT_EQ(fileutl_crc(dir.file("missing").c_str(), &value, &error), FILEUTL_CRC_ERROR);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(value, 77u);

    std::string path = dir.file("w");
    write_file(path, {1, 2, 3});
    // The descriptor is valid but not open for reading, so it is the read that fails, with EBADF.
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    error = 0;
    EXPECT_EQ(fileutl_crc_fd(fd, &value, &size, &error), FILEUTL_CRC_ERROR);
    EXPECT_EQ(error, EBADF);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(size, 88u);
    close(fd);

    error = 0;
    // On Linux a directory can be opened for reading; reading from it as a file then gives EISDIR.
    EXPECT_EQ(fileutl_crc(dir.path().c_str(), &value, &error), FILEUTL_CRC_ERROR);
    EXPECT_EQ(error, EISDIR);
    EXPECT_EQ(value, 77u);
}

}  // namespace
