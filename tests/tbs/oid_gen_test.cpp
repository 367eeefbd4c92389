// The identifier generator: layout of generated identifiers, the counter between two calls,
// and uniqueness across threads and processes.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child_run.h"
#include "tbs/oid.h"

namespace {

std::string key(const tbs_uuid_t &u) { return std::string(reinterpret_cast<const char *>(&u), 16); }

TEST(OidGen, LayoutAndCounter)
{
    pid_t pid = getpid();
    // Two identifiers from the same time slice differ in the counter bits only, by one.
    bool same_slice = false;
    for (int attempt = 0; attempt < 1000 && !same_slice; attempt++) {
        tbs_uuid_t a, b;
        ASSERT_EQ(tbs_uuid_gen(&a), TBS_ST_OK);
        ASSERT_EQ(tbs_uuid_gen(&b), TBS_ST_OK);
        for (const tbs_uuid_t *u : {&a, &b}) {
            EXPECT_EQ(u->time_hi_and_version & 0xF000, 0x1000) << "version 1";
            EXPECT_EQ(u->clock_seq_hi_and_variant & 0xC0, 0x80) << "variant 10";
            EXPECT_EQ(u->time_low & 3u, static_cast<uint32_t>(pid) & 3u);
            EXPECT_EQ(u->clock_seq_low, static_cast<uint8_t>(pid >> 2));
            EXPECT_EQ(u->clock_seq_hi_and_variant & 0x3F, (pid >> 10) & 0x3F);
        }
        if ((a.time_low & 0xFFF00000u) != (b.time_low & 0xFFF00000u) || a.time_mid != b.time_mid ||
            a.time_hi_and_version != b.time_hi_and_version)
            continue;
        same_slice = true;
        uint32_t ca = (a.time_low >> 2) & 0x3FFFF, cb = (b.time_low >> 2) & 0x3FFFF;
        EXPECT_EQ(cb, (ca + 1) & 0x3FFFF);
        tbs_uuid_t a2 = a;
        a2.time_low = (a.time_low & ~(0x3FFFFu << 2)) | (cb << 2);
        EXPECT_EQ(memcmp(&a2, &b, 16), 0) << "nothing else differs";
        EXPECT_EQ(tbs_uuid_cmp(&a, &b) != 0, true);
    }
    EXPECT_TRUE(same_slice);

    // The time stamp reads back as the current time (whole seconds, same slice tolerance).
    struct timeval before, after;
    gettimeofday(&before, nullptr);
    tbs_uuid_t u;
    ASSERT_EQ(tbs_uuid_gen(&u), TBS_ST_OK);
    gettimeofday(&after, nullptr);
    time_t t = 0;
    ASSERT_EQ(tbs_uuid_to_time(&u, &t), TBS_ST_OK);
    // time_low's low 20 bits hold the counter, not time: the slice starts up to 0.105 s early
    // and the counter bits read back as up to 0.105 s more, so near a second's end the stamp
    // may fall in the next second.
    EXPECT_GE(t, before.tv_sec - 1);
    EXPECT_LE(t, after.tv_sec + 1);
}

TEST(OidGen, UniqueAcrossThreadsAndProcesses)
{
    const int kThreads = 6, kPerThread = 3000, kChildren = 4, kPerChild = 2000;
    std::vector<std::vector<tbs_uuid_t>> made(kThreads, std::vector<tbs_uuid_t>(kPerThread));
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (auto &u : made[t])
                failures[t] += tbs_uuid_gen(&u) != TBS_ST_OK;
        });
    for (auto &th : threads)
        th.join();
    std::set<std::string> seen;
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(failures[t], 0);
        for (auto &u : made[t])
            seen.insert(key(u));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));

    // Children generate in parallel and send their identifiers back on their standard output.
    std::vector<std::unique_ptr<tarn_test::RunningChild>> children;
    for (int c = 0; c < kChildren; c++) {
        children.push_back(std::make_unique<tarn_test::RunningChild>([] {
            for (int i = 0; i < kPerChild; i++) {
                tbs_uuid_t u;
                if (tbs_uuid_gen(&u) != TBS_ST_OK)
                    return 3;
                if (fwrite(&u, sizeof u, 1, stdout) != 1)
                    return 4;
            }
            return 0;
        }));
        ASSERT_TRUE(children.back()->started());
    }
    for (auto &child : children) {
        tarn_test::ChildRun run = child->finish();
        EXPECT_TRUE(tarn_test::exited_with(run, 0));
        ASSERT_EQ(run.out.size(), kPerChild * sizeof(tbs_uuid_t));
        for (size_t at = 0; at < run.out.size(); at += sizeof(tbs_uuid_t)) {
            tbs_uuid_t u;
            memcpy(&u, run.out.data() + at, sizeof u);
            seen.insert(key(u));
        }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread + kChildren * kPerChild));
}

}  // namespace
