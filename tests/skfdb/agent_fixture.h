// Set-up of the tests of the agent's operations, which start their own transactions: a fresh
// view database and the storage pool in a child with no transaction open, set-up and checks run in a
// transaction of their own, the error output of one call, and agent VOB records.
#pragma once

#include <stdio.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ct/set.h"  // record_fixture.h stores records with it
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_obj_cache.h"
#include "skfdb/skfdb_pool.h"
#include "record_fixture.h"
#include "view_fixture.h"

namespace agent_test {

using skfdb_test::ChildResult;

class AgentTest : public record_test::ViewTest {
protected:
    // Runs body in a child on a fresh view database (state letter i) with the storage pool set
    // up (umask 022), outside any transaction.
    ChildResult run_open(const std::function<int()> &body)
    {
        return run_unstarted([&] {
            umask(022);
            int st = tarn_storage_init() != 0 ? -1 : skf_db_state_file_open();
            if (st == 0)
                st = skfdb_test::open_view();
            if (st != 0)
                fprintf(stderr, "view open: %d\n", st);
            if (st != 0)
                return 100;
            int rc = body();
            // A failed expectation inside the child fails it too.
            return rc == 0 && ::testing::Test::HasFailure() ? 99 : rc;
        });
    }
};

// Runs f (giving true for success) in a transaction of its own; false when the start, f or
// the end fails.
template <typename F>
bool in_trans(int write_flag, F &&f)
{
    if (skf_db_trans_start(write_flag) != 0)
        return false;
    if (!f()) {
        skf_db_trans_abort(write_flag);
        return false;
    }
    return skf_db_trans_end(write_flag) == 0;
}

// What the call printed on standard error (f's result is not looked at: check inside it with
// EXPECT_*).
template <typename F>
std::string stderr_of(F &&f)
{
    fflush(stderr);
    testing::internal::CaptureStderr();
    f();
    fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

// True when text holds part.
inline bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// An agent VOB numbered n (uuid time_low n), without a view database record yet.
inline view_vob agent_vob(uint32_t n, const std::string &host = "host", const std::string &path = "/vobs/v")
{
    view_vob vob{};
    vob.uuid = record_test::numbered_id<tbs_uuid_t>(n, {.node5 = 0x3c});
    vob.host = host;
    vob.path = path;
    vob.display_tag = path;
    return vob;
}

}  // namespace agent_test
