// The runtime's diagnostics: one line each on standard error, errno left as found; the
// lowest-set-bit search.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>

#include "rpc/ks_rpc_diag.h"

namespace {

TEST(RpcDiag, WarningsWriteOneLineAndKeepErrno)
{
    testing::internal::CaptureStderr();
    errno = ENOENT;
    ks_warnx("%s: %d", "ks_test", 42);
    EXPECT_EQ(errno, ENOENT);
    ks_warn("bind %s", "udp");
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("ks_test: 42\nbind udp:") + strerror(ENOENT) + "\n");
}

TEST(RpcDiag, LowestSetBit)
{
    const std::pair<uint64_t, int> cases[] = {
        {0, 0}, {1, 1}, {2, 2}, {0x8000000000000000ull, 64}, {0xF0, 5}, {0x100000000ull, 33}};
    for (auto [word, want] : cases)
        EXPECT_EQ(ks_ffs(word), want) << std::hex << word;
}

}  // namespace
