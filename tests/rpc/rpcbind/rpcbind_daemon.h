// The real rpcbind for the tests that need it, on 127.0.0.1:111: one that already answers is
// used as it is (and never stopped); otherwise /usr/sbin/rpcbind runs in the foreground as a
// child of the test process (through the shared child support) until stop() or the process's
// end, never longer. When neither can be had the tests skip with the reason. RealRpcbind is
// the fixture of every test suite that needs it.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "child_run.h"

namespace rpc_test {

class RpcbindDaemon {
public:
    // Makes sure an rpcbind answers (starting one when none does); true when one does.
    bool ensure();
    // Stops the rpcbind started here, if any.
    void stop();
    const std::string &reason() const { return reason_; }
    bool started_here() const { return child_ != nullptr; }
    ~RpcbindDaemon() { stop(); }

private:
    bool exited() const;
    std::unique_ptr<tarn_test::RunningChild> child_;
    std::string reason_;
};

// Whether rpcbind's null procedure answers on 127.0.0.1:111 within the time.
bool rpcbind_answers(int timeout_ms);

// The fixture: rpcbind is made sure of once per suite (and stopped after it when it was
// started for it); each test starts with the runtime at the real port and an empty address
// cache, or is skipped with the reason.
class RealRpcbind : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

private:
    static RpcbindDaemon *daemon_;
    static bool up_;
};

// A program number of the transient range, different in every test process.
uint32_t transient_prog();

}  // namespace rpc_test
