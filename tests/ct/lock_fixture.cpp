// Test support of the lock manager tests.
#include "lock_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lock_workload.h"

namespace locktest {

namespace {

// Points the lock manager at this process's host-data directory before any test runs.
class LockEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("LOCKMGR", table_path().c_str(), 1);
        ::setenv("TARN_LOCK_MARKER_DIR", marker_dir().c_str(), 1);
        ::unsetenv("TARN_LOCK_GROUP");
        ::unsetenv("SMLM_DEADUSER_FACTOR");
        ::unsetenv("SMLM_LOCKMAP_INIT_TIME");
    }
};

::testing::Environment *const lock_environment =
    ::testing::AddGlobalTestEnvironment(new LockEnvironment);

void drop_report(int, const char *) {}

}  // namespace

std::string table_path()
{
    return tarn_test::hostdata_dir() + "/lockmgr";
}

std::string marker_dir()
{
    return tarn_test::hostdata_dir() + "/subsys";
}

std::string shared_db::create(int accounts)
{
    return lockload::create_database(dir.path(), accounts);
}

void quiet(dt_task *task)
{
    dt_set_dberr(drop_report, task);
}

}  // namespace locktest
